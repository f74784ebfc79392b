/*
 * Answers DIMSE requests whose command has already been received, by passing the matching part of
 * the message to the toolkit's provider functions. Each handler reads its own member of the
 * message union without checking the command type, so the caller must dispatch on the command
 * field first. Apart from echo, the handlers leave the outcome to the given callback.
 */
#include "net/server_handlers.h"

#include "dcmtk/dcmdata/dcfilefo.h"

namespace korva {

OFCondition DCMTK_SCP_echo(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) {
  return DIMSE_sendEchoResponse(association, presentationContextId, &message->msg.CEchoRQ, STATUS_Success,
                                nullptr);
}

OFCondition DCMTK_SCP_find(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId,
                           DIMSE_FindProviderCallback callback, void* callbackData) {
  // The toolkit first receives the identifier, then calls the callback repeatedly and sends a
  // response each time, until the status is no longer a pending one. A callback that never leaves
  // pending would keep this from returning.
  return DIMSE_findProvider(association, presentationContextId, &message->msg.CFindRQ, callback, callbackData,
                            DIMSE_BLOCKING, 0);
}

OFCondition DCMTK_SCP_move(T_ASC_Association* association, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId,
                           DIMSE_MoveProviderCallback callback, void* callbackData) {
  return DIMSE_moveProvider(association, presentationContextId, &message->msg.CMoveRQ, callback, callbackData,
                            DIMSE_BLOCKING, 0);
}

OFCondition DCMTK_SCP_get(T_ASC_Association* association, T_DIMSE_Message* message,
                          T_ASC_PresentationContextID presentationContextId,
                          DIMSE_GetProviderCallback callback, void* callbackData) {
  return DIMSE_getProvider(association, presentationContextId, &message->msg.CGetRQ, callback, callbackData,
                           DIMSE_BLOCKING, 0);
}

OFCondition DCMTK_SCP_store(T_ASC_Association* association, T_DIMSE_Message* message,
                            T_ASC_PresentationContextID presentationContextId,
                            DIMSE_StoreProviderCallback callback, void* callbackData) {
  // The file object owns the dataset received into; it goes with the file
  // object when this returns.
  DcmFileFormat file;
  DcmDataset* dataset = file.getDataset();
  // With a null file name and a dataset pointer, the toolkit receives into that dataset rather
  // than into a file.
  return DIMSE_storeProvider(association, presentationContextId, &message->msg.CStoreRQ, nullptr, OFFalse,
                             &dataset, callback, callbackData, DIMSE_BLOCKING, 0);
}

}  // namespace korva
