// Cursors of LocalStore::FindDataset and the response filling shared by its
// levels. Internal to the store's query side.
//
// A cursor is created by the first call of a query, reached through the
// caller's void* handle (which holds the cursor as a FindCursor*), and owns
// every file it opened: deleting it, at the end of the query or through
// LocalStore::FindDatasetEnd, closes them.
#pragma once

#include <sys/types.h>

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/index_records.h"
#include "store/query_template.h"
#include "store/store_files.h"

// Common base, so that one release serves every level and a handle that
// holds another level's cursor is recognised.
struct FindCursor {
  virtual ~FindCursor() = default;
};

// Reads one index file's fixed-size records in file order.
class IndexFileReader {
 public:
  // Opens the file read-only from its first record; false when it cannot be
  // opened (an empty path never opens).
  bool open(const OFString& path);
  bool isOpen() const { return file_.valid(); }
  void close();
  // Reads the next whole record of `size` bytes; false at the end of the
  // file, on a short record or on a read error.
  bool next(char* record, unsigned size);

 private:
  UniqueFd file_;
  off_t offset_ = 0;
};

// Study level: position in the in-memory catalogue (the next call examines
// the entries below `index`), the open catalogue data file and the query's
// templates.
struct studycursor : FindCursor {
  int index = 0;
  UniqueFd data;
  studyhash_template hashTemplate = kEmptyStudyHashTemplate;
  studydata_template dataTemplate = {};
};

// Series level: the study's series index.
struct indexcursor : FindCursor {
  IndexFileReader index;
};

// Image level: the image index being read and, when the query names no
// series, the study's series index that lists the image indexes still to
// read.
struct imagecursor : FindCursor {
  std::string study;
  IndexFileReader seriesList;
  IndexFileReader images;
};

// The cursor in *handle when it belongs to the level of Cursor, else null.
template <class Cursor>
Cursor* cursorOfLevel(void* handle) {
  return dynamic_cast<Cursor*>(static_cast<FindCursor*>(handle));
}

// Hands a new cursor to the caller's handle.
inline void storeCursor(void** handle, FindCursor* cursor) { *handle = cursor; }

// *response, created when null, with QueryRetrieveLevel set to level.
DcmDataset* prepareResponse(DcmDataset** response, const char* level);

// Puts, for each field of layout whose attribute the query contains (with
// or without a value), the record field's text into the response, replacing
// an element of the same tag.
void putRequestedFields(const RecordLayout& layout, const char* record, DcmItem* query,
                        DcmDataset* response);

// The modality slots of a catalogue record, from the first up to the first
// free one, joined with backslashes ("CT\MR"; empty with no used slot).
std::string joinModalitySlots(const studydata& record);

// True when the fixed-width identity field holds exactly `uid`.
bool identityIs(const char* record, const char* uid);
