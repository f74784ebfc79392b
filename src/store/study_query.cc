// Study-level queries over the in-memory catalogue and its data file.
#include <algorithm>
#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"

namespace korva {

int LocalStore::findStudies(void** handle, DcmDataset* query, DcmDataset** response,
                            const char* level, FindFailure* failure) {
  studycursor* cursor = levelCursor<studycursor>(handle, failure, [&]() -> std::unique_ptr<studycursor> {
    const char* uid = DCMTK_getTagString(query, DCM_StudyInstanceUID);
    if (uid && *uid && !uidsUsable(uid, nullptr, nullptr)) return cannotRun(failure, FindFailure::kUnusableUid);
    auto created = std::make_unique<studycursor>(*this);
    created->index = studyHashCount;
    studyDataMakeTemplate(query, &created->hashTemplate, &created->dataTemplate);
    created->requested = requestedFields(kStudyDataLayout, query);
    created->wantsModalities = query->tagExists(DCM_ModalitiesInStudy);
    if (!created->catalogue.openData(StudyCatalogueFiles::Access::kRead))
      return cannotRun(failure, openFailure(FindFailure::kNoCatalogue));
    return created;
  });
  if (!cursor) return -1;
  const studydata* record = nextStudyMatch(*cursor);
  if (!record) {
    FindDatasetEnd(handle);
    return 1;
  }
  DcmDataset* answer = prepareResponse(response, level);
  log(4, "entry %d data matches, responding\n", cursor->index);
  putRequestedFields(cursor->requested, record->bytes, answer);
  if (cursor->wantsModalities) {
    putResponseText(answer, DCM_ModalitiesInStudy, joinModalitySlots(*record).c_str());
  }
  return 0;
}

const studydata* LocalStore::nextStudyMatch(studycursor& cursor) {
  // The array may have shrunk since the last call (reload, compaction).
  if (cursor.index > studyHashCount) {
    cursor.index = studyHashCount;
    cursor.blockCount = 0;
  }
  while (cursor.index > 0) {
    const int k = --cursor.index;
    log(4, "checking entry %d\n", k);
    if (studyHashCompare(&studyHash[k], &cursor.hashTemplate) != 0) continue;
    log(4, "entry %d hash matches\n", k);
    const studydata* record = candidateRecord(cursor, k);
    if (record && studyDataMatches(record, &cursor.dataTemplate)) return record;
  }
  return nullptr;
}

// The data record of candidate k, or null when it cannot be read whole.
// Consecutive candidates (a query with few keys) are read a block at a time,
// an isolated one alone.
const studydata* LocalStore::candidateRecord(studycursor& cursor, int k) {
  const bool following = cursor.lastCandidate == k + 1;
  cursor.lastCandidate = k;
  if (k < cursor.blockFirst || k >= cursor.blockFirst + cursor.blockCount) {
    const int first = following ? std::max(0, k - kRecordsPerRead + 1) : k;
    cursor.blockFirst = first;
    cursor.blockCount = cursor.catalogue.readDataBlock(first, k - first + 1, cursor.block);
    if (k >= cursor.blockFirst + cursor.blockCount) return nullptr;
  }
  return &cursor.block[k - cursor.blockFirst];
}

}  // namespace korva
