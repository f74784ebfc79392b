// Name rules of the patient link tree, the readable second name of every
// stored image: <base>/patient/<patient>/<study>/<series>/z_<instance>.dcm.
#pragma once

#include <string>

namespace korva {

// A link tree component from an attribute value: "TooLong" for 2048
// characters or more; otherwise every byte other than an ASCII letter or
// digit, '^' or '.' becomes '_'. With isTime the value ends at its first '.'
// (fractions of seconds are dropped).
std::string sanitizeLinkName(const char* value, bool isTime);

// A directory name of the link tree made to fit the file system's limit on
// one name (255 bytes): a longer one keeps its start and ends in "_" and a
// digest of the whole name, so that long names
// that differ only in their ends stay distinct. The digest is a 32-bit
// FNV-1a of the whole name, as eight hexadecimal digits.
std::string fitLinkName(const std::string& name);

// The instance number part of a link file name: the text read as a base-10
// integer from its start (blanks and sign accepted, 0 without digits),
// printed with "%04d".
std::string linkInstanceNumber(const char* instanceNumber);

}  // namespace korva
