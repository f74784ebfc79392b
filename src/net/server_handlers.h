// Provider side of the network layer: one handler per DIMSE service, each
// answering a request already received on an accepted association
// (net/association.h). The handlers hold no state or policy of their own:
// the callbacks do the actual work (store, match, move) and set the
// response statuses; the callback data reaches them unchanged.
//
// Every exchange blocks on the caller's thread (DIMSE timeout 0, so only the
// association's network bounds the wait). Nothing is printed; a bad
// condition means the exchange with the peer failed, and the caller decides
// whether to abort the association (DCMTK_dissociate).
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace korva {

// Answers the message's C-ECHO request with status success (0000H).
OFCondition DCMTK_SCP_echo(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId);

// Answers the message's C-FIND request. callback is called once per
// response; it sets the status (pending while more matches follow) and
// the match's identifiers.
OFCondition DCMTK_SCP_find(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId,
                           DIMSE_FindProviderCallback callback, void* callbackData);

// Answers the message's C-MOVE request. callback performs the
// sub-operations and reports their counts and status, once per response.
OFCondition DCMTK_SCP_move(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId,
                           DIMSE_MoveProviderCallback callback, void* callbackData);

// Answers the message's C-GET request. callback performs the sub-operations
// (C-STORE on this same association) and reports their counts and status,
// once per response.
OFCondition DCMTK_SCP_get(T_ASC_Association* association, T_DIMSE_Message* message,
                          T_ASC_PresentationContextID presentationContextId,
                          DIMSE_GetProviderCallback callback, void* callbackData);

// Receives the message's C-STORE dataset into memory and answers it.
// callback is called as the dataset arrives; at its final call (progress
// state DIMSE_StoreEnd) the complete dataset is there and the callback sets
// the response status. The dataset is freed before this returns: the
// callback must finish its work on it (e.g. write it) at the final call and
// keep no pointer to it.
OFCondition DCMTK_SCP_store(T_ASC_Association* association, T_DIMSE_Message* message,
                            T_ASC_PresentationContextID presentationContextId,
                            DIMSE_StoreProviderCallback callback, void* callbackData);

}  // namespace korva
