// C-MOVE for the archive service: images of the local store sent to a
// destination of the AE title map.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "archive/archive_service.h"

namespace korva {

// Answers the message's C-MOVE request with DCMTK_SCP_move. The move
// destination must be the AE title of an entry of the AE title map; its
// address comes from that entry, never from the request. The images that
// the identifier selects (found with LocalStore::FindDataset; STUDY and
// PATIENT levels by study, SERIES and IMAGE by the UIDs given) are sent over
// one association with DCMTK_SCU_store, one per pending response, each
// response counting remaining, completed, failed and warning
// sub-operations. Final status:
//   0000H  every image sent (also when none matched);
//   B000H  one or more sub-operations failed or gave a warning (the failed
//          SOP instance UIDs are listed in the response identifier);
//   A801H  the destination is not in the AE title map;
//   A702H  the destination cannot be reached (every image failed);
//   A900H  the identifier lacks the keys its level needs, or the level is
//          unknown;
//   FE00H  the peer cancelled (the remaining images are not sent).
// The association to the destination is ended whichever way the exchange
// ends. Blocks for the length of the transfers.
OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context);

}  // namespace korva
