/*
 * Picks the context for a store by walking the association's contexts in order and testing each
 * accepted one for the SOP class against what the dataset can be written in.
 */
#include "net/store_context.h"

#include <cstring>

#include "dcmtk/dcmdata/dcxfer.h"

namespace korva {

namespace net {

T_ASC_PresentationContextID findWritableStoreContext(T_ASC_Association* association, const char* sopClass,
                                                     DcmDataset* dataset) {
  if (!association || !association->params || !sopClass || !dataset) return 0;
  const E_TransferSyntax original = dataset->getOriginalXfer();
  const int count = ASC_countPresentationContexts(association->params);
  for (int position = 0; position < count; ++position) {
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(association->params, position, &context).bad()) continue;
    if (context.resultReason != ASC_P_ACCEPTANCE || std::strcmp(context.abstractSyntax, sopClass) != 0) continue;
    const E_TransferSyntax accepted = DcmXfer(context.acceptedTransferSyntax).getXfer();
    // An unrecognised syntax is skipped. For example, uncompressed data with no encoder registered
    // passes over a JPEG context and takes a later uncompressed one.
    if (accepted != EXS_Unknown && dataset->canWriteXfer(accepted, original)) return context.presentationContextID;
  }
  return 0;
}

}  // namespace net

}  // namespace korva
