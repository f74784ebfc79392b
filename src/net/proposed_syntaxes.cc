#include "net/proposed_syntaxes.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "net/transfer_syntaxes.h"

namespace korva {

std::vector<const char*> proposedTransferSyntaxes(DcmDataset* dataset) {
  // A peer that prefers a syntax we cannot produce would accept it, and
  // every store over that context would then fail.
  const E_TransferSyntax original = dataset->getOriginalXfer();
  int count = 0;
  const char* const* standard = get_STD_TS(count);
  std::vector<const char*> proposed;
  for (int i = 0; i < count; ++i) {
    if (dataset->canWriteXfer(DcmXfer(standard[i]).getXfer(), original)) proposed.push_back(standard[i]);
  }
  if (proposed.empty()) proposed.push_back(DcmXfer(original).getXferID());
  return proposed;
}

std::vector<const char*> unencapsulatedTransferSyntaxes() {
  int count = 0;
  const char* const* standard = get_STD_TS(count);
  std::vector<const char*> proposed;
  for (int i = 0; i < count; ++i) {
    if (!DcmXfer(standard[i]).isEncapsulated()) proposed.push_back(standard[i]);
  }
  return proposed;
}

}  // namespace korva
