// The rule by which one record is put into a series or image index file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/local_store.h"
#include "store/store_files.h"

namespace korva {

namespace {

// Index files are scanned in large reads; a buffer holds whole records.
constexpr size_t kScanBufferBytes = 64 * 1024;

enum class SlotKind { kUnchanged, kReplace, kAppend };

struct IndexSlot {
  SlotKind kind;
  off_t offset;
};

// Finds where `record` belongs: the first stored record of the same
// identity, or the record boundary after the last whole record. A trailing
// partial record counts as the end of the file. False on a read error.
bool findIndexSlot(int fd, const char* record, unsigned size, IndexSlot* slot) {
  const size_t recordsPerBuffer = kScanBufferBytes / size;
  std::vector<char> buffer(recordsPerBuffer * size);
  off_t offset = 0;
  for (;;) {
    ssize_t got = readFullAt(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) return false;
    size_t whole = static_cast<size_t>(got) / size;
    for (size_t i = 0; i < whole; ++i) {
      const char* stored = buffer.data() + i * size;
      if (sameRecordIdentity(stored, record)) {
        slot->kind = memcmp(stored, record, size) == 0 ? SlotKind::kUnchanged : SlotKind::kReplace;
        slot->offset = offset + static_cast<off_t>(i * size);
        return true;
      }
    }
    offset += static_cast<off_t>(whole * size);
    if (whole < recordsPerBuffer) {
      slot->kind = SlotKind::kAppend;
      slot->offset = offset;
      return true;
    }
  }
}

}  // namespace

namespace {

// Outcome of one attempt on an opened index file.
enum class PutResult { kDone, kFailed, kFileGone };

// Puts the record into the open index file whose shared lock is held.
PutResult putIndexRecord(int fd, FileLock& lock, const char* bytes, unsigned size,
                         bool* appended) {
  IndexSlot slot;
  if (!findIndexSlot(fd, bytes, size, &slot)) return PutResult::kFailed;
  if (slot.kind == SlotKind::kUnchanged) return PutResult::kDone;
  if (lock.lockExclusive() != 0) {
    // Two holders of the shared lock asking to upgrade deadlock; one is
    // refused. It lets go, waits for the exclusive lock and looks again,
    // since the other may have written (or deleted) meanwhile.
    if (errno != EDEADLK || lock.unlock() != 0 || lock.lockExclusive() != 0) {
      return PutResult::kFailed;
    }
    if (!fileStillLinked(fd)) return PutResult::kFileGone;
    if (!findIndexSlot(fd, bytes, size, &slot)) return PutResult::kFailed;
    if (slot.kind == SlotKind::kUnchanged) return PutResult::kDone;
  }
  if (!writeFullAt(fd, bytes, size, slot.offset)) {
    // A partly appended record would shift every later one.
    if (slot.kind == SlotKind::kAppend && ftruncate(fd, slot.offset) != 0) return PutResult::kFailed;
    return PutResult::kFailed;
  }
  if (appended) *appended = slot.kind == SlotKind::kAppend;
  return lock.unlock() == 0 ? PutResult::kDone : PutResult::kFailed;
}

}  // namespace

int LocalStore::updateIndexRecord(const char* path, const void* record, unsigned size,
                                  bool* appended) {
  const char* bytes = static_cast<const char*>(record);
  if (appended) *appended = false;
  if (!path || !*path || !bytes || size < kRecordIdentityWidth || bytes[0] == '\0') return -1;
  for (;;) {
    UniqueFd index(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0664));
    if (!index.valid()) return -1;
    FileLock lock(index.get());
    if (lock.lockShared() != 0) return -1;
    // A deletion that emptied this index moved it away while we waited: a
    // record written there would be lost, so go to the file now at the path
    // (or fail when the deletion removed the directory as well).
    if (!fileStillLinked(index.get())) continue;
    switch (putIndexRecord(index.get(), lock, bytes, size, appended)) {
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
