#include "front/folder_target.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dicom/file_write.h"
#include "front/folder_commit.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "util/temporary_file.h"

namespace korva {

namespace {

constexpr size_t kMaxUidLength = 64;

// A sync costs about as much as writing a small file, so outputs are synced
// in batches, on a worker thread while the next inputs are read and written:
// each is written whole under a temporary name, the batch is synced at once,
// and only then is each moved to its final name.
constexpr size_t kOutputsPerSync = 64;

// The state of the run's folder outputs. Late failures (a sync or a move of
// an output already reported written) are written out by this thread, at
// the next write or at the end, so that they never cut into other messages.
struct FolderRun {
  std::vector<FolderOutput> filling;  // the batch being written
  std::set<std::string> unsettled;    // targets not yet moved or failed, so that two cannot clash
  bool failedLate = false;
  std::string madeFolder;  // the folder last made or found, not made again
  std::unique_ptr<FolderCommitter> committer;  // started with the first full batch
};

FolderRun& folderRun() {
  static FolderRun run;
  return run;
}

// Takes in what the worker has settled: the targets may be named again (a
// clash is then seen on disk), and failures are reported now.
void settle(FolderRun* run, bool waitForAll) {
  if (!run->committer) return;
  SettledOutputs settled = run->committer->collect(waitForAll);
  for (const std::string& target : settled.targets) run->unsettled.erase(target);
  if (settled.failureMessages.empty()) return;
  run->failedLate = true;
  std::fputs(settled.failureMessages.c_str(), stderr);
}

void handOver(FolderRun* run) {
  if (run->filling.empty()) return;
  if (!run->committer) run->committer = std::make_unique<FolderCommitter>();
  run->committer->submit(std::move(run->filling));
  run->filling.clear();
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
// The mask is read once: reading it means setting it.
mode_t newFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// Creates the last folder of the path unless this run did so already.
bool makeFolder(FolderRun* run, const std::string& folder) {
  if (folder == run->madeFolder) return true;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
  run->madeFolder = folder;
  return true;
}

// The dataset in a new meta header into the open temporary file, flushed.
// The dataset stays with its owner: the file format only borrows it.
bool saveInto(const TemporaryFile& temporary, DcmDataset* dataset, E_TransferSyntax transferSyntax) {
  DcmFileFormat file(dataset, OFFalse);
  const OFCondition written = writeDicomFile(file, temporary.descriptor(), transferSyntax);
  file.getAndRemoveDataset();
  return written.good();
}

}  // namespace

bool isFolderTarget(const char* path) {
  const size_t length = std::strlen(path);
  return (length > 0 && path[length - 1] == '/') || isDirectory(path);
}

int writeFolderTarget(DcmDataset* dataset, const char* directory, E_TransferSyntax transferSyntax) {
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
  const std::string target = folder + "/" + uid + ".dcm";
  if (run.unsettled.count(target) != 0 || access(target.c_str(), F_OK) == 0) {
    return failed("Output file exists already, not replaced: ", target);
  }
  auto temporary = std::make_unique<TemporaryFile>();  // removed unless moved into place
  if (!temporary->createUnique((folder + "/.korva-partial-XXXXXX").c_str())) {
    return failed("Cannot create a file in ", folder + ": " + std::strerror(errno));
  }
  if (fchmod(temporary->descriptor(), newFileMode()) != 0 || !saveInto(*temporary, dataset, transferSyntax)) {
    return failed("Cannot write ", std::string(temporary->path()) + ": " + std::strerror(errno));
  }
  run.unsettled.insert(target);
  run.filling.push_back({std::move(temporary), folder, target});
  if (run.filling.size() >= kOutputsPerSync) handOver(&run);
  noteWrittenToFile();
  return kSendOk;
}

int finishFolderTargets() {
  FolderRun& run = folderRun();
  handOver(&run);
  settle(&run, true);
  run.committer.reset();  // ends the worker
  const bool failedLate = run.failedLate;
  run.failedLate = false;
  return failedLate ? kSendFailed : kSendOk;
}

}  // namespace korva
