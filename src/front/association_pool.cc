#include "front/association_pool.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "dcmtk/dcmnet/cond.h"
#include "front/failure_reason.h"
#include "front/lookahead.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "front/store_proposal.h"
#include "net/association.h"
#include "net/connection_timeout.h"
#include "net/store_context.h"
#include "net/toolkit_handles.h"

namespace korva {

namespace {

constexpr unsigned long kMaxPduSize = 131072;
constexpr T_ASC_PresentationContextID kLeadingContextId = 1;
constexpr char kReleaseFailure[] = "the association could not be released or aborted";

struct OpenAssociation {
  // Declared first, so dropped after the association made on it.
  net::NetworkHandle network;
  net::AssociationHandle association;
  PeerTarget peer;

  bool leadsTo(const PeerTarget& other) const {
    return peer.calledAeTitle == other.calledAeTitle && peer.address == other.address;
  }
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
    reportReason(kReleaseFailure);
    keptAssociationFailedToEnd = true;
  }
}

// An idle association on which the peer has sent something (an abort, a
// release request) or closed the connection cannot carry another file.
bool peerEndedIdleAssociation(T_ASC_Association* association) { return ASC_dataWaiting(association, 0); }

// The accepted context of the open association that can carry the dataset
// to peer; 0 when there is none (or no open association to peer).
T_ASC_PresentationContextID contextOfOpenAssociation(const PeerTarget& peer, DcmDataset* dataset,
                                                     const char* sopClass) {
  if (!openAssociation || !openAssociation->leadsTo(peer)) return 0;
  T_ASC_Association* association = openAssociation->association.get();
  if (peerEndedIdleAssociation(association)) {
    endOpenAssociation(DUL_PEERABORTEDASSOCIATION);  // nothing is sent, it is only freed
    return 0;
  }
  return net::findWritableStoreContext(association, sopClass, dataset);
}

// Proposes the file's context as ID 1 and, when associations are shared,
// those of the coming files as 3, 5, ...; the condition of adding the
// file's own context (those of the coming files may fail: they are extras).
OFCondition addProposals(T_ASC_Parameters* parameters, const StoreProposal& leading) {
  const std::vector<StoreProposal> proposals =
      association_per_file ? std::vector<StoreProposal>{leading} : proposalsAhead(leading);
  const OFCondition leadingAdded = addStoreProposal(parameters, kLeadingContextId, leading);
  if (leadingAdded.bad()) return leadingAdded;
  for (size_t index = 1; index < proposals.size(); ++index) {
    const auto contextId = static_cast<T_ASC_PresentationContextID>(kLeadingContextId + 2 * index);
    if (addStoreProposal(parameters, contextId, proposals[index]).bad()) break;
  }
  return leadingAdded;
}

// Requests the association; null after reporting why it was not made (the
// parameters then stay with the caller).
net::AssociationHandle associate(T_ASC_Network* network, T_ASC_Parameters* parameters, const char* peerAddress) {
  T_ASC_Association* association = nullptr;
  OFCondition requestCondition = EC_Normal;
  const int associated = DCMTK_associate(association, network, parameters, &requestCondition);
  if (associated != DCMTK_ASSOCIATED) {
    std::fputs("Cannot associate with target storage.\n", stderr);
    explainAssociationFailure(associated, requestCondition, parameters, peerAddress);
  }
  return net::AssociationHandle(association);
}

bool leadingContextAccepted(T_ASC_Association* association) {
  T_ASC_PresentationContext context;
  return ASC_findAcceptedPresentationContext(association->params, kLeadingContextId, &context).good();
}

// Opens a new association led by this file's context; it becomes the open
// one. Empty after reporting the failing step.
StoreAssociation openNewAssociation(const PeerTarget& peer, DcmDataset* dataset, const char* sopClass,
                                    int timeoutSeconds) {
  net::NetworkHandle network(DCMTK_net_init(acse_timeout));
  if (!network) {
    std::fputs("Cannot initialize network.\n", stderr);
    reportReason("the toolkit's network could not be set up");
    return {};
  }
  // In force before the parameters exist: newer toolkits copy it into them.
  const net::ScopedConnectionTimeout connectTimeout(timeoutSeconds);
  net::ParametersHandle parameters(DCMTK_params_init(calling_ae_title.c_str(), nullptr, peer.calledAeTitle.c_str(),
                                                     peer.address.c_str(), false, kMaxPduSize));
  if (!parameters) {
    std::fputs("Cannot setup Association Parameters.\n", stderr);
    reportReason("the toolkit did not accept the AE titles or the address");
    return {};
  }
  const OFCondition contextAdded = addProposals(parameters.get(), storeProposalFor(dataset, sopClass));
  if (contextAdded.bad()) {
    std::fputs("Cannot setup standard Presentation Context.\n", stderr);
    explainCondition("the toolkit refused the presentation context", contextAdded);
    return {};
  }
  net::AssociationHandle association = associate(network.get(), parameters.get(), peer.address.c_str());
  if (!association) return {};
  parameters.release();  // the association owns them now
  noteAssociation();
  T_ASC_Association* made = association.get();
  openAssociation = OpenAssociation{std::move(network), std::move(association), peer};
  if (!leadingContextAccepted(made)) {
    // As if it had been refused for this file alone; the contexts of the
    // coming files may still serve them.
    std::fputs("Cannot associate with target storage.\n", stderr);
    explainAssociationFailure(DCMTK_ASSOCIATION_NO_CONTEXT, EC_Normal, made->params, peer.address.c_str());
    return {};
  }
  return {made, kLeadingContextId};
}

}  // namespace

StoreAssociation acquireStoreAssociation(const PeerTarget& peer, DcmDataset* dataset, const char* sopClass,
                                         int timeoutSeconds) {
  const T_ASC_PresentationContextID openContext = contextOfOpenAssociation(peer, dataset, sopClass);
  if (openContext != 0) return {openAssociation->association.get(), openContext};
  releaseKeptAssociation();
  return openNewAssociation(peer, dataset, sopClass, timeoutSeconds);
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
