#include "archive/local_store_find.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "archive/query_match.h"
#include "archive/stored_entity.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_keys.h"

namespace korva {

namespace {

std::string textOf(DcmItem* item, const DcmTagKey& tag) {
  OFString value;
  if (!item || item->findAndGetOFStringArray(tag, value).bad()) return "";
  return value.c_str();
}

std::vector<std::string> uidList(const std::string& text) {
  std::vector<std::string> uids;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\\', start);
    const std::string one = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!one.empty()) uids.push_back(one);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return uids;
}

// Keys that describe the query or are computed for the response: never
// matched against stored values.
bool isMatchedKey(DcmElement* element) {
  static const std::set<DcmTagKey> notMatched = {
      DCM_QueryRetrieveLevel,          DCM_SpecificCharacterSet,          DCM_RetrieveAETitle,
      DCM_InstanceAvailability,        DCM_NumberOfPatientRelatedStudies, DCM_NumberOfPatientRelatedSeries,
      DCM_NumberOfPatientRelatedInstances, DCM_NumberOfStudyRelatedSeries, DCM_NumberOfStudyRelatedInstances,
      DCM_NumberOfSeriesRelatedInstances,  DCM_TimezoneOffsetFromUTC};
  return element->ident() != EVR_SQ && element->getTag().getElement() != 0 &&
         notMatched.count(element->getTag()) == 0;
}

// The literal ASCII start of a text key, up to its first wildcard, list
// separator or non-ASCII byte, at most `width` bytes.
std::string literalStart(const std::string& key, unsigned width) {
  size_t end = 0;
  while (end < key.size() && end < width) {
    const unsigned char c = static_cast<unsigned char>(key[end]);
    if (c == '*' || c == '?' || c == '\\' || c >= 0x80) break;
    ++end;
  }
  return key.substr(0, end);
}

bool isDigits(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A date key the catalogue's range filter reads the same way: YYYYMMDD,
// optionally one end of a range.
bool catalogueReadsDate(const std::string& key) {
  const size_t dash = key.find('-');
  if (dash == std::string::npos) return isDigits(key, 8);
  const std::string from = key.substr(0, dash), to = key.substr(dash + 1);
  return (from.empty() || isDigits(from, 8)) && (to.empty() || isDigits(to, 8)) && !(from.empty() && to.empty());
}

// The store's form of one catalogue key: what it may be given without
// rejecting a study the archive's matching accepts; empty to leave it out.
std::string storeFormOf(const QueryKey& key, const std::string& value) {
  if (archive_isUniversalKey(value)) return "";
  switch (key.kind) {
    case QueryKeyKind::kUid:
      return value.find('\\') == std::string::npos ? value : "";
    case QueryKeyKind::kDate:
      return catalogueReadsDate(value) ? value : "";
    case QueryKeyKind::kCode:
      return "";  // Modality is no study key; ModalitiesInStudy is added apart
    case QueryKeyKind::kText:
      break;
  }
  const RecordField* field = findRecordField(kStudyDataLayout, key.tag);
  const unsigned width = field ? field->width : kRecordIdentityWidth;
  const std::string start = literalStart(value, width);
  if (start.size() == value.size() && start.size() < width) return start;
  return start.empty() ? "" : start + "*";
}

// Record fields every candidate carries whatever the query asks: the
// identities, and the PatientID that PATIENT level and the patient counts
// read.
bool isAlwaysRecorded(const DcmTagKey& tag) {
  return tag == DCM_StudyInstanceUID || tag == DCM_SeriesInstanceUID || tag == DCM_SOPInstanceUID ||
         tag == DCM_PatientID;
}

// Asks the store for the fields of the level's record that `wanted` holds
// (every field when it is null) and those always recorded, so that each
// candidate comes with them; the store makes no response element for the
// others.
void addRecordFields(DcmDataset& query, const RecordLayout& layout, DcmItem* wanted = nullptr) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const DcmTagKey& tag = layout.fields[i].tag;
    if (query.tagExists(tag) || (wanted && !wanted->tagExists(tag) && !isAlwaysRecorded(tag))) continue;
    DCMTK_Key_Add(&query, tag.getGroup(), tag.getElement(), nullptr);
  }
}

