/*
 * Checks opening files for loading and saving where the suffix decides whether the data passes
 * through gzip or bzip2. The helpers write or read a whole stream and hand back the pipe flag and
 * the close status, since both matter: the flag selects the closing call, and the status is where
 * a failed program shows. The tests look at the bytes on disk, compare with the real tools, and
 * try hostile names, a missing program, unopenable files and scarce descriptors. Several tests
 * change process-wide state, such as the working directory or PATH, and rely on scoped objects to
 * restore it.
 */
#include "util/fileio.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"
#include "support/process.h"

namespace korva {

namespace {

using test::fileExists;
using test::readFile;
using test::runProgram;
using test::ScopedEnvironmentVariable;
using test::TempDir;
using test::writeFile;

// A stream from popen must be closed with pclose, which waits for the program and returns its
// status; fclose would do neither.
int closeStream(FILE* stream, int isPipe) { return isPipe ? pclose(stream) : std::fclose(stream); }

// Writes `content` through fileio_fopensavefile; false when it could not open.
bool saveThrough(const std::string& path, const std::string& content, int* isPipe, int* closeStatus) {
  // When the open fails, closeStatus keeps the caller's value and just isPipe has been set.
  FILE* stream = fileio_fopensavefile(path.c_str(), isPipe);
  if (!stream) return false;
  std::fwrite(content.data(), 1, content.size(), stream);
  *closeStatus = closeStream(stream, *isPipe);
  return true;
}

// Reads everything through fileio_fopenloadfile; false when it could not open.
bool loadThrough(const std::string& path, std::string* content, int* isPipe, int* closeStatus) {
  FILE* stream = fileio_fopenloadfile(path.c_str(), isPipe);
  if (!stream) return false;
  content->clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) content->append(buffer, got);
  *closeStatus = closeStream(stream, *isPipe);
  return true;
}

// About 190 KB of text, more than a Linux pipe holds by default, so writer and program must really
// run side by side. The multiplication scatters the numbers, yet the repeated words still compress
// well.
std::string sampleText() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
  return text;
}

// The listing includes the descriptor the iterator itself uses. It takes the lowest free number,
// so two listings are equal when nothing was left open in between.
std::set<std::string> openDescriptors() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.insert(entry.path().filename().string());
  return fds;
}

// Runs one test inside a directory, so that a command smuggled in through a
// file name would leave its traces there.
class ScopedWorkingDirectory {
 public:
  // The working directory belongs to the whole process. Declare the object after the TempDir:
  // destruction runs in reverse order, so the process leaves the directory before the TempDir
  // object ends.
  explicit ScopedWorkingDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

enum class Format { kPlain, kGzip, kBzip2 };

struct SuffixCase {
  const char* name;
  Format format;
};

// The suffix rule applies to the path as given, so the names are used
// relative to the working directory.
TEST(FileIo, SuffixChoosesCompressionAndContentRoundTrips) {
  // A suffix counts just in lower case, at the very end and with something before it: "a.gz" is
  // compressed, while ".gz", "A.GZ" and "xgz" are plain.
  const SuffixCase cases[] = {
      {"a.gz", Format::kGzip},    {"a.bz2", Format::kBzip2}, {"dir.d.tar.gz", Format::kGzip},
      {".gz", Format::kPlain},    {".bz2", Format::kPlain},  {"A.GZ", Format::kPlain},
      {"a.BZ2", Format::kPlain},  {"a.gzip", Format::kPlain}, {"a.gz.txt", Format::kPlain},
      {"a.bz", Format::kPlain},   {"gz", Format::kPlain},    {"xgz", Format::kPlain},
  };
  TempDir dir;
  ScopedWorkingDirectory inside(dir.path());
  const std::string content = sampleText();
  for (const SuffixCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name;
    const int expectPipe = c.format == Format::kPlain ? 0 : 1;
    // Neither start value is an expected result, so the checks also prove that both were set.
    int isPipe = -1, status = -1;
    ASSERT_TRUE(saveThrough(path, content, &isPipe, &status));
    EXPECT_EQ(isPipe, expectPipe);
    EXPECT_EQ(status, 0);

    const std::string raw = readFile(path);
    if (c.format == Format::kPlain) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print the whole content.
      EXPECT_TRUE(raw == content);
    } else {
      // The first bytes on disk identify the format: gzip's two-byte signature with the deflate
      // method, or bzip2's "BZh". A file written without compression would still pass a mere round
      // trip.
      EXPECT_EQ(raw.substr(0, 3), c.format == Format::kGzip ? "\x1f\x8b\x08" : "BZh");
      EXPECT_LT(raw.size(), content.size());
      auto check = runProgram({c.format == Format::kGzip ? "gzip" : "bzip2", "-dc", "./" + path});
      EXPECT_EQ(check.exitStatus, 0);
      EXPECT_TRUE(check.standardOutput == content);
    }

    std::string loaded;
    isPipe = -1, status = -1;
    ASSERT_TRUE(loadThrough(path, &loaded, &isPipe, &status));
    EXPECT_EQ(isPipe, expectPipe);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(loaded == content) << "loaded " << loaded.size() << " of " << content.size() << " bytes";
  }
}

