// The presentation context a C-STORE of one dataset needs: its SOP class
// with the transfer syntaxes it may be sent in.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

class DcmDataset;

namespace korva {

struct StoreProposal {
  std::string sopClass;
  // The standard list when the dataset can be written in explicit VR little
  // endian; otherwise only its own (compressed) transfer syntax, since no
  // codecs are registered to convert it.
  bool standardList = true;
  std::string ownTransferSyntax;  // used when standardList is false

  bool operator==(const StoreProposal& other) const {
    return sopClass == other.sopClass && standardList == other.standardList &&
           (standardList || ownTransferSyntax == other.ownTransferSyntax);
  }
};

// The proposal for sending dataset under sopClass.
StoreProposal storeProposalFor(DcmDataset* dataset, const char* sopClass);

// Adds the proposal to the association parameters as context contextId.
OFCondition addStoreProposal(T_ASC_Parameters* parameters, T_ASC_PresentationContextID contextId,
                             const StoreProposal& proposal);

}  // namespace korva
