#include "util/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

using test::TempDir;

TEST(FileSync, KernelsReportFileSystemSyncErrorsFromFiveEight) {
  const struct {
    const char* release;
    bool reports;
  } cases[] = {
      {"6.1.0-13-amd64", true},  {"5.8.0", true}, {"5.10.0-26-cloud-amd64", true},
      {"10.0", true},            {"5.7.19", false}, {"4.18.0-513.el8.x86_64", false},
      {"", false},               {"linux", false},  {"5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reports, kernelReportsFileSystemSyncErrors(c.release)) << c.release;
}

// Adds count files written in the folder, still open, to files.
void addWrittenFiles(const std::string& folder, int count, std::deque<UniqueFd>* files) {
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/f" + std::to_string(i);
    files->emplace_back(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(files->back().valid()) << path;
    EXPECT_EQ(5, write(files->back().get(), "bytes", 5));
  }
}

std::vector<int> descriptorsOf(const std::deque<UniqueFd>& files) {
  std::vector<int> descriptors;
  for (const UniqueFd& file : files) descriptors.push_back(file.get());
  return descriptors;
}

// Whether the machine has a folder in memory (tmpfs), where files are
// synced one by one.
bool haveMemoryFolder() {
  struct stat status;
  return stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0;
}

// Each file gets its own outcome, whichever way a batch is synced: files on
// a disk file system at once, files in memory or on two file systems one by
// one.
TEST(FileSync, EachFileGetsItsOwnOutcome) {
  TempDir disk;
  const std::unique_ptr<TempDir> memory = haveMemoryFolder() ? std::make_unique<TempDir>("/dev/shm") : nullptr;
  std::deque<UniqueFd> files;
  addWrittenFiles(disk.path(), 3, &files);
  if (memory) addWrittenFiles(memory->path(), 2, &files);
  EXPECT_TRUE(syncFiles({}).empty());
  EXPECT_EQ(std::vector<int>(3, 0), syncFiles({files[0].get(), files[1].get(), files[2].get()}));
  EXPECT_EQ(std::vector<int>(files.size(), 0), syncFiles(descriptorsOf(files)));
  // A descriptor that is no open file fails alone.
  const int closed = dup(files[0].get());
  ASSERT_GE(closed, 0);
  close(closed);
  EXPECT_EQ((std::vector<int>{0, EBADF, 0}), syncFiles({files[1].get(), closed, files[2].get()}));
  if (memory) {
    EXPECT_EQ((std::vector<int>{0, EBADF}), syncFiles({files[3].get(), closed}));
  }
}

}  // namespace

}  // namespace korva
