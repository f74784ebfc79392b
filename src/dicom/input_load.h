// A DICOM input file that is read once, start to end.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <cstddef>
#include <memory>
#include <string>

namespace korva {

// Files up to this size are read whole and parsed from memory.
constexpr size_t kWholeReadLimit = 8 * 1024 * 1024;

class DicomInput {
 public:
  // Reads the file at path whole, with one call, when it has at most
  // kWholeReadLimit bytes and can be read. Reports nothing.
  explicit DicomInput(const char* path);

  // plainlyNotDicom (dicom/dicom_signature.h) for the file, judged from the
  // bytes already read when there are any.
  bool plainlyNotDicom() const;

  // Loads the file into file with the result of DcmFileFormat::loadFile. A
  // file read whole is parsed from memory, every value loaded: the toolkit's
  // file stream costs several calls per element, and would open the file
  // again to write its large values. Any other file is parsed from the file
  // itself, its large values left there until they are used, so the file
  // must then stay in place as long as file is used. The bytes read are
  // let go of: load once.
  OFCondition load(DcmFileFormat& file);

  // Whether load parses from memory.
  bool valuesInMemory() const { return readWhole_; }

 private:
  std::string path_;
  std::unique_ptr<unsigned char[]> content_;
  size_t size_ = 0;
  bool readWhole_ = false;
};

}  // namespace korva
