/*
 * Carries out a C-MOVE as a series of callbacks, each of which fills in one response. archive_move
 * keeps an ArchiveMoveExchange on its stack for the length of DCMTK_SCP_move, and moveCallback
 * forwards each call to its respond. The first call runs start, which fills images_ and connects;
 * sendNext then advances next_ by one image per call. The counters and next_ carry the state
 * between calls, and report copies them into the response. The final status goes through finish,
 * except when start ends the exchange itself.
 */
#include "archive/archive_move.h"

#include <set>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmnet/cond.h"
#include "archive/archive_log.h"
#include "dicom/dataset_helpers.h"
#include "net/association.h"
#include "net/client_ops.h"
#include "net/server_handlers.h"

namespace korva {

namespace {

constexpr int kDestinationTimeout = 30;
constexpr unsigned long kMaxPduSize = 131072;
// Presentation context IDs are odd numbers up to 255.
constexpr size_t kMaxContexts = 128;

// Reads the SOP class from the file's meta header alone, so that connect need not load whole
// images. The text belongs to meta, hence the copy into a string; an empty result means the file
// could not be read or names no class.
std::string sopClassOf(const std::string& path) {
  DcmMetaInfo meta;
  const char* sopClass = nullptr;
  if (meta.loadFile(path.c_str()).bad() || meta.findAndGetString(DCM_MediaStorageSOPClassUID, sopClass).bad() ||
      !sopClass)
    return "";
  return sopClass;
}

void moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier,
                  int responseCount, T_DIMSE_C_MoveRSP* response, DcmDataset** statusDetail,
                  DcmDataset** responseIdentifiers) {
  *statusDetail = nullptr;
  *responseIdentifiers = nullptr;
  // callbackData is the exchange that archive_move passed to DCMTK_SCP_move, so the cast must
  // change if that argument does.
  static_cast<ArchiveMoveExchange*>(callbackData)
      ->respond(cancelled, request, identifier, responseCount, response, responseIdentifiers);
}

}  // namespace

// The body runs before the members are destroyed, so the association ends while network_ still
// exists.
ArchiveMoveExchange::~ArchiveMoveExchange() {
  if (destination_) DCMTK_dissociate(destination_, DIMSE_BADDATA);
}

void ArchiveMoveExchange::respond(OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier,
                                  int responseCount, T_DIMSE_C_MoveRSP* response,
                                  DcmDataset** responseIdentifiers) {
  // When start returns false it has already put the final status in response, and nothing may
  // overwrite it.
  if (responseCount == 1 && !start(request, identifier, response)) return;
  if (cancelled) {
    finish(STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication, response, responseIdentifiers);
    return;
  }
  // The size is tested again after sending because sendNext moved next_. With three images, calls
  // one and two answer pending with 2 and 1 remaining, and call three sends the last image and
  // gives the final status at once. With no images, both tests fail and the first call finishes
  // with success.
  if (next_ < images_.size()) sendNext();
  if (next_ < images_.size()) {
    report(STATUS_MOVE_Pending_SubOperationsAreContinuing, response, true);
    return;
  }
  finish(failed_ + warning_ > 0 ? STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures : STATUS_Success,
         response, responseIdentifiers);
}

// Selects the images and opens the association; false when the exchange
// ends here (the final status is set).
bool ArchiveMoveExchange::start(T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_C_MoveRSP* response) {
  // The map is consulted first, so an unknown destination costs no selection in the backend.
  const AETitleMapEntry* entry = AETitleMap_FindByAET(context_.aeTitleMap, request->MoveDestination);
  if (!entry) {
    archive_log(kArchiveLogRefusal, "C-MOVE refused: destination %s is not in the AE title map\n",
                request->MoveDestination);
    report(STATUS_MOVE_Refused_MoveDestinationUnknown, response, false);
    return false;
  }
  if (context_.backend->selectImages(identifier, images_) == ArchiveSelectResult::kKeysMissing) {
    archive_log(kArchiveLogRefusal, "C-MOVE refused: the identifier lacks the keys of its level\n");
    report(STATUS_MOVE_Error_DataSetDoesNotMatchSOPClass, response, false);
    return false;
  }
  archive_log(kArchiveLogTrace, "C-MOVE of %zu images to %s at %s\n", images_.size(), entry->aetitle,
              entry->address);
  // With nothing to send no association is opened; respond then goes straight to finish.
  if (images_.empty()) return true;
  if (connect(*entry)) return true;
  archive_log(kArchiveLogFailure, "C-MOVE: destination %s at %s cannot be reached\n", entry->aetitle,
              entry->address);
  failed_ = static_cast<int>(images_.size());
  for (const RetrievableImage& image : images_) noteFailed(image);
  next_ = images_.size();
  report(STATUS_MOVE_Refused_OutOfResourcesSubOperations, response, false);
  return false;
}

