// C-FIND for the archive service: queries of the Study Root and Patient
// Root models answered by its backend.
#pragma once

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "archive/archive_backend.h"

namespace korva {

// The final C-FIND status for a query that ended with result (kMatch: the
// pending status):
//   0000H  all matches sent (also none: kEnd, and a UID or a study, series or
//          catalogue the store does not hold);
//   A900H  SERIES or IMAGE without a StudyInstanceUID;
//   A700H  the store holds what the query reads but cannot read it.
Uint16 archive_findStatus(ArchiveFindResult result);

// One C-FIND exchange, the callback data of its provider callback.
class ArchiveFindExchange {
 public:
  // backend must outlive the exchange.
  explicit ArchiveFindExchange(ArchiveBackend& backend) : backend_(backend) {}

  // One response, with the provider callback's arguments: the first call
  // reads the QueryRetrieveLevel (PATIENT, run as STUDY; STUDY; SERIES;
  // IMAGE) and starts the backend's query, each call gives one pending
  // response per match and then the final status of archive_findStatus, or
  //   FE00H  the peer cancelled;
  //   A900H  the level is missing or unknown.
  // *responseIdentifiers gets the match (the provider routine frees it) or
  // null. The backend's query ends with the exchange at the latest.
  void respond(OFBool cancelled, DcmDataset* query, int responseCount, T_DIMSE_C_FindRSP* response,
               DcmDataset** responseIdentifiers);

 private:
  ArchiveBackend& backend_;
  std::string level_;
  std::unique_ptr<ArchiveQuery> query_;
};

// Answers the message's C-FIND request with DCMTK_SCP_find and an
// ArchiveFindExchange over backend.
OFCondition archive_find(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, ArchiveBackend& backend);

}  // namespace korva
