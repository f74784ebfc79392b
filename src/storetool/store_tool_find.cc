// korva-store find LEVEL [KEYWORD=VALUE ...]
#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/index_file.h"
#include "store/local_store.h"
#include "storetool/store_query_keys.h"
#include "storetool/store_tool.h"
#include "storetool/store_tool_commands.h"
#include "storetool/store_tool_output.h"

namespace korva {

namespace {

// The index file a query of the level reads (the catalogue's data file at
// study level), for the message when it cannot be read.
std::string queriedFile(LocalStore& store, QueryLevel level, DcmDataset* query) {
  // The index to read lies one step above the level queried: a study query passes neither UID, a
  // series query its study, an image query both study and series.
  const char* study = level == QueryLevel::kStudy ? nullptr : DCMTK_getTagString(query, DCM_StudyInstanceUID);
  const char* series = level == QueryLevel::kImage ? DCMTK_getTagString(query, DCM_SeriesInstanceUID) : nullptr;
  return indexFilePath(store, study, series).c_str();
}

// A store without that catalogue, study or series has no matches.
bool holdsNothingQueried(FindFailure failure) {
  // An unusable UID counts as no match too, so such a query ends with kToolOk instead of a
  // failure.
  return failure == FindFailure::kNoCatalogue || failure == FindFailure::kNoSuchStudy ||
         failure == FindFailure::kNoSuchSeries || failure == FindFailure::kUnusableUid;
}

// A tag the response lacks is still written, with an empty value, so all lines of one level carry
// the same keys in the same order.
bool printMatch(QueryLevel level, DcmDataset* response) {
  ResultLine line;
  for (const DcmTagKey& tag : queryResultTags(level)) {
    const char* value = DCMTK_getTagString(response, tag);
    line.add(tagKeyword(tag), value ? value : "");
  }
  return line.write(stdout);
}

}  // namespace

int storeToolFind(LocalStore& store, const ToolArguments& arguments) {
  QueryLevel level;
  if (arguments.empty()) return storeToolUsageError("find needs a level: study, series or image.");
  if (!parseQueryLevel(arguments[0], &level)) {
    return storeToolUsageError("unknown level " + arguments[0] + "; levels: study, series, image.");
  }
  DcmDataset query;
  std::string error;
  // The check for empty arguments above is what makes begin() + 1 valid; with the level alone the
  // range is empty and no keys are passed.
  if (!buildStoreQuery(level, ToolArguments(arguments.begin() + 1, arguments.end()), &query, &error)) {
    return storeToolUsageError(error);
  }

  // The handle carries the search from one FindDataset call to the next, so it is set to null
  // once, before the loop, while response and failure start afresh on each pass.
  void* handle = nullptr;
  for (;;) {
    DcmDataset* response = nullptr;
    FindFailure failure = FindFailure::kNone;
    const int result = store.FindDataset(&handle, &query, &response, queryLevelName(level), &failure);
    // Taking ownership before the result is looked at frees the response on every way out of the
    // pass.
    std::unique_ptr<DcmDataset> owned(response);
    if (result == 1) break;
    if (result < 0) {
      if (holdsNothingQueried(failure)) break;
      return storeToolFailure("cannot read " + queriedFile(store, level, &query) + ".");
    }
    if (!owned || !printMatch(level, owned.get())) {
      // The search is left while matches may remain, so it has to be ended here.
      store.FindDatasetEnd(&handle);
      return storeToolFailure("cannot write the results.");
    }
  }
  // Lines are buffered, so a full disk may only show up at this flush.
  if (!flushResults(stdout)) return storeToolFailure("cannot write the results.");
  return kToolOk;
}

}  // namespace korva
