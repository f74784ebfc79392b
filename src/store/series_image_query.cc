// Series- and image-level queries over a study's index files.
#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"

namespace korva {

namespace {

// The attribute's value, or null when absent or empty.
const char* keyValue(DcmItem* query, const DcmTagKey& tag) {
  const char* value = DCMTK_getTagString(query, tag);
  return value && *value ? value : nullptr;
}

}  // namespace

int LocalStore::findSeries(void** handle, DcmDataset* query, DcmDataset** response,
                           const char* level) {
  const char* seriesFilter = keyValue(query, DCM_SeriesInstanceUID);
  indexcursor* cursor = levelCursor<indexcursor>(handle, [&]() -> std::unique_ptr<indexcursor> {
    const char* study = keyValue(query, DCM_StudyInstanceUID);
    if (!study) {
      log(1, "SERIES level query without STUDY UID unsupported.\n");
      return nullptr;
    }
    if (!uidsUsable(study, seriesFilter, nullptr)) return nullptr;
    auto created = std::make_unique<indexcursor>();
    created->requested = requestedFields(kSeriesLayout, query);
    const OFString index = indexFilePath(*this, study, nullptr);
    if (!created->index.open(index, kSeriesRecordSize, IndexFile::Access::kRead)) return nullptr;
    return created;
  });
  if (!cursor) return -1;
  while (const char* record = cursor->index.next()) {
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
                           const char* level) {
  const char* imageFilter = keyValue(query, DCM_SOPInstanceUID);
  imagecursor* cursor = levelCursor<imagecursor>(handle, [&]() -> std::unique_ptr<imagecursor> {
    const char* study = keyValue(query, DCM_StudyInstanceUID);
    if (!study) {
      log(1, "IMAGE level query without STUDY UID unsupported.\n");
      return nullptr;
    }
    const char* series = keyValue(query, DCM_SeriesInstanceUID);
    if (!uidsUsable(study, series, imageFilter)) return nullptr;
    auto created = std::make_unique<imagecursor>();
    created->study = study;
    created->requested = requestedFields(kImageLayout, query);
    // Without a series every series the study lists is read in turn.
    IndexFile& first = series ? created->images : created->seriesList;
    if (!first.open(indexFilePath(*this, study, series), series ? kImageRecordSize : kSeriesRecordSize,
                    IndexFile::Access::kRead)) {
      return nullptr;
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
    cursor.images.open(indexFilePath(*this, cursor.study.c_str(), uid.c_str()), kImageRecordSize,
                       IndexFile::Access::kRead);
  }
}

}  // namespace korva
