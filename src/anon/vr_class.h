// The VR classes of rule matching: which matchBits bit an element's VR
// stands for, and the VR-list items of a rule line that set the bits.
#pragma once

#include <cstdint>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcvr.h"

namespace korva {

// The class bit of vr: UI, PN, CS, AE or LO, SH, LT, or kMatchOtherVR.
uint32_t anonymizeVrClass(DcmEVR vr);

// The bits named by a comma-separated VR list such as "PN,+" or "*,$".
// Unknown or empty items are reported on standard error as
// "Unknown VR '...'" and ignored.
uint32_t anonymizeParseVrList(const char* list);

}  // namespace korva