// Needs images_ filled, because the proposed contexts come from the SOP classes of the selected
// files. network_ is a member since the association goes on using it after this method returns.
bool ArchiveMoveExchange::connect(const AETitleMapEntry& entry) {
  network_.reset(DCMTK_net_init(kDestinationTimeout));
  net::ParametersHandle params(DCMTK_params_init(context_.options->aeTitle.c_str(), nullptr, entry.aetitle,
                                                       entry.address, false, kMaxPduSize));
  if (!network_ || !params) return false;
  std::set<std::string> sopClasses;
  for (const RetrievableImage& image : images_) {
    const std::string sopClass = sopClassOf(image.path);
    // An image whose class is left out here is not dropped: sendNext still tries it and counts the
    // result.
    if (!sopClass.empty() && sopClasses.size() < kMaxContexts) sopClasses.insert(sopClass);
  }
  // IDs step by two to stay odd: 128 classes take 1, 3 and so on up to 1 + 2 * 127 = 255, the
  // highest ID allowed.
  unsigned long contextId = 1;
  for (const std::string& sopClass : sopClasses) {
    if (DCMTK_params_add_std_PC(params.get(), contextId, sopClass.c_str()).bad()) return false;
    contextId += 2;
  }
  if (DCMTK_associate(destination_, network_.get(), params.get()) != DCMTK_ASSOCIATED) return false;
  params.release();  // the association owns them now
  return true;
}

void ArchiveMoveExchange::sendNext() {
  const RetrievableImage& image = images_[next_++];
  // This start value matches neither success nor a warning, and it is what the log shows when no
  // status came back from the destination.
  Uint16 status = 0xFFFF;
  DcmFileFormat file;
  OFCondition condition = EC_IllegalCall;  // no association left
  // An unreadable file fails by itself and leaves the association open for the images after it.
  if (file.loadFile(image.path.c_str()).bad()) {
    condition = EC_InvalidStream;
  } else if (destination_) {
    // After any other error the association is given up, and the images still to come each fail
    // with EC_IllegalCall, one per call. This relies on DCMTK_dissociate clearing destination_, as
    // do the tests in finish and the destructor.
    condition = DCMTK_SCU_store(destination_, file.getDataset(), &status);
    // Only these leave the association usable for the next image.
    if (condition.bad() && condition != DIMSE_NOVALIDPRESENTATIONCONTEXTID && condition != DIMSE_BADDATA)
      DCMTK_dissociate(destination_, condition);
  }
  // Success needs both a good condition, meaning the exchange worked, and a zero status from the
  // destination. Warnings are the statuses whose top hex digit is B: B007 & F000 gives B000. A
  // status such as A700 counts as a failure even though the condition is good.
  if (condition.good() && status == STATUS_Success) {
    completed_++;
  } else if (condition.good() && (status & 0xF000) == 0xB000) {
    warning_++;
  } else {
    failed_++;
    noteFailed(image);
    archive_log(kArchiveLogFailure, "C-MOVE: %s not sent: %s, status %04x\n", image.instance.c_str(),
                condition.text(), static_cast<unsigned>(status));
  }
}

void ArchiveMoveExchange::noteFailed(const RetrievableImage& image) {
  if (!failedInstances_.empty()) failedInstances_ += "\\";
  failedInstances_ += image.instance;
}

// The opts flags tell the toolkit which counts are present; without its flag the remaining count
// set here is not part of the response.
void ArchiveMoveExchange::report(Uint16 status, T_DIMSE_C_MoveRSP* response, bool withRemaining) const {
  response->DimseStatus = status;
  response->NumberOfRemainingSubOperations = static_cast<DIC_US>(images_.size() - next_);
  response->NumberOfCompletedSubOperations = static_cast<DIC_US>(completed_);
  response->NumberOfFailedSubOperations = static_cast<DIC_US>(failed_);
  response->NumberOfWarningSubOperations = static_cast<DIC_US>(warning_);
  response->opts = O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
                   O_MOVE_NUMBEROFWARNINGSUBOPERATIONS | (withRemaining ? O_MOVE_NUMBEROFREMAININGSUBOPERATIONS : 0);
}

void ArchiveMoveExchange::finish(Uint16 status, T_DIMSE_C_MoveRSP* response, DcmDataset** responseIdentifiers) {
  // A normal release comes first, so the destructor finds nothing left to abort.
  if (destination_) DCMTK_dissociate(destination_, EC_Normal);
  // Among the final statuses only a cancel reports remaining images. If the cancel is seen on call
  // four of a ten-image move, three were sent and 7 remain.
  const bool cancelled = status == STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication;
  report(status, response, cancelled);
  // Warnings alone leave this list empty, so a B000 response can go out without an identifier.
  if (!failedInstances_.empty()) {
    *responseIdentifiers = new DcmDataset;  // the provider routine sends and frees it
    DCMTK_Key_Add(*responseIdentifiers, 0x0008, 0x0058, failedInstances_.c_str());
  }
  archive_log(kArchiveLogTrace, "C-MOVE done: %d completed, %d failed, %d warnings, status %04x\n", completed_,
              failed_, warning_, static_cast<unsigned>(status));
}

OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context) {
  // The exchange lives exactly as long as this call; its destructor covers the ways out that never
  // reach finish.
  ArchiveMoveExchange exchange(context);
  return DCMTK_SCP_move(association, &message, presentationContextId, moveCallback, &exchange);
}

}  // namespace korva
