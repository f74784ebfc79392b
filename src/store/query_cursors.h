// Cursors of LocalStore::FindDataset and the response filling shared by its
// levels. Internal to the store's query side.
//
// A cursor is created by the first call of a query, reached through the
// caller's void* handle (which holds the cursor as a FindCursor*), and owns
// every file it opened: deleting it, at the end of the query or through
// LocalStore::FindDatasetEnd, closes them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/index_file.h"
#include "store/index_records.h"
#include "store/local_store.h"
#include "store/query_template.h"
#include "store/study_catalogue_files.h"

namespace korva {

// Common base, so that one release serves every level and a handle that
// holds another level's cursor is recognised.
struct FindCursor {
  virtual ~FindCursor() = default;
};

// Catalogue data records read ahead in one request by a study cursor that
// meets consecutive candidates.
constexpr int kRecordsPerRead = 64;

// Study level: position in the in-memory catalogue (the next call examines
// the entries below `index`), the catalogue with its data file open and the
// query's templates.
struct studycursor : FindCursor {
  explicit studycursor(LocalStore& store) : catalogue(store) {}
  int index = 0;
  StudyCatalogueFiles catalogue;
  studyhash_template hashTemplate = kEmptyStudyHashTemplate;
  studydata_template dataTemplate = {};
  std::vector<const RecordField*> requested;  // response fields the query asks for
  bool wantsModalities = false;               // the query contains ModalitiesInStudy
  // Data records read in one request: entries blockFirst and up. A
  // candidate right below the previous one starts a block of up to
  // kRecordsPerRead records; an isolated one is read alone.
  studydata block[kRecordsPerRead];
  int blockFirst = 0;
  int blockCount = 0;
  int lastCandidate = -1;
};

// Series level: the study's series index.
struct indexcursor : FindCursor {
  IndexFile index;
  std::vector<const RecordField*> requested;
};

// Image level: the image index being read and, when the query names no
// series, the study's series index that lists the image indexes still to
// read.
struct imagecursor : FindCursor {
  std::string study;
  std::vector<const RecordField*> requested;
  IndexFile seriesList;
  IndexFile images;
};

template <class Cursor, class Create>
Cursor* LocalStore::levelCursor(void** handle, FindFailure* failure, Create create) {
  if (!*handle) {
    std::unique_ptr<Cursor> created = create();
    if (created) *handle = static_cast<FindCursor*>(created.get());
    return created.release();
  }
  Cursor* cursor = dynamic_cast<Cursor*>(static_cast<FindCursor*>(*handle));
  if (!cursor) {
    log(2, "LocalStore::FindDataset: handle belongs to another query level.\n");
    FindDatasetEnd(handle);
    *failure = FindFailure::kOtherLevelHandle;
  }
  return cursor;
}

// Records why a level's cursor could not be made; the level answers -1.
inline std::nullptr_t cannotRun(FindFailure* failure, FindFailure cause) {
  *failure = cause;
  return nullptr;
}

// The cause of a file open(2) that just failed, read from errno, so call it
// before anything else that may set errno: the file is missing (the level
// holds nothing; a name too long for the file system cannot be stored
// either) or it is there but cannot be opened.
inline FindFailure openFailure(FindFailure whenMissing) {
  const bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
  return missing ? whenMissing : FindFailure::kUnreadableFile;
}

// *response, created when null, with QueryRetrieveLevel set to level.
DcmDataset* prepareResponse(DcmDataset** response, const char* level);

// The fields of layout whose attributes the query contains (with or without
// a value), in layout order; the layout's table outlives them.
std::vector<const RecordField*> requestedFields(const RecordLayout& layout, DcmItem* query);

// Puts each field's text (up to a zero byte or its width) from the record
// into the response.
void putRequestedFields(const std::vector<const RecordField*>& fields, const char* record,
                        DcmDataset* response);

// Sets the element `tag` of the response to text, as a new element of the
// dictionary's value representation that replaces one of the same tag; an
// element of that tag already present is given the new value in place.
void putResponseText(DcmDataset* response, const DcmTagKey& tag, const char* text);

// The modality slots of a catalogue record, from the first up to the first
// free one, joined with backslashes ("CT\MR"; empty with no used slot).
std::string joinModalitySlots(const studydata& record);

// True when the fixed-width identity field holds exactly `uid`.
bool identityIs(const char* record, const char* uid);

}  // namespace korva
