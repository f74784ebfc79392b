/*
 * Checks how a program finds its installation directory and, from there, its files.
 * detect_installpath sets the globals prog_name and prog_path from the startup name or PATH; the
 * functions that build or search paths then combine prog_path, HOME and colon-separated lists.
 * Since these globals, the environment and the working directory belong to the whole process,
 * tests change them through scoped guards and work in temporary directories.
 */
#include "ident/installpath.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"

namespace korva {

namespace {

using test::ScopedEnvironmentVariable;
using test::ScopedInstallPath;
using test::fileExists;
using test::TempDir;
using test::writeFile;

// Entries starting with "/" are absolute, those starting with "~/" lie under HOME, and the rest
// lie under the installation directory.
const char* const kAETitleMapList =
    "/etc/korva/override:share/korva/override/etc:~/.korva/etc:share/korva/etc:/etc/korva";

// Makes a null result comparable and printable; building a std::string from a null pointer would
// be undefined.
std::string orNull(const char* text) { return text ? text : "(null)"; }

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

void makeExecutable(const std::string& path) {
  writeFile(path, "#!/bin/sh\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Restores the current directory of the process.
class ScopedWorkingDirectory {
 public:
  // The old directory is saved in the initializer list, before the body changes it.
  explicit ScopedWorkingDirectory(const std::string& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// --- detect_installpath ---------------------------------------------------

struct StartupNameCase {
  const char* startupName;
  const char* expectedName;
  const char* expectedPath;
};

// The text after the last slash is the name. Slashes ending the rest are dropped, then a final
// "bin" component is cut but the slash before it stays: "/opt/x/bin//prog" gives "/opt/x/bin",
// then "/opt/x/". A directory that is just "/bin" or "bin" is left whole.
TEST(DetectInstallPath, DerivesDirectoryFromStartupNameWithSlash) {
  const StartupNameCase cases[] = {
      {"/opt/x/bin/prog", "prog", "/opt/x/"},  // the bin rule keeps its slash
      {"/opt/x/lib/prog", "prog", "/opt/x/lib"},
      {"/bin/prog", "prog", "/bin"},  // exactly "/bin" is not cut
      {"/usr/bin/prog", "prog", "/usr/"},
      {"x/bin/prog", "prog", "x/"},
      {"bin/prog", "prog", "bin"},
      {"/opt/x/binary/prog", "prog", "/opt/x/binary"},
      {"/prog", "prog", ""},
      {"./prog", "prog", "."},
      {"/opt/x//prog", "prog", "/opt/x"},
      {"/opt/x/bin//prog", "prog", "/opt/x/"},
      {"a/b/", "", "a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startupName);
    // Starts from a known other value, so a case cannot pass on what the case before it left
    // behind.
    ScopedInstallPath guard("/previous");
    EXPECT_EQ(detect_installpath(c.startupName), 0);
    EXPECT_STREQ(prog_name, c.expectedName);
    EXPECT_STREQ(prog_path, c.expectedPath);
  }
}

TEST(DetectInstallPath, ProgNamePointsIntoTheArgument) {
  ScopedInstallPath guard;
  char startupName[] = "/opt/x/bin/prog";
  detect_installpath(startupName);
  // Compares addresses, not text: no copy is made, so the caller's string must live as long as
  // prog_name is used.
  EXPECT_EQ(prog_name, startupName + std::strlen("/opt/x/bin/"));
}

// A directory that does not fit is cleared, not cut; a cut path could name some other directory.
TEST(DetectInstallPath, TooLongStartupNameLeavesNoDirectory) {
  ScopedInstallPath guard("/previous");
  std::string name = "/" + std::string(1100, 'd') + "/prog";
  detect_installpath(name.c_str());
  EXPECT_STREQ(prog_name, "prog");
  EXPECT_STREQ(prog_path, "");
}

TEST(DetectInstallPath, NullNameChangesNothing) {
  ScopedInstallPath guard("/previous");
  const char* nameBefore = prog_name;
  EXPECT_EQ(detect_installpath(nullptr), 0);
  EXPECT_EQ(prog_name, nameBefore);
  EXPECT_STREQ(prog_path, "/previous");
}

class PathSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(dir_.file("usr/local/bin"));
    makeDirectories(dir_.file("plain"));
    // Directories usually carry execute permission, so a search that tested nothing else would
    // accept this one.
    makeDirectories(dir_.file("dirs/prog"));  // a directory named like the program
    makeExecutable(dir_.file("usr/local/bin/prog"));
    writeFile(dir_.file("plain/prog"), "not executable\n");
  }

  std::string detectWithPath(const std::optional<std::string>& path, const char* name = "prog") {
    ScopedEnvironmentVariable pathGuard("PATH", path);
    // Seeds the result, so a search that finds nothing shows up as "/previous". No value for path
    // means PATH is unset.
    vr_strncpy(prog_path, "/previous", sizeof prog_path);
    detect_installpath(name);
    return prog_path;
  }

  TempDir dir_;
  ScopedInstallPath guard_;
};

// A file without execute permission and a directory of the right name are both passed over, and
// the search goes on with the next entry. When no entry fits, the earlier directory stays.
TEST_F(PathSearch, FirstExecutableCandidateWins) {
  const std::string expected = dir_.file("usr/local/");
  struct {
    std::string path;
    std::string expectedDirectory;
  } cases[] = {
      {"/nowhere:" + dir_.file("usr/local/bin"), expected},
      {dir_.file("plain") + ":" + dir_.file("dirs") + ":" + dir_.file("usr/local/bin"), expected},
      {dir_.file("usr/local/bin") + "/", expected},  // trailing slash of the entry is removed
      {"/nowhere:" + dir_.file("plain"), "/previous"},
      {"", "/previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path);
    EXPECT_EQ(detectWithPath(c.path), c.expectedDirectory);
    EXPECT_STREQ(prog_name, "prog");
  }
}

TEST_F(PathSearch, UnsetPathKeepsPreviousDirectory) {
  EXPECT_EQ(detectWithPath(std::nullopt), "/previous");
}

TEST_F(PathSearch, EmptyPathEntryMeansCurrentDirectory) {
  ScopedWorkingDirectory cwd(dir_.file("usr/local/bin"));
  // The empty entry between the two colons matches before "plain" is reached. The result is ".",
  // so the bin rule does not apply although the current directory is called bin.
  EXPECT_EQ(detectWithPath("/nowhere::" + dir_.file("plain")), ".");
}

TEST_F(PathSearch, EmptyNameIsNotSearched) {
  // Joined to an empty name, the entry would be the path of the directory itself.
  EXPECT_EQ(detectWithPath(dir_.file("usr/local/bin"), ""), "/previous");
}

// A program installed in opt/korva/bin, reached through symbolic links.
class ProgramLink : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirectories(dir_.file("opt/korva/bin"));
    makeDirectories(dir_.file("usr/local/bin"));
    makeDirectories(dir_.file("links"));
    makeExecutable(dir_.file("opt/korva/bin/prog"));
    link("../../../opt/korva/bin/prog", "usr/local/bin/prog");  // relative, as installers make them
    link(dir_.file("usr/local/bin/prog"), "links/chained");       // a link to a link
    link(dir_.file("nowhere/prog"), "links/dangling");
    // Resolved with canonical because the temporary directory may itself be reached through a
    // link, while the detected path has its links resolved. The final slash is the one the bin
    // rule keeps.
    installation_ = std::filesystem::canonical(dir_.path()).string() + "/opt/korva/";
  }

  // The target is stored as written and need not exist; a relative one is resolved from the
  // directory holding the link, not from the working directory.
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), dir_.file(name).c_str()), 0) << name;
  }