void putKey(DcmDataset& query, const DcmTagKey& tag, const std::string& value) {
  DCMTK_Key_Add(&query, tag.getGroup(), tag.getElement(), value.c_str());
}

ArchiveFindResult resultOfFailure(FindFailure failure) {
  switch (failure) {
    case FindFailure::kNoStudyKey:
      return ArchiveFindResult::kNoStudyKey;
    case FindFailure::kUnusableUid:
      return ArchiveFindResult::kUnusableUid;
    case FindFailure::kNoCatalogue:
    case FindFailure::kNoSuchStudy:
    case FindFailure::kNoSuchSeries:
      return ArchiveFindResult::kNothingStored;
    case FindFailure::kNone:             // -1 always has a cause; none is a store fault
    case FindFailure::kOtherLevelHandle:  // a query keeps its one level: a store fault too
    case FindFailure::kUnreadableFile:
      break;
  }
  return ArchiveFindResult::kUnreadable;
}

class StoreFind : public ArchiveQuery {
 public:
  StoreFind(LocalStore& store, DcmDataset* query, const std::string& level)
      : store_(store), keys_(*query), level_(level) {
    keys_.convertToUTF8();  // a query without a usable character set is taken as it is
    storeLevel_ = level == "SERIES" ? QueryLevel::kSeries : level == "IMAGE" ? QueryLevel::kImage : QueryLevel::kStudy;
    if (storeLevel_ == QueryLevel::kStudy) {
      studies_.push_back("");
    } else {
      studies_ = uidList(textOf(&keys_, DCM_StudyInstanceUID));
    }
  }
  ~StoreFind() override { LocalStore::FindDatasetEnd(&cursor_); }
  StoreFind(const StoreFind&) = delete;
  StoreFind& operator=(const StoreFind&) = delete;

  ArchiveFindResult next(DcmDataset** match) override {
    if (over_) return ArchiveFindResult::kEnd;
    if (storeLevel_ != QueryLevel::kStudy && studies_.empty()) return end(ArchiveFindResult::kNoStudyKey);
    for (;;) {
      std::unique_ptr<DcmDataset> record = std::move(spareRecord_);
      const ArchiveFindResult result = nextCandidate(record);
      if (result != ArchiveFindResult::kMatch) return end(result);
      StoredEntity entity(store_, storeLevel_, std::move(record));
      const bool answered = matches(entity) && firstOfItsPatient(entity);
      if (answered) *match = response(entity).release();
      // Every candidate of the query gets the same fields: the store
      // overwrites them in this record instead of making a new one.
      spareRecord_ = entity.takeRecord();
      if (answered) return ArchiveFindResult::kMatch;
    }
  }

 private:
  ArchiveFindResult end(ArchiveFindResult result) {
    over_ = true;
    return result;
  }

  // The next candidate of the store into record (a record of an earlier
  // candidate, or null), going through the studies of the query's list at
  // SERIES and IMAGE level.
  ArchiveFindResult nextCandidate(std::unique_ptr<DcmDataset>& record) {
    for (;;) {
      if (!started_) {
        if (nextStudy_ == studies_.size()) return emptyHanded_;
        candidates_ = candidateQuery(studies_[nextStudy_++]);
        started_ = true;
      }
      DcmDataset* response = record.release();
      FindFailure failure = FindFailure::kNone;
      const int result = store_.FindDataset(&cursor_, &candidates_, &response, queryLevelName(storeLevel_), &failure);
      record.reset(response);
      if (result == 0) {
        anyCandidate_ = true;
        emptyHanded_ = ArchiveFindResult::kEnd;
        return ArchiveFindResult::kMatch;
      }
      started_ = false;  // the store released its cursor
      if (result == -1) {
        const ArchiveFindResult cause = resultOfFailure(failure);
        if (cause == ArchiveFindResult::kNoStudyKey || cause == ArchiveFindResult::kUnreadable) return cause;
        // Nothing stored under this study of the list: the next one.
        if (!anyCandidate_ && emptyHanded_ == ArchiveFindResult::kEnd) emptyHanded_ = cause;
      }
    }
  }

