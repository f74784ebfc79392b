/*
 * Holds one constant key table per query level and the lookups that hand out references to them.
 * Each row ties an attribute to its comparison kind and use; catalogue rows add the template words
 * the value sets and a text rank. A rank of 0 keeps a key out of the text comparison, so the two
 * dates and Modality are decided by filter words alone. PatientID and others have a rank but no
 * filter word, so only the data record can reject them.
 */
#include "store/query_keys.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace korva {

namespace {

using Kind = QueryKeyKind;
using Use = QueryKeyUse;
using T = studyhash_template;

// Text ranks follow the cheapest rejection: the UID, then the texts most
// queries restrict.
const QueryKey kStudyKeys[] = {
    {DCM_StudyInstanceUID, Kind::kUid, false, Use::kCatalogue, &T::uidHash, nullptr, 1},
    {DCM_PatientName, Kind::kText, false, Use::kCatalogue, &T::pnBits, nullptr, 2},
    {DCM_PatientID, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 3},
    {DCM_PatientBirthDate, Kind::kDate, false, Use::kCatalogue, &T::birthFrom, &T::birthTo, 0},
    {DCM_PatientSex, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 9},
    {DCM_StudyDate, Kind::kDate, false, Use::kCatalogue, &T::studyFrom, &T::studyTo, 0},
    {DCM_StudyDescription, Kind::kText, false, Use::kCatalogue, &T::descBits, nullptr, 4},
    {DCM_StudyID, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 7},
    {DCM_AccessionNumber, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 8},
    {DCM_ReferringPhysicianName, Kind::kText, false, Use::kCatalogue, &T::rphyBits, nullptr, 5},
    {DCM_ReferringPhysicianAddress, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 6},
    {DCM_ClinicalTrialSponsorName, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 10},
    {DCM_ClinicalTrialProtocolName, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 11},
    {DCM_ClinicalTrialSiteName, Kind::kText, false, Use::kCatalogue, nullptr, nullptr, 12},
    {DCM_Modality, Kind::kCode, false, Use::kCatalogue, &T::modBits, nullptr, 0},
};

// The study UID is required here because it selects the index to open, while the series UID only
// narrows the records read from it.
const QueryKey kSeriesKeys[] = {
    {DCM_StudyInstanceUID, Kind::kUid, true, Use::kStudyIndex, nullptr, nullptr, 0},
    {DCM_SeriesInstanceUID, Kind::kUid, false, Use::kRecordIdentity, nullptr, nullptr, 0},
};

// Without a series the images of every series of the study are read.
const QueryKey kImageKeys[] = {
    {DCM_StudyInstanceUID, Kind::kUid, true, Use::kStudyIndex, nullptr, nullptr, 0},
    {DCM_SeriesInstanceUID, Kind::kUid, false, Use::kSeriesIndex, nullptr, nullptr, 0},
    {DCM_SOPInstanceUID, Kind::kUid, false, Use::kRecordIdentity, nullptr, nullptr, 0},
};

// N is deduced from the array, so an added row is counted without a second edit.
template <size_t N>
constexpr QueryKeyTable tableOf(const QueryKey (&keys)[N]) {
  return {keys, N};
}

// The tables point into the arrays above instead of copying them, so pointers returned by
// findQueryKey stay valid for the whole run.
const QueryKeyTable kStudyTable = tableOf(kStudyKeys);
const QueryKeyTable kSeriesTable = tableOf(kSeriesKeys);
const QueryKeyTable kImageTable = tableOf(kImageKeys);

}  // namespace

const char* queryLevelName(QueryLevel level) {
  switch (level) {
    case QueryLevel::kStudy:
      return "STUDY";
    case QueryLevel::kSeries:
      return "SERIES";
    // The last level leaves the switch for the final return, so each path yields a value without a
    // default case that would hide a forgotten enumerator from compiler warnings.
    case QueryLevel::kImage:
      break;
  }
  return "IMAGE";
}

const QueryKeyTable& queryKeys(QueryLevel level) {
  switch (level) {
    case QueryLevel::kStudy:
      return kStudyTable;
    case QueryLevel::kSeries:
      return kSeriesTable;
    case QueryLevel::kImage:
      break;
  }
  return kImageTable;
}

// Scans linearly, as the tables are short and no tag occurs twice in one. StudyTime at study level
// gives null, so its text is copied to the template but sets no filter.
const QueryKey* findQueryKey(QueryLevel level, const DcmTagKey& tag) {
  for (const QueryKey& key : queryKeys(level)) {
    if (key.tag == tag) return &key;
  }
  return nullptr;
}

}  // namespace korva
