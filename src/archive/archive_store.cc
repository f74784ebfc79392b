#include "archive/archive_store.h"

#include <cstring>

#include "dcmtk/dcmnet/diutil.h"
#include "archive/archive_log.h"
#include "store/local_store.h"

namespace korva {

namespace {

Uint16 statusOfStoreResult(int result) {
  switch (result) {
    case kStoreOk:
      return STATUS_Success;
    case kStoreBadDataset:
      return STATUS_STORE_Error_CannotUnderstand;
    default:  // the disk or the store's files refused the write
      return STATUS_STORE_Refused_OutOfResources;
  }
}

}  // namespace

Uint16 archive_storeDataset(const T_DIMSE_C_StoreRQ* request, DcmDataset* dataset) {
  if (!dataset) return STATUS_STORE_Error_CannotUnderstand;
  DIC_UI sopClass;
  DIC_UI sopInstance;
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClass, sizeof sopClass, sopInstance, sizeof sopInstance,
                                           OFFalse)) {
    archive_log(kArchiveLogRefusal, "C-STORE of %s refused: no SOP class or instance UID\n",
                request->AffectedSOPInstanceUID);
    return STATUS_STORE_Error_CannotUnderstand;
  }
  if (std::strcmp(sopClass, request->AffectedSOPClassUID) != 0 ||
      std::strcmp(sopInstance, request->AffectedSOPInstanceUID) != 0) {
    archive_log(kArchiveLogRefusal, "C-STORE of %s refused: the dataset holds %s\n",
                request->AffectedSOPInstanceUID, sopInstance);
    return STATUS_STORE_Error_DataSetDoesNotMatchSOPClass;
  }
  const int result = local_store.WriteDataset(dataset, 1);
  if (result != kStoreOk) {
    archive_log(kArchiveLogFailure, "C-STORE of %s failed: store result %d\n", sopInstance, result);
    return statusOfStoreResult(result);
  }
  if (local_store.WriteSymlinks(dataset) != 0)
    archive_log(kArchiveLogFailure, "C-STORE of %s: stored, but its patient links were not made\n", sopInstance);
  archive_log(kArchiveLogTrace, "C-STORE of %s stored\n", sopInstance);
  return STATUS_Success;
}

void archive_storeCallback(void*, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request, char*,
                           DcmDataset** dataset, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail) {
  *statusDetail = nullptr;
  if (progress->state != DIMSE_StoreEnd) return;
  response->DimseStatus = archive_storeDataset(request, dataset ? *dataset : nullptr);
}

}  // namespace korva
