#include "archive/archive_move.h"

#include <set>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmnet/cond.h"
#include "archive/archive_find.h"
#include "archive/archive_log.h"
#include "net/association.h"
#include "net/client_ops.h"
#include "dicom/dataset_helpers.h"
#include "net/server_handlers.h"
#include "net/toolkit_handles.h"
#include "store/local_store.h"

namespace korva {

namespace {

constexpr int kDestinationTimeout = 30;
constexpr unsigned long kMaxPduSize = 131072;
// Presentation context IDs are odd numbers up to 255.
constexpr size_t kMaxContexts = 128;

struct StoredImage {
  std::string study;
  std::string series;
  std::string instance;
};

// The values of a UID key: a backslash-separated list; none when absent or empty.
std::vector<std::string> uidList(DcmDataset* identifier, const DcmTagKey& tag) {
  std::vector<std::string> uids;
  const char* value = DCMTK_getTagString(identifier, tag);
  std::string rest = value ? value : "";
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    if (end != 0) uids.push_back(rest.substr(0, end));
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return uids;
}

// Runs one store query to its end, handing every match to take.
template <typename Take>
void forEachMatch(DcmDataset* query, const char* level, Take take) {
  void* cursor = nullptr;
  for (;;) {
    DcmDataset* match = nullptr;
    const int result = local_store.FindDataset(&cursor, query, &match, level);
    net::DatasetHandle owner(match);
    if (result != 0) break;
    take(match);
  }
  LocalStore::FindDatasetEnd(&cursor);
}

std::vector<std::string> matchingStudies(DcmDataset* identifier) {
  std::vector<std::string> studies = uidList(identifier, DCM_StudyInstanceUID);
  if (!studies.empty()) return studies;
  DcmDataset query(*identifier);
  DCMTK_Key_Add(&query, 0x0020, 0x000D, nullptr);  // ask for the study UID in the responses
  archive_refreshCatalogue();
  forEachMatch(&query, "STUDY", [&](DcmDataset* match) {
    if (const char* uid = DCMTK_getTagString(match, DCM_StudyInstanceUID)) studies.push_back(uid);
  });
  return studies;
}

// Appends the stored images of a study, of one of its series (series not
// null), or one image (instance not null as well).
void addImages(const std::string& study, const char* series, const char* instance,
               std::vector<StoredImage>& images) {
  DcmDataset query;
  DCMTK_Key_Add(&query, 0x0020, 0x000D, study.c_str());
  DCMTK_Key_Add(&query, 0x0020, 0x000E, series);
  DCMTK_Key_Add(&query, 0x0008, 0x0018, instance);
  forEachMatch(&query, "IMAGE", [&](DcmDataset* match) {
    const char* seriesUid = DCMTK_getTagString(match, DCM_SeriesInstanceUID);
    const char* instanceUid = DCMTK_getTagString(match, DCM_SOPInstanceUID);
    if (seriesUid && instanceUid) images.push_back({study, seriesUid, instanceUid});
  });
}

// The images the identifier selects; false when it lacks the keys of its level.
bool selectImages(DcmDataset* identifier, std::vector<StoredImage>& images) {
  const char* levelText = DCMTK_getTagString(identifier, DCM_QueryRetrieveLevel);
  const std::string level = levelText ? levelText : "";
  const std::vector<std::string> studies = uidList(identifier, DCM_StudyInstanceUID);
  if (level == "PATIENT" || level == "STUDY") {
    if (studies.empty() && (level == "STUDY" || !DCMTK_getTagString(identifier, DCM_PatientID))) return false;
    for (const std::string& study : matchingStudies(identifier)) addImages(study, nullptr, nullptr, images);
    return true;
  }
  const std::vector<std::string> series = uidList(identifier, DCM_SeriesInstanceUID);
  if (level == "SERIES") {
    if (studies.size() != 1 || series.empty()) return false;
    for (const std::string& one : series) addImages(studies[0], one.c_str(), nullptr, images);
    return true;
  }
  const std::vector<std::string> instances = uidList(identifier, DCM_SOPInstanceUID);
  if (level == "IMAGE") {
    if (studies.size() != 1 || series.size() != 1 || instances.empty()) return false;
    for (const std::string& one : instances) addImages(studies[0], series[0].c_str(), one.c_str(), images);
    return true;
  }
  return false;
}

std::string storedPath(const StoredImage& image) {
  return local_store.GetUidPath(image.study.c_str(), image.series.c_str(), image.instance.c_str(), 1).c_str();
}

std::string sopClassOf(const std::string& path) {
  DcmMetaInfo meta;
  const char* sopClass = nullptr;
  if (meta.loadFile(path.c_str()).bad() || meta.findAndGetString(DCM_MediaStorageSOPClassUID, sopClass).bad() ||
      !sopClass)
    return "";
  return sopClass;
}

// One C-MOVE exchange: the selected images, the association to the
// destination and the sub-operation counts.
class MoveExchange {
 public:
  explicit MoveExchange(const ArchiveContext& context) : context_(context) {}
  ~MoveExchange() {
    // An exchange that ended early (peer gone, cancel) leaves it open.
    if (destination_) DCMTK_dissociate(destination_, DIMSE_BADDATA);
  }

  void respond(OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, int responseCount,
               T_DIMSE_C_MoveRSP* response, DcmDataset** responseIdentifiers) {
    if (responseCount == 1 && !start(request, identifier, response)) return;
    if (cancelled) {
      finish(STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication, response, responseIdentifiers);
      return;
    }
    if (next_ < images_.size()) sendNext();
    if (next_ < images_.size()) {
      report(STATUS_MOVE_Pending_SubOperationsAreContinuing, response, true);
      return;
    }
    finish(failed_ + warning_ > 0 ? STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures : STATUS_Success,
           response, responseIdentifiers);
  }

