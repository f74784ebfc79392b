// C-FIND for the archive service: queries of the Study Root and Patient
// Root models answered from the process-wide local store.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace korva {

// Refreshes local_store's in-memory study catalogue when the catalogue file
// changed since it was loaded (other processes store into it).
void archive_refreshCatalogue();

// Answers the message's C-FIND request with DCMTK_SCP_find: one pending
// response per LocalStore::FindDataset match at the request's
// QueryRetrieveLevel (PATIENT, run as STUDY; STUDY; SERIES; IMAGE), then
// the final status:
//   0000H  all matches sent (also none, e.g. a study the store lacks);
//   FE00H  the peer cancelled;
//   A900H  the level is missing or unknown, or SERIES/IMAGE without a
//          StudyInstanceUID;
//   A700H  an index file exists but cannot be read.
// The query's cursor is released whichever way the exchange ends.
OFCondition archive_find(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId);

}  // namespace korva
