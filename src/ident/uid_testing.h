// Test hooks for the UID generator; not for production callers.
#pragma once

#include <ctime>

namespace korva {

using OidClock = time_t (*)();

// Replaces the generator's time source; null restores the system clock.
void oid_set_clock_for_testing(OidClock clock);

// Puts the host part back to its default "65535.65535.65535".
void oid_reset_host_part_for_testing();

// The host part oid_init has set ("65535.65535.65535" until it succeeds).
const char* oid_host_part_for_testing();

// Starts the generator afresh, as a new process would: the next UID draws
// a new process part and its counter starts at 1.
void oid_redraw_process_part_for_testing();

}  // namespace korva
