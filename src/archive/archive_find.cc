/*
 * Answers C-FIND requests by turning a backend query into a series of DIMSE responses.
 * archive_find hands DCMTK_SCP_find a callback and an exchange object; each callback lands in
 * respond, which fetches one match and sets the status. The running query is kept in the exchange
 * between calls, from the first response until a final status or a cancel.
 */
#include "archive/archive_find.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "archive/archive_log.h"
#include "dicom/dataset_helpers.h"
#include "net/server_handlers.h"

namespace korva {

namespace {

bool knownLevel(const std::string& level) {
  return level == "PATIENT" || level == "STUDY" || level == "SERIES" || level == "IMAGE";
}

void findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ*, DcmDataset* query, int responseCount,
                  T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifiers, DcmDataset** statusDetail) {
  *statusDetail = nullptr;
  static_cast<ArchiveFindExchange*>(callbackData)
      ->respond(cancelled, query, responseCount, response, responseIdentifiers);
}

}  // namespace

// Finding nothing is a success with no matches, so an unusable UID or an absent study ends like a
// normal query. An unreadable store leaves the switch and gets the refusal below, so the peer does
// not mistake it for an empty answer.
Uint16 archive_findStatus(ArchiveFindResult result) {
  switch (result) {
    case ArchiveFindResult::kMatch:
      return STATUS_FIND_Pending_MatchesAreContinuing;
    case ArchiveFindResult::kEnd:
    case ArchiveFindResult::kUnusableUid:  // nothing can be stored under it
    case ArchiveFindResult::kNothingStored:
      return STATUS_Success;
    case ArchiveFindResult::kNoStudyKey:
      return STATUS_FIND_Error_DataSetDoesNotMatchSOPClass;
    case ArchiveFindResult::kUnreadable:
      break;
  }
  return STATUS_FIND_Refused_OutOfResources;
}

void ArchiveFindExchange::respond(OFBool cancelled, DcmDataset* query, int responseCount,
                                  T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifiers) {
  *responseIdentifiers = nullptr;
  // The count starts at 1, so the level is checked and the query started once; later calls reuse
  // level_ and query_.
  if (responseCount == 1) {
    const char* level = DCMTK_getTagString(query, DCM_QueryRetrieveLevel);
    level_ = level ? level : "";
    if (!knownLevel(level_)) {
      archive_log(kArchiveLogRefusal, "C-FIND refused: query level \"%s\"\n", level_.c_str());
      response->DimseStatus = STATUS_FIND_Error_DataSetDoesNotMatchSOPClass;
      return;
    }
    query_ = backend_.find(query, level_);
  }
  // Tested after the start, so a cancel on the first call still has its level checked. Resetting
  // query_ lets the backend release what it holds.
  if (cancelled) {
    query_.reset();
    response->DimseStatus = STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest;
    return;
  }
  DcmDataset* match = nullptr;
  // A backend that returned no query counts as one without matches.
  const ArchiveFindResult result = query_ ? query_->next(&match) : ArchiveFindResult::kEnd;
  response->DimseStatus = archive_findStatus(result);
  if (result == ArchiveFindResult::kMatch) {
    *responseIdentifiers = match;  // the provider routine sends and frees it
    return;
  }
  // No one else takes over a dataset left behind by a result other than kMatch; deleting null does
  // nothing.
  delete match;
  query_.reset();
  if (result == ArchiveFindResult::kUnreadable)
    archive_log(kArchiveLogFailure, "C-FIND at %s level: the store cannot read what the query needs\n",
                level_.c_str());
  // The final call carries no match, hence the minus one: after three matches it is call 4 and
  // logs 3.
  archive_log(kArchiveLogTrace, "C-FIND at %s level: %d matches, status %04x\n", level_.c_str(), responseCount - 1,
              static_cast<unsigned>(response->DimseStatus));
}

OFCondition archive_find(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, ArchiveBackend& backend) {
  // Local to this call, so a query still open when DCMTK_SCP_find returns, for example after a
  // failed send, ends with it.
  ArchiveFindExchange exchange(backend);
  return DCMTK_SCP_find(association, &message, presentationContextId, findCallback, &exchange);
}

}  // namespace korva
