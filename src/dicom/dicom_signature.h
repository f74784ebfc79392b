// A cheap look at the start of a file before the toolkit parses all of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korva {

// True when the file at path is plainly not DICOM: it has no "DICM" marker
// after a 128-byte preamble, and its first eight bytes are no element header
// in either byte order (a tag whose group is 0 or odd, or an implicit VR
// length beyond the file's end). The toolkit would otherwise parse such a
// file element by element, a gigabyte of zeros taking minutes. False for
// files it cannot open or that are too short to judge: the toolkit then
// reports those in its own way.
bool plainlyNotDicom(const char* path);

// The same judgement from the file's first bytes (length of them, of which
// the first 132 matter) and its size in bytes.
bool plainlyNotDicom(const unsigned char* start, size_t length, uint64_t fileSize);

}  // namespace korva
