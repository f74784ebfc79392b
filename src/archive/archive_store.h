// C-STORE for the archive service: received datasets go to its backend.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dimse.h"
#include "archive/archive_backend.h"

namespace korva {

// Stores dataset, received for request, with backend.store and returns the
// C-STORE response status:
//   0000H  stored;
//   A700H  out of resources: a directory, the catalogue, an index or the
//          file could not be written (the store itself is not damaged);
//   A900H  the dataset's SOP class or instance UID is not the request's;
//   C000H  the dataset cannot be stored: no dataset, or a study, series or
//          instance UID missing or not usable in a path.
// A failure of the patient links alone still counts as stored (the image is
// in the store and found by queries); it is logged.
Uint16 archive_storeDataset(ArchiveBackend& backend, const T_DIMSE_C_StoreRQ* request, DcmDataset* dataset);

// Provider callback for DCMTK_SCP_store, its callback data the
// ArchiveBackend: at the final call sets the response status by
// archive_storeDataset.
void archive_storeCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                           char* imageFileName, DcmDataset** dataset, T_DIMSE_C_StoreRSP* response,
                           DcmDataset** statusDetail);

}  // namespace korva
