/*
 * Runs a retrieval as a state machine driven by the toolkit's provider routine, which calls back
 * once per response. The first call selects the images and, for a C-MOVE, connects to the
 * destination; each call then sends at most one image and reports the counts so far. The position
 * in the image list, the counters and the list of failed instances live in the exchange object,
 * which stays on the stack of archive_move or archive_get while the provider routine runs. Both
 * callbacks feed the same respond method and differ in whether they pass a move destination.
 */
#include "archive/archive_retrieve.h"

#include <map>
#include <set>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/cond.h"
#include "archive/archive_log.h"
#include "dicom/dataset_helpers.h"
#include "dicom/pixel_decoders.h"
#include "net/association.h"
#include "net/client_ops.h"
#include "net/server_handlers.h"

namespace korva {

namespace {

constexpr int kDestinationTimeout = 30;
constexpr unsigned long kMaxPduSize = 131072;
// Presentation context IDs are odd numbers up to 255.
constexpr unsigned long kLastContextId = 255;

// The uncompressed syntaxes the archive converts to: from any uncompressed
// or deflated stored syntax, and from those the registered decoders read.
const char* const kConvertedSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax,
                                          UID_LittleEndianImplicitTransferSyntax,
                                          UID_BigEndianExplicitTransferSyntax};

bool isConvertible(const std::string& storedSyntax) {
  return decodableToUncompressed(DcmXfer(storedSyntax.c_str()).getXfer());
}

struct StoredForm {
  std::string sopClass;
  std::string transferSyntax;
  // Orders by both members so that a std::set keeps one element per distinct pair, however many
  // images share it.
  bool operator<(const StoredForm& other) const {
    return sopClass != other.sopClass ? sopClass < other.sopClass : transferSyntax < other.transferSyntax;
  }
};

// Reads just the file's meta header, not the data set, so it is cheap enough to run over all
// images before connecting. An unreadable file gives two empty strings: connect then proposes
// nothing for it, and sendNext counts it as failed.
StoredForm storedFormOf(const std::string& path) {
  DcmMetaInfo meta;
  OFString sopClass, syntax;
  if (meta.loadFile(path.c_str()).bad()) return {};
  meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
  meta.findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  return {sopClass.c_str(), syntax.c_str()};
}

// An accepted context of the association for sopClass with the given
// transfer syntax; 0 when there is none.
T_ASC_PresentationContextID acceptedContext(T_ASC_Association* association, const std::string& sopClass,
                                            const char* syntax) {
  const int count = ASC_countPresentationContexts(association->params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(association->params, i, &context).bad()) continue;
    // A context may have been proposed with several syntaxes; the one compared here is the single
    // syntax the acceptor picked, since that is what must go over the wire.
    if (context.resultReason == ASC_P_ACCEPTANCE && sopClass == context.abstractSyntax &&
        std::string(syntax) == context.acceptedTransferSyntax)
      return context.presentationContextID;
  }
  return 0;
}

// The context an image goes on: one that takes its stored syntax, else one
// that takes a syntax the archive converts it to; 0 when none does.
T_ASC_PresentationContextID contextFor(T_ASC_Association* association, const StoredForm& form,
                                       E_TransferSyntax* sendSyntax) {
  // The stored syntax is tried first, since an image that goes out as stored needs no conversion.
  if (T_ASC_PresentationContextID id = acceptedContext(association, form.sopClass, form.transferSyntax.c_str())) {
    *sendSyntax = DcmXfer(form.transferSyntax.c_str()).getXfer();
    return id;
  }
  if (!isConvertible(form.transferSyntax)) return 0;
  // The table's order is the order of preference: explicit little endian wins when contexts for
  // several of these syntaxes were accepted.
  for (const char* syntax : kConvertedSyntaxes) {
    if (T_ASC_PresentationContextID id = acceptedContext(association, form.sopClass, syntax)) {
      *sendSyntax = DcmXfer(syntax).getXfer();
      return id;
    }
  }
  return 0;
}