  DcmDataset candidateQuery(const std::string& study) {
    DcmDataset query;
    for (const QueryKey& key : queryKeys(storeLevel_)) {
      const std::string value = textOf(&keys_, key.tag);
      if (key.use == QueryKeyUse::kStudyIndex) {
        putKey(query, key.tag, study);
      } else if (key.use == QueryKeyUse::kCatalogue) {
        const std::string form = storeFormOf(key, value);
        if (!form.empty()) putKey(query, key.tag, form);
      } else if (!value.empty() && value.find('\\') == std::string::npos) {
        putKey(query, key.tag, value);  // a single UID names the series or image to read
      }
    }
    if (storeLevel_ == QueryLevel::kStudy) {
      // One known code narrows by the catalogue's modality bits, which only
      // ever gain bits.
      const std::string modalities = textOf(&keys_, DCM_ModalitiesInStudy);
      if (modalityBit(modalities.c_str()) != 0) putKey(query, DCM_Modality, modalities);
    }
    addRecordFields(query,
                    storeLevel_ == QueryLevel::kStudy    ? kStudyDataLayout
                    : storeLevel_ == QueryLevel::kSeries ? kSeriesLayout
                                                         : kImageLayout,
                    &keys_);
    return query;
  }

  // The study of an entity below study level, looked up once per study.
  StoredEntity* studyOf(const std::string& uid) {
    auto found = studyCache_.find(uid);
    if (found != studyCache_.end()) return found->second.get();
    DcmDataset query;
    putKey(query, DCM_StudyInstanceUID, uid);
    addRecordFields(query, kStudyDataLayout);
    std::unique_ptr<DcmDataset> record = firstStoreMatch(store_, &query, "STUDY");
    std::unique_ptr<StoredEntity> study;
    if (record) study = std::make_unique<StoredEntity>(store_, QueryLevel::kStudy, std::move(record));
    return (studyCache_[uid] = std::move(study)).get();
  }

  // The entity that holds the value of tag: the study for what the
  // catalogue holds (below study level), else the entity itself.
  StoredEntity* holderOf(StoredEntity& entity, const DcmTagKey& tag) {
    if (storeLevel_ == QueryLevel::kStudy) return &entity;
    const RecordLayout& own = storeLevel_ == QueryLevel::kSeries ? kSeriesLayout : kImageLayout;
    if (findRecordField(own, tag) || !findRecordField(kStudyDataLayout, tag)) return &entity;
    return studyOf(entity.study());
  }

  std::string valueOf(StoredEntity& entity, const DcmTagKey& tag) {
    if (tag == DCM_ModalitiesInStudy) return modalitiesOf(entity);
    if (tag == DCM_NumberOfStudyRelatedSeries)
      return std::to_string(countStored(store_, QueryLevel::kSeries, entity.study(), ""));
    if (tag == DCM_NumberOfStudyRelatedInstances)
      return std::to_string(countStored(store_, QueryLevel::kImage, entity.study(), ""));
    if (tag == DCM_NumberOfSeriesRelatedInstances)
      return std::to_string(countStored(store_, QueryLevel::kImage, entity.study(), entity.series()));
    if (tag == DCM_NumberOfPatientRelatedStudies || tag == DCM_NumberOfPatientRelatedSeries ||
        tag == DCM_NumberOfPatientRelatedInstances)
      return patientCount(entity, tag);
    StoredEntity* holder = holderOf(entity, tag);
    return holder ? holder->value(tag) : "";
  }

  // The distinct modalities of the study's series, in index order.
  std::string modalitiesOf(StoredEntity& entity) {
    DcmDataset query;
    putKey(query, DCM_StudyInstanceUID, entity.study());
    addRecordFields(query, kSeriesLayout);
    std::vector<std::string> seen;
    forEachStoreMatch(store_, &query, "SERIES", [&](std::unique_ptr<DcmDataset> record) {
      StoredEntity series(store_, QueryLevel::kSeries, std::move(record));
      const std::string modality = series.value(DCM_Modality);
      if (!modality.empty() && std::find(seen.begin(), seen.end(), modality) == seen.end()) seen.push_back(modality);
    });
    std::string joined;
    for (const std::string& one : seen) joined += (joined.empty() ? "" : "\\") + one;
    return joined;
  }

