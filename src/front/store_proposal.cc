/*
 * Turns a dataset's list of transfer syntaxes into a StoreProposal that owns its strings, so it
 * can be kept and compared, and later lends those strings to the association parameters as one
 * presentation context.
 */
#include "front/store_proposal.h"

#include "front/decoders.h"
#include "net/proposed_syntaxes.h"

namespace korva {

namespace {

StoreProposal proposalOf(const char* sopClass, const std::vector<const char*>& syntaxes) {
  StoreProposal proposal;
  proposal.sopClass = sopClass;
  proposal.transferSyntaxes.assign(syntaxes.begin(), syntaxes.end());
  return proposal;
}

}  // namespace

StoreProposal storeProposalFor(DcmDataset* dataset, const char* sopClass) {
  return proposalOf(sopClass, proposedTransferSyntaxes(dataset));
}

StoreProposal upcomingStoreProposal(DcmDataset* dataset, const char* sopClass) {
  // A dataset still to be decoded would report its compressed syntax here, so the syntaxes it will
  // have after decoding are chosen instead.
  return proposalOf(sopClass, decodedWhenAsked(dataset) ? unencapsulatedTransferSyntaxes()
                                                        : proposedTransferSyntaxes(dataset));
}

OFCondition addStoreProposal(T_ASC_Parameters* parameters, T_ASC_PresentationContextID contextId,
                             const StoreProposal& proposal) {
  std::vector<const char*> syntaxes;
  for (const std::string& syntax : proposal.transferSyntaxes) syntaxes.push_back(syntax.c_str());
  return ASC_addPresentationContext(parameters, contextId, proposal.sopClass.c_str(), syntaxes.data(),
                                    static_cast<int>(syntaxes.size()));
}

}  // namespace korva
