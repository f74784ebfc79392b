#include "front/association_pool.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dcmtk/dcmnet/cond.h"
#include "front/lookahead.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "front/store_proposal.h"
#include "net/association.h"
#include "net/store_context.h"
#include "net/toolkit_handles.h"

namespace korva {

namespace {

constexpr char kCallingAeTitle[] = "KorvaStore";
constexpr int kAssociationTimeoutSeconds = 10;
constexpr unsigned long kMaxPduSize = 131072;
constexpr T_ASC_PresentationContextID kLeadingContextId = 1;

struct OpenAssociation {
  // Declared first, so dropped after the association made on it.
  net::NetworkHandle network;
  net::AssociationHandle association;
  std::string aeTitle;
  std::string address;

  bool leadsTo(const AETitleMapEntry& entry) const { return aeTitle == entry.aetitle && address == entry.address; }
};

std::optional<OpenAssociation> openAssociation;
bool keptAssociationFailedToEnd = false;

// Ends the open association on the wire as lastCondition asks and frees it
// with its network. True when it ended cleanly.
bool endOpenAssociation(OFCondition lastCondition) {
  T_ASC_Association* ending = openAssociation->association.release();
  const bool ended = DCMTK_dissociate(ending, lastCondition) == DCMTK_DISSOCIATED;
  openAssociation.reset();
  return ended;
}

// Releases an association kept open after the files it carried; their
// results stand, so a failure only shows in the run's status.
void releaseKeptAssociation() {
  if (!openAssociation) return;
  if (!endOpenAssociation(EC_Normal)) {
    std::fputs("Cannot dissociate.\n", stderr);
    keptAssociationFailedToEnd = true;
  }
}

// An idle association on which the peer has sent something (an abort, a
// release request) or closed the connection cannot carry another file.
bool peerEndedIdleAssociation(T_ASC_Association* association) { return ASC_dataWaiting(association, 0); }

bool openAssociationServes(const AETitleMapEntry& entry, DcmDataset* dataset, const char* sopClass) {
  if (!openAssociation || !openAssociation->leadsTo(entry)) return false;
  T_ASC_Association* association = openAssociation->association.get();
  if (peerEndedIdleAssociation(association)) {
    endOpenAssociation(DUL_PEERABORTEDASSOCIATION);  // nothing is sent, it is only freed
    return false;
  }
  return net::findWritableStoreContext(association, sopClass, dataset) != 0;
}

// Proposes the file's context as ID 1 and, when associations are shared,
// those of the coming files as 3, 5, ...; false when the file's own context
// could not be added.
bool addProposals(T_ASC_Parameters* parameters, const StoreProposal& leading) {
  const std::vector<StoreProposal> proposals =
      association_per_file ? std::vector<StoreProposal>{leading} : proposalsAhead(leading);
  for (size_t index = 0; index < proposals.size(); ++index) {
    const auto contextId = static_cast<T_ASC_PresentationContextID>(kLeadingContextId + 2 * index);
    if (addStoreProposal(parameters, contextId, proposals[index]).bad()) return index > 0;
  }
  return true;
}

// Requests the association with the run's connect timeout in force; null
// when it was not made (the parameters then stay with the caller).
net::AssociationHandle associate(T_ASC_Network* network, T_ASC_Parameters* parameters, int timeoutSeconds) {
  const Sint32 savedTimeout = dcmConnectionTimeout.get();
  dcmConnectionTimeout.set(timeoutSeconds);
  T_ASC_Association* association = nullptr;
  DCMTK_associate(association, network, parameters);
  dcmConnectionTimeout.set(savedTimeout);
  return net::AssociationHandle(association);
}

bool leadingContextAccepted(T_ASC_Association* association) {
  T_ASC_PresentationContext context;
  return ASC_findAcceptedPresentationContext(association->params, kLeadingContextId, &context).good();
}

// Opens a new association led by this file's context; it becomes the open
// one. Null after reporting the failing step.
T_ASC_Association* openNewAssociation(const AETitleMapEntry& entry, DcmDataset* dataset, const char* sopClass,
                                      int timeoutSeconds) {
  net::NetworkHandle network(DCMTK_net_init(kAssociationTimeoutSeconds));
  if (!network) {
    std::fputs("Cannot initialize network.\n", stderr);
    return nullptr;
  }
  net::ParametersHandle parameters(
      DCMTK_params_init(kCallingAeTitle, nullptr, entry.aetitle, entry.address, false, kMaxPduSize));
  if (!parameters) {
    std::fputs("Cannot setup Association Parameters.\n", stderr);
    return nullptr;
  }
  if (!addProposals(parameters.get(), storeProposalFor(dataset, sopClass))) {
    std::fputs("Cannot setup standard Presentation Context.\n", stderr);
    return nullptr;
  }
  net::AssociationHandle association = associate(network.get(), parameters.get(), timeoutSeconds);
  if (!association) {
    std::fputs("Cannot associate with target storage.\n", stderr);
    return nullptr;
  }
  parameters.release();  // the association owns them now
  T_ASC_Association* made = association.get();
  openAssociation = OpenAssociation{std::move(network), std::move(association), entry.aetitle, entry.address};
  if (!leadingContextAccepted(made)) {
    // As if it had been refused for this file alone; the contexts of the
    // coming files may still serve them.
    std::fputs("Cannot associate with target storage.\n", stderr);
    return nullptr;
  }
  return made;
}

}  // namespace

T_ASC_Association* acquireStoreAssociation(const AETitleMapEntry& entry, DcmDataset* dataset,
                                           const char* sopClass, int timeoutSeconds) {
  if (openAssociationServes(entry, dataset, sopClass)) return openAssociation->association.get();
  releaseKeptAssociation();
  return openNewAssociation(entry, dataset, sopClass, timeoutSeconds);
}

bool finishStoreTurn(OFCondition lastCondition) {
  if (!openAssociation) return false;
  if (lastCondition.good() && !association_per_file) return true;
  return endOpenAssociation(lastCondition);
}

int closeStoreAssociations() {
  releaseKeptAssociation();
  return keptAssociationFailedToEnd ? kSendFailed : kSendOk;
}

}  // namespace korva