// The files come from the tools and not from the saving function, so an error shared by saving and
// loading cannot cancel itself out.
TEST(FileIo, LoadsFilesCompressedByTheRealTools) {
  TempDir dir;
  const std::string content = sampleText();
  writeFile(dir.file("source"), content);
  for (const char* program : {"gzip", "bzip2"}) {
    SCOPED_TRACE(program);
    auto compressed = runProgram({program, "-c", dir.file("source")});
    ASSERT_EQ(compressed.exitStatus, 0);
    const std::string path = dir.file(std::string("data") + (program[0] == 'g' ? ".gz" : ".bz2"));
    writeFile(path, compressed.standardOutput);
    std::string loaded;
    int isPipe = -1, status = -1;
    ASSERT_TRUE(loadThrough(path, &loaded, &isPipe, &status));
    EXPECT_EQ(isPipe, 1);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(loaded == content);
  }
}

TEST(FileIo, UndecompressableDataGivesShortStreamAndFailingClose) {
  TempDir dir;
  for (const char* name : {"plain.gz", "plain.bz2"}) {
    SCOPED_TRACE(name);
    writeFile(dir.file(name), "this is not compressed\n");
    std::string loaded;
    // The status starts at 0 so that the expected non-zero value must come from the close.
    int isPipe = -1, status = 0;
    // Opening succeeds because the program has started by then; bad data shows up later, as
    // missing output and a failing close.
    ASSERT_TRUE(loadThrough(dir.file(name), &loaded, &isPipe, &status));
    EXPECT_EQ(isPipe, 1);
    EXPECT_NE(status, 0);
    EXPECT_NE(loaded, "this is not compressed\n");
  }
}

