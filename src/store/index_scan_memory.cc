/*
 * Keeps a process-wide table of index scans, keyed by file identity and guarded by a stamp of size
 * and times. Lookup, storing and forgetting each examine the open descriptor first, so paths and
 * descriptor numbers play no part. Storing stamps the file as it is at that moment, so a caller
 * finishes its write before storing the scan.
 */
#include "store/index_scan_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <tuple>
#include <utility>

namespace korva {

namespace {

// Which file: an inode of a device, born at a time.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  long long bornSeconds;
  unsigned bornNanoseconds;

  bool operator<(const FileIdentity& other) const {
    return std::tie(device, inode, bornSeconds, bornNanoseconds) <
           std::tie(other.device, other.inode, other.bornSeconds, other.bornNanoseconds);
  }
};

// What changes with every write of the file, by whoever makes it.
struct ChangeStamp {
  long long size;
  long long modifiedSeconds;
  unsigned modifiedNanoseconds;
  long long changedSeconds;
  unsigned changedNanoseconds;

  // Size alone would miss a record rewritten in place. The change time also catches a modification
  // time that was set back.
  bool operator==(const ChangeStamp& other) const {
    return std::tie(size, modifiedSeconds, modifiedNanoseconds, changedSeconds, changedNanoseconds) ==
           std::tie(other.size, other.modifiedSeconds, other.modifiedNanoseconds, other.changedSeconds,
                    other.changedNanoseconds);
  }
};

struct Remembered {
  ChangeStamp stamp;
  IndexScan scan;
};

// Index files remembered at most; beyond that all are forgotten (a process
// writes into a few series at a time).
constexpr size_t kRememberedFiles = 64;

std::map<FileIdentity, Remembered>& rememberedFiles() {
  static std::map<FileIdentity, Remembered> files;
  return files;
}

bool examine(int fd, FileIdentity* identity, ChangeStamp* stamp) {
  struct statx info;
  const unsigned wanted = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  // The empty path makes statx examine fd itself. It can succeed without supplying every field, so
  // the mask is checked before either output is filled.
  if (statx(fd, "", AT_EMPTY_PATH, wanted, &info) != 0 || (info.stx_mask & wanted) != wanted) return false;
  *identity = {makedev(info.stx_dev_major, info.stx_dev_minor), static_cast<ino_t>(info.stx_ino),
               static_cast<long long>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec};
  *stamp = {static_cast<long long>(info.stx_size), static_cast<long long>(info.stx_mtime.tv_sec),
            info.stx_mtime.tv_nsec, static_cast<long long>(info.stx_ctime.tv_sec), info.stx_ctime.tv_nsec};
  return true;
}

}  // namespace

IndexScan* rememberedIndexScan(int fd) {
  FileIdentity identity;
  ChangeStamp stamp;
  if (!examine(fd, &identity, &stamp)) return nullptr;
  const auto found = rememberedFiles().find(identity);
  // A stale entry stays in the table until it is replaced, forgotten or cleared.
  if (found == rememberedFiles().end() || !(found->second.stamp == stamp)) return nullptr;
  return &found->second.scan;
}

IndexScan* rememberIndexScan(int fd, IndexScan scan) {
  FileIdentity identity;
  ChangeStamp stamp;
  if (!examine(fd, &identity, &stamp)) return nullptr;
  auto& files = rememberedFiles();
  // With 64 files held, a 65th leaves only itself; updating one of the 64 clears nothing.
  if (files.size() >= kRememberedFiles && files.find(identity) == files.end()) files.clear();
  Remembered& remembered = files[identity];
  remembered = {stamp, std::move(scan)};
  return &remembered.scan;
}

void forgetIndexScan(int fd) {
  FileIdentity identity;
  ChangeStamp stamp;
  // Erases by identity alone, since the file's stamp may have changed already.
  if (examine(fd, &identity, &stamp)) rememberedFiles().erase(identity);
}

}  // namespace korva
