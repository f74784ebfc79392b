// Which presentation contexts the archive service accepts, in one place:
// the abstract syntaxes offered to a calling AE title, the transfer syntaxes
// it receives in and the roles it takes.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

namespace korva {

// Accepts the proposed contexts of params: Verification and every storage
// SOP class the toolkit knows for anyone; the Patient Root and Study Root
// FIND, MOVE and GET models only with queriesAllowed. A context gets the
// first of these transfer syntaxes that it proposes: explicit VR little
// endian, implicit VR little endian, explicit VR big endian, deflated, then
// every other syntax the toolkit knows (JPEG, JPEG-LS, JPEG 2000, RLE, MPEG,
// HEVC; stored as received). A storage context proposed with the SCP role
// (a C-GET requester that receives its images on the same association) is
// accepted in that role. All other contexts are refused.
OFCondition archive_acceptContexts(T_ASC_Parameters* params, bool queriesAllowed);

}  // namespace korva