  // Studies, series or instances of every study stored for the patient.
  std::string patientCount(StoredEntity& entity, const DcmTagKey& tag) {
    DcmDataset query;
    putKey(query, DCM_QueryRetrieveLevel, "STUDY");
    putKey(query, DCM_PatientID, entity.value(DCM_PatientID));
    putKey(query, DCM_StudyInstanceUID, "");
    int count = 0;
    StoreFind studies(store_, &query, "STUDY");
    for (;;) {
      DcmDataset* match = nullptr;
      const ArchiveFindResult result = studies.next(&match);
      const std::unique_ptr<DcmDataset> owned(match);
      if (result != ArchiveFindResult::kMatch) break;
      const std::string study = textOf(match, DCM_StudyInstanceUID);
      count += tag == DCM_NumberOfPatientRelatedStudies   ? 1
               : tag == DCM_NumberOfPatientRelatedSeries ? countStored(store_, QueryLevel::kSeries, study, "")
                                                         : countStored(store_, QueryLevel::kImage, study, "");
    }
    return std::to_string(count);
  }

  bool matches(StoredEntity& entity) {
    for (DcmObject* object = keys_.nextInContainer(nullptr); object; object = keys_.nextInContainer(object)) {
      auto* element = dynamic_cast<DcmElement*>(object);
      if (!element || !isMatchedKey(element)) continue;
      OFString key;
      if (element->getOFStringArray(key).bad() || archive_isUniversalKey(key.c_str())) continue;
      if (!archive_matchesKey(key.c_str(), valueOf(entity, element->getTag()), element->ident())) return false;
    }
    return true;
  }

  // PATIENT level answers for the first matching study of each patient.
  bool firstOfItsPatient(StoredEntity& entity) {
    if (level_ != "PATIENT") return true;
    return patientsAnswered_.insert(entity.value(DCM_PatientID)).second;
  }

  std::unique_ptr<DcmDataset> response(StoredEntity& entity) {
    auto answer = std::make_unique<DcmDataset>();
    bool plainAscii = true;
    for (DcmObject* object = keys_.nextInContainer(nullptr); object; object = keys_.nextInContainer(object)) {
      const DcmTag tag = object->getTag();
      if (tag == DCM_SpecificCharacterSet || tag.getElement() == 0) continue;
      if (object->ident() == EVR_SQ) {
        answer->insert(new DcmSequenceOfItems(tag), true);
        continue;
      }
      const std::string value = tag == DCM_QueryRetrieveLevel ? level_ : valueOf(entity, tag);
      plainAscii = plainAscii && archive_isPlainAscii(value);
      answer->putAndInsertString(tag, value.c_str());
    }
    if (!plainAscii) answer->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    return answer;
  }

  LocalStore& store_;
  DcmDataset keys_;  // the query in UTF-8
  std::string level_;
  QueryLevel storeLevel_;
  std::vector<std::string> studies_;  // SERIES and IMAGE: the studies to read; STUDY: one empty entry
  std::unique_ptr<DcmDataset> spareRecord_;
  size_t nextStudy_ = 0;
  bool started_ = false;
  DcmDataset candidates_;
  void* cursor_ = nullptr;
  std::map<std::string, std::unique_ptr<StoredEntity>> studyCache_;
  std::set<std::string> patientsAnswered_;
  bool over_ = false;
  bool anyCandidate_ = false;
  // The end when no study of the list gave a candidate: why the first did not.
  ArchiveFindResult emptyHanded_ = ArchiveFindResult::kEnd;
};

}  // namespace

std::unique_ptr<ArchiveQuery> archive_findInStore(LocalStore& store, DcmDataset* query, const std::string& level) {
  return std::make_unique<StoreFind>(store, query, level);
}

}  // namespace korva
