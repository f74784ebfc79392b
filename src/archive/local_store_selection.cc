// The images a C-MOVE identifier selects, found with the backend's own
// queries.
#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "archive/local_store_backend.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"

namespace korva {

namespace {

// The values of a UID key: a backslash-separated list; none when absent or empty.
std::vector<std::string> uidList(DcmDataset* identifier, const DcmTagKey& tag) {
  std::vector<std::string> uids;
  const char* value = DCMTK_getTagString(identifier, tag);
  std::string rest = value ? value : "";
  // Each round cuts off one value and drops it if empty: 1.2\\1.3 gives 1.2, then an empty value
  // that is skipped, then 1.3.
  while (!rest.empty()) {
    const size_t end = rest.find('\\');
    if (end != 0) uids.push_back(rest.substr(0, end));
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return uids;
}

// Runs a query to its end, handing every match to take.
template <typename Take>
void forEachMatch(ArchiveQuery& query, Take take) {
  for (;;) {
    DcmDataset* match = nullptr;
    const ArchiveFindResult result = query.next(&match);
    // Frees the match after take has returned, so take must copy whatever it keeps.
    const std::unique_ptr<DcmDataset> owner(match);
    // A failure ends the loop just as the normal end does; matches taken before it stay with the
    // caller.
    if (result != ArchiveFindResult::kMatch) return;
    take(match);
  }
}

}  // namespace

// Study UIDs named in the identifier are returned as they are, without asking the store; only
// without them does a query find the studies.
std::vector<std::string> LocalStoreBackend::matchingStudies(DcmDataset* identifier) {
  std::vector<std::string> studies = uidList(identifier, DCM_StudyInstanceUID);
  if (!studies.empty()) return studies;
  // The key is added to a copy, which leaves the caller's identifier unchanged. The copy also
  // outlives the running query, which needs it.
  DcmDataset query(*identifier);
  DCMTK_Key_Add(&query, 0x0020, 0x000D, nullptr);  // ask for the study UID in the responses
  // Asked at STUDY level even for a PATIENT identifier, since PATIENT level would answer with just
  // one study per patient.
  forEachMatch(*find(&query, "STUDY"), [&](DcmDataset* match) {
    if (const char* uid = DCMTK_getTagString(match, DCM_StudyInstanceUID)) studies.push_back(uid);
  });
  return studies;
}

// Appends the stored images of a study, of one of its series (series not
// null), or one image (instance not null as well).
void LocalStoreBackend::addImages(const std::string& study, const char* series, const char* instance,
                                  std::vector<RetrievableImage>& images) {
  DcmDataset query;
  DCMTK_Key_Add(&query, 0x0020, 0x000D, study.c_str());
  // A null series or instance adds an empty key: it restricts nothing, but makes the responses
  // carry that UID, which the path below needs.
  DCMTK_Key_Add(&query, 0x0020, 0x000E, series);
  DCMTK_Key_Add(&query, 0x0008, 0x0018, instance);
  forEachMatch(*find(&query, "IMAGE"), [&](DcmDataset* match) {
    const char* seriesUid = DCMTK_getTagString(match, DCM_SeriesInstanceUID);
    const char* instanceUid = DCMTK_getTagString(match, DCM_SOPInstanceUID);
    if (!seriesUid || !instanceUid) return;
    const OFString path = store_.GetUidPath(study.c_str(), seriesUid, instanceUid, 1);
    images.push_back({instanceUid, path.c_str()});
  });
}

// Checks that the identifier has the unique keys its level needs, then adds images for each UID
// listed at that level. kSelected says only that the keys sufficed; images may have gained
// nothing.
ArchiveSelectResult LocalStoreBackend::selectImages(DcmDataset* identifier, std::vector<RetrievableImage>& images) {
  const char* levelText = DCMTK_getTagString(identifier, DCM_QueryRetrieveLevel);
  const std::string level = levelText ? levelText : "";
  const std::vector<std::string> studies = uidList(identifier, DCM_StudyInstanceUID);
  if (level == "PATIENT" || level == "STUDY") {
    // PATIENT level needs a PatientID only when no study UID is given; STUDY level always needs a
    // study UID.
    if (studies.empty() && (level == "STUDY" || !DCMTK_getTagString(identifier, DCM_PatientID)))
      return ArchiveSelectResult::kKeysMissing;
    for (const std::string& study : matchingStudies(identifier)) addImages(study, nullptr, nullptr, images);
    return ArchiveSelectResult::kSelected;
  }
  const std::vector<std::string> series = uidList(identifier, DCM_SeriesInstanceUID);
  if (level == "SERIES") {
    // Series are looked up within a single study, so a list of two studies is refused as missing
    // keys, while a list of series is accepted.
    if (studies.size() != 1 || series.empty()) return ArchiveSelectResult::kKeysMissing;
    for (const std::string& one : series) addImages(studies[0], one.c_str(), nullptr, images);
    return ArchiveSelectResult::kSelected;
  }
  const std::vector<std::string> instances = uidList(identifier, DCM_SOPInstanceUID);
  if (level == "IMAGE") {
    if (studies.size() != 1 || series.size() != 1 || instances.empty()) return ArchiveSelectResult::kKeysMissing;
    for (const std::string& one : instances) addImages(studies[0], series[0].c_str(), one.c_str(), images);
    return ArchiveSelectResult::kSelected;
  }
  // An absent or unknown level ends here, with images untouched.
  return ArchiveSelectResult::kKeysMissing;
}

}  // namespace korva