// A template because the C-MOVE and C-GET responses are separate structs whose fields have the
// same names. Without the remaining bit in opts, the remaining count is left out of the response
// even though the field is set.
template <typename Response>
void fillResponse(Response* response, Uint16 status, const SubOperationCounts& counts, bool withRemaining) {
  response->DimseStatus = status;
  response->NumberOfRemainingSubOperations = static_cast<DIC_US>(counts.remaining);
  response->NumberOfCompletedSubOperations = static_cast<DIC_US>(counts.completed);
  response->NumberOfFailedSubOperations = static_cast<DIC_US>(counts.failed);
  response->NumberOfWarningSubOperations = static_cast<DIC_US>(counts.warning);
  // The option bits of C-MOVE and C-GET responses are the same values.
  response->opts = O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
                   O_MOVE_NUMBEROFWARNINGSUBOPERATIONS | (withRemaining ? O_MOVE_NUMBEROFREMAININGSUBOPERATIONS : 0);
}

void moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier,
                  int responseCount, T_DIMSE_C_MoveRSP* response, DcmDataset** statusDetail,
                  DcmDataset** responseIdentifiers) {
  *statusDetail = nullptr;
  *responseIdentifiers = nullptr;
  SubOperationCounts counts;
  bool withRemaining = false;
  const Uint16 status = static_cast<ArchiveRetrieveExchange*>(callbackData)
                            ->respond(cancelled, request->MoveDestination, identifier, responseCount,
                                      responseIdentifiers, &counts, &withRemaining);
  fillResponse(response, status, counts, withRemaining);
}

// The null destination passed on here is what marks the exchange as a C-GET, in start and from
// there in sendNext.
void getCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_GetRQ*, DcmDataset* identifier, int responseCount,
                 T_DIMSE_C_GetRSP* response, DcmDataset** statusDetail, DcmDataset** responseIdentifiers) {
  *statusDetail = nullptr;
  *responseIdentifiers = nullptr;
  SubOperationCounts counts;
  bool withRemaining = false;
  const Uint16 status = static_cast<ArchiveRetrieveExchange*>(callbackData)
                            ->respond(cancelled, nullptr, identifier, responseCount, responseIdentifiers, &counts,
                                      &withRemaining);
  fillResponse(response, status, counts, withRemaining);
}

}  // namespace

ArchiveRetrieveExchange::~ArchiveRetrieveExchange() {
  // After a normal end, finish has already released the association, so this acts when the
  // provider routine stopped calling back before a final status.
  if (destination_) DCMTK_dissociate(destination_, DIMSE_BADDATA);
}

Uint16 ArchiveRetrieveExchange::respond(OFBool cancelled, const char* moveDestination, DcmDataset* identifier,
                                        int responseCount, DcmDataset** responseIdentifiers,
                                        SubOperationCounts* counts, bool* withRemaining) {
  *withRemaining = false;
  // Set-up runs on the first callback alone. It comes before the cancel check, so a cancel seen on
  // the first call still reports the number of selected images as remaining.
  if (responseCount == 1) {
    const Uint16 refused = start(moveDestination, identifier);
    if (refused != STATUS_Pending) {
      *counts = this->counts();
      return finish(refused, responseIdentifiers);
    }
  }
  // Checked before sendNext, so no further image goes out once the cancel has been seen.
  if (cancelled) {
    *counts = this->counts();
    *withRemaining = true;
    return finish(STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication, responseIdentifiers);
  }
  // With three images, calls 1 and 2 send one each and return pending with 2 and then 1 remaining;
  // call 3 sends the last and returns the final status. With no images, the first call skips the
  // sending and ends with success.
  if (next_ < images_.size()) sendNext();
  *counts = this->counts();
  if (next_ < images_.size()) {
    *withRemaining = true;
    return STATUS_Pending;
  }
  // The warning status also covers the case where every image failed in sendNext; the counts tell
  // the peer how bad it was.
  return finish(failed_ + warning_ > 0 ? STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures : STATUS_Success,
                responseIdentifiers);
}

