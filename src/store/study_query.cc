// Study-level queries over the in-memory catalogue and its data file.
#include <fcntl.h>

#include <memory>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "net/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_cursors.h"

int LocalStore::findStudies(void** handle, DcmDataset* query, DcmDataset** response,
                            const char* level) {
  studycursor* cursor = nullptr;
  if (*handle) {
    cursor = cursorOfLevel<studycursor>(*handle);
    if (!cursor) {
      log(2, "LocalStore::FindDataset: handle belongs to another query level.\n");
      FindDatasetEnd(handle);
      return -1;
    }
  } else {
    const char* uid = DCMTK_getTagString(query, DCM_StudyInstanceUID);
    if (uid && *uid && !uidsUsable(uid, nullptr, nullptr)) return -1;
    auto created = std::make_unique<studycursor>();
    created->index = studyHashCount;
    studyDataMakeTemplate(query, &created->hashTemplate, &created->dataTemplate);
    created->data.reset(open(catalogueDataPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!created->data.valid()) return -1;
    cursor = created.release();
    storeCursor(handle, cursor);
  }
  studydata record;
  if (!nextStudyMatch(*cursor, &record)) {
    FindDatasetEnd(handle);
    return 1;
  }
  DcmDataset* answer = prepareResponse(response, level);
  log(4, "entry %d data matches, responding\n", cursor->index);
  putRequestedFields(kStudyDataLayout, record.bytes, query, answer);
  if (query->tagExists(DCM_ModalitiesInStudy)) {
    DCMTK_Key_Add(answer, DCM_ModalitiesInStudy.getGroup(), DCM_ModalitiesInStudy.getElement(),
                  joinModalitySlots(record).c_str());
  }
  return 0;
}

bool LocalStore::nextStudyMatch(studycursor& cursor, studydata* record) {
  // The array may have shrunk since the last call (reload, compaction).
  if (cursor.index > studyHashCount) cursor.index = studyHashCount;
  while (cursor.index > 0) {
    const int k = --cursor.index;
    log(4, "checking entry %d\n", k);
    if (studyHashCompare(&studyHash[k], &cursor.hashTemplate) != 0) continue;
    log(4, "entry %d hash matches\n", k);
    if (readFullAt(cursor.data.get(), record->bytes, kStudyDataSize,
                   static_cast<off_t>(k) * kStudyDataSize) != static_cast<ssize_t>(kStudyDataSize)) {
      continue;
    }
    if (studyDataMatches(record, &cursor.dataTemplate)) return true;
  }
  return false;
}
