// Series- and image-level queries over a study's index files.
#include <memory>

#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"
#include "store/query_keys.h"

namespace korva {

namespace {

// The attribute's value, or null when absent or empty.
const char* keyValue(DcmItem* query, const DcmTagKey& tag) {
  const char* value = DCMTK_getTagString(query, tag);
  return value && *value ? value : nullptr;
}

// The values of an index level's keys by what the level does with them;
// null when absent or empty.
struct IndexQueryKeys {
  const char* study = nullptr;
  const char* series = nullptr;
  const char* identity = nullptr;
};

// Walks the level's key table once and sorts each value by its use. When two keys share a use the
// later one wins, even if its value is null.
IndexQueryKeys indexQueryKeys(QueryLevel level, DcmItem* query) {
  IndexQueryKeys values;
  for (const QueryKey& key : queryKeys(level)) {
    const char* value = keyValue(query, key.tag);
    switch (key.use) {
      case QueryKeyUse::kStudyIndex:
        values.study = value;
        break;
      case QueryKeyUse::kSeriesIndex:
        values.series = value;
        break;
      case QueryKeyUse::kRecordIdentity:
        values.identity = value;
        break;
      // Catalogue keys select nothing at the series and image levels, so their values are dropped.
      case QueryKeyUse::kCatalogue:
        break;
    }
  }
  return values;
}

}  // namespace

// Each call gives at most one answer: 0 with a response, 1 when the index is exhausted, -1 without
// a cursor. The study and the requested fields are fixed when the lambda builds the cursor, but
// the series filter is read from query on each call, so the caller must pass the same query until
// the run ends.
int LocalStore::findSeries(void** handle, DcmDataset* query, DcmDataset** response,
                           const char* level, FindFailure* failure) {
  const IndexQueryKeys keys = indexQueryKeys(QueryLevel::kSeries, query);
  const char* seriesFilter = keys.identity;
  indexcursor* cursor = levelCursor<indexcursor>(handle, failure, [&]() -> std::unique_ptr<indexcursor> {
    const char* study = keys.study;
    if (!study) {
      log(1, "SERIES level query without STUDY UID unsupported.\n");
      return cannotRun(failure, FindFailure::kNoStudyKey);
    }
    if (!uidsUsable(study, seriesFilter, nullptr)) return cannotRun(failure, FindFailure::kUnusableUid);
    auto created = std::make_unique<indexcursor>();
    created->requested = requestedFields(kSeriesLayout, query);
    const OFString index = indexFilePath(*this, study, nullptr);
    if (!created->index.open(index, kSeriesRecordSize, IndexFile::Access::kRead))
      return cannotRun(failure, openFailure(FindFailure::kNoSuchStudy));
    return created;
  });
  if (!cursor) return -1;
  while (const char* record = cursor->index.next()) {
    // The UID opens the record, so a first byte of NUL means the slot names no series.
    if (record[0] == '\0') continue;
    if (seriesFilter && !identityIs(record, seriesFilter)) continue;
    DcmDataset* answer = prepareResponse(response, level);
    log(4, "series entry matches, responding\n");
    putRequestedFields(cursor->requested, record, answer);
    return 0;
  }
  FindDatasetEnd(handle);
  return 1;
}

int LocalStore::findImages(void** handle, DcmDataset* query, DcmDataset** response,
                           const char* level, FindFailure* failure) {
  const IndexQueryKeys keys = indexQueryKeys(QueryLevel::kImage, query);
  const char* imageFilter = keys.identity;
  imagecursor* cursor = levelCursor<imagecursor>(handle, failure, [&]() -> std::unique_ptr<imagecursor> {
    const char* study = keys.study;
    if (!study) {
      log(1, "IMAGE level query without STUDY UID unsupported.\n");
      return cannotRun(failure, FindFailure::kNoStudyKey);
    }
    const char* series = keys.series;
    if (!uidsUsable(study, series, imageFilter)) return cannotRun(failure, FindFailure::kUnusableUid);
    auto created = std::make_unique<imagecursor>();
    // Kept in the cursor because nextImageRecord needs the study for the path of each further
    // image index.
    created->study = study;
    created->requested = requestedFields(kImageLayout, query);
    // Without a series every series the study lists is read in turn.
    IndexFile& first = series ? created->images : created->seriesList;
    // With a series the image index is opened at once and the series list stays closed; without
    // one it is the other way round. The record size must follow the same choice as the file.
    if (!first.open(indexFilePath(*this, study, series), series ? kImageRecordSize : kSeriesRecordSize,
                    IndexFile::Access::kRead)) {
      return cannotRun(failure, openFailure(series ? FindFailure::kNoSuchSeries : FindFailure::kNoSuchStudy));
    }
    return created;
  });
  if (!cursor) return -1;
  while (const char* record = nextImageRecord(*cursor)) {
    if (record[0] == '\0') continue;
    if (imageFilter && !identityIs(record, imageFilter)) continue;
    DcmDataset* answer = prepareResponse(response, level);
    log(4, "image entry matches, responding\n");
    putRequestedFields(cursor->requested, record, answer);
    return 0;
  }
  FindDatasetEnd(handle);
  return 1;
}

// Drains the open image index, then moves on to the next series. A list of A, an empty slot and B
// yields A's records, B's records, then null. With a series in the query the list was never
// opened, so its next() has to give null for the run to end after that one index.
const char* LocalStore::nextImageRecord(imagecursor& cursor) {
  for (;;) {
    if (const char* record = cursor.images.next()) return record;
    cursor.images.close();
    const char* series;
    do {
      series = cursor.seriesList.next();
      if (!series) return nullptr;
    } while (series[0] == '\0');
    // A series without a readable image index (or with a UID refused as a
    // path component) has no images to list.
    const std::string uid = fixedFieldText(series, kRecordIdentityWidth);
    // The result is not checked: if the open fails, the next round gets no record from images and
    // goes on to the following series.
    cursor.images.open(indexFilePath(*this, cursor.study.c_str(), uid.c_str()), kImageRecordSize,
                       IndexFile::Access::kRead);
  }
}

}  // namespace korva
