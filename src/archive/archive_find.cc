#include "archive/archive_find.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "archive/archive_log.h"
#include "dicom/dataset_helpers.h"
#include "net/server_handlers.h"
#include "store/local_store.h"

namespace korva {

namespace {

// One C-FIND exchange: its level and the store's cursor.
struct FindExchange {
  std::string level;
  void* cursor = nullptr;
  ~FindExchange() { LocalStore::FindDatasetEnd(&cursor); }
};

bool knownLevel(const std::string& level) {
  return level == "PATIENT" || level == "STUDY" || level == "SERIES" || level == "IMAGE";
}

bool studyLevel(const std::string& level) { return level == "PATIENT" || level == "STUDY"; }

// The status for a query the store could not run. A missing index means the
// store holds nothing there, which is an empty answer, not a failure.
Uint16 statusOfUnrunnableQuery(DcmDataset* query, const std::string& level) {
  const char* study = DCMTK_getTagString(query, DCM_StudyInstanceUID);
  const char* series = DCMTK_getTagString(query, DCM_SeriesInstanceUID);
  if (!studyLevel(level) && !study) return STATUS_FIND_Error_DataSetDoesNotMatchSOPClass;
  const OFString index = studyLevel(level) ? local_store.GetUidIndexPath(nullptr, nullptr)
                                           : local_store.GetUidIndexPath(study, level == "IMAGE" ? series : nullptr);
  // A UID that cannot name a path cannot name anything stored either.
  if (index.empty()) return STATUS_Success;
  const std::string path = std::string(index.c_str()) + ".dat";
  if (access(path.c_str(), F_OK) != 0) return STATUS_Success;
  archive_log(kArchiveLogFailure, "C-FIND: %s cannot be read\n", path.c_str());
  return STATUS_FIND_Refused_OutOfResources;
}

void findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ*, DcmDataset* query, int responseCount,
                  T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifiers, DcmDataset** statusDetail) {
  auto* exchange = static_cast<FindExchange*>(callbackData);
  *statusDetail = nullptr;
  *responseIdentifiers = nullptr;
  if (responseCount == 1) {
    const char* level = DCMTK_getTagString(query, DCM_QueryRetrieveLevel);
    exchange->level = level ? level : "";
    if (!knownLevel(exchange->level)) {
      archive_log(kArchiveLogRefusal, "C-FIND refused: query level \"%s\"\n", exchange->level.c_str());
      response->DimseStatus = STATUS_FIND_Error_DataSetDoesNotMatchSOPClass;
      return;
    }
    if (studyLevel(exchange->level)) archive_refreshCatalogue();
  }
  if (cancelled) {
    LocalStore::FindDatasetEnd(&exchange->cursor);
    response->DimseStatus = STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest;
    return;
  }
  DcmDataset* match = nullptr;
  const int result = local_store.FindDataset(&exchange->cursor, query, &match, exchange->level.c_str());
  if (result == 0) {
    *responseIdentifiers = match;  // the provider routine sends and frees it
    response->DimseStatus = STATUS_FIND_Pending_MatchesAreContinuing;
    return;
  }
  delete match;
  response->DimseStatus = result == 1 ? STATUS_Success : statusOfUnrunnableQuery(query, exchange->level);
  archive_log(kArchiveLogTrace, "C-FIND at %s level: %d matches, status %04x\n", exchange->level.c_str(),
              responseCount - 1, static_cast<unsigned>(response->DimseStatus));
}

}  // namespace

void archive_refreshCatalogue() {
  if (local_store.mustUpdateStudyHash() && local_store.updateStudyHash() < 0)
    archive_log(kArchiveLogFailure, "study catalogue cannot be reloaded\n");
}

OFCondition archive_find(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId) {
  FindExchange exchange;
  return DCMTK_SCP_find(association, &message, presentationContextId, findCallback, &exchange);
}

}  // namespace korva