  TempDir dir_;
  ScopedInstallPath guard_;
  std::string installation_;
};

// The directory comes from the file at the end of the chain, but the name stays that of the link:
// "links/chained" yields "chained". A path that is no link is not rewritten, so it is compared
// with the unresolved temporary directory.
TEST_F(ProgramLink, StartupNameThatIsALinkLeadsToTheRealInstallation) {
  const struct {
    std::string startupName;
    std::string expectedDirectory;
    const char* expectedName;
  } cases[] = {
      {dir_.file("usr/local/bin/prog"), installation_, "prog"},
      {dir_.file("links/chained"), installation_, "chained"},
      {dir_.file("opt/korva/bin/prog"), dir_.file("opt/korva/"), "prog"},  // no link: unchanged
      {dir_.file("links/dangling"), dir_.file("links"), "dangling"},        // unresolvable: as given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startupName);
    detect_installpath(c.startupName.c_str());
    EXPECT_EQ(std::string(prog_path), c.expectedDirectory);
    EXPECT_STREQ(prog_name, c.expectedName);
  }
}

TEST_F(ProgramLink, LinkFoundInPathLeadsToTheRealInstallation) {
  ScopedEnvironmentVariable pathGuard("PATH", "/nowhere:" + dir_.file("usr/local/bin"));
  detect_installpath("prog");
  EXPECT_EQ(std::string(prog_path), installation_);
}

