// Base directory, UID paths, directory creation and presence tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/local_store.h"
#include "support/environment.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::fileExists;
using test::readFile;
using test::writeFile;

namespace {

// Checks how a LocalStore chooses its base directory, turns UIDs into paths below it, and creates,
// refuses or reports on the way. The pure path tests only compare strings, so their base need not
// exist; the others work in a temporary directory and look at return codes, files and log text. A
// study's directory sits below two levels named after the low bytes of its UID's hash, so the hash
// values are pinned as well as the paths.
struct PathCase {
  const char* study;
  const char* series;
  const char* image;
  // Zero leaves the base out, so that the path starts at /uid.
  int withBase;
  const char* expected;
};

// The hash decides where a study lies on disk: a different value would send lookups of studies
// already stored to other directories.
TEST(StoreLayoutTest, CrcMatchesTheStandardExamples) {
  LocalStore store("/data");
  EXPECT_EQ(studyUidHash("123456789"), 0xCBF43926u);
  EXPECT_EQ(studyUidHash("1.2.3"), 0x89B6E7E2u);
  EXPECT_EQ(studyUidHash("1.2.840.10008.1.2") & 0xFFFFu, 0xB3A3u);
  EXPECT_EQ(studyUidHash(""), 0u);
}

TEST(StoreLayoutTest, UidPathsFollowTheTreeScheme) {
  LocalStore store("/data");
  // The two levels are the lowest byte of the hash and the one above it: 1.2.3 hashes to
  // 0x89B6E7E2, which gives E2/E7. A null UID leaves its level out, and without a study the two
  // hash levels go as well.
  const PathCase cases[] = {
      {"1.2.3", "1.2.3.4", "1.2.3.4.5", 1,
       "/data/uid/E2/E7/study_1.2.3/series_1.2.3.4/image_1.2.3.4.5.dcm"},
      {"1.2.3", "1.2.3.4", "1.2.3.4.5", 0,
       "/uid/E2/E7/study_1.2.3/series_1.2.3.4/image_1.2.3.4.5.dcm"},
      {"1.2.840.10008.1.2", nullptr, nullptr, 1, "/data/uid/A3/B3/study_1.2.840.10008.1.2"},
      {nullptr, nullptr, nullptr, 1, "/data/uid"},
      {nullptr, "7.7", nullptr, 1, "/data/uid/series_7.7"},
      {"1.2.3", nullptr, "9.9", 0, "/uid/E2/E7/study_1.2.3/image_9.9.dcm"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(store.GetUidPath(c.study, c.series, c.image, c.withBase), c.expected);
  }
  EXPECT_EQ(store.GetUidIndexPath(nullptr, nullptr), "/data/uid/STUDYINDEX");
  EXPECT_EQ(store.GetUidIndexPath("1.2.3", nullptr), "/data/uid/E2/E7/study_1.2.3/SERIESINDEX");
  EXPECT_EQ(store.GetUidIndexPath("1.2.3", "1.2.3.4"),
            "/data/uid/E2/E7/study_1.2.3/series_1.2.3.4/IMAGEINDEX");
  EXPECT_EQ(store.GetUidBasePath("1.2.3"), "/data/uid/E2/E7");
  EXPECT_EQ(store.GetUidBasePath(nullptr), "/data");
}

// A value starting with '=' is read by the toolkit as a UID's name when it is
// put into a query; control characters would reach file names and logs.
TEST(StoreLayoutTest, UidsThatNameOtherDirectoriesOrSeveralValuesOrCannotBeQueriedAreRefused) {
  TempDir dir;
  LocalStore store(dir.path().c_str());
  // The path functions get each value at each level they take. They refuse it with an empty
  // string, CreateUidPath with 5 and HaveFile with 2.
  for (const char* bad : {"1.2/3", "../..", "..", ".", "", "/", "1.2\\3.4", "=CTImageStorage", "=1.2.3",
                          "1.2\x08.3", "\x1b[31m1.2", "1.2\n3", "1.2\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(store.GetUidPath(bad, nullptr, nullptr, 1).empty());
    EXPECT_TRUE(store.GetUidPath("1.2", bad, nullptr, 0).empty());
    EXPECT_TRUE(store.GetUidPath("1.2", "3.4", bad, 1).empty());
    EXPECT_TRUE(store.GetUidIndexPath(bad, nullptr).empty());
    EXPECT_TRUE(store.GetUidIndexPath("1.2", bad).empty());
    EXPECT_TRUE(store.GetUidBasePath(bad).empty());
    EXPECT_EQ(store.CreateUidPath(bad, nullptr), 5);
    EXPECT_EQ(store.CreateUidPath("1.2", bad), 5);
    EXPECT_EQ(store.HaveFile("1.2", "3.4", bad), 2);
  }
  // CreateUidPath was also called with the good study 1.2 and a bad series, so this shows that
  // both UIDs are checked before the first directory is made.
  EXPECT_FALSE(fileExists(dir.file("uid")));
}

TEST(StoreLayoutTest, ConfigFileFirstLineBecomesTheBaseDirectory) {
  TempDir dir;
  LocalStore store("/initial");
  // A file that cannot be read leaves the base as the constructor set it, and a base passed in by
  // the caller does not count as owned.
  store.ReadBaseDirConfig(dir.file("missing").c_str());
  EXPECT_STREQ(store.baseDirectory(), "/initial");
  EXPECT_EQ(store.ownsBaseDirectory(), false);
  store.ReadBaseDirConfig(nullptr);
  store.ReadBaseDirConfig(dir.path().c_str());  // a directory is not a config file
  EXPECT_STREQ(store.baseDirectory(), "/initial");

  // Only the line ending is cut, here both \r and \n; the inner and trailing spaces belong to the
  // directory name.
  writeFile(dir.file("crlf"), "/srv/ dicom \r\nignored second line\n");
  store.ReadBaseDirConfig(dir.file("crlf").c_str());
  EXPECT_STREQ(store.baseDirectory(), "/srv/ dicom ");
  EXPECT_EQ(store.ownsBaseDirectory(), true);

  writeFile(dir.file("noeol"), "/other");
  store.ReadBaseDirConfig(dir.file("noeol").c_str());
  EXPECT_STREQ(store.baseDirectory(), "/other");

  writeFile(dir.file("empty"), "");
  store.ReadBaseDirConfig(dir.file("empty").c_str());
  EXPECT_STREQ(store.baseDirectory(), "");
  EXPECT_EQ(store.GetUidPath(nullptr, nullptr, nullptr, 1), "/uid");
}


TEST(StoreLayoutTest, DefaultConstructorPrefersTheUsersFile) {
  TempDir home;
  // HOME has to be replaced before the store is constructed, because the constructor itself looks
  // for the file below it.
  test::ScopedEnvironmentVariable override("HOME", home.path());
  mkdir(home.file(".korva").c_str(), 0777);
  writeFile(home.file(".korva/LocalStoreDir"), home.path() + "/store\r\n");
  LocalStore store;
  EXPECT_EQ(std::string(store.baseDirectory()), home.path() + "/store");
  EXPECT_EQ(store.verbosityLevel(), 2);
  EXPECT_EQ(store.logStream(), nullptr);
  EXPECT_FALSE(fileExists(home.file("store")));  // construction creates nothing
}

TEST(StoreLayoutTest, DefaultBaseDirectoryWithoutConfigFiles) {
  // Such a file would be read instead of the built-in default, and replacing HOME does not hide
  // it.
  if (fileExists("/etc/korva/LocalStoreDir") ||
      fileExists("/cv/share/korva/config/LocalStoreDir")) {
    GTEST_SKIP() << "a system-wide base directory file is installed";
  }
  TempDir home;
  test::ScopedEnvironmentVariable override("HOME", home.path());
  LocalStore store;
  EXPECT_STREQ(store.baseDirectory(), "/ct/dicom");
  EXPECT_EQ(store.ownsBaseDirectory(), false);
}

TEST(StoreLayoutTest, MissingBaseDirectoryIsReportedAtLevelOne) {
  TempDir dir;
  const std::string missing = dir.file("nowhere");
  LocalStore store(missing.c_str());
  const std::string logPath = dir.file("log");
  FILE* log = fopen(logPath.c_str(), "w");
  ASSERT_NE(log, nullptr);
  store.setLogfile(log);
  EXPECT_EQ(store.check_and_complain_dir(missing.c_str()), 4);
  EXPECT_EQ(store.check_and_complain_dir(dir.path().c_str()), 0);
  // The message needs a verbosity above 1; the return value stays 4 whether or not it is logged.
  store.setVerbosity(1);
  EXPECT_EQ(store.check_and_complain_dir(missing.c_str()), 4);
  fclose(log);
  std::string text = readFile(logPath);
  EXPECT_NE(text.find("]:Cannot read Storage base directory " + missing + ".\n"), std::string::npos);
  // Only the first call, at level 2, was above the threshold.
  EXPECT_EQ(text.find("Cannot read"), text.rfind("Cannot read"));
}

TEST(StoreLayoutTest, CreateUidPathMakesEachLevelOnce) {
  TempDir dir;
  const std::string base = dir.file("store");
  LocalStore store(base.c_str());
  EXPECT_EQ(store.CreateUidPath("1.2.3", "1.2.3.4"), 0);
  struct stat first;
  ASSERT_EQ(stat((base + "/uid/E2/E7/study_1.2.3/series_1.2.3.4").c_str(), &first), 0);
  EXPECT_EQ(store.CreateUidPath("1.2.3", "1.2.3.4"), 0);
  struct stat second;
  ASSERT_EQ(stat((base + "/uid/E2/E7/study_1.2.3/series_1.2.3.4").c_str(), &second), 0);
  // The same inode shows that the second call kept the directory rather than replacing it.
  EXPECT_EQ(first.st_ino, second.st_ino);
  // Without a study there is nothing to hash, so the series goes directly below /uid.
  EXPECT_EQ(store.CreateUidPath(nullptr, "5.6"), 0);
  EXPECT_TRUE(fileExists(base + "/uid/series_5.6"));
  EXPECT_EQ(store.CreateUidPath(nullptr, nullptr), 0);
}

TEST(StoreLayoutTest, CreateUidPathNamesTheLevelItCannotMake) {
  struct Case {
    const char* blocker;  // a plain file put where a directory must go
    const char* message;
  };
  const Case cases[] = {
      {"", "Cannot create storage base directory.\n"},
      {"/uid", "Cannot create storage uid base directory.\n"},
      {"/uid/E2", "Cannot create storage study C1 directory.\n"},
      {"/uid/E2/E7", "Cannot create storage study C2 directory.\n"},
      {"/uid/E2/E7/study_1.2.3", "Cannot create storage study directory.\n"},
      {"/uid/E2/E7/study_1.2.3/series_4", "Cannot create storage series directory.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string base = dir.file("store");
    LocalStore store(base.c_str());
    const std::string blocker = base + c.blocker;
    // Makes each parent of the blocker, but not the blocker itself. The search starts behind the
    // slash that follows the temporary directory, so for store/uid/E2 it makes store and
    // store/uid, and E2 is left to become a plain file.
    for (size_t slash = dir.path().size(); (slash = blocker.find('/', slash + 1)) != std::string::npos;) {
      mkdir(blocker.substr(0, slash).c_str(), 0777);
    }
    writeFile(blocker, "not a directory");
    FILE* log = fopen(dir.file("log").c_str(), "w");
    ASSERT_NE(log, nullptr);
    store.setLogfile(log);
    store.setVerbosity(3);
    // The return value is 5 whichever level fails, so only the log text tells them apart.
    EXPECT_EQ(store.CreateUidPath("1.2.3", "4"), 5);
    fclose(log);
    EXPECT_NE(readFile(dir.file("log")).find(c.message), std::string::npos);
  }
}

TEST(StoreLayoutTest, PresenceAndSpace) {
  TempDir dir;
  LocalStore store(dir.path().c_str());
  EXPECT_EQ(store.HaveFile("1.2.3", "1.2.3.4", "1.2.3.4.5"), 2);
  EXPECT_EQ(store.GetTotalSpace(), 0u);  // no /uid yet
  EXPECT_EQ(store.GetFreeSpace(), 0u);
  ASSERT_EQ(store.CreateUidPath("1.2.3", "1.2.3.4"), 0);
  // One byte of text is enough, as HaveFile tests for presence and does not need a readable image.
  writeFile(store.GetUidPath("1.2.3", "1.2.3.4", "1.2.3.4.5", 1).c_str(), "x");
  EXPECT_EQ(store.HaveFile("1.2.3", "1.2.3.4", "1.2.3.4.5"), 0);
  EXPECT_GT(store.GetTotalSpace(), 0u);
  EXPECT_GT(store.GetFreeSpace(), 0u);
}

}  // namespace

}  // namespace korva
