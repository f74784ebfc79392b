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
#include <string>

#include "front/progress.h"
#include "front/send_file.h"
#include "util/temporary_file.h"

namespace korva {

namespace {

constexpr size_t kMaxUidLength = 64;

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

// The dataset in a new meta header into the open temporary file, flushed and
// synced. The dataset stays with its owner: the file format only borrows it.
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
  return written.good() && fflush(stream) == 0 && !ferror(stream) && fsync(temporary->descriptor()) == 0;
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
  TemporaryFile temporary;  // removed unless renamed into place
  if (!temporary.createUnique((folder + "/.korva-partial-XXXXXX").c_str())) {
    return failed("Cannot create a file in ", folder + ": " + std::strerror(errno));
  }
  if (fchmod(temporary.descriptor(), newFileMode()) != 0 || !saveInto(&temporary, dataset, transferSyntax)) {
    return failed("Cannot write ", std::string(temporary.path()) + ": " + std::strerror(errno));
  }
  temporary.closeDescriptor();
  if (!renameWithoutReplacing(temporary.path(), target.c_str())) {
    if (errno == EEXIST) return failed("Output file exists already, not replaced: ", target);
    return failed("Cannot move the output into place as ", target + ": " + std::strerror(errno));
  }
  temporary.keep();
  // The folder is not synced for each file: that would double the cost of a
  // large run, and a name lost in a crash leaves no partial file, only an
  // input to send again.
  noteWrittenToFile();
  return kSendOk;
}

}  // namespace korva
