#include "front/store_proposal.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include "net/association.h"

namespace korva {

StoreProposal storeProposalFor(DcmDataset* dataset, const char* sopClass) {
  StoreProposal proposal;
  proposal.sopClass = sopClass;
  const E_TransferSyntax original = dataset->getOriginalXfer();
  proposal.standardList = dataset->canWriteXfer(EXS_LittleEndianExplicit, original);
  if (!proposal.standardList) proposal.ownTransferSyntax = DcmXfer(original).getXferID();
  return proposal;
}

OFCondition addStoreProposal(T_ASC_Parameters* parameters, T_ASC_PresentationContextID contextId,
                             const StoreProposal& proposal) {
  if (proposal.standardList) return DCMTK_params_add_std_PC(parameters, contextId, proposal.sopClass.c_str());
  const char* ownSyntax[] = {proposal.ownTransferSyntax.c_str()};
  return ASC_addPresentationContext(parameters, contextId, proposal.sopClass.c_str(), ownSyntax, 1);
}

}  // namespace korva
