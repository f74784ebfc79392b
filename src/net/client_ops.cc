/*
 * Runs the requesting side of C-ECHO, C-STORE, C-FIND and C-MOVE on an association that is already
 * set up. Each operation takes a message ID from the association's counter and then makes one
 * blocking call into the toolkit. Find and move share their opening steps in startQuery, while
 * store reads its UIDs from the dataset and prefers a context that the dataset can be written in.
 * Datasets that the toolkit hands back go into owning handles right after the call, so they are
 * freed whether or not the exchange succeeded.
 */
#include "net/client_ops.h"

#include <cstdio>
#include <cstring>

#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/ofstd/ofstd.h"
#include "dcmtk/dcmnet/diutil.h"
#include "net/store_context.h"
#include "net/toolkit_handles.h"

namespace korva {

namespace {

using net::DatasetHandle;

// Passed together with DIMSE_BLOCKING, under which the toolkit does not use the value; it would
// count only in non-blocking mode.
constexpr int kNoDimseTimeout = 0;

// A counter at 5 gives 5 to this request and leaves 6 for the next, so IDs on one association
// differ until the 16-bit counter wraps.
DIC_US takeMessageId(T_ASC_Association* association) { return association->nextMsgID++; }

// Copies a UID into a fixed request field, cut to fit.
template <size_t N>
void copyUid(char (&field)[N], const char* uid) {
  // The result is always null-terminated, so at most N - 1 characters are kept. N comes from the
  // array type, which is why a plain pointer cannot be passed as the field.
  OFStandard::strlcpy(field, uid, N);
}

// The fields every request of ours shares; the rest stays zero.
template <typename Request>
Request newRequest(DIC_US messageId, const char* sopClass) {
  Request request;
  std::memset(&request, 0, sizeof request);
  request.MessageID = messageId;
  copyUid(request.AffectedSOPClassUID, sopClass);
  request.Priority = DIMSE_PRIORITY_LOW;
  // Announces that a dataset follows the command, as it does for store, find and move; echo does
  // not build its request here.
  request.DataSetType = DIMSE_DATASET_PRESENT;
  return request;
}

// The opening of a C-FIND or C-MOVE: takes the message ID (even when the
// arguments then turn out bad), checks them and finds the accepted context
// for sopClass. Good with request and contextId filled in, else the failure.
template <typename Request>
OFCondition startQuery(T_ASC_Association* association, const char* sopClass, bool argumentsPresent,
                       Request& request, T_ASC_PresentationContextID& contextId) {
  if (!association) return EC_IllegalParameter;
  const DIC_US messageId = takeMessageId(association);
  if (!sopClass || !argumentsPresent) return EC_IllegalParameter;
  contextId = ASC_findAcceptedPresentationContextID(association, sopClass);
  // Valid context IDs are odd numbers from 1 to 255, so 0 can only mean that no context was
  // accepted for the class.
  if (contextId == 0) return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  request = newRequest<Request>(messageId, sopClass);
  return EC_Normal;
}

}  // namespace

OFCondition DCMTK_SCU_echo(T_ASC_Association* association) {
  if (!association) return EC_IllegalParameter;
  const DIC_US messageId = takeMessageId(association);
  DIC_US status = 0;
  DcmDataset* statusDetail = nullptr;
  OFCondition condition =
      DIMSE_echoUser(association, messageId, DIMSE_BLOCKING, kNoDimseTimeout, &status, &statusDetail);
  // Wrapped only after the call because the toolkit sets the pointer during it; if it stayed null,
  // the handle frees nothing.
  const DatasetHandle statusDetailOwner(statusDetail);
  return condition;
}

OFCondition DCMTK_SCU_store(T_ASC_Association* association, DcmDataset* dataset, Uint16* responseStatus) {
  if (!association) return EC_IllegalParameter;
  const DIC_US messageId = takeMessageId(association);
  // Checked after the ID is taken, so a null dataset still uses one up.
  if (!dataset) return DIMSE_BADDATA;
  DIC_UI sopClass;
  DIC_UI sopInstance;
  if (!DU_findSOPClassAndInstanceInDataSet(dataset, sopClass, sizeof sopClass, sopInstance, sizeof sopInstance,
                                           OFFalse))
    return DIMSE_BADDATA;
  // With several contexts for the class, one the dataset can be written in;
  // else the first, whose exchange then reports why it cannot be sent.
  T_ASC_PresentationContextID contextId = net::findWritableStoreContext(association, sopClass, dataset);
  if (contextId == 0) contextId = ASC_findAcceptedPresentationContextID(association, sopClass);
  if (contextId == 0) return DIMSE_NOVALIDPRESENTATIONCONTEXTID;

  T_DIMSE_C_StoreRQ request = newRequest<T_DIMSE_C_StoreRQ>(messageId, sopClass);
  copyUid(request.AffectedSOPInstanceUID, sopInstance);

  T_DIMSE_C_StoreRSP response;
  std::memset(&response, 0, sizeof response);
  DcmDataset* statusDetail = nullptr;
  OFCondition condition = DIMSE_storeUser(association, contextId, &request, nullptr, dataset, nullptr, nullptr,
                                          DIMSE_BLOCKING, kNoDimseTimeout, &response, &statusDetail, nullptr, 0);
  const DatasetHandle statusDetailOwner(statusDetail);
  // Written only after a good exchange. On any failure the caller's variable keeps its old value,
  // so it must not be read as a status then.
  if (condition.good() && responseStatus) *responseStatus = response.DimseStatus;
  return condition;
}

OFCondition DCMTK_SCU_find(T_ASC_Association* association, const char* sopClass, DcmDataset* identifier,
                           DIMSE_FindUserCallback callback, void* callbackData) {
  T_DIMSE_C_FindRQ request;
  T_ASC_PresentationContextID contextId = 0;
  const OFCondition started = startQuery(association, sopClass, identifier != nullptr, request, contextId);
  if (started.bad()) return started;
  // Built after startQuery because it copies contextId, which is still 0 before that.
  DCMTK_SCU_CallbackData record{callbackData, association, contextId};

  T_DIMSE_C_FindRSP response;
  std::memset(&response, 0, sizeof response);
  int responseCount = 0;
  DcmDataset* statusDetail = nullptr;
  OFCondition condition = DIMSE_findUser(association, contextId, &request, identifier, responseCount, callback,
                                         &record, DIMSE_BLOCKING, kNoDimseTimeout, &response, &statusDetail);
  const DatasetHandle statusDetailOwner(statusDetail);
  return condition;
}

OFCondition DCMTK_SCU_move(T_ASC_Association* association, const char* sopClass, DcmDataset* identifier,
                           const char* moveDestination, DIMSE_MoveUserCallback callback, void* callbackData) {
  T_DIMSE_C_MoveRQ request;
  T_ASC_PresentationContextID contextId = 0;
  const OFCondition started =
      startQuery(association, sopClass, identifier && moveDestination, request, contextId);
  if (started.bad()) return started;
  // Must come after startQuery, which overwrites the whole request. The UID helper serves here
  // too, since it merely copies text cut to the field's size.
  copyUid(request.MoveDestination, moveDestination);
  DCMTK_SCU_CallbackData record{callbackData, association, contextId};

  T_DIMSE_C_MoveRSP response;
  std::memset(&response, 0, sizeof response);
  DcmDataset* statusDetail = nullptr;
  DcmDataset* responseIdentifiers = nullptr;
  // The three null arguments are the network and the sub-operation callback with its data: this
  // call accepts no incoming store associations, so the objects must be received elsewhere.
  OFCondition condition =
      DIMSE_moveUser(association, contextId, &request, identifier, callback, &record, DIMSE_BLOCKING,
                     kNoDimseTimeout, nullptr, nullptr, nullptr, &response, &statusDetail, &responseIdentifiers,
                     OFFalse);
  const DatasetHandle statusDetailOwner(statusDetail);
  const DatasetHandle responseIdentifiersOwner(responseIdentifiers);
  // Only prints: the returned condition stays good, so a caller cannot detect a failed move from
  // it.
  if (condition.good() && response.DimseStatus != STATUS_Success &&
      response.DimseStatus != STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures)
    std::fprintf(stderr, "Unexpected MOVE response: %s\n", DU_cmoveStatusString(response.DimseStatus));
  return condition;
}

}  // namespace korva
