// Study query templates: building them from a query, the catalogue filter
// test and the text comparison of data records.
#include "store/query_template.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_keys.h"

namespace korva {

namespace {

// Rows are in fill order, not offset order. By offset the fields leave one gap: StudyID ends at
// 1072 + 16 = 1088, the modality slots run from there to 1104, and PatientSex takes the last two
// bytes up to 1106.
const RecordField kStudyTemplateFields[] = {
    {DCM_StudyInstanceUID, 0, 128},
    {DCM_PatientName, 128, 128},
    {DCM_PatientID, 256, 128},
    {DCM_PatientBirthDate, 960, 32},
    {DCM_PatientSex, 1104, 2},
    {DCM_StudyDate, 992, 32},
    {DCM_StudyTime, 1024, 32},
    {DCM_StudyDescription, 384, 128},
    {DCM_StudyID, 1072, 16},
    {DCM_AccessionNumber, 1056, 16},
    {DCM_ReferringPhysicianName, 512, 128},
    {DCM_ReferringPhysicianAddress, 640, 128},
    {DCM_ClinicalTrialSponsorName, 768, 64},
    {DCM_ClinicalTrialProtocolName, 832, 64},
    {DCM_ClinicalTrialSiteName, 896, 64},
};

// The same attribute may have another offset and width in the record than in the template, so both
// descriptions are kept and matchValue gets both widths.
struct ComparedField {
  const RecordField* record;
  const RecordField* query;
};

// The record and template field of every study key compared as text, in the
// keys' text rank order, resolved once from the key and layout tables.
const std::vector<ComparedField>& comparedFields() {
  // Built by the first call and only read afterwards, so the sort and the lookups are not repeated
  // for each record.
  static const std::vector<ComparedField> fields = [] {
    std::vector<const QueryKey*> compared;
    for (const QueryKey& key : queryKeys(QueryLevel::kStudy)) {
      if (key.textRank != 0) compared.push_back(&key);
    }
    std::sort(compared.begin(), compared.end(),
              [](const QueryKey* a, const QueryKey* b) { return a->textRank < b->textRank; });
    std::vector<ComparedField> resolved;
    for (const QueryKey* key : compared) {
      // studyDataMatches uses both pointers without a test, so a key that is given a text rank
      // needs a row in both layouts.
      resolved.push_back({findRecordField(kStudyDataLayout, key->tag),
                          findRecordField(kStudyTemplateLayout, key->tag)});
    }
    return resolved;
  }();
  return fields;
}

// Folds ASCII letters only, independent of the locale; bytes from 0x80 up compare exactly.
inline unsigned char foldCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool equalFolded(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Tries each start at which the part still fits. An empty part is found at start 0 even in an
// empty text, so the pattern "**" matches anything.
bool containsFolded(const char* text, size_t textLength, const char* part, size_t partLength) {
  if (partLength > textLength) return false;
  for (size_t start = 0; start + partLength <= textLength; ++start) {
    if (equalFolded(text + start, part, partLength)) return true;
  }
  return false;
}

// Base-10 number from the leading digits (blanks and a sign accepted), 0
// without digits; out-of-range values wrap as unsigned.
uint32_t leadingNumber(const char* text) {
  return static_cast<uint32_t>(strtol(text, nullptr, 10));
}

// Sets the filter word(s) of a study key from its non-empty value.
void applyFilter(LocalStore& store, const QueryKey& key, const char* value,
                 studyhash_template* hash) {
  // Keys without a filter word are left entirely to the text comparison of the data record.
  if (!key.filter) return;
  switch (key.kind) {
    case QueryKeyKind::kUid:
      hash->*key.filter = studyUidHash(value);
      break;
    case QueryKeyKind::kText:
      hash->*key.filter = textSignature(value);
      break;
    case QueryKeyKind::kDate:
      store.dateRangeHash(value, &(hash->*key.filter), &(hash->*key.filterTo));
      break;
    case QueryKeyKind::kCode:
      hash->*key.filter |= modalityBit(value);
      break;
  }
}

// Both bounds are inclusive, and day 0 passes whatever the range: for 20240101 to 20240131, day
// 20240131 passes and 20240201 is outside.
bool outsideRange(uint32_t day, uint32_t from, uint32_t to) {
  return day != 0 && (day < from || day > to);
}

}  // namespace

const RecordLayout kStudyTemplateLayout = {
    kStudyTemplateFields, sizeof kStudyTemplateFields / sizeof kStudyTemplateFields[0],
    kStudyTemplateSize};

int matchValue(const char* value, unsigned valueWidth, const char* pattern, unsigned patternWidth) {
  const size_t valueLength = strnlen(value, valueWidth);
  const size_t patternLength = strnlen(pattern, patternWidth);
  if (patternLength == 0) return 0;
  const bool leading = pattern[0] == '*';
  const bool trailing = pattern[patternLength - 1] == '*';
  // A lone "*" counts as both leading and trailing, so it must return before the branch below,
  // where patternLength - 2 would wrap around.
  if (patternLength == 1 && leading) return 0;
  bool matches;
  if (leading && trailing) {
    matches = containsFolded(value, valueLength, pattern + 1, patternLength - 2);
  } else if (leading) {
    const size_t rest = patternLength - 1;
    // The length test comes first, since the subtraction would otherwise point before the value.
    // For "*SON" and "Johnson", rest is 3 and the comparison starts at offset 4.
    matches = valueLength >= rest && equalFolded(value + valueLength - rest, pattern + 1, rest);
  } else if (trailing) {
    const size_t rest = patternLength - 1;
    matches = valueLength >= rest && equalFolded(value, pattern, rest);
  } else {
    matches = valueLength == patternLength && equalFolded(value, pattern, patternLength);
  }
  return matches ? 0 : 1;
}

bool studyDataMatches(const studydata* record, const studydata_template* query) {
  // Tested before the loop, because a template without text keys would otherwise accept an empty
  // record.
  if (record->bytes[0] == '\0') return false;
  for (const ComparedField& field : comparedFields()) {
    const char* pattern = query->bytes + field.query->offset;
    if (pattern[0] == '\0') continue;
    if (matchValue(record->bytes + field.record->offset, field.record->width, pattern,
                   field.query->width) != 0) {
      return false;
    }
  }
  return true;
}

// One pass over the query fills both sides, and either pointer may be null to skip that side.
// Nothing is reset here, so fields without a value keep what the caller initialised.
void LocalStore::studyDataMakeTemplate(DcmItem* query, studyhash_template* hash,
                                       studydata_template* data) {
  for (size_t i = 0; i < kStudyTemplateLayout.fieldCount; ++i) {
    const RecordField& field = kStudyTemplateLayout.fields[i];
    const char* value = DCMTK_getTagString(query, field.tag);
    if (!value || !*value) continue;
    if (data) putFixedField(data->bytes + field.offset, field.width, value);
    const QueryKey* key = findQueryKey(QueryLevel::kStudy, field.tag);
    if (hash && key) applyFilter(*this, *key, value, hash);
  }
  const char* modalities = DCMTK_getTagString(query, DCM_ModalitiesInStudy);
  if (modalities && *modalities) log(2, "Huh? ModalitiesInStudy entry present?\n");
  // Modality has no row in kStudyTemplateLayout, so the loop above never reaches it.
  const char* modality = DCMTK_getTagString(query, DCM_Modality);
  if (!modality || !*modality) return;
  // A template starts with free slots, so the code takes the first one.
  if (data) putFixedField(data->bytes + kStudyTemplateModalityOffset, kStudyModalitySlotWidth, modality);
  // The lookup result is dereferenced directly, which relies on the Modality row in the study key
  // table.
  if (hash) applyFilter(*this, *findQueryKey(QueryLevel::kStudy, DCM_Modality), modality, hash);
}

void LocalStore::dateRangeHash(const char* range, uint32_t* from, uint32_t* to) {
  *from = 0;
  *to = kDateRangeEnd;
  if (!range) return;
  log(4, "converting daterange %s.\n", range);
  if (range[0] == '\0' || strcmp(range, "*") == 0) return;
  const char* dash = strchr(range, '-');
  // Without a dash the value is a single day, so both bounds get the same number.
  if (!dash) {
    *from = *to = leadingNumber(range);
    return;
  }
  if (dash[1] != '\0') *to = leadingNumber(dash + 1);
  // A leading dash must not reach leadingNumber, which would read it as a sign and wrap the bound
  // to a huge value. Thus "-20240131" keeps 0 as its start, while "20240101-" keeps kDateRangeEnd
  // as its end.
  if (dash != range) *from = leadingNumber(range);
}

// Returns 0 when the study may match and 1 when it cannot. Passing is not yet a match: signatures
// and the UID hash can coincide for different texts, and studyDataMatches settles those on the
// data record.
int LocalStore::studyHashCompare(const studyhash* entry, const studyhash_template* query) {
  // Worked out once per entry, so that a scan without tracing skips the log calls.
  const bool trace = logFile && verbosity > 4;
  if (trace) log(4, "Check Del\n");
  // The deleted flag shares the pnBits word with the name signature and is tested before any key.
  if (entry->pnBits & kStudyDeletedFlag) return 1;
  if (trace) log(4, "Check UID\n");
  if (query->uidHash != 0 && query->uidHash != entry->uidHash) return 1;
  if (trace) log(4, "Check PN\n");
  // Each signature bit of the query must be present in the entry: query 0110 against entry 0100
  // leaves 0010, so the study is rejected. A query word of 0 leaves nothing and passes.
  if ((query->pnBits & ~entry->pnBits) != 0) return 1;
  if (trace) log(4, "Check Desc\n");
  if ((query->descBits & ~entry->descBits) != 0) return 1;
  if (trace) log(4, "Check Rphy\n");
  if ((query->rphyBits & ~entry->rphyBits) != 0) return 1;
  if (trace) log(4, "Check Mod\n");
  // Unlike the signatures, one common bit is enough here, since a study can hold several
  // modalities.
  if (query->modBits != 0 && (query->modBits & entry->modBits) == 0) return 1;
  if (trace) {
    log(4, "Check BDay day: %d from: %d to: %d\n", static_cast<int>(entry->birthDay),
        static_cast<int>(query->birthFrom), static_cast<int>(query->birthTo));
  }
  if (outsideRange(entry->birthDay, query->birthFrom, query->birthTo)) return 1;
  if (trace) log(4, "Check StudyDate\n");
  if (outsideRange(entry->studyDay, query->studyFrom, query->studyTo)) return 1;
  return 0;
}

}  // namespace korva