TEST_F(ProgramLink, RelativeStartupNameThroughALink) {
  // "bin/prog" is relative to this directory, so it reaches the link in usr/local/bin.
  ScopedWorkingDirectory cwd(dir_.file("usr/local"));
  detect_installpath("bin/prog");
  EXPECT_EQ(std::string(prog_path), installation_);
}

// --- gethomepath and getfilebase -------------------------------------------

TEST(HomePath, JoinsHomeAndRelativePath) {
  ScopedEnvironmentVariable home("HOME", std::string("/home/u"));
  EXPECT_STREQ(gethomepath(".korva/etc"), "/home/u/.korva/etc");
  EXPECT_STREQ(gethomepath(""), "/home/u/");
  EXPECT_STREQ(gethomepath(nullptr), "/home/u/");
}

// An empty HOME counts as unset; otherwise the result would be "/x", a path under the root.
TEST(HomePath, NoHomeGivesNull) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnvironmentVariable home("HOME", value);
    EXPECT_EQ(gethomepath("x"), nullptr);
  }
}

TEST(HomePath, LongestResultIs1022Characters) {
  ScopedEnvironmentVariable home("HOME", "/" + std::string(99, 'h'));
  // HOME has 100 characters and the joining slash makes 101, so 921 more reach 1022. One character
  // beyond that gives null instead of a cut path.
  const std::string fits(1022 - 101, 'r');
  const char* result = gethomepath(fits.c_str());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(std::strlen(result), 1022u);
  EXPECT_EQ(gethomepath((fits + "r").c_str()), nullptr);
}

struct FileBaseCase {
  const char* installDirectory;
  // No value means that HOME is unset, which is kept apart from HOME being empty.
  std::optional<std::string> home;
  const char* entry;
  const char* filename;
  const char* expected;
};

// A home entry that cannot be resolved yields an empty string, not null and not a path under the
// installation directory. The slash is added without looking at what precedes it, so "/opt/x/" and
// "share" give "/opt/x//share/f".
TEST(FileBase, ResolvesEachKindOfEntry) {
  const std::string tooLongHome = "/" + std::string(1030, 'h');
  const FileBaseCase cases[] = {
      {"/opt/x", "/home/u", nullptr, "AETitleMap", "/opt/x/AETitleMap"},
      {"/opt/x", "/home/u", "", "", "/opt/x"},
      {"/opt/x", "/home/u", nullptr, nullptr, "/opt/x"},
      {"/opt/x", "/home/u", "/etc/korva", "AETitleMap", "/etc/korva/AETitleMap"},
      {"/opt/x", "/home/u", "~/.korva/etc", "AETitleMap", "/home/u/.korva/etc/AETitleMap"},
      {"/opt/x", "/home/u", "share/korva", "f", "/opt/x/share/korva/f"},
      {"/opt/x", "/home/u", ".", "f", "/opt/x/./f"},
      {"/opt/x", "/home/u", "~", "f", "/opt/x/~/f"},  // only "~/" means home
      {"", "/home/u", "share", "f", "/share/f"},     // no installation directory: under "/"
      {"/opt/x/", "/home/u", "share", "f", "/opt/x//share/f"},
      {"/opt/x", std::nullopt, "~/.korva/etc", "AETitleMap", ""},
      {"/opt/x", "", "~/.korva/etc", "AETitleMap", ""},
      {"/opt/x", tooLongHome, "~/.korva/etc", "AETitleMap", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("entry ") + orNull(c.entry) + ", HOME " + c.home.value_or("(unset)").substr(0, 20));
    ScopedInstallPath install(c.installDirectory);
    ScopedEnvironmentVariable home("HOME", c.home);
    EXPECT_STREQ(getfilebase(c.entry, c.filename), c.expected);
  }
}

TEST(FileBase, CutsSilentlyAtBufferSize) {
  ScopedInstallPath install("/opt/x");
  const std::string longName(3000, 'n');
  const char* result = getfilebase("dir", longName.c_str());
  ASSERT_NE(result, nullptr);
  // Unlike gethomepath, which refuses a long result, this function shortens it and still returns a
  // path.
  EXPECT_EQ(std::strlen(result), 2047u);
  EXPECT_EQ(std::string(result).substr(0, 11), "/opt/x/dir/");
}