 private:
  // Selects the images and opens the association; false when the exchange
  // ends here (the final status is set).
  bool start(T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_C_MoveRSP* response) {
    const AETitleMapEntry* entry = AETitleMap_FindByAET(context_.aeTitleMap, request->MoveDestination);
    if (!entry) {
      archive_log(kArchiveLogRefusal, "C-MOVE refused: destination %s is not in the AE title map\n",
                  request->MoveDestination);
      report(STATUS_MOVE_Refused_MoveDestinationUnknown, response, false);
      return false;
    }
    if (!selectImages(identifier, images_)) {
      archive_log(kArchiveLogRefusal, "C-MOVE refused: the identifier lacks the keys of its level\n");
      report(STATUS_MOVE_Error_DataSetDoesNotMatchSOPClass, response, false);
      return false;
    }
    archive_log(kArchiveLogTrace, "C-MOVE of %zu images to %s at %s\n", images_.size(), entry->aetitle,
                entry->address);
    if (images_.empty()) return true;
    if (connect(*entry)) return true;
    archive_log(kArchiveLogFailure, "C-MOVE: destination %s at %s cannot be reached\n", entry->aetitle,
                entry->address);
    failed_ = static_cast<int>(images_.size());
    for (const StoredImage& image : images_) noteFailed(image);
    next_ = images_.size();
    report(STATUS_MOVE_Refused_OutOfResourcesSubOperations, response, false);
    return false;
  }

  bool connect(const AETitleMapEntry& entry) {
    network_.reset(DCMTK_net_init(kDestinationTimeout));
    net::ParametersHandle params(DCMTK_params_init(context_.options->aeTitle.c_str(), nullptr, entry.aetitle,
                                                         entry.address, false, kMaxPduSize));
    if (!network_ || !params) return false;
    std::set<std::string> sopClasses;
    for (const StoredImage& image : images_) {
      const std::string sopClass = sopClassOf(storedPath(image));
      if (!sopClass.empty() && sopClasses.size() < kMaxContexts) sopClasses.insert(sopClass);
    }
    unsigned long contextId = 1;
    for (const std::string& sopClass : sopClasses) {
      if (DCMTK_params_add_std_PC(params.get(), contextId, sopClass.c_str()).bad()) return false;
      contextId += 2;
    }
    if (DCMTK_associate(destination_, network_.get(), params.get()) != DCMTK_ASSOCIATED) return false;
    params.release();  // the association owns them now
    return true;
  }

  void sendNext() {
    const StoredImage& image = images_[next_++];
    Uint16 status = 0xFFFF;
    DcmFileFormat file;
    OFCondition condition = EC_IllegalCall;  // no association left
    if (file.loadFile(storedPath(image).c_str()).bad()) {
      condition = EC_InvalidStream;
    } else if (destination_) {
      condition = DCMTK_SCU_store(destination_, file.getDataset(), &status);
      // Only these leave the association usable for the next image.
      if (condition.bad() && condition != DIMSE_NOVALIDPRESENTATIONCONTEXTID && condition != DIMSE_BADDATA)
        DCMTK_dissociate(destination_, condition);
    }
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

  void noteFailed(const StoredImage& image) {
    if (!failedInstances_.empty()) failedInstances_ += "\\";
    failedInstances_ += image.instance;
  }

  void report(Uint16 status, T_DIMSE_C_MoveRSP* response, bool withRemaining) const {
    response->DimseStatus = status;
    response->NumberOfRemainingSubOperations = static_cast<DIC_US>(images_.size() - next_);
    response->NumberOfCompletedSubOperations = static_cast<DIC_US>(completed_);
    response->NumberOfFailedSubOperations = static_cast<DIC_US>(failed_);
    response->NumberOfWarningSubOperations = static_cast<DIC_US>(warning_);
    response->opts = O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS |
                     O_MOVE_NUMBEROFWARNINGSUBOPERATIONS | (withRemaining ? O_MOVE_NUMBEROFREMAININGSUBOPERATIONS : 0);
  }

  void finish(Uint16 status, T_DIMSE_C_MoveRSP* response, DcmDataset** responseIdentifiers) {
    if (destination_) DCMTK_dissociate(destination_, EC_Normal);
    const bool cancelled = status == STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication;
    report(status, response, cancelled);
    if (!failedInstances_.empty()) {
      *responseIdentifiers = new DcmDataset;  // the provider routine sends and frees it
      DCMTK_Key_Add(*responseIdentifiers, 0x0008, 0x0058, failedInstances_.c_str());
    }
    archive_log(kArchiveLogTrace, "C-MOVE done: %d completed, %d failed, %d warnings, status %04x\n", completed_,
                failed_, warning_, static_cast<unsigned>(status));
  }

  const ArchiveContext& context_;
  std::vector<StoredImage> images_;
  size_t next_ = 0;
  int completed_ = 0;
  int failed_ = 0;
  int warning_ = 0;
  std::string failedInstances_;
  net::NetworkHandle network_;
  T_ASC_Association* destination_ = nullptr;
};

void moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier,
                  int responseCount, T_DIMSE_C_MoveRSP* response, DcmDataset** statusDetail,
                  DcmDataset** responseIdentifiers) {
  *statusDetail = nullptr;
  *responseIdentifiers = nullptr;
  static_cast<MoveExchange*>(callbackData)
      ->respond(cancelled, request, identifier, responseCount, response, responseIdentifiers);
}

}  // namespace

OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context) {
  MoveExchange exchange(context);
  return DCMTK_SCP_move(association, &message, presentationContextId, moveCallback, &exchange);
}

}  // namespace korva
