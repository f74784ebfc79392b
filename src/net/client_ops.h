// Requester operations on an established association (net/association.h):
// verification, storage, query and retrieval. Each fills in its own request
// (next message ID of the association, SOP class, priority LOW) and blocks
// until the exchange is over, each wait for the peer bounded by the DIMSE
// timeout (DCMTK_SCU_set_timeout). Status detail datasets that come back
// are freed inside; callers never see them.
//
// Every call takes the association's next message ID, even one that fails
// before anything is sent. The results are the conditions of the exchanges
// themselves: a peer that answers with a failure status still gives a good
// condition.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace korva {

// What the find and move callbacks receive as their callback data. It lives
// on the operation's stack for the length of the exchange only.
struct DCMTK_SCU_CallbackData {
  void* user_data;                   // the callback data the caller passed in
  T_ASC_Association* association;    // the association of the operation
  Uint8 presentation_context_id;     // the accepted presentation context used
};

// Bounds every later wait of these operations for a message from the peer
// to `seconds`; a peer silent for longer ends the operation with a bad
// condition (the association should then be aborted). 0 or less: no bound,
// the default. Process-wide; set it before operations run.
void DCMTK_SCU_set_timeout(int seconds);

// C-ECHO. The status in the response is not examined.
OFCondition DCMTK_SCU_echo(T_ASC_Association* association);

// C-STORE of dataset under the SOP class and instance UIDs it holds.
// DIMSE_BADDATA when either UID is missing (nothing is sent);
// DIMSE_NOVALIDPRESENTATIONCONTEXTID when no context for the SOP class was
// accepted. The condition reflects the exchange only: a response with a
// failure status still gives a good condition, so a caller that must know
// whether the peer kept the object passes responseStatus, which receives
// the response's status when a response arrived.
OFCondition DCMTK_SCU_store(T_ASC_Association* association, DcmDataset* dataset,
                            Uint16* responseStatus = nullptr);

// C-FIND with the identifier under the query model sopClass. callback is
// called for every pending response with a DCMTK_SCU_CallbackData* as its
// callback data. The status of the final response is not examined.
OFCondition DCMTK_SCU_find(T_ASC_Association* association, const char* sopClass, DcmDataset* identifier,
                           DIMSE_FindUserCallback callback, void* callbackData);

// C-MOVE of what identifier selects under the retrieve model sopClass to
// the AE moveDestination. callback is called for every pending response as
// for find. When the exchange succeeds but the final status is neither
// success (0000H) nor "complete with failures" (B000H), prints
// "Unexpected MOVE response: <toolkit text>" to standard error.
OFCondition DCMTK_SCU_move(T_ASC_Association* association, const char* sopClass, DcmDataset* identifier,
                           const char* moveDestination, DIMSE_MoveUserCallback callback, void* callbackData);

}  // namespace korva