TEST(FileIo, ShellMetacharactersInPathsAreNeverInterpreted) {
  TempDir dir;
  ScopedWorkingDirectory inside(dir.path());
  // The names hold command substitution, quotes, redirections, a leading dash, a line feed and
  // variables. Each ends in a compressed suffix, so each goes through a program.
  const std::vector<std::string> names = {
      "$(touch pwned1) blank.gz",
      "`touch pwned2`;touch pwned3;.bz2",
      "'quoted' \"double\" & | < > * ? ~ #x.gz",
      "-name-like-an-option.bz2",
      "new\nline $HOME \\ ${IFS}.gz",
  };
  const std::string content = "payload\n";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    int isPipe = -1, status = -1;
    ASSERT_TRUE(saveThrough(dir.file(name), content, &isPipe, &status));
    EXPECT_EQ(isPipe, 1);
    EXPECT_EQ(status, 0);
    std::string loaded;
    ASSERT_TRUE(loadThrough(dir.file(name), &loaded, &isPipe, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(loaded, content);
  }
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    present.insert(entry.path().filename().string());
  // The directory must hold exactly the names given. A command that ran would add a "pwned" file,
  // and an expanded or split name would appear under another spelling.
  EXPECT_EQ(present, std::set<std::string>(names.begin(), names.end()));
}

TEST(FileIo, MissingProgramGivesNullAndLeavesFileIntact) {
  TempDir dir;
  writeFile(dir.file("keep.gz"), "old content");
  writeFile(dir.file("keep.bz2"), "old content");
  std::filesystem::create_directory(dir.file("empty-bin"));
  // PATH now names just an empty directory, so neither gzip nor bzip2 can be found until the
  // variable is restored at the end of the test.
  ScopedEnvironmentVariable path("PATH", dir.file("empty-bin"));
  for (const char* name : {"keep.gz", "keep.bz2"}) {
    SCOPED_TRACE(name);
    int isPipe = -1;
    EXPECT_EQ(fileio_fopenloadfile(dir.file(name).c_str(), &isPipe), nullptr);
    EXPECT_EQ(isPipe, 0);
    isPipe = -1;
    EXPECT_EQ(fileio_fopensavefile(dir.file(name).c_str(), &isPipe), nullptr);
    EXPECT_EQ(isPipe, 0);
    // Checked after the save attempt too: the target must not be truncated before it is known that
    // the program can run.
    EXPECT_EQ(readFile(dir.file(name)), "old content");
  }
  // Plain files need no program.
  int isPipe = -1, status = -1;
  std::string loaded;
  ASSERT_TRUE(saveThrough(dir.file("plain"), "text", &isPipe, &status));
  ASSERT_TRUE(loadThrough(dir.file("plain"), &loaded, &isPipe, &status));
  EXPECT_EQ(loaded, "text");
}

TEST(FileIo, UnopenableFilesGiveNull) {
  TempDir dir;
  const std::string missing[] = {dir.file("missing"), dir.file("missing.gz"), dir.file("missing.bz2")};
  for (const std::string& path : missing) {
    int isPipe = -1;
    EXPECT_EQ(fileio_fopenloadfile(path.c_str(), &isPipe), nullptr) << path;
    EXPECT_EQ(isPipe, 0) << path;
    // Keeps the last path component, such as "missing.gz", and puts it under a directory that does
    // not exist, so that creating the file fails for each suffix.
    const std::string inMissingDir = dir.file("no-such-dir/") + path.substr(path.rfind('/') + 1);
    isPipe = -1;
    EXPECT_EQ(fileio_fopensavefile(inMissingDir.c_str(), &isPipe), nullptr) << inMissingDir;
    EXPECT_EQ(isPipe, 0) << inMissingDir;
    EXPECT_FALSE(fileExists(inMissingDir));
  }
  int isPipe = -1;
  EXPECT_EQ(fileio_fopenloadfile(nullptr, &isPipe), nullptr);
  EXPECT_EQ(fileio_fopensavefile(nullptr, &isPipe), nullptr);
  EXPECT_EQ(isPipe, 0);
}

TEST(FileIo, LeavesNoDescriptorBehind) {
  TempDir dir;
  // Taken before the first open; the later listing covers saving, loading and a failed open.
  const std::set<std::string> before = openDescriptors();
  std::string loaded;
  int isPipe = -1, status = -1;
  ASSERT_TRUE(saveThrough(dir.file("a.gz"), "abc", &isPipe, &status));
  ASSERT_TRUE(loadThrough(dir.file("a.gz"), &loaded, &isPipe, &status));
  ASSERT_TRUE(saveThrough(dir.file("a.bz2"), "abc", &isPipe, &status));
  ASSERT_TRUE(loadThrough(dir.file("a.bz2"), &loaded, &isPipe, &status));
  EXPECT_EQ(fileio_fopenloadfile(dir.file("missing.gz").c_str(), &isPipe), nullptr);
  EXPECT_EQ(openDescriptors(), before);
}

// The handover descriptor must be a single digit for the shell; with all of
// them taken the opener fails cleanly instead of passing a wrong one.
TEST(FileIo, NoFreeSingleDigitDescriptorGivesNull) {
  TempDir dir;
  writeFile(dir.file("a.gz"), "");
  std::vector<int> fillers;
  for (int fd = 3; fd <= 9; ++fd) {
    // F_DUPFD returns the lowest free descriptor from fd upwards, which is fd itself because
    // F_GETFD has just failed for it. Descriptors already in use are left alone and not recorded.
    if (fcntl(fd, F_GETFD) == -1) fillers.push_back(fcntl(0, F_DUPFD, fd));
  }
  int isPipe = -1;
  FILE* stream = fileio_fopenloadfile(dir.file("a.gz").c_str(), &isPipe);
  // Released before the checks, so that a failing one does not leave the process short of
  // descriptors for later tests.
  for (int fd : fillers) close(fd);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(isPipe, 0);
  if (stream) pclose(stream);
}

}  // namespace

}  // namespace korva