// --- getfilepath --------------------------------------------------------------

// An installation directory and a home directory under one temporary directory.
class SearchList : public ::testing::Test {
 protected:
  // Members are initialized in declaration order: the directory first, then the two paths below
  // it, then the guards that use them.
  SearchList()
      : install_(dir_.file("opt/x")), home_(dir_.file("home/u")), installGuard_(install_),
        homeGuard_("HOME", home_) {}

  // Creates `file` in every directory and returns their paths.
  std::vector<std::string> populate(const std::vector<std::string>& directories, const std::string& file) {
    std::vector<std::string> paths;
    for (const auto& directory : directories) {
      makeDirectories(directory);
      paths.push_back(directory + "/" + file);
      writeFile(paths.back(), "content\n");
    }
    return paths;
  }

  TempDir dir_;
  std::string install_;
  std::string home_;
  ScopedInstallPath installGuard_;
  ScopedEnvironmentVariable homeGuard_;
};

TEST_F(SearchList, AETitleMapListIsSearchedInOrder) {
  // The two absolute entries are replaced by temporary ones so that the
  // test does not depend on /etc; every other entry is the real one.
  const std::string etcOverride = dir_.file("etc/korva/override");
  const std::string etc = dir_.file("etc/korva");
  const std::string list = etcOverride + ":share/korva/override/etc:~/.korva/etc:share/korva/etc:" + etc;
  std::vector<std::string> expectedOrder = populate(
      {etcOverride, install_ + "/share/korva/override/etc", home_ + "/.korva/etc", install_ + "/share/korva/etc", etc},
      "AETitleMap");
  // Deleting the file just found makes the next entry in the list the winner, so the loop proves
  // the whole order; after the last file the search gives null.
  for (const auto& expected : expectedOrder) {
    EXPECT_EQ(orNull(getfilepath(list.c_str(), "AETitleMap", R_OK)), expected);
    ASSERT_EQ(unlink(expected.c_str()), 0);
  }
  EXPECT_EQ(getfilepath(list.c_str(), "AETitleMap", R_OK), nullptr);
}

TEST_F(SearchList, RealAETitleMapListReachesInstallAndHomeEntries) {
  if (fileExists("/etc/korva")) GTEST_SKIP() << "/etc/korva exists on this machine";
  std::vector<std::string> expectedOrder = populate(
      {install_ + "/share/korva/override/etc", home_ + "/.korva/etc", install_ + "/share/korva/etc"}, "AETitleMap");
  for (const auto& expected : expectedOrder) {
    EXPECT_EQ(orNull(getfilepath(kAETitleMapList, "AETitleMap", R_OK)), expected);
    ASSERT_EQ(unlink(expected.c_str()), 0);
  }
}

TEST_F(SearchList, AccessModeDecidesWhichCandidatePasses) {
  std::vector<std::string> paths = populate({dir_.file("first"), dir_.file("second")}, "f");
  // The first file is readable only, the second also writable and executable. Requests both
  // satisfy therefore return the first, and X_OK moves on to the second.
  ASSERT_EQ(chmod(paths[0].c_str(), 0444), 0);
  ASSERT_EQ(chmod(paths[1].c_str(), 0755), 0);
  const std::string list = dir_.file("first") + ":" + dir_.file("second");
  EXPECT_EQ(orNull(getfilepath(list.c_str(), "f", R_OK)), paths[0]);
  EXPECT_EQ(orNull(getfilepath(list.c_str(), "f", F_OK)), paths[0]);
  EXPECT_EQ(orNull(getfilepath(list.c_str(), "f", X_OK)), paths[1]);
  EXPECT_EQ(getfilepath(list.c_str(), "g", F_OK), nullptr);
  if (geteuid() != 0) {  // write permission bits do not restrict root
    EXPECT_EQ(orNull(getfilepath(list.c_str(), "f", W_OK)), paths[1]);
    EXPECT_EQ(orNull(getfilepath(list.c_str(), "f", R_OK | W_OK)), paths[1]);
  }
}

