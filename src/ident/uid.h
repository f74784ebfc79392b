// New globally unique DICOM UIDs without coordination: the build's UID root,
// an arc per kind, a process part (a random number drawn once per process,
// a forked child drawing its own, so that concurrent processes never make
// the same UID), the time in
// seconds and a per-second counter. Also the host identity taken from the
// machine's hardware identifier, and local DICOM date and time strings.
// Process-wide state, not thread-safe.
#pragma once

#include <ctime>

namespace korva {

extern "C" {

// The build's UID root (digits and dots, at most 23 characters), fixed when
// the program is configured. Static text, valid for the whole process.
// Other UID makers add their own arc below it (the anonymiser ".2.1.4").
const char* oid_get_root(void);

// Sets the host part from the first hardware identifier (chhwad(0)); it
// feeds the process part when the operating system gives no random number.
// Returns 0, or 1 after printing "AIEE - cannot init oid.\n" to standard
// error when there is no usable identifier; the default host part
// "65535.65535.65535" is kept then. Call once at start-up.
int oid_init(void);

// A new study (root ".2.1.1"), series (".2.1.2") or SOP instance (".2.1.3")
// UID, at most 64 characters (root + 41: kind arc 6, process part 1 + 16,
// seconds 1 + 10, counter 1 + 5). The three share one counter of 1 to 65535 per
// second; the 65536th call within a second blocks until the next second.
// The result points into one buffer shared by all three, overwritten by the
// next call: copy it to keep it.
const char* oid_get_new_study_id(void);
const char* oid_get_new_series_id(void);
const char* oid_get_new_instance_id(void);

// The local date ("YYYYMMDD") and time of day ("HHMMSS", hours 00 to 23) of
// `when`. Each points into its own static buffer, overwritten by the next
// call of the same function. A time without a local date of four year
// digits gives an empty text.
const char* oid_get_dicom_date(time_t when);
const char* oid_get_dicom_time(time_t when);

}  // extern "C"

}  // namespace korva
