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

// The whole file into content (and its size) when it is small enough and can
// be read.
bool readSmallFile(const char* path, std::unique_ptr<unsigned char[]>* content, size_t* size) {
  // O_NONBLOCK: should a FIFO have taken the file's place, opening it must
  // not wait for a writer; it is then no regular file and not read here.
  const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status;
  if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
      status.st_size > static_cast<off_t>(kWholeReadLimit)) {
    return false;
  }
  // Not zeroed first: every byte is read over.
  *size = static_cast<size_t>(status.st_size);
  content->reset(new unsigned char[*size]);
  size_t done = 0;
  while (done < *size) {
    const ssize_t got = read(fd.get(), content->get() + done, *size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // shrunk meanwhile, or unreadable
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

DicomInput::DicomInput(const char* path) : path_(path) {
  readWhole_ = readSmallFile(path, &content_, &size_);
  if (!readWhole_) {
    content_.reset();
    size_ = 0;
  }
}

bool DicomInput::plainlyNotDicom() const {
  if (!readWhole_) return korva::plainlyNotDicom(path_.c_str());
  return korva::plainlyNotDicom(content_.get(), size_, size_);
}

OFCondition DicomInput::load(DcmFileFormat& file) {
  if (!readWhole_) return file.loadFile(path_.c_str());
  DcmInputBufferStream stream;
  stream.setBuffer(content_.get(), static_cast<offile_off_t>(size_));
  stream.setEos();
  OFCondition status = file.clear();
  if (status.good()) {
    file.transferInit();
    status = file.read(stream);
    file.transferEnd();
  }
  stream.releaseBuffer();
  content_.reset();
  return status;
}

}  // namespace korva
