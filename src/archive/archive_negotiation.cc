#include "archive/archive_negotiation.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace korva {

namespace {

const char* const kQueryModels[] = {UID_FINDStudyRootQueryRetrieveInformationModel,
                                    UID_FINDPatientRootQueryRetrieveInformationModel};
const char* const kRetrieveModels[] = {
    UID_MOVEStudyRootQueryRetrieveInformationModel, UID_MOVEPatientRootQueryRetrieveInformationModel,
    UID_GETStudyRootQueryRetrieveInformationModel, UID_GETPatientRootQueryRetrieveInformationModel};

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

// The abstract syntaxes accepted at negotiation: each service only when the
// caller may use it, so that a refused service shows as a rejected context.
std::vector<const char*> offeredSyntaxes(const ArchivePermissions& permissions) {
  std::vector<const char*> syntaxes = {UID_VerificationSOPClass};
  if (archive_permits(permissions, ArchiveOperation::kStore))
    syntaxes.insert(syntaxes.end(), dcmAllStorageSOPClassUIDs,
                    dcmAllStorageSOPClassUIDs + numberOfDcmAllStorageSOPClassUIDs);
  if (archive_permits(permissions, ArchiveOperation::kQuery))
    syntaxes.insert(syntaxes.end(), std::begin(kQueryModels), std::end(kQueryModels));
  if (archive_permits(permissions, ArchiveOperation::kRetrieve))
    syntaxes.insert(syntaxes.end(), std::begin(kRetrieveModels), std::end(kRetrieveModels));
  return syntaxes;
}

bool listed(const char* uid, const char* const* first, const char* const* last) {
  return std::any_of(first, last, [uid](const char* each) { return std::strcmp(each, uid) == 0; });
}

// The first of the archive's transfer syntaxes that the context proposes,
// or null.
const char* preferredProposedSyntax(const T_ASC_PresentationContext& context) {
  for (const char* syntax : receivedTransferSyntaxes()) {
    for (int i = 0; i < context.transferSyntaxCount; ++i)
      if (std::strcmp(context.proposedTransferSyntaxes[i], syntax) == 0) return syntax;
  }
  return nullptr;
}

// Storage contexts that a C-GET requester proposed with itself as SCP keep
// that role, so the archive may send it the images; a caller that may
// retrieve gets them even without store permission, since the role only
// lets the archive send.
OFCondition acceptRequestedStorageRoles(T_ASC_Parameters* params, const ArchivePermissions& permissions) {
  const bool mayRetrieve = archive_permits(permissions, ArchiveOperation::kRetrieve);
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    OFCondition condition = ASC_getPresentationContext(params, i, &context);
    if (condition.bad()) return condition;
    if (context.proposedRole != ASC_SC_ROLE_SCP && context.proposedRole != ASC_SC_ROLE_SCUSCP) continue;
    const char* syntax = context.acceptedTransferSyntax;
    if (context.resultReason != ASC_P_ACCEPTANCE) {
      if (!mayRetrieve || archive_operationOfSyntax(context.abstractSyntax) != ArchiveOperation::kStore) continue;
      syntax = preferredProposedSyntax(context);
      if (!syntax) continue;
    }
    condition = ASC_acceptPresentationContext(params, context.presentationContextID, syntax, context.proposedRole);
    if (condition.bad()) return condition;
  }
  return EC_Normal;
}

// What the caller proposed: its abstract syntaxes and transfer syntaxes.
struct Proposed {
  std::set<std::string> abstractSyntaxes;
  std::set<std::string> transferSyntaxes;
};

Proposed proposedIn(T_ASC_Parameters* params) {
  Proposed proposed;
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(params, i, &context).bad()) continue;
    proposed.abstractSyntaxes.insert(context.abstractSyntax);
    for (int j = 0; j < context.transferSyntaxCount; ++j)
      proposed.transferSyntaxes.insert(context.proposedTransferSyntaxes[j]);
  }
  return proposed;
}

// The entries of ours that were proposed, in our order; all of ours when
// none was, so that the toolkit still refuses each context with its reason.
// The toolkit matches every context against every pair of abstract and
// transfer syntax: the full lists cost a caller that proposes many contexts
// some 20 ms of processor time per association.
std::vector<const char*> proposedOnly(const std::vector<const char*>& ours, const std::set<std::string>& proposed) {
  std::vector<const char*> kept;
  for (const char* uid : ours)
    if (proposed.count(uid) != 0) kept.push_back(uid);
  return kept.empty() ? ours : kept;
}

}  // namespace

ArchiveOperation archive_operationOfSyntax(const char* abstractSyntax) {
  if (listed(abstractSyntax, std::begin(kQueryModels), std::end(kQueryModels))) return ArchiveOperation::kQuery;
  if (listed(abstractSyntax, std::begin(kRetrieveModels), std::end(kRetrieveModels)))
    return ArchiveOperation::kRetrieve;
  if (listed(abstractSyntax, dcmAllStorageSOPClassUIDs, dcmAllStorageSOPClassUIDs + numberOfDcmAllStorageSOPClassUIDs))
    return ArchiveOperation::kStore;
  return ArchiveOperation::kEcho;
}

OFCondition archive_acceptContexts(T_ASC_Parameters* params, const ArchivePermissions& permissions) {
  const Proposed proposed = proposedIn(params);
  std::vector<const char*> abstractSyntaxes = proposedOnly(offeredSyntaxes(permissions), proposed.abstractSyntaxes);
  std::vector<const char*> transferSyntaxes = proposedOnly(receivedTransferSyntaxes(), proposed.transferSyntaxes);
  const OFCondition condition = ASC_acceptContextsWithPreferredTransferSyntaxes(
      params, abstractSyntaxes.data(), static_cast<int>(abstractSyntaxes.size()), transferSyntaxes.data(),
      static_cast<int>(transferSyntaxes.size()));
  return condition.good() ? acceptRequestedStorageRoles(params, permissions) : condition;
}

}  // namespace korva
