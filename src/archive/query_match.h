// How the archive compares a C-FIND key with a stored value: the attribute
// matching of the DICOM query/retrieve service, on values that are both in
// UTF-8 (the caller converts them from their character sets).
//
//   empty key, or "*"        universal: matches everything, also no value
//   UI                       a list of UIDs separated by '\': the value
//                            equals one of them
//   DA, TM, DT               a single value or a range "A-B", "A-", "-B"
//                            (inclusive); a missing time or date-time
//                            component counts as its least value at the
//                            lower bound and its greatest at the upper one,
//                            so "10" covers the hour 10 and "1000-1100" runs
//                            up to 11:00:59.999999. A value outside any
//                            form, or an empty stored value, does not match.
//   PN                       wildcard matching, ASCII letters without regard
//                            to case (DOE matches Doe)
//   CS                       wildcard matching, case-sensitive; a key of
//                            several values separated by '\' matches when
//                            one of them matches
//   every other text VR      wildcard matching, case-sensitive
//
// Wildcards: '*' any run of characters (also none), '?' exactly one
// character (one UTF-8 character, not one byte), anywhere in the key. A
// stored value of several values (separated by '\', not for LT, ST, UT)
// matches when one of its values matches.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcvr.h"

namespace korva {

// True when key (the query's value) matches value (the stored value) for an
// attribute of value representation vr.
bool archive_matchesKey(const std::string& key, const std::string& value, DcmEVR vr);

// True when the key restricts nothing (empty, or only "*").
bool archive_isUniversalKey(const std::string& key);

// True when text holds only 7-bit characters.
bool archive_isPlainAscii(const std::string& text);

}  // namespace korva
