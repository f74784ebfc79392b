#include "front/network_delivery.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/diutil.h"

#include <cstdio>
#include <cstring>

#include "front/association_pool.h"
#include "front/settings.h"
#include "ident/namelist.h"
#include "ident/uid.h"
#include "net/client_ops.h"
#include "dicom/dataset_helpers.h"

namespace korva {

namespace {

const AETitleMapEntry* findTargetEntry(const char* aeName) {
  const AETitleMapEntry* entry = AETitleMap_FindByName(&aetitle_map, aeName);
  if (!entry) entry = AETitleMap_FindByAET(&aetitle_map, aeName);
  if (!entry) {
    std::fprintf(stderr, "Cannot find IP data for Target/AETitle '%s'.\n", aeName);
    if (std::strcmp(aeName, "Local") == 0)
      std::fputs("'Local' entry not found. Please fix AETitleMap file.\n", stderr);
  }
  return entry;
}

void putInventedPatientName(DcmDataset* dataset) {
  const char* firstName = KVNamelistGetRandom(1);
  const char* surname = KVNamelistGetRandom(2);
  char name[256];
  std::snprintf(name, sizeof name, "%s^%s", surname, firstName);
  DCMTK_Key_Add(dataset, DCM_PatientName, name);
}

// Success and warnings (Bxxx) mean the peer kept the object.
bool peerKeptObject(Uint16 status) { return status == STATUS_Success || (status & 0xf000) == 0xb000; }

struct StoreLoopOutcome {
  bool storedAny = false;
  OFCondition lastCondition = EC_Normal;
};

// Sends the dataset max(1,S) x max(1,R) x max(1,I) times, as new studies,
// series and images after the first send.
StoreLoopOutcome runStoreLoop(T_ASC_Association* association, DcmDataset* dataset) {
  StoreLoopOutcome outcome;
  int study = 0, series = 0, image = 0;
  bool newStudy = true;
  for (;;) {
    if (generate_names && newStudy) putInventedPatientName(dataset);
    if (verbose_progress)
      std::fprintf(stderr, "Sending study %6d series %6d image %6d.\r", study, series, image);
    Uint16 responseStatus = STATUS_Success;
    outcome.lastCondition = DCMTK_SCU_store(association, dataset, &responseStatus);
    // A refusal in the response must not count as delivered: for "Local"
    // it would skip the fallback and lose the image.
    if (outcome.lastCondition.good() && peerKeptObject(responseStatus))
      outcome.storedAny = true;
    else
      std::fputs("Store operation failed.\n", stderr);

    if (++image < repeat_images) {
      newStudy = false;
      DCMTK_Key_Add(dataset, DCM_SOPInstanceUID, oid_get_new_instance_id());
      continue;
    }
    if (++series < repeat_series) {
      newStudy = false;
    } else {
      if (++study >= repeat_studies) break;
      DCMTK_Key_Add(dataset, DCM_StudyInstanceUID, oid_get_new_study_id());
      series = 0;
      newStudy = true;
    }
    DCMTK_Key_Add(dataset, DCM_SeriesInstanceUID, oid_get_new_series_id());
    image = 0;
    DCMTK_Key_Add(dataset, DCM_SOPInstanceUID, oid_get_new_instance_id());
  }
  return outcome;
}

}  // namespace

bool deliverOverNetwork(DcmDataset* dataset, const char* aeName, int timeoutSeconds) {
  char sopClassUid[128], sopInstanceUid[128];
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClassUid, sizeof sopClassUid, sopInstanceUid,
                                           sizeof sopInstanceUid, OFFalse)) {
    std::fputs("Cannot find SOP Class from dataset.\n", stderr);
    return false;
  }
  const AETitleMapEntry* entry = findTargetEntry(aeName);
  if (!entry) return false;
  T_ASC_Association* association = acquireStoreAssociation(*entry, dataset, sopClassUid, timeoutSeconds);
  if (!association) return false;
  const StoreLoopOutcome outcome = runStoreLoop(association, dataset);
  if (verbose_progress) std::fputc('\n', stderr);
  if (!finishStoreTurn(outcome.lastCondition)) {
    std::fputs("Cannot dissociate.\n", stderr);
    return false;
  }
  return outcome.storedAny;
}

}  // namespace korva