// Selects the images and, for a C-MOVE, opens the association; the status
// that ends the exchange here, or STATUS_Pending to go on.
Uint16 ArchiveRetrieveExchange::start(const char* moveDestination, DcmDataset* identifier) {
  const char* service = moveDestination ? "C-MOVE" : "C-GET";
  sendsToRequester_ = moveDestination == nullptr;
  const AETitleMapEntry* entry = nullptr;
  // The destination is looked up before the backend is asked, so an unknown one costs no search.
  if (moveDestination) {
    entry = AETitleMap_FindByAET(context_.aeTitleMap, moveDestination);
    if (!entry) {
      archive_log(kArchiveLogRefusal, "C-MOVE refused: destination %s is not in the AE title map\n", moveDestination);
      return STATUS_MOVE_Refused_MoveDestinationUnknown;
    }
  }
  if (context_.backend->selectImages(identifier, images_) == ArchiveSelectResult::kKeysMissing) {
    archive_log(kArchiveLogRefusal, "%s refused: the identifier lacks the keys of its level\n", service);
    return STATUS_MOVE_Error_DataSetDoesNotMatchSOPClass;
  }
  archive_log(kArchiveLogTrace, "%s of %zu images to %s\n", service, images_.size(),
              entry ? entry->aetitle : "the requester");
  // A C-GET has no entry and an empty selection has nothing to send, so neither opens an
  // association. Connecting comes after the selection because connect derives its proposals from
  // images_.
  if (!entry || images_.empty() || connect(*entry)) return STATUS_Pending;
  archive_log(kArchiveLogFailure, "C-MOVE: destination %s at %s cannot be reached\n", entry->aetitle, entry->address);
  // Nothing can be sent, so the counters are set as if each image had been tried: with 5 images, 5
  // failed and, because next_ moves to the end, 0 remaining.
  failed_ = static_cast<int>(images_.size());
  for (const RetrievableImage& image : images_) noteFailed(image);
  next_ = images_.size();
  return STATUS_MOVE_Refused_OutOfResourcesSubOperations;
}

bool ArchiveRetrieveExchange::connect(const AETitleMapEntry& entry) {
  // The network is kept in a member rather than a local because the association opened on it is
  // used by later callbacks.
  network_.reset(DCMTK_net_init(kDestinationTimeout));
  net::ParametersHandle params(DCMTK_params_init(context_.options->aeTitle.c_str(), nullptr, entry.aetitle,
                                                 entry.address, false, kMaxPduSize));
  if (!network_ || !params) return false;
  // Many images usually share few forms, and the set reduces them to one proposal each.
  std::set<StoredForm> forms;
  for (const RetrievableImage& image : images_) {
    const StoredForm form = storedFormOf(image.path);
    if (!form.sopClass.empty() && !form.transferSyntax.empty()) forms.insert(form);
  }
  // Per SOP class: a context for each stored syntax alone, and one with the
  // syntaxes the archive converts to, so the destination cannot pick a
  // syntax the archive cannot send.
  std::set<std::string> convertedOffered;
  unsigned long contextId = 1;
  auto add = [&](const std::string& sopClass, const char* const* syntaxes, int count) {
    // IDs run 1, 3, 5 up to 255, which makes 128 contexts. Further ones are skipped and reported
    // as added, so the association still opens; an image left without a fitting context fails on
    // its own in sendNext.
    if (contextId > kLastContextId) return true;
    const OFCondition added = ASC_addPresentationContext(params.get(), static_cast<T_ASC_PresentationContextID>(contextId),
                                                         sopClass.c_str(), const_cast<const char**>(syntaxes), count);
    contextId += 2;
    return added.good();
  };
  for (const StoredForm& form : forms) {
    const char* stored[] = {form.transferSyntax.c_str()};
    if (!add(form.sopClass, stored, 1)) return false;
    // The order of the tests matters: a form that cannot be converted must not mark its class as
    // offered. For one class stored as explicit little endian and as JPEG, context 1 has the
    // explicit syntax alone, 3 the three uncompressed ones and 5 the JPEG syntax; the second form
    // finds the class already marked and adds no further group.
    if (isConvertible(form.transferSyntax) && convertedOffered.insert(form.sopClass).second &&
        !add(form.sopClass, kConvertedSyntaxes, 3))
      return false;
  }
  if (DCMTK_associate(destination_, network_.get(), params.get()) != DCMTK_ASSOCIATED) return false;
  params.release();  // the association owns them now
  return true;
}

