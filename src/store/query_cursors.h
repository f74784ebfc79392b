// Cursors of LocalStore::FindDataset and the response filling shared by its
// levels. Internal to the store's query side.
//
// A cursor is created by the first call of a query, reached through the
// caller's void* handle (which holds the cursor as a FindCursor*), and owns
// every file it opened: deleting it, at the end of the query or through
// LocalStore::FindDatasetEnd, closes them.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/index_records.h"
#include "store/local_store.h"
#include "store/query_template.h"
#include "store/store_files.h"

namespace korva {

// Common base, so that one release serves every level and a handle that
// holds another level's cursor is recognised.
struct FindCursor {
  virtual ~FindCursor() = default;
};

// Records read ahead in one request: by the index readers, and by a study
// cursor that meets consecutive candidates.
constexpr int kRecordsPerRead = 64;

// Reads one index file's fixed-size records in file order, kRecordsPerRead
// at a time: a record is seen as it was when its block was read.
class IndexFileReader {
 public:
  // Opens the file read-only from its first record; false when it cannot be
  // opened (errno tells why; an empty path never opens).
  bool open(const OFString& path, unsigned recordSize);
  void close();
  // The next whole record, valid until the next call; null at the end of the
  // file, at a short record or on a read error (also when not open).
  const char* next();

 private:
  UniqueFd file_;
  unsigned recordSize_ = 0;
  off_t offset_ = 0;  // file offset of the buffer's first record
  std::unique_ptr<char[]> buffer_;
  int buffered_ = 0;  // whole records in the buffer
  int used_ = 0;      // records of the buffer already handed out
};

// Study level: position in the in-memory catalogue (the next call examines
// the entries below `index`), the open catalogue data file and the query's
// templates.
struct studycursor : FindCursor {
  int index = 0;
  UniqueFd data;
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
  IndexFileReader index;
  std::vector<const RecordField*> requested;
};

// Image level: the image index being read and, when the query names no
// series, the study's series index that lists the image indexes still to
// read.
struct imagecursor : FindCursor {
  std::string study;
  std::vector<const RecordField*> requested;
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

// A level's -1 answer, with its cause.
inline int findFailed(FindFailure* failure, FindFailure cause) {
  *failure = cause;
  return -1;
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
