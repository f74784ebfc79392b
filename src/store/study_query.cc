// Study-level queries over the in-memory catalogue and its data file.
#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"

namespace korva {

int LocalStore::findStudies(void** handle, DcmDataset* query, DcmDataset** response,
                            const char* level, FindFailure* failure) {
  studycursor* cursor = nullptr;
  if (*handle) {
    cursor = cursorOfLevel<studycursor>(*handle);
    if (!cursor) {
      log(2, "LocalStore::FindDataset: handle belongs to another query level.\n");
      FindDatasetEnd(handle);
      return findFailed(failure, FindFailure::kOtherLevelHandle);
    }
  } else {
    const char* uid = DCMTK_getTagString(query, DCM_StudyInstanceUID);
    if (uid && *uid && !uidsUsable(uid, nullptr, nullptr)) return findFailed(failure, FindFailure::kUnusableUid);
    auto created = std::make_unique<studycursor>();
    created->index = studyHashCount;
    studyDataMakeTemplate(query, &created->hashTemplate, &created->dataTemplate);
    created->requested = requestedFields(kStudyDataLayout, query);
    created->wantsModalities = query->tagExists(DCM_ModalitiesInStudy);
    created->data.reset(open(catalogueDataPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!created->data.valid()) return findFailed(failure, openFailure(FindFailure::kNoCatalogue));
    cursor = created.release();
    storeCursor(handle, cursor);
  }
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
    const ssize_t got = readFullAt(cursor.data.get(), cursor.block,
                                   static_cast<size_t>(k - first + 1) * kStudyDataSize,
                                   static_cast<off_t>(first) * kStudyDataSize);
    cursor.blockFirst = first;
    cursor.blockCount = got > 0 ? static_cast<int>(got / kStudyDataSize) : 0;
    if (k >= cursor.blockFirst + cursor.blockCount) return nullptr;
  }
  return &cursor.block[k - cursor.blockFirst];
}

}  // namespace korva