void ArchiveRetrieveExchange::sendNext() {
  // The index moves on before anything can fail, so a bad image is counted once and not tried
  // again.
  const RetrievableImage& image = images_[next_++];
  T_ASC_Association* target = sendsToRequester_ ? requester_ : destination_;
  // Neither success nor a warning, so an image that gets no answer from the peer falls through to
  // the failed branch and is logged with ffff.
  Uint16 status = 0xFFFF;
  DcmFileFormat file;
  OFCondition condition = EC_IllegalCall;  // no association left
  E_TransferSyntax sendSyntax = EXS_Unknown;
  // The context is chosen before the whole file is loaded, because it decides the syntax the data
  // set is converted to, and an image without one need not be read at all.
  const T_ASC_PresentationContextID contextId =
      target ? contextFor(target, storedFormOf(image.path), &sendSyntax) : 0;
  if (!target) {
    // the association to the destination was lost with an earlier image
  } else if (contextId == 0) {
    condition = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
  } else if ((condition = file.loadFile(image.path.c_str())).bad() ||
             (condition = file.getDataset()->chooseRepresentation(sendSyntax, nullptr)).bad()) {
    // unreadable, or its pixel data could not be decoded after all
  } else {
    // If the store breaks the association to a C-MOVE destination, it is ended here, and the
    // remaining images then fail at the null target without further network waits. The requester's
    // association is left alone, since the provider routine still has to send responses on it.
    condition = DCMTK_SCU_store(target, file.getDataset(), &status, contextId);
    // Only these leave the association usable for the next image.
    if (condition.bad() && condition != DIMSE_NOVALIDPRESENTATIONCONTEXTID && condition != DIMSE_BADDATA &&
        destination_)
      DCMTK_dissociate(destination_, condition);
  }
  if (condition.good() && status == STATUS_Success) {
    completed_++;
  } else if (condition.good() && (status & 0xF000) == 0xB000) {
    warning_++;
  } else {
    failed_++;
    noteFailed(image);
    archive_log(kArchiveLogFailure, "retrieval: %s not sent: %s, status %04x\n", image.instance.c_str(),
                condition.text(), static_cast<unsigned>(status));
  }
}

void ArchiveRetrieveExchange::noteFailed(const RetrievableImage& image) {
  // The backslash separates the values of a multi-valued DICOM attribute: 1.2 and 1.3 become
  // 1.2\1.3.
  if (!failedInstances_.empty()) failedInstances_ += "\\";
  failedInstances_ += image.instance;
}

SubOperationCounts ArchiveRetrieveExchange::counts() const {
  // Remaining is derived from next_ and not counted separately. As sendNext advances next_ and
  // raises exactly one counter, the four numbers keep adding up to the number of selected images.
  return {static_cast<int>(images_.size() - next_), completed_, failed_, warning_};
}

Uint16 ArchiveRetrieveExchange::finish(Uint16 status, DcmDataset** responseIdentifiers) {
  // Final statuses pass through here, so the destination is released before the last response goes
  // to the requester. The pointer may be null for a C-GET, or when no association was opened.
  if (destination_) DCMTK_dissociate(destination_, EC_Normal);
  // Without failures the identifier stays null, as the callback set it, and the response carries
  // no data set.
  if (!failedInstances_.empty()) {
    *responseIdentifiers = new DcmDataset;  // the provider routine sends and frees it
    DCMTK_Key_Add(*responseIdentifiers, 0x0008, 0x0058, failedInstances_.c_str());
  }
  archive_log(kArchiveLogTrace, "retrieval done: %d completed, %d failed, %d warnings, status %04x\n", completed_,
              failed_, warning_, static_cast<unsigned>(status));
  return status;
}

OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context) {
  // The exchange must outlive the provider routine, which hands its address to every callback; its
  // destructor then cleans up whatever the routine's result was.
  ArchiveRetrieveExchange exchange(context, association);
  return DCMTK_SCP_move(association, &message, presentationContextId, moveCallback, &exchange);
}

OFCondition archive_get(T_ASC_Association* association, T_DIMSE_Message& message,
                        T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context) {
  ArchiveRetrieveExchange exchange(context, association);
  return DCMTK_SCP_get(association, &message, presentationContextId, getCallback, &exchange);
}

}  // namespace korva
