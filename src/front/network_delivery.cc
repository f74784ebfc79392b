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

constexpr char kCallingAeTitle[] = "KorvaStore";
constexpr unsigned long kMaxPduSize = 131072;
constexpr unsigned long kPresentationContextId = 1;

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

// Proposes the standard transfer syntaxes the dataset can be sent in, or only
// its own syntax when it cannot be converted (no codecs are registered).
OFCondition addPresentationContext(T_ASC_Parameters* parameters, DcmDataset* dataset,
                                   const char* sopClassUid) {
  std::vector<const char*> syntaxes = proposedTransferSyntaxes(dataset);
  return ASC_addPresentationContext(parameters, kPresentationContextId, sopClassUid, syntaxes.data(),
                                    static_cast<int>(syntaxes.size()));
}

// Builds the parameters and requests the association with the run's connect
// timeout in force; null after reporting why when it was not made.
net::AssociationHandle associate(T_ASC_Network* network, DcmDataset* dataset, const AETitleMapEntry& entry,
                                 const char* sopClassUid, int timeoutSeconds) {
  // In force before the parameters exist: newer toolkits copy it into them.
  const net::ScopedConnectionTimeout connectTimeout(timeoutSeconds);
  net::ParametersHandle parameters(
      DCMTK_params_init(kCallingAeTitle, nullptr, entry.aetitle, entry.address, false, kMaxPduSize));
  if (!parameters) {
    std::fputs("Cannot setup Association Parameters.\n", stderr);
    return nullptr;
  }
  if (addPresentationContext(parameters.get(), dataset, sopClassUid).bad()) {
    std::fputs("Cannot setup standard Presentation Context.\n", stderr);
    return nullptr;
  }
  T_ASC_Association* association = nullptr;
  if (DCMTK_associate(association, network, parameters.get()) != DCMTK_ASSOCIATED) {
    std::fputs("Cannot associate with target storage.\n", stderr);
    return nullptr;
  }
  parameters.release();  // the association owns them now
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

// The association's life once the network is up; the caller owns the network.
bool storeOverAssociation(T_ASC_Network* network, DcmDataset* dataset, const AETitleMapEntry& entry,
                          const char* sopClassUid, int timeoutSeconds) {
  net::AssociationHandle association = associate(network, dataset, entry, sopClassUid, timeoutSeconds);
  if (!association) return false;
  const StoreLoopOutcome outcome = runStoreLoop(association.get(), dataset);
  if (verbose_progress) std::fputc('\n', stderr);
  if (!dissociate(std::move(association), outcome.lastCondition)) {
    std::fputs("Cannot dissociate.\n", stderr);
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
    return false;
  }
  const AETitleMapEntry* entry = findTargetEntry(aeName);
  if (!entry) return false;
  DCMTK_SCU_set_timeout(dimse_timeout);
  const net::NetworkHandle network(DCMTK_net_init(acse_timeout));
  if (!network) {
    std::fputs("Cannot initialize network.\n", stderr);
    return false;
  }
  return storeOverAssociation(network.get(), dataset, *entry, sopClassUid, timeoutSeconds);
}

}  // namespace korva
