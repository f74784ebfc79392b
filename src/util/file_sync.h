// Making many freshly written files durable at once.
#pragma once

#include <vector>

namespace korva {

// Syncs the file behind each descriptor to disk and returns, for each, 0 or
// the errno of its failure. When every file lies on one local file system of
// a kind whose own sync writes out all its files and reports their write
// errors (ext2/3/4, XFS, Btrfs, on Linux 5.8 or later), that file system is
// synced once: the device is then waited for once instead of once per file.
// Such a sync also waits for what other programs have written there, and
// its failure fails every file. Otherwise each file is synced on its own.
// The descriptors stay open.
std::vector<int> syncFiles(const std::vector<int>& descriptors);

// Whether a kernel of this release (as uname gives it, "6.1.0-13-amd64")
// reports write errors from a file system sync: 5.8 and later.
bool kernelReportsFileSystemSyncErrors(const char* release);

}  // namespace korva
