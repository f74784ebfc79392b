#include "dicom/input_load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dcmtk/dcmdata/dcistrmb.h"
#include "dicom/dicom_signature.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

// The whole file into content when it is small enough and can be read.
bool readSmallFile(const char* path, std::vector<unsigned char>* content) {
  // O_NONBLOCK: should a FIFO have taken the file's place, opening it must
  // not wait for a writer; it is then no regular file and not read here.
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status;
  if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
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

DicomInput::DicomInput(const char* path) : path_(path) {
  readWhole_ = readSmallFile(path, &content_);
  if (!readWhole_) content_.clear();
}

bool DicomInput::plainlyNotDicom() const {
  if (!readWhole_) return korva::plainlyNotDicom(path_.c_str());
  return korva::plainlyNotDicom(content_.data(), content_.size(), content_.size());
}

OFCondition DicomInput::load(DcmFileFormat& file) {
  if (!readWhole_) return file.loadFile(path_.c_str());
  DcmInputBufferStream stream;
  stream.setBuffer(content_.data(), static_cast<offile_off_t>(content_.size()));
  stream.setEos();
  OFCondition status = file.clear();
  if (status.good()) {
    file.transferInit();
    status = file.read(stream);
    file.transferEnd();
  }
  stream.releaseBuffer();
  std::vector<unsigned char>().swap(content_);
  return status;
}

}  // namespace korva
