// Loading a DICOM input file that is read once, start to end.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace korva {

// Files up to this size are read whole and parsed from memory.
constexpr size_t kWholeReadLimit = 8 * 1024 * 1024;

// Loads the DICOM file at path into file with the result of
// DcmFileFormat::loadFile. A file of up to kWholeReadLimit bytes is read
// with one call and parsed from memory, every value loaded: the toolkit's
// file stream costs several calls per element, and would open the file
// again to write its large values. A larger file (or one that cannot be read
// that way) is parsed from the file itself, its large values left there
// until they are used, so the file must then stay in place as long as file
// is used. *valuesInMemory tells which of the two it was.
OFCondition loadDicomInput(DcmFileFormat& file, const char* path, bool* valuesInMemory);

}  // namespace korva
