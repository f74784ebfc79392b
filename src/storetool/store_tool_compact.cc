// korva-store compact
#include <sys/stat.h>

#include <cerrno>

#include "store/local_store.h"
#include "store/study_catalogue_files.h"
#include "storetool/store_tool.h"
#include "storetool/store_tool_commands.h"
#include "storetool/store_tool_output.h"

namespace korva {

namespace {

// Entries in the filter file; -1 when it is damaged or cannot be examined
// (0 when there is none yet).
long long catalogueEntryCount(LocalStore& store) {
  struct stat info;
  if (!StudyCatalogueFiles(store).examineFilterPath(&info)) return errno == ENOENT ? 0 : -1;
  return StudyCatalogueFiles::entryCount(info.st_size);
}

}  // namespace

int storeToolCompact(LocalStore& store, const ToolArguments& arguments) {
  if (!arguments.empty()) return storeToolUsageError("compact takes no arguments.");
  const long long before = catalogueEntryCount(store);
  // Compaction rewrites the filter file from memory; a damaged one must be
  // mended first, not overwritten.
  if (before < 0) {
    return storeToolFailure(
        "the study catalogue cannot be read as whole entries; run korva-store verify --repair.");
  }
  if (before > 0 && store.compactStudyHash() < 0) {
    return storeToolFailure("cannot compact the study catalogue.");
  }
  const long long after = catalogueEntryCount(store);
  ResultLine line;
  line.add("removed", before - after).add("entries", after).write(stdout);
  if (!flushResults(stdout)) return storeToolFailure("cannot write the result.");
  return kToolOk;
}

}  // namespace korva
