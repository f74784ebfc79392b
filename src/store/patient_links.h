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

// The instance number part of a link file name: the text read as a base-10
// integer from its start (blanks and sign accepted, 0 without digits),
// printed with "%04d".
std::string linkInstanceNumber(const char* instanceNumber);

}  // namespace korva
