// Which presentation contexts the archive service accepts, in one place:
// the abstract syntaxes offered to a calling AE title, the transfer syntaxes
// it receives in and the roles it takes.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include "archive/archive_permissions.h"

namespace korva {

// Accepts the proposed contexts of params for what the caller may do:
// Verification always; every storage SOP class the toolkit knows with store
// permission; the Patient Root and Study Root FIND models with query
// permission, their MOVE and GET models with retrieve permission. A context gets the
// first of these transfer syntaxes that it proposes: explicit VR little
// endian, implicit VR little endian, explicit VR big endian, deflated, then
// every other syntax the toolkit knows (JPEG, JPEG-LS, JPEG 2000, RLE, MPEG,
// HEVC; stored as received). A storage context proposed with the SCP role
// (a C-GET requester that receives its images on the same association) is
// accepted in that role. All other contexts are refused.
OFCondition archive_acceptContexts(T_ASC_Parameters* params, const ArchivePermissions& permissions);

// The operation whose contexts carry abstractSyntax; echo for the rest.
ArchiveOperation archive_operationOfSyntax(const char* abstractSyntax);

}  // namespace korva
