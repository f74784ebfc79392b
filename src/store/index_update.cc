// The rule by which one record is put into a series or image index file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/local_store.h"
#include "store/store_files.h"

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

int LocalStore::updateIndexRecord(const char* path, const void* record, unsigned size) {
  const char* bytes = static_cast<const char*>(record);
  if (!path || !*path || !bytes || size < kRecordIdentityWidth || bytes[0] == '\0') return -1;
  UniqueFd index(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0664));
  if (!index.valid()) return -1;
  FileLock lock(index.get());
  if (lock.lockShared() != 0) return -1;
  IndexSlot slot;
  if (!findIndexSlot(index.get(), bytes, size, &slot)) return -1;
  if (slot.kind == SlotKind::kUnchanged) return 0;
  if (lock.lockExclusive() != 0) {
    // Two holders of the shared lock asking to upgrade deadlock; one is
    // refused. It lets go, waits for the exclusive lock and looks again,
    // since the other may have written meanwhile.
    if (errno != EDEADLK || lock.unlock() != 0 || lock.lockExclusive() != 0) return -1;
    if (!findIndexSlot(index.get(), bytes, size, &slot)) return -1;
    if (slot.kind == SlotKind::kUnchanged) return 0;
  }
  if (!writeFullAt(index.get(), bytes, size, slot.offset)) {
    // A partly appended record would shift every later one.
    if (slot.kind == SlotKind::kAppend && ftruncate(index.get(), slot.offset) != 0) return -1;
    return -1;
  }
  return lock.unlock() == 0 ? 0 : -1;
}
