/*
 * Loads an image file and accepts it only when the three UIDs in its dataset equal those of its
 * place. loadStoredImage derives the path from the UIDs and leaves the rest to loadImageForPlace,
 * which takes any path.
 */
#include "store/stored_image.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Values longer than this stay in the file; the checks need only texts.
constexpr Uint32 kMaxLoadedValueLength = 4096;

struct PlaceUid {
  DcmTagKey tag;
  const char* keyword;
};

// The order must be that of expected in loadImageForPlace, which pairs the two by position.
const PlaceUid kPlaceUids[] = {
    {DCM_StudyInstanceUID, "StudyInstanceUID"},
    {DCM_SeriesInstanceUID, "SeriesInstanceUID"},
    {DCM_SOPInstanceUID, "SOPInstanceUID"},
};

}  // namespace

std::unique_ptr<DcmFileFormat> loadStoredImage(LocalStore& store, const std::string& study,
                                               const std::string& series, const std::string& image,
                                               std::string* why) {
  const OFString path = store.GetUidPath(study.c_str(), series.c_str(), image.c_str(), 1);
  if (path.empty()) {
    *why = "its name holds no usable UID";
    return nullptr;
  }
  return loadImageForPlace(path.c_str(), study, series, image, why);
}

std::unique_ptr<DcmFileFormat> loadImageForPlace(const std::string& path, const std::string& study,
                                                 const std::string& series, const std::string& image,
                                                 std::string* why) {
  auto file = std::make_unique<DcmFileFormat>();
  // EXS_Unknown leaves it to the toolkit to detect the transfer syntax.
  if (file->loadFile(path.c_str(), EXS_Unknown, EGL_noChange, kMaxLoadedValueLength).bad()) {
    *why = "it does not load as DICOM";
    return nullptr;
  }
  const std::string expected[] = {study, series, image};
  for (int i = 0; i < 3; ++i) {
    const char* value = DCMTK_getTagString(file->getDataset(), kPlaceUids[i].tag);
    // A missing element gives null and is refused before the comparison, which would be undefined
    // on null. The first mismatch decides what why says.
    if (!value || expected[i] != value) {
      *why = std::string("its ") + kPlaceUids[i].keyword + " is not that of its place";
      return nullptr;
    }
  }
  return file;
}

}  // namespace korva
