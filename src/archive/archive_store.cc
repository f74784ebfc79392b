/*
 * Takes a dataset received by C-STORE from the DIMSE callback to the backend and turns the outcome
 * into the response status. archive_storeCallback waits for the final progress call, then
 * archive_storeDataset compares the dataset's UIDs with the request's before the backend sees it.
 * The backend's result becomes a status in statusOfStoreResult, while its numeric store code goes
 * only to the log.
 */
#include "archive/archive_store.h"

#include <cstring>

#include "dcmtk/dcmnet/diutil.h"
#include "archive/archive_log.h"

namespace korva {

namespace {

Uint16 statusOfStoreResult(ArchiveStoreResult result) {
  switch (result) {
    case ArchiveStoreResult::kStored:
    case ArchiveStoreResult::kStoredWithoutLinks:
      return STATUS_Success;
    case ArchiveStoreResult::kBadDataset:
      return STATUS_STORE_Error_CannotUnderstand;
    case ArchiveStoreResult::kWriteFailed:
      break;
  }
  // Reached for kWriteFailed and for a value outside the enumeration, so an unforeseen result is
  // not reported as success.
  return STATUS_STORE_Refused_OutOfResources;
}

}  // namespace

Uint16 archive_storeDataset(ArchiveBackend& backend, const T_DIMSE_C_StoreRQ* request, DcmDataset* dataset) {
  if (!dataset) return STATUS_STORE_Error_CannotUnderstand;
  DIC_UI sopClass;
  DIC_UI sopInstance;
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClass, sizeof sopClass, sopInstance, sizeof sopInstance,
                                           OFFalse)) {
    archive_log(kArchiveLogRefusal, "C-STORE of %s refused: no SOP class or instance UID\n",
                request->AffectedSOPInstanceUID);
    return STATUS_STORE_Error_CannotUnderstand;
  }
  // Both UIDs must match as exact text: a request for 1.2.3 whose dataset holds 1.2.4 gets A900H
  // and nothing is stored.
  if (std::strcmp(sopClass, request->AffectedSOPClassUID) != 0 ||
      std::strcmp(sopInstance, request->AffectedSOPInstanceUID) != 0) {
    archive_log(kArchiveLogRefusal, "C-STORE of %s refused: the dataset holds %s\n",
                request->AffectedSOPInstanceUID, sopInstance);
    return STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
  }
  const ArchiveStoreOutcome outcome = backend.store(dataset);
  switch (outcome.result) {
    case ArchiveStoreResult::kBadDataset:
    case ArchiveStoreResult::kWriteFailed:
      archive_log(kArchiveLogFailure, "C-STORE of %s failed: store result %d\n", sopInstance, outcome.storeCode);
      return statusOfStoreResult(outcome.result);
    case ArchiveStoreResult::kStoredWithoutLinks:
      archive_log(kArchiveLogFailure, "C-STORE of %s: stored, but its patient links were not made\n", sopInstance);
      break;
    case ArchiveStoreResult::kStored:
      break;
  }
  archive_log(kArchiveLogDetail, "C-STORE of %s stored\n", sopInstance);
  return statusOfStoreResult(outcome.result);
}

void archive_storeCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request, char*,
                           DcmDataset** dataset, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail) {
  *statusDetail = nullptr;
  // Earlier calls report progress while the dataset is still arriving; the final one has it whole.
  if (progress->state != DIMSE_StoreEnd) return;
  response->DimseStatus =
      archive_storeDataset(*static_cast<ArchiveBackend*>(callbackData), request, dataset ? *dataset : nullptr);
}

}  // namespace korva
