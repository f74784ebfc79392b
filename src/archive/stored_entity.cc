#include "archive/stored_entity.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcvr.h"
#include "archive/query_match.h"
#include "dicom/dataset_helpers.h"
#include "store/index_records.h"
#include "store/study_catalogue.h"

namespace korva {

namespace {

const RecordLayout& layoutOf(QueryLevel level) {
  switch (level) {
    case QueryLevel::kStudy:
      return kStudyDataLayout;
    case QueryLevel::kSeries:
      return kSeriesLayout;
    case QueryLevel::kImage:
      break;
  }
  return kImageLayout;
}

std::string textOf(DcmItem* item, const DcmTagKey& tag) {
  OFString value;
  if (!item || item->findAndGetOFStringArray(tag, value).bad()) return "";
  return value.c_str();
}

// A field that its text fills may hold the start of a longer value, unless
// no single value of the attribute's VR can be longer than the field.
bool mayHaveBeenCut(const std::string& text, const RecordField& field) {
  if (text.size() < field.width) return false;
  const DcmVR vr(DcmTag(field.tag).getEVR());
  // A person name's limit holds for each of its component groups.
  return text.find('\\') != std::string::npos || vr.getEVR() == EVR_PN || vr.getMaxValueLength() > field.width;
}

}  // namespace

StoredEntity::StoredEntity(LocalStore& store, QueryLevel level, std::unique_ptr<DcmDataset> record)
    : store_(store), level_(level), record_(std::move(record)) {
  study_ = textOf(record_.get(), DCM_StudyInstanceUID);
  series_ = textOf(record_.get(), DCM_SeriesInstanceUID);
  instance_ = textOf(record_.get(), DCM_SOPInstanceUID);
}

std::string StoredEntity::value(const DcmTagKey& tag) {
  if (const RecordField* field = findRecordField(layoutOf(level_), tag)) {
    const std::string text = textOf(record_.get(), tag);
    if (!mayHaveBeenCut(text, *field) && archive_isPlainAscii(text)) return text;
  }
  return textOf(file(), tag);
}

std::string StoredEntity::filePath() {
  if (level_ == QueryLevel::kImage) return store_.GetUidPath(study_.c_str(), series_.c_str(), instance_.c_str(), 1).c_str();
  DcmDataset query;
  DCMTK_Key_Add(&query, 0x0020, 0x000D, study_.c_str());
  DCMTK_Key_Add(&query, 0x0020, 0x000E, level_ == QueryLevel::kSeries ? series_.c_str() : nullptr);
  DCMTK_Key_Add(&query, 0x0008, 0x0018, nullptr);
  std::string path;
  forEachStoreMatch(store_, &query, "IMAGE", [&](std::unique_ptr<DcmDataset> image) {
    if (!path.empty()) return;
    const std::string series = textOf(image.get(), DCM_SeriesInstanceUID);
    const std::string instance = textOf(image.get(), DCM_SOPInstanceUID);
    path = store_.GetUidPath(study_.c_str(), series.c_str(), instance.c_str(), 1).c_str();
  });
  return path;
}

DcmDataset* StoredEntity::file() {
  if (!fileTried_) {
    fileTried_ = true;
    const std::string path = filePath();
    auto file = std::make_unique<DcmFileFormat>();
    // The pixel data is never a key: reading stops before it.
    if (!path.empty() && file->loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                ERM_autoDetect, DCM_PixelData)
                             .good()) {
      file->getDataset()->convertToUTF8();  // a file without a usable character set stays as it is
      file_ = std::move(file);
    }
  }
  return file_ ? file_->getDataset() : nullptr;
}

int countStored(LocalStore& store, QueryLevel level, const std::string& study, const std::string& series) {
  DcmDataset query;
  DCMTK_Key_Add(&query, 0x0020, 0x000D, study.c_str());
  if (!series.empty()) DCMTK_Key_Add(&query, 0x0020, 0x000E, series.c_str());
  int count = 0;
  forEachStoreMatch(store, &query, queryLevelName(level), [&](std::unique_ptr<DcmDataset>) { ++count; });
  return count;
}

}  // namespace korva
