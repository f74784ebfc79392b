// The query entry point: level dispatch and the release of cursors.
#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"
#include "util/logprintf.h"

namespace korva {

// The level argument wins over the query's own level attribute. Matching is exact and
// case-sensitive, so any other spelling ends at the last return. Refusals made here return 1 with
// *failure still kNone.
int LocalStore::FindDataset(void** handle, DcmDataset* query, DcmDataset** response,
                            const char* level, FindFailure* failure) {
  FindFailure ignored = FindFailure::kNone;
  if (!failure) failure = &ignored;
  *failure = FindFailure::kNone;
  if (!handle) {
    log(2, "LocalStore::FindDataset: No handle pointer.\n");
    return 1;
  }
  if (!response || !query) return 1;
  const char* levelText = level ? level : DCMTK_getTagString(query, DCM_QueryRetrieveLevel);
  // Neither strcmp nor the %s of the last log call may be given a null pointer.
  if (!levelText) levelText = "";
  if (strcmp(levelText, "PATIENT") == 0) {
    // levelText is still passed on as "PATIENT", so findStudies can tell the two levels apart.
    if (logFile) logprintf(logFile, "Treating PATIENT type query as STUDY\n");
    return findStudies(handle, query, response, levelText, failure);
  }
  if (strcmp(levelText, "STUDY") == 0) return findStudies(handle, query, response, levelText, failure);
  if (strcmp(levelText, "SERIES") == 0) return findSeries(handle, query, response, levelText, failure);
  if (strcmp(levelText, "IMAGE") == 0) return findImages(handle, query, response, levelText, failure);
  log(1, "AIEE - QRL %s is not STUDY, SERIES or IMAGE\n", levelText);
  return 1;
}

void LocalStore::FindDatasetEnd(void** handle) {
  if (!handle || !*handle) return;
  // Clearing the handle after the delete makes a second call return early instead of deleting
  // twice.
  delete static_cast<FindCursor*>(*handle);
  *handle = nullptr;
}

}  // namespace korva