TEST_F(SearchList, EmptyAndSingleEntryLists) {
  populate({install_}, "f");
  // An empty list counts as one empty entry, and an empty entry is the installation directory
  // itself. A null list has no entries at all.
  EXPECT_EQ(orNull(getfilepath("", "f", R_OK)), install_ + "/f");
  EXPECT_EQ(orNull(getfilepath("missing::also-missing", "f", R_OK)), install_ + "/f");
  EXPECT_EQ(orNull(getfilepath(install_.c_str(), "f", R_OK)), install_ + "/f");
  EXPECT_EQ(getfilepath("missing", "f", R_OK), nullptr);
  EXPECT_EQ(getfilepath(nullptr, "f", R_OK), nullptr);
}

TEST_F(SearchList, HomeEntryWithoutHomeYieldsNoCandidate) {
  // Files that a home entry would wrongly reach if it fell back to the
  // installation directory or to "/".
  populate({install_ + "/.korva/etc", install_ + "/~/.korva/etc"}, "AETitleMap");
  const std::string tooLongHome = "/" + std::string(1030, 'h');
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(tooLongHome)}) {
    ScopedEnvironmentVariable homeGuard("HOME", home);
    EXPECT_EQ(getfilepath("~/.korva/etc", "AETitleMap", F_OK), nullptr);
    // If a missing HOME were treated as an empty string, this would become "/tmp", which exists on
    // most systems.
    EXPECT_EQ(getfilepath("~/", "tmp", F_OK), nullptr);
    EXPECT_EQ(getfilepath("~/", "", F_OK), nullptr);
  }
}

TEST_F(SearchList, CutCandidateIsNotTested) {
  // Cut at the buffer size, this name would become an existing path.
  makeDirectories(dir_.file("real"));
  // Wherever a cut falls among the repeated "./" parts, the shortened path still leads to the
  // directory "real". A search that tested it would report a file that is not there.
  std::string name = "real/";
  while (name.size() < 2100) name += "./";
  name += "missing";
  EXPECT_EQ(getfilepath(dir_.path().c_str(), name.c_str(), F_OK), nullptr);
}

// --- getpathcomponent ---------------------------------------------------------

TEST(PathComponent, AlwaysLiesUnderInstallDirectory) {
  // Unlike getfilebase, this function gives no meaning to "/" or "~/" at the start of an entry:
  // "/b" becomes "/opt/x//b". Indexes count empty entries too, so "last" is number 4, and an index
  // outside the list gives null.
  ScopedInstallPath install("/opt/x");
  const char* list = "a:/b:~/c::last";
  struct {
    const char* list;
    int index;
    const char* expected;
  } cases[] = {
      {list, 0, "/opt/x/a"},     {list, 1, "/opt/x//b"}, {list, 2, "/opt/x/~/c"},
      {list, 3, "/opt/x/"},      {list, 4, "/opt/x/last"}, {list, 5, nullptr},
      {list, -1, nullptr},       {"", 0, "/opt/x/"},      {"", 1, nullptr},
      {nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(orNull(c.list) + " #" + std::to_string(c.index));
    const char* result = getpathcomponent(c.list, c.index);
    if (c.expected)
      EXPECT_STREQ(result, c.expected);
    else
      EXPECT_EQ(result, nullptr);
  }
}

TEST(PathComponent, CutsLongEntryToBuffer) {
  ScopedInstallPath install("/opt/x");
  const std::string list = std::string(2000, 'e') + ":next";
  const char* result = getpathcomponent(list.c_str(), 0);
  ASSERT_NE(result, nullptr);
  // The installation directory and slash are part of the 1023 characters, so fewer than that
  // remain for the entry.
  EXPECT_EQ(std::strlen(result), 1023u);
}

// --- try_mkdir ----------------------------------------------------------------

TEST(TryMkdir, CreatesOneLevelAndReportsWhatIsThere) {
  // An existing directory counts as success, so repeated calls are fine. A missing parent gives -1
  // and is not created; a file in the way gives -2 and keeps its content.
  TempDir dir;
  const std::string created = dir.file("new");
  EXPECT_EQ(try_mkdir(created.c_str()), 0);
  struct stat info;
  ASSERT_EQ(stat(created.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(try_mkdir(created.c_str()), 0);  // already there

  EXPECT_EQ(try_mkdir(dir.file("missing/child").c_str()), -1);
  EXPECT_FALSE(fileExists(dir.file("missing")));

  const std::string file = dir.file("file");
  writeFile(file, "keep me\n");
  EXPECT_EQ(try_mkdir(file.c_str()), -2);
  EXPECT_EQ(test::readFile(file), "keep me\n");
}

}  // namespace

}  // namespace korva
