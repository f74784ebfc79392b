// The presentation context a C-STORE of one dataset needs: its SOP class
// with the transfer syntaxes it can be sent in.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

class DcmDataset;

namespace korva {

struct StoreProposal {
  std::string sopClass;
  // As net/proposed_syntaxes.h gives them for the dataset: with the
  // decoders of --decompress registered, compressed data gets the
  // uncompressed syntaxes as well. Never empty.
  std::vector<std::string> transferSyntaxes;

  bool operator==(const StoreProposal& other) const {
    return sopClass == other.sopClass && transferSyntaxes == other.transferSyntaxes;
  }
};

// The proposal for sending dataset under sopClass.
StoreProposal storeProposalFor(DcmDataset* dataset, const char* sopClass);

// The proposal for a file still to come, from its dataset read but not
// decoded: compressed pixel data that --decompress will decode when the
// file is sent (front/decoders.h) is proposed in the uncompressed syntaxes.
StoreProposal upcomingStoreProposal(DcmDataset* dataset, const char* sopClass);

// Adds the proposal to the association parameters as context contextId.
OFCondition addStoreProposal(T_ASC_Parameters* parameters, T_ASC_PresentationContextID contextId,
                             const StoreProposal& proposal);

}  // namespace korva
