#include "dicom/input_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dcmtk/dcmdata/dcistrmb.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

// The whole file when it is small enough and could be read; else empty.
bool readSmallFile(const char* path, std::vector<unsigned char>* content) {
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  struct stat status;
  if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > static_cast<off_t>(kWholeReadLimit)) {
    return false;
  }
  content->resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < content->size()) {
    const ssize_t got = read(fd.get(), content->data() + done, content->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // shrunk meanwhile, or unreadable
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

OFCondition loadDicomInput(DcmFileFormat& file, const char* path, bool* valuesInMemory) {
  std::vector<unsigned char> content;
  *valuesInMemory = readSmallFile(path, &content) && !content.empty();
  if (!*valuesInMemory) return file.loadFile(path);
  DcmInputBufferStream stream;
  stream.setBuffer(content.data(), static_cast<offile_off_t>(content.size()));
  stream.setEos();
  OFCondition status = file.clear();
  if (status.good()) {
    file.transferInit();
    status = file.read(stream);
    file.transferEnd();
  }
  stream.releaseBuffer();
  return status;
}

}  // namespace korva
