// Test hook for the hardware identifier list; not for production callers.
#pragma once

namespace korva {

// Replaces the list by the given entries (duplicates and entries longer than
// 16 characters are dropped, as are entries beyond 64) and marks it built,
// so that chhwad scans nothing.
void hwid_replace_list_for_testing(const char* const* identifiers, unsigned count);

// Empties the list and builds it again from the machine, as the first
// chhwad call does.
void hwid_rebuild_list_for_testing();

}  // namespace korva
