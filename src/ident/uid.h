// New globally unique DICOM UIDs without coordination: the build's UID root,
// an arc per kind, a host part taken once from the machine's hardware
// identifier, the time in seconds and a per-second counter. Also local DICOM
// date and time strings. Process-wide state, not thread-safe.
#pragma once

#include <ctime>

namespace korva {

extern "C" {

// The build's UID root (digits and dots, at most 23 characters), fixed when
// the program is configured. Static text, valid for the whole process.
// Other UID makers add their own arc below it (the anonymiser ".2.1.4").
const char* oid_get_root(void);

// Sets the host part from the first hardware identifier (chhwad(0)).
// Returns 0, or 1 after printing "AIEE - cannot init oid.\n" to standard
// error when there is no usable identifier; UIDs then carry the default
// host part "65535.65535.65535". Call once at start-up.
int oid_init(void);

// A new study (root ".2.1.1"), series (".2.1.2") or SOP instance (".2.1.3")
// UID, at most 64 characters. The three share one counter of 1 to 65535 per
// second; the 65536th call within a second blocks until the next second.
// The result points into one buffer shared by all three, overwritten by the
// next call: copy it to keep it.
const char* oid_get_new_study_id(void);
const char* oid_get_new_series_id(void);
const char* oid_get_new_instance_id(void);

// For processes of one run that make UIDs at the same time: this one takes
// only the counter values slot + 1, slot + 1 + slots, ... (slot from 0 to
// slots - 1), so that no two of them make the same UID; each therefore has
// at most 65535 / slots UIDs a second. Call before making the first UID.
void oid_share_counter(unsigned slot, unsigned slots);

// The local date ("YYYYMMDD") and time of day ("HHMMSS", hours 00 to 23) of
// `when`. Each points into its own static buffer, overwritten by the next
// call of the same function. A time without a local date of four year
// digits gives an empty text.
const char* oid_get_dicom_date(time_t when);
const char* oid_get_dicom_time(time_t when);

}  // extern "C"

}  // namespace korva
