#include "front/network_delivery.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/diutil.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "dicom/charset_text.h"
#include "dicom/dataset_helpers.h"
#include "dicom/unknown_vr.h"
#include "front/failure_reason.h"
#include "front/peer_target.h"
#include "front/progress.h"
#include "front/settings.h"
#include "ident/namelist.h"
#include "ident/uid.h"
#include "net/association.h"
#include "net/client_ops.h"
#include "net/connection_timeout.h"
#include "net/proposed_syntaxes.h"
#include "net/toolkit_handles.h"

namespace korva {

namespace {

constexpr unsigned long kMaxPduSize = 131072;
constexpr unsigned long kPresentationContextId = 1;

// Proposes the standard transfer syntaxes the dataset can be sent in, or only
// its own syntax when it cannot be converted (no decoders registered, see
// --decompress).
OFCondition addPresentationContext(T_ASC_Parameters* parameters, DcmDataset* dataset,
                                   const char* sopClassUid) {
  std::vector<const char*> syntaxes = proposedTransferSyntaxes(dataset);
  return ASC_addPresentationContext(parameters, kPresentationContextId, sopClassUid, syntaxes.data(),
                                    static_cast<int>(syntaxes.size()));
}

// Requests the association; null when it was not made (the parameters then
// stay with the caller). The caller holds the connect timeout in force.
net::AssociationHandle associate(T_ASC_Network* network, T_ASC_Parameters* parameters,
                                 const char* peerAddress) {
  T_ASC_Association* association = nullptr;
  OFCondition requestCondition = EC_Normal;
  const int associated = DCMTK_associate(association, network, parameters, &requestCondition);
  if (associated != DCMTK_ASSOCIATED) {
    std::fputs("Cannot associate with target storage.\n", stderr);
    explainAssociationFailure(associated, requestCondition, parameters, peerAddress);
  }
  return net::AssociationHandle(association);
}

// Ends the association on the wire as its last condition asks and frees it.
// True when it ended cleanly.
bool dissociate(net::AssociationHandle association, OFCondition lastCondition) {
  T_ASC_Association* ending = association.release();
  return DCMTK_dissociate(ending, lastCondition) == DCMTK_DISSOCIATED;
}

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

// The association's life once the network is up; the caller owns the network.
bool storeOverAssociation(T_ASC_Network* network, DcmDataset* dataset, const PeerTarget& peer,
                          const char* sopClassUid, int timeoutSeconds) {
  // In force before the parameters exist: newer toolkits copy it into them.
  const net::ScopedConnectionTimeout connectTimeout(timeoutSeconds);
  net::ParametersHandle parameters(DCMTK_params_init(calling_ae_title.c_str(), nullptr, peer.calledAeTitle.c_str(),
                                                     peer.address.c_str(), false, kMaxPduSize));
  if (!parameters) {
    std::fputs("Cannot setup Association Parameters.\n", stderr);
    reportReason("the toolkit did not accept the AE titles or the address");
    return false;
  }
  const OFCondition contextAdded = addPresentationContext(parameters.get(), dataset, sopClassUid);
  if (contextAdded.bad()) {
    std::fputs("Cannot setup standard Presentation Context.\n", stderr);
    explainCondition("the toolkit refused the presentation context", contextAdded);
    return false;
  }
  net::AssociationHandle association = associate(network, parameters.get(), peer.address.c_str());
  if (!association) return false;
  parameters.release();  // the association owns them now
  noteAssociation();
  const StoreLoopOutcome outcome = runStoreLoop(association.get(), dataset);
  if (verbose_progress) std::fputc('\n', stderr);
  if (!dissociate(std::move(association), outcome.lastCondition)) {
    std::fputs("Cannot dissociate.\n", stderr);
    reportReason("the association could not be released or aborted");
    return false;
  }
  return outcome.storedAny;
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
  const net::NetworkHandle network(DCMTK_net_init(acse_timeout));
  if (!network) {
    std::fputs("Cannot initialize network.\n", stderr);
    reportReason("the toolkit's network could not be set up");
    return false;
  }
  return storeOverAssociation(network.get(), dataset, peer, sopClassUid, timeoutSeconds);
}

}  // namespace korva
