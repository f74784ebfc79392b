#include "archive/archive_negotiation.h"

#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace korva {

namespace {

const char* const kQueryRetrieveModels[] = {
    UID_FINDStudyRootQueryRetrieveInformationModel, UID_FINDPatientRootQueryRetrieveInformationModel,
    UID_MOVEStudyRootQueryRetrieveInformationModel, UID_MOVEPatientRootQueryRetrieveInformationModel,
    UID_GETStudyRootQueryRetrieveInformationModel,  UID_GETPatientRootQueryRetrieveInformationModel};

// Preferred first; then every public syntax the toolkit knows, in its order.
const std::vector<const char*>& receivedTransferSyntaxes() {
  static const std::vector<const char*> syntaxes = [] {
    std::vector<const char*> list = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
                                     UID_BigEndianExplicitTransferSyntax,
                                     UID_DeflatedExplicitVRLittleEndianTransferSyntax};
    for (int xfer = EXS_LittleEndianImplicit; xfer < EXS_PrivateGE_LEI_WithBigEndianPixelData; ++xfer) {
      const char* uid = DcmXfer(static_cast<E_TransferSyntax>(xfer)).getXferID();
      if (xfer == EXS_BigEndianImplicit || !uid || !*uid) continue;  // no such syntax on the wire
      bool listed = false;
      for (const char* known : list) listed = listed || std::strcmp(known, uid) == 0;
      if (!listed) list.push_back(uid);
    }
    return list;
  }();
  return syntaxes;
}

std::vector<const char*> offeredSyntaxes(bool queriesAllowed) {
  std::vector<const char*> syntaxes = {UID_VerificationSOPClass};
  syntaxes.insert(syntaxes.end(), dcmAllStorageSOPClassUIDs,
                  dcmAllStorageSOPClassUIDs + numberOfDcmAllStorageSOPClassUIDs);
  if (queriesAllowed)
    syntaxes.insert(syntaxes.end(), std::begin(kQueryRetrieveModels), std::end(kQueryRetrieveModels));
  return syntaxes;
}

// Storage contexts that a C-GET requester proposed with itself as SCP keep
// that role, so the archive may send it the images.
OFCondition acceptRequestedStorageRoles(T_ASC_Parameters* params) {
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    OFCondition condition = ASC_getPresentationContext(params, i, &context);
    if (condition.bad()) return condition;
    if (context.resultReason != ASC_P_ACCEPTANCE) continue;
    if (context.proposedRole != ASC_SC_ROLE_SCP && context.proposedRole != ASC_SC_ROLE_SCUSCP) continue;
    condition = ASC_acceptPresentationContext(params, context.presentationContextID,
                                              context.acceptedTransferSyntax, context.proposedRole);
    if (condition.bad()) return condition;
  }
  return EC_Normal;
}

}  // namespace

OFCondition archive_acceptContexts(T_ASC_Parameters* params, bool queriesAllowed) {
  std::vector<const char*> abstractSyntaxes = offeredSyntaxes(queriesAllowed);
  std::vector<const char*> transferSyntaxes = receivedTransferSyntaxes();
  const OFCondition condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
      params, abstractSyntaxes.data(), static_cast<int>(abstractSyntaxes.size()), transferSyntaxes.data(),
      static_cast<int>(transferSyntaxes.size()));
  return condition.good() ? acceptRequestedStorageRoles(params) : condition;
}

}  // namespace korva
