// The standard transfer-syntax preference list that the network layer
// proposes as requester and accepts by as provider.
#pragma once

namespace korva {

// Number of entries in the standard transfer-syntax list.
constexpr int kStandardTransferSyntaxCount = 11;

// Returns the standard list of transfer syntax UIDs in preference order, its
// first entry the explicit VR syntax of this machine's byte order, and sets
// count to kStandardTransferSyntaxCount. The list is a constant owned by this
// module and lives for the whole process; callers must not change it.
const char* const* get_STD_TS(int& count);

}  // namespace korva
