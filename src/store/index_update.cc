// The rule by which one record is put into a series or image index file.
#include <fcntl.h>

#include <cerrno>

#include "store/index_file.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Outcome of one attempt on an opened index file.
enum class PutResult { kDone, kFailed, kFileGone };

// Puts the record into the open index file whose shared lock is held.
PutResult putIndexRecord(IndexFile& index, const char* bytes, bool* appended, off_t* offset) {
  IndexSlot slot;
  if (!index.findSlot(bytes, &slot)) return PutResult::kFailed;
  *offset = slot.offset;
  if (slot.kind == IndexSlot::kUnchanged) return PutResult::kDone;
  if (index.lockExclusive() != 0) {
    // Two holders of the shared lock asking to upgrade deadlock; one is
    // refused. It lets go, waits for the exclusive lock and looks again,
    // since the other may have written (or deleted) meanwhile.
    if (errno != EDEADLK || index.unlock() != 0 || index.lockExclusive() != 0) {
      return PutResult::kFailed;
    }
    if (!index.stillLinked()) return PutResult::kFileGone;
    if (!index.findSlot(bytes, &slot)) return PutResult::kFailed;
    *offset = slot.offset;
    if (slot.kind == IndexSlot::kUnchanged) return PutResult::kDone;
  }
  if (!index.put(slot.offset, bytes)) {
    // A partly appended record would shift every later one.
    if (slot.kind == IndexSlot::kAppend) index.cut(slot.offset);
    return PutResult::kFailed;
  }
  if (appended) *appended = slot.kind == IndexSlot::kAppend;
  return index.unlock() == 0 ? PutResult::kDone : PutResult::kFailed;
}

}  // namespace

int LocalStore::updateIndexRecord(const char* path, const void* record, unsigned size,
                                  bool* appended) {
  if (appended) *appended = false;
  if (!path || !*path) return -1;
  return updateIndexRecordIn(AT_FDCWD, path, record, size, appended);
}

int LocalStore::updateIndexRecordIn(int directory, const char* name, const void* record, unsigned size,
                                    bool* appended, off_t* offset) {
  const char* bytes = static_cast<const char*>(record);
  if (appended) *appended = false;
  off_t putAt = -1;
  if (!offset) offset = &putAt;
  if (!bytes || size < kRecordIdentityWidth || bytes[0] == '\0') return -1;
  for (;;) {
    IndexFile index;
    if (!index.open(directory, name, size, IndexFile::Access::kCreate) || index.lockShared() != 0) return -1;
    // A deletion that emptied this index moved it away while we waited: a
    // record written there would be lost, so go to the file now at the name
    // (or fail when the deletion removed the directory as well).
    if (!index.stillLinked()) continue;
    switch (putIndexRecord(index, bytes, appended, offset)) {
      case PutResult::kDone:
        return 0;
      case PutResult::kFailed:
        return -1;
      case PutResult::kFileGone:
        continue;
    }
  }
}

}  // namespace korva
