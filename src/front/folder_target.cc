#include "front/folder_target.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmf.h"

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

#include "front/progress.h"
#include "front/send_file.h"
#include "util/temporary_file.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

constexpr size_t kMaxUidLength = 64;

// A sync costs about as much as writing a small file, so outputs are synced
// in batches: each is written whole under a temporary name, the batch is
// synced at once, and only then is each moved to its final name. A final name
// thus still only ever holds a whole file.
constexpr size_t kOutputsPerSync = 64;

struct PendingOutput {
  std::unique_ptr<TemporaryFile> temporary;
  std::string folder;
  std::string target;
  bool synced = true;
};

struct PendingBatch {
  std::vector<PendingOutput> outputs;
  std::set<std::string> targets;  // so that two outputs of a batch cannot clash
  bool failedLate = false;        // an output already reported written failed at its commit
};

PendingBatch& pendingBatch() {
  static PendingBatch batch;
  return batch;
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
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The dataset in a new meta header into the open temporary file, flushed.
// The dataset stays with its owner: the file format only borrows it.
bool saveInto(TemporaryFile* temporary, DcmDataset* dataset, E_TransferSyntax transferSyntax) {
  const int fd = dup(temporary->descriptor());
  FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (stream == nullptr) {
    if (fd >= 0) close(fd);
    return false;
  }
  DcmOutputFileStream output(stream);  // owns the FILE from here and closes it
  DcmFileFormat file(dataset, OFFalse);
  file.transferInit();
  const OFCondition written = file.write(output, transferSyntax, EET_ExplicitLength, nullptr, EGL_recalcGL,
                                         EPD_withoutPadding);
  file.transferEnd();
  file.getAndRemoveDataset();
  // A full disk may only show when buffered data reaches the file.
  return written.good() && fflush(stream) == 0 && !ferror(stream);
}

// Moves from to to unless to exists; false with errno EEXIST when it does.
bool renameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name too.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

bool syncFolder(const std::string& folder) {
  const UniqueFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.get() >= 0 && fsync(directory.get()) == 0;
}

// Starts the writing of every file before waiting for any, so that their
// blocks share journal commits: the later syncs then find little left to do.
void syncOutputs(PendingBatch* batch) {
  for (const PendingOutput& output : batch->outputs)
    sync_file_range(output.temporary->descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
  for (PendingOutput& output : batch->outputs) {
    if (fsync(output.temporary->descriptor()) != 0) {
      batch->failedLate = true;
      output.synced = false;
      failed("Cannot write ", output.target + ": " + std::strerror(errno));
    }
    output.temporary->closeDescriptor();
  }
}

// Syncs the batch's files, moves each into place, then syncs the folders so
// that the names last too. Failures are reported per output.
void commitBatch(PendingBatch* batch) {
  syncOutputs(batch);
  std::set<std::string> folders;
  for (PendingOutput& output : batch->outputs) {
    if (!output.synced) continue;
    if (renameWithoutReplacing(output.temporary->path(), output.target.c_str())) {
      output.temporary->keep();
      folders.insert(output.folder);
      continue;
    }
    batch->failedLate = true;
    if (errno == EEXIST)
      failed("Output file exists already, not replaced: ", output.target);
    else
      failed("Cannot move the output into place as ", output.target + ": " + std::strerror(errno));
  }
  for (const std::string& folder : folders) syncFolder(folder);
  batch->outputs.clear();  // removes the temporary files that were not moved
  batch->targets.clear();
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
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return failed("Cannot create the output folder ", folder + ": " + std::strerror(errno));
  }
  const std::string target = folder + "/" + uid + ".dcm";
  if (access(target.c_str(), F_OK) == 0) {
    return failed("Output file exists already, not replaced: ", target);
  }
  PendingBatch& batch = pendingBatch();
  if (access(target.c_str(), F_OK) == 0 || batch.targets.count(target) != 0) {
    return failed("Output file exists already, not replaced: ", target);
  }
  auto temporary = std::make_unique<TemporaryFile>();  // removed unless moved into place
  if (!temporary->createUnique((folder + "/.korva-partial-XXXXXX").c_str())) {
    return failed("Cannot create a file in ", folder + ": " + std::strerror(errno));
  }
  if (fchmod(temporary->descriptor(), newFileMode()) != 0 || !saveInto(temporary.get(), dataset, transferSyntax)) {
    return failed("Cannot write ", std::string(temporary->path()) + ": " + std::strerror(errno));
  }
  batch.targets.insert(target);
  batch.outputs.push_back({std::move(temporary), folder, target});
  if (batch.outputs.size() >= kOutputsPerSync) commitBatch(&batch);
  noteWrittenToFile();
  return kSendOk;
}

int finishFolderTargets() {
  PendingBatch& batch = pendingBatch();
  if (!batch.outputs.empty()) commitBatch(&batch);
  const bool failedLate = batch.failedLate;
  batch.failedLate = false;
  return failedLate ? kSendFailed : kSendOk;
}

}  // namespace korva
