#include "front/folder_target.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "front/folder_writer.h"
#include "front/progress.h"
#include "front/send_file.h"

namespace korva {

namespace {

constexpr size_t kMaxUidLength = 64;

// The state of the run's folder outputs. Outputs are written, synced in
// batches and moved to their final names by workers (front/folder_writer.h)
// while the next inputs are read. Late failures (an output already reported
// written whose write, sync or move failed) are written out by this thread,
// at the next write or at the end, so that they never cut into other
// messages.
struct FolderRun {
  std::set<std::string> unsettled;  // targets not yet moved or failed, so that two cannot clash
  bool failedLate = false;
  std::string madeFolder;                // the folder last made or found, not made again
  std::unique_ptr<FolderWriter> writer;  // started with the first output
};

FolderRun& folderRun() {
  static FolderRun run;
  return run;
}

// Takes in what the workers have settled: the targets may be named again (a
// clash is then seen on disk), and failures are reported now.
void settle(FolderRun* run, bool waitForAll) {
  if (!run->writer) return;
  SettledOutputs settled = run->writer->collect(waitForAll);
  for (const std::string& target : settled.targets) run->unsettled.erase(target);
  if (settled.failureMessages.empty()) return;
  run->failedLate = true;
  std::fputs(settled.failureMessages.c_str(), stderr);
}

bool isDirectory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// A UID names a file only when it cannot leave the folder or hide: digits
// and dots, not starting with a dot.
bool isUsableFileName(const char* uid) {
  const size_t length = std::strlen(uid);
  return length > 0 && length <= kMaxUidLength && uid[0] != '.' && std::strspn(uid, "0123456789.") == length;
}

int failed(const char* reason, const std::string& detail) {
  std::fprintf(stderr, "%s%s\nWrite to file failed.\n", reason, detail.c_str());
  return kSendFailed;
}

// What a plain file creation would give, rather than mkstemp's owner-only.
// Read on this thread: reading the mask means setting it for a moment.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Creates the last folder of the path unless this run did so already.
bool makeFolder(FolderRun* run, const std::string& folder) {
  if (folder == run->madeFolder) return true;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  run->madeFolder = folder;
  return true;
}

}  // namespace

bool isFolderTarget(const char* path) {
  const size_t length = std::strlen(path);
  return (length > 0 && path[length - 1] == '/') || isDirectory(path);
}

int writeFolderTarget(std::unique_ptr<DcmDataset> dataset, const char* directory,
                      E_TransferSyntax transferSyntax, bool valuesInMemory) {
  const char* uid = nullptr;
  if (dataset->findAndGetString(DCM_SOPInstanceUID, uid).bad() || uid == nullptr || !isUsableFileName(uid)) {
    return failed("Cannot name the output file: no usable SOP Instance UID", "");
  }
  std::string folder = directory;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  FolderRun& run = folderRun();
  settle(&run, false);
  if (!makeFolder(&run, folder)) {
    return failed("Cannot create the output folder ", folder + ": " + std::strerror(errno));
  }
  std::string target = folder + "/" + uid + ".dcm";
  if (run.unsettled.count(target) != 0 || access(target.c_str(), F_OK) == 0) {
    return failed("Output file exists already, not replaced: ", target);
  }
  if (!run.writer) run.writer = std::make_unique<FolderWriter>(newFileMode());
  run.unsettled.insert(target);
  run.writer->submit({std::move(dataset), transferSyntax, std::move(folder), std::move(target)});
  if (!valuesInMemory) run.writer->waitWritten();  // values still to be read from the input
  noteWrittenToFile();
  return kSendOk;
}

int finishFolderTargets() {
  FolderRun& run = folderRun();
  settle(&run, true);
  run.writer.reset();  // ends the workers
  const bool failedLate = run.failedLate;
  run.failedLate = false;
  return failedLate ? kSendFailed : kSendOk;
}

}  // namespace korva
