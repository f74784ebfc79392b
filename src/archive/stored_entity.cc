#include "archive/stored_entity.h"

#include <algorithm>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcdicent.h"
#include "dcmtk/dcmdata/dcdict.h"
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

// Whether the data dictionary allows the attribute one value only.
bool isSingleValued(const DcmTagKey& tag) {
  const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
  const DcmDictEntry* entry = dictionary.findEntry(tag, nullptr);
  const bool single = entry && entry->getVMMax() == 1;
  dcmDataDict.rdunlock();
  return single;
}

bool isDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A single value that cannot go on: a date (DA) of eight digits, since the
// only longer form, the retired "YYYY.MM.DD", has a dot among its first
// eight characters. A time (TM) has no such form: "HHMMSS" may go on with a
// fraction of a second, and a code string (CS, a Modality "CT") with more
// letters.
bool isCompleteByItsForm(const std::string& text, DcmEVR vr) {
  return vr == EVR_DA && text.size() == 8 && isDigits(text);
}

// Whether a field's text is the attribute's whole value. The field holds
// the value's first bytes, so a text shorter than the field is whole; a
// full one is whole when no single value of the attribute's VR can be
// longer than the field, or when it is one value complete by its form. A
// full field of several values, or of a person name (whose limit holds for
// each component group), may have been cut.
bool isWhole(const std::string& text, const RecordField& field) {
  if (text.size() < field.width) return true;
  const DcmEVR vr = DcmTag(field.tag).getEVR();
  if (text.find('\\') != std::string::npos || vr == EVR_PN) return false;
  return DcmVR(vr).getMaxValueLength() <= field.width ||
         (isSingleValued(field.tag) && isCompleteByItsForm(text, vr));
}

}  // namespace

StoredEntity::StoredEntity(LocalStore& store, QueryLevel level, std::unique_ptr<DcmDataset> record)
    : store_(store), level_(level), record_(std::move(record)) {
  study_ = textOf(record_.get(), DCM_StudyInstanceUID);
  series_ = textOf(record_.get(), DCM_SeriesInstanceUID);
  instance_ = textOf(record_.get(), DCM_SOPInstanceUID);
}

std::string StoredEntity::value(const DcmTagKey& tag) {
  const RecordField* field = findRecordField(layoutOf(level_), tag);
  if (field && record_->tagExists(tag)) {
    const std::string text = textOf(record_.get(), tag);
    if (isWhole(text, *field) && archive_isPlainAscii(text)) return text;
  }
  return textOf(file(), tag);
}

std::string StoredEntity::filePath() {
  if (level_ == QueryLevel::kImage) return store_.GetUidPath(study_.c_str(), series_.c_str(), instance_.c_str(), 1).c_str();
  DcmDataset query;
  DCMTK_Key_Add(&query, 0x0020, 0x000D, study_.c_str());
  DCMTK_Key_Add(&query, 0x0020, 0x000E, level_ == QueryLevel::kSeries ? series_.c_str() : nullptr);
  DCMTK_Key_Add(&query, 0x0008, 0x0018, nullptr);
  const std::unique_ptr<DcmDataset> image = firstStoreMatch(store_, &query, "IMAGE");
  if (!image) return "";
  const std::string series = textOf(image.get(), DCM_SeriesInstanceUID);
  const std::string instance = textOf(image.get(), DCM_SOPInstanceUID);
  return store_.GetUidPath(study_.c_str(), series.c_str(), instance.c_str(), 1).c_str();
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

std::unique_ptr<DcmDataset> firstStoreMatch(LocalStore& store, DcmDataset* query, const char* level) {
  void* cursor = nullptr;
  DcmDataset* response = nullptr;
  const int result = store.FindDataset(&cursor, query, &response, level);
  std::unique_ptr<DcmDataset> owned(response);
  LocalStore::FindDatasetEnd(&cursor);
  return result == 0 ? std::move(owned) : nullptr;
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
