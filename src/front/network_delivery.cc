#include "front/network_delivery.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/diutil.h"

#include <cstdio>

#include "dicom/charset_text.h"
#include "dicom/dataset_helpers.h"
#include "dicom/unknown_vr.h"
#include "front/association_pool.h"
#include "front/failure_reason.h"
#include "front/peer_target.h"
#include "front/progress.h"
#include "front/settings.h"
#include "ident/namelist.h"
#include "ident/uid.h"
#include "net/client_ops.h"

namespace korva {

namespace {

void putInventedPatientName(DcmDataset* dataset) {
  const char* firstName = KVNamelistGetRandom(1);
  const char* surname = KVNamelistGetRandom(2);
  char name[256];
  std::snprintf(name, sizeof name, "%s^%s", surname, firstName);
  // The lists are ISO 8859-1; the dataset may declare another character set.
  DCMTK_Key_Add(dataset, DCM_PatientName, latin1TextForDataset(name, *dataset).c_str());
}

// Success and warnings (Bxxx) mean the peer kept the object.
bool peerKeptObject(Uint16 status) { return status == STATUS_Success || (status & 0xf000) == 0xb000; }

struct StoreLoopOutcome {
  bool storedAny = false;
  OFCondition lastCondition = EC_Normal;
};

// Sends the dataset max(1,S) x max(1,R) x max(1,I) times, as new studies,
// series and images after the first send.
StoreLoopOutcome runStoreLoop(const StoreAssociation& lent, DcmDataset* dataset) {
  StoreLoopOutcome outcome;
  int study = 0, series = 0, image = 0;
  bool newStudy = true;
  for (;;) {
    if (generate_names && newStudy) putInventedPatientName(dataset);
    if (verbose_progress)
      std::fprintf(stderr, "Sending study %6d series %6d image %6d.\r", study, series, image);
    Uint16 responseStatus = STATUS_Success;
    outcome.lastCondition = DCMTK_SCU_store(lent.association, dataset, &responseStatus, lent.contextId);
    // A refusal in the response must not count as delivered: for "Local"
    // it would skip the fallback and lose the image.
    if (outcome.lastCondition.good() && peerKeptObject(responseStatus)) {
      outcome.storedAny = true;
      noteImageStored();
    } else {
      std::fputs("Store operation failed.\n", stderr);
      explainStoreFailure(outcome.lastCondition, responseStatus);
    }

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
  // Files whose elements all came as UN still name their SOP class and
  // instance; the store needs the study and series UIDs as well.
  resolveUnknownVrs(dataset, {DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID});
  char sopClassUid[128], sopInstanceUid[128];
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClassUid, sizeof sopClassUid, sopInstanceUid,
                                           sizeof sopInstanceUid, OFFalse)) {
    std::fputs("Cannot find SOP Class from dataset.\n", stderr);
    reportReason("the dataset lacks its SOP Class UID or SOP Instance UID");
    return false;
  }
  PeerTarget peer;
  if (!resolvePeerTarget(aeName, peer)) return false;
  DCMTK_SCU_set_timeout(dimse_timeout);
  const StoreAssociation lent = acquireStoreAssociation(peer, dataset, sopClassUid, timeoutSeconds);
  if (!lent) return false;
  const StoreLoopOutcome outcome = runStoreLoop(lent, dataset);
  if (verbose_progress) std::fputc('\n', stderr);
  if (!finishStoreTurn(outcome.lastCondition)) {
    std::fputs("Cannot dissociate.\n", stderr);
    reportReason("the association could not be released or aborted");
    return false;
  }
  return outcome.storedAny;
}

}  // namespace korva
