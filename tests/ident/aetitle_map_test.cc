/*
 * Checks the AE title map, a linked list of entries, from parsing and lookups to saving and
 * locking. The fixture owns one map and one temporary file name; tests fill the map by loading
 * text or adding entries, then compare a copied snapshot of the list with what they expect. The
 * search tests redirect HOME and the installation directory, so a null path leads into the
 * temporary directory. The locking tests fork children, because fcntl locks belong to a process
 * and two descriptors of the same process would not block each other.
 */
#include "ident/aetitle_map.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"

namespace korva {

namespace {

using test::fileExists;
using test::readFile;
using test::ScopedEnvironmentVariable;
using test::ScopedInstallPath;
using test::TempDir;
using test::writeFile;

// Value copy of one list node, so a snapshot stays comparable after the map it came from is
// destroyed.
struct Entry {
  std::string name;
  std::string aetitle;
  std::string address;
  int flags;
  // No value stands for a null remark pointer. The map stores an empty remark as null too, so
  // expectations use {} for both.
  std::optional<std::string> remark;

  bool operator==(const Entry& other) const {
    return name == other.name && aetitle == other.aetitle && address == other.address && flags == other.flags &&
           remark == other.remark;
  }
};

// Lets a failed comparison print entries readably. Hex mode sticks to a stream, so it is switched
// back before anything else is printed.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.name << "|" << e.aetitle << "|" << e.address << "|0x" << std::hex << e.flags << std::dec
             << "|" << e.remark.value_or("(none)") << "}";
}

// A map that is destroyed with the test, and a temporary file for it.
class MapTest : public ::testing::Test {
 protected:
  MapTest() { AETitleMap_Create(&map_); }
  // Also runs after tests that destroyed the map themselves; Destroy leaves the pointer null, so
  // this second call meets an empty map.
  ~MapTest() override { AETitleMap_Destroy(&map_); }

  // Follows the next pointers, so comparing two snapshots checks the order of the entries as well
  // as their content.
  std::vector<Entry> entries() const {
    std::vector<Entry> result;
    for (const AETitleMapEntry* e = map_; e; e = e->next) {
      result.push_back({e->name, e->aetitle, e->address, e->flags,
                        e->remark ? std::optional<std::string>(e->remark) : std::nullopt});
    }
    return result;
  }

  // Replaces the file's content but not the map's: the load appends to whatever map_ already
  // holds.
  int loadText(const std::string& text) {
    writeFile(file_, text);
    return AETitleMap_Load(&map_, file_.c_str());
  }

  // A failed ASSERT leaves this helper only; the calling test goes on.
  void add(const Entry& e) {
    ASSERT_EQ(AETitleMap_Add(&map_, e.name.c_str(), e.aetitle.c_str(), e.address.c_str(), e.flags,
                             e.remark ? e.remark->c_str() : nullptr),
              0)
        << e;
  }

  // Must stay ahead of file_, whose initializer asks it for a path.
  TempDir dir_;
  std::string file_ = dir_.file("AETitleMap");
  AETitleMap map_;
};

// --- reading the file format ------------------------------------------------

struct LoadCase {
  // Also becomes the test's name, so it must stay unique once punctuation and blanks have turned
  // into underscores.
  const char* description;
  std::string text;
  // In file order. The flag bits are F 1, M 2, S 4, G 8, D 0x100 and P 0x200, so "gdp" gives
  // 0x308.
  std::vector<Entry> expected;
};

class LoadFormat : public MapTest, public ::testing::WithParamInterface<LoadCase> {};

// The result is 0 even for texts with unusable lines: those are skipped and do not fail the load.
TEST_P(LoadFormat, LoadsExpectedEntries) {
  EXPECT_EQ(loadText(GetParam().text), 0);
  EXPECT_EQ(entries(), GetParam().expected);
}

const std::string kLongField(128, 'x');  // one more than a field holds

// Letters without a flag are ignored: "F?x!P" leaves 1 and 0x200, hence 0x201. A bare field may
// have 127 characters, a quoted one 126. In the split line, "A T h:1 F" takes 9 bytes and 1014
// blanks fill it up to 1023, so "B" starts the next piece and is parsed as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    AETitleMap, LoadFormat,
    ::testing::Values(
        LoadCase{"blanks", "Local ARCHIVE1 127.0.0.1:104 FMS\n", {{"Local", "ARCHIVE1", "127.0.0.1:104", 7, {}}}},
        LoadCase{"tabs and remark", "Local\tARCHIVE1\t127.0.0.1:104\tFMS\tmain\n",
                 {{"Local", "ARCHIVE1", "127.0.0.1:104", 7, "main"}}},
        LoadCase{"mixed whitespace", "  Local \t ARCHIVE1\t\t127.0.0.1:104  FMS  \n",
                 {{"Local", "ARCHIVE1", "127.0.0.1:104", 7, {}}}},
        LoadCase{"flag letters",
                 "a T h:1 smf\nb T h:1 FSM\nc T h:1 X\nd T h:1 gdp\ne T h:1 -\nf T h:1 F?x!P\n",
                 {{"a", "T", "h:1", 7, {}},
                  {"b", "T", "h:1", 7, {}},
                  {"c", "T", "h:1", 0, {}},
                  {"d", "T", "h:1", 0x308, {}},
                  {"e", "T", "h:1", 0, {}},
                  {"f", "T", "h:1", 0x201, {}}}},
        LoadCase{"skipped lines", "three fields only\n\n   \t \nok T h:1 F\n", {{"ok", "T", "h:1", 1, {}}}},
        LoadCase{"hash is no comment", "#x A h:1 F\n", {{"#x", "A", "h:1", 1, {}}}},
        LoadCase{"CR LF and CR endings", "A T h:1 F\r\nB T h:2 M\rC T h:3 S",
                 {{"A", "T", "h:1", 1, {}}, {"B", "T", "h:2", 2, {}}, {"C", "T", "h:3", 4, {}}}},
        LoadCase{"fields after the fifth", "A T h:1 F rem extra fields\n", {{"A", "T", "h:1", 1, "rem"}}},
        LoadCase{"quoted fields", "\"my name\" 'AE 1' \"h:\\x31\" F \"say \\\"hi\\\"\"\n",
                 {{"my name", "AE 1", "h:1", 1, "say \"hi\""}}},
        LoadCase{"empty quoted remark", "A T h:1 F \"\"\n", {{"A", "T", "h:1", 1, {}}}},
        LoadCase{"field too long", kLongField + " T h:1 F\nA T h:1 F " + kLongField + "\n",
                 {{"A", "T", "h:1", 1, {}}}},
        // Cut inside the quotes at a blank: the rest must not become more fields.
        LoadCase{"quoted field too long at a blank",
                 "N A \"" + std::string(127, 'a') + " b\" FMS\nB T h:1 F\n", {{"B", "T", "h:1", 1, {}}}},
        LoadCase{"quoted field of 126 fits", "N A \"" + std::string(126, 'a') + "\" F\n",
                 {{"N", "A", std::string(126, 'a'), 1, {}}}},
        LoadCase{"duplicate names keep the first", "A T1 h:1 F\nA T2 h:2 M\n", {{"A", "T1", "h:1", 1, {}}}},
        LoadCase{"long line is split after 1023 bytes",
                 "A T h:1 F" + std::string(1023 - 9, ' ') + "B T h:2 M\n",
                 {{"A", "T", "h:1", 1, {}}, {"B", "T", "h:2", 2, {}}}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) {
      // Test names may hold only letters, digits and underscores here: "CR LF and CR endings"
      // becomes "CR_LF_and_CR_endings".
      std::string name = info.param.description;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// The first entry of a name wins across loads as well as within one file, and a rejected duplicate
// does not turn the result into a failure.
TEST_F(MapTest, LoadAppendsAndKeepsExistingEntries) {
  add({"A", "OLD", "h:0", 0, {}});
  EXPECT_EQ(loadText("A NEW h:1 F\nB T h:2 M\n"), 0);
  EXPECT_EQ(loadText("A NEWER h:1 F\nB T h:2 M\n"), 0);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"A", "OLD", "h:0", 0, {}}, {"B", "T", "h:2", 2, {}}}));
}

TEST_F(MapTest, LoadFailuresLeaveTheMapAlone) {
  add({"A", "T", "h:1", 1, {}});
  EXPECT_EQ(AETitleMap_Load(&map_, dir_.file("missing").c_str()), 1);
  EXPECT_EQ(AETitleMap_Load(&map_, dir_.path().c_str()), 1);  // a directory cannot be read
  EXPECT_EQ(AETitleMap_Load_fd(&map_, -1), 1);
  EXPECT_EQ(entries().size(), 1u);
}

// --- list operations and lookups ----------------------------------------------

TEST_F(MapTest, AddDelAndLookups) {
  // Two entries share ARCHIVE1 so that the lookup by title has to choose; it must return the one
  // added first.
  add({"Local", "ARCHIVE1", "h:1", 1, {}});
  add({"Second", "ARCHIVE1", "h:2", 2, {}});
  add({"Third", "OTHER", "h:3", 4, {}});
  // A taken name gives -2 and a missing title -1. Neither adds a node, which is why "Empty" ends
  // up at index 3 below.
  EXPECT_EQ(AETitleMap_Add(&map_, "Local", "X", "h:9", 0, nullptr), -2);
  EXPECT_EQ(AETitleMap_Add(&map_, "X", nullptr, "h:9", 0, nullptr), -1);
  EXPECT_EQ(AETitleMap_Add(&map_, "Empty", "E", "h:9", 0, ""), 0);
  EXPECT_EQ(AETitleMap_FindByName(&map_, "Empty")->remark, nullptr);

  AETitleMapEntry* local = AETitleMap_FindByName(&map_, "Local");
  ASSERT_NE(local, nullptr);
  EXPECT_STREQ(local->address, "h:1");
  EXPECT_EQ(AETitleMap_FindByName(&map_, "local"), nullptr);
  EXPECT_EQ(AETitleMap_FindByName(&map_, "Loca"), nullptr);
  EXPECT_EQ(AETitleMap_FindByAET(&map_, "ARCHIVE1"), local);
  EXPECT_EQ(AETitleMap_FindByAET(&map_, "archive1"), nullptr);
  EXPECT_EQ(AETitleMap_FindByNum(&map_, 0), local);
  EXPECT_STREQ(AETitleMap_FindByNum(&map_, 3)->name, "Empty");
  EXPECT_EQ(AETitleMap_FindByNum(&map_, 4), nullptr);
  EXPECT_EQ(AETitleMap_FindByNum(&map_, -1), nullptr);

  AETitleMapEntry* second = AETitleMap_FindByName(&map_, "Second");
  // Deleting closes the gap, so "Third" moves from index 2 to 1, and to 0 once local is gone. A
  // pointer that is no longer in the list is refused with -1.
  EXPECT_EQ(AETitleMap_Del(&map_, second), 0);
  EXPECT_EQ(AETitleMap_Del(&map_, second), -1);
  EXPECT_STREQ(AETitleMap_FindByNum(&map_, 1)->name, "Third");
  EXPECT_EQ(AETitleMap_Del(&map_, local), 0);
  EXPECT_STREQ(AETitleMap_FindByNum(&map_, 0)->name, "Third");
  EXPECT_EQ(AETitleMap_FindByAET(&map_, "ARCHIVE1"), nullptr);

  AETitleMap_Destroy(&map_);
  EXPECT_EQ(map_, nullptr);
}

// Letters come out in the fixed order FMSGDP whatever the order on input, and unknown bits are
// dropped: 0x401 yields just "F".
TEST(AETitleMapFlags, LettersAndBits) {
  struct {
    int flags;
    const char* letters;
  } toLetters[] = {{0x30F, "FMSGDP"}, {0, ""}, {0x401, "F"}, {0x208, "GP"}, {0x104, "SD"}};
  for (const auto& c : toLetters) EXPECT_STREQ(AETitleMap_flagstochars(c.flags), c.letters) << c.flags;

  struct {
    const char* letters;
    int flags;
  } toFlags[] = {{"", 0}, {nullptr, 0}, {"smf", 7}, {"pdgsmf", 0x30F}, {"Xz-", 0}, {"FF", 1}};
  for (const auto& c : toFlags) EXPECT_EQ(AETitleMap_charstoflags(c.letters), c.flags) << (c.letters ? c.letters : "");
}

// --- writing ------------------------------------------------------------------

TEST_F(MapTest, SaveWritesTabSeparatedEscapedLines) {
  // Fields containing a blank are quoted. An empty flag set is written as "-", because otherwise
  // the remark "note" would move into the flags column on loading.
  add({"Local", "ARCHIVE1", "127.0.0.1:104", 7, {}});
  add({"Main", "ARCHIVE2", "host name:104", 0x30F, "main archive"});
  add({"Bare", "T", "h:1", 0, {}});
  add({"Bare2", "T", "h:1", 0, "note"});
  EXPECT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);
  EXPECT_EQ(readFile(file_),
            "Local\tARCHIVE1\t127.0.0.1:104\tFMS\n"
            "Main\tARCHIVE2\t\"host name:104\"\tFMSGDP\t\"main archive\"\n"
            "Bare\tT\th:1\t-\n"
            "Bare2\tT\th:1\t-\tnote\n");
}

TEST_F(MapTest, AwkwardStringsSurviveSaveAndLoad) {
  const std::vector<std::string> awkward = {
      "a b",      "tab\there", "quote\"d",  "single'quote", "'",          "\"",    "back\\slash", "new\nline",
      "cr\rhere", "\x01",      "\x01 ctl",  "h\xc3\xa9llo", "h\xc3\xa9 x", "#hash", "-",           "\\x41",
  };
  int flags = 0;
  for (const auto& text : awkward) {
    // The text is used as the name too, so every string in the list must be different. The flags
    // run 0, 1, 4, 13, then 40 masked to 8.
    add({text, text, text, flags, text});
    flags = (flags * 3 + 1) & 0x30F;  // vary the sets, the empty one included
  }
  // Empty strings must still come back as fields; a line with fewer than four would be skipped on
  // loading.
  add({"", "", "", 0, {}});
  const std::vector<Entry> before = entries();
  ASSERT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);

  // Loads into a fresh map, because names already in map_ would keep their old entries and hide
  // any damage.
  AETitleMap loaded;
  AETitleMap_Create(&loaded);
  EXPECT_EQ(AETitleMap_Load(&loaded, file_.c_str()), 0);
  AETitleMap_Destroy(&map_);
  // Hands the loaded list to the fixture, whose destructor frees it; loaded must not be destroyed
  // as well.
  map_ = loaded;
  EXPECT_EQ(entries(), before) << readFile(file_);
}

// The old content is longer than the new, so a save that did not shorten the file would leave old
// lines at the end.
TEST_F(MapTest, SaveOverLongerFileLeavesOnlyTheNewLines) {
  writeFile(file_, "a T h:1 F\nb T h:1 F\nc T h:1 F\nd T h:1 F\ne T h:1 F with a long remark\n");
  add({"x", "T", "h:1", 1, {}});
  add({"y", "T", "h:1", 2, {}});
  EXPECT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);
  EXPECT_EQ(readFile(file_), "x\tT\th:1\tF\ny\tT\th:1\tM\n");
}

TEST_F(MapTest, SaveRefusesWhatLoadingCannotGiveBack) {
  struct Case {
    const char* name;
    std::string field;
    int result;
  };
  // In the last case each field has 126 characters and would fit by itself, but is written as 125
  // * 4 + 1 + 2 = 503 bytes. Three such fields make 1509, beyond the line limit.
  const std::vector<Case> cases = {
      {"bare field of 127", std::string(127, 'a'), 0},
      {"quoted field of 126", std::string(125, 'a') + " ", 0},
      {"quoted field of 127", std::string(126, 'a') + " ", -2},
      {"bare field of 127 with a byte over 0x7f", std::string(126, 'a') + "\xe9", 0},
      {"field of 128", std::string(128, 'a'), -2},
      {"line over 1022 bytes", std::string(125, '\x01') + " ", -2},  // quoted, each \x01 in four bytes
  };
  const std::string original = "old\tT\th:1\tF\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty map; otherwise "x" would be a duplicate from the second case
    // on.
    AETitleMap_Destroy(&map_);
    writeFile(file_, original);
    // An entry that can be saved comes first, so a save that wrote lines before checking all of
    // them would change the file.
    add({"x", "T", "h:1", 1, {}});
    add({"y", c.field, c.field, 1, c.field});
    if (c.result != 0) {
      EXPECT_EQ(AETitleMap_Save(&map_, file_.c_str()), c.result);
      EXPECT_EQ(readFile(file_), original);  // nothing written
      continue;
    }
    const std::vector<Entry> before = entries();
    ASSERT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);
    AETitleMap_Destroy(&map_);
    EXPECT_EQ(AETitleMap_Load(&map_, file_.c_str()), 0);
    EXPECT_EQ(entries(), before);
  }
}

// A missing file is created when its path is given, but a missing directory is not.
TEST_F(MapTest, SaveCreatesMissingFileGivenByPath) {
  add({"x", "T", "h:1", 1, {}});
  EXPECT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);
  EXPECT_EQ(readFile(file_), "x\tT\th:1\tF\n");
  EXPECT_EQ(AETitleMap_Save(&map_, dir_.file("missing/AETitleMap").c_str()), -1);
  EXPECT_EQ(AETitleMap_Save_fd(&map_, -1), -1);
}

TEST_F(MapTest, DescriptorWithoutNeededAccessIsNotUsed) {
  // The lock request itself fails (a read lock needs read access, a write
  // lock write access): load reads nothing, save writes nothing.
  const std::string original = "a T h:1 F\n";
  writeFile(file_, original);
  add({"x", "T", "h:1", 1, {}});
  int readOnly = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(AETitleMap_Save_fd(&map_, readOnly), -1);
  close(readOnly);
  EXPECT_EQ(readFile(file_), original);

  int writeOnly = open(file_.c_str(), O_WRONLY);
  ASSERT_GE(writeOnly, 0);
  EXPECT_EQ(AETitleMap_Load_fd(&map_, writeOnly), 1);
  close(writeOnly);
  EXPECT_EQ(entries().size(), 1u);
}

// --- finding the file through the search list ---------------------------------

class MapSearch : public MapTest {
 protected:
  // A map below /etc/korva could change what a null path finds. Skipping in SetUp keeps the test
  // body from running.
  void SetUp() override {
    if (fileExists("/etc/korva")) GTEST_SKIP() << "/etc/korva exists on this machine";
  }
  std::string homeMap() const { return home_ + "/.korva/etc/AETitleMap"; }
  std::string installMap() const { return install_ + "/share/korva/etc/AETitleMap"; }

  // These two strings must be declared before the guards, which are initialized from them.
  std::string home_ = dir_.file("home");
  std::string install_ = dir_.file("install");
  ScopedInstallPath installGuard_{install_};
  ScopedEnvironmentVariable homeGuard_{"HOME", home_};
};

TEST_F(MapSearch, LoadFindsHomeMapBeforeInstalledOne) {
  std::filesystem::create_directories(home_ + "/.korva/etc");
  std::filesystem::create_directories(install_ + "/share/korva/etc");
  writeFile(homeMap(), "Local HOME h:1 F\n");
  writeFile(installMap(), "Local INSTALL h:1 F\nOther O h:2 M\n");
  // The search ends at the first map found: "Other" from the installed map is not merged in.
  EXPECT_EQ(AETitleMap_Load(&map_, nullptr), 0);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"Local", "HOME", "h:1", 1, {}}}));

  std::filesystem::remove(homeMap());
  // Emptied first, so that both entries counted below have to come from the installed map.
  AETitleMap_Destroy(&map_);
  EXPECT_EQ(AETitleMap_Load(&map_, nullptr), 0);
  EXPECT_EQ(entries().size(), 2u);
}

// Without a path, save needs an existing map; unlike a save to a named file, it creates none.
TEST_F(MapSearch, NothingFoundLeavesMapEmptyAndCreatesNothing) {
  EXPECT_EQ(AETitleMap_Load(&map_, nullptr), 1);
  EXPECT_EQ(map_, nullptr);
  add({"x", "T", "h:1", 1, {}});
  EXPECT_EQ(AETitleMap_Save(&map_, nullptr), -1);
  EXPECT_EQ(AETitleMap_Open(nullptr, O_RDONLY, 0), -1);
  EXPECT_FALSE(fileExists(homeMap()));
  EXPECT_FALSE(fileExists(installMap()));
}

TEST_F(MapSearch, SaveAndOpenUseTheExistingWritableMap) {
  std::filesystem::create_directories(home_ + "/.korva/etc");
  writeFile(homeMap(), "old T h:1 F\n");
  add({"x", "T", "h:1", 1, {}});
  EXPECT_EQ(AETitleMap_Save(&map_, nullptr), 0);
  EXPECT_EQ(readFile(homeMap()), "x\tT\th:1\tF\n");

  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    int fd = AETitleMap_Open(nullptr, flags, 0);
    EXPECT_GE(fd, 0) << flags;
    if (fd >= 0) close(fd);
  }
}

// --- locking between processes --------------------------------------------------

// A forked child that runs `body` and exits with its result. Pipes let the
// parent wait for the child's "ready" byte; alarm() bounds the child's life.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    // If the pipe or the fork fails, pid_ stays -1 and waitReady returns false, so the test stops
    // there.
    if (pipe(ready_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      alarm(20);
      // _exit skips the exit handlers and destructors that the child copied from the test process.
      _exit(body(ready_[1]));
    }
    // The parent must give up its write end, or waitReady would block forever when the child dies
    // without a ready byte. With it closed, read returns 0.
    close(ready_[1]);
  }
  ~Child() {
    close(ready_[0]);
    // finish() resets pid_, so a child already reaped is not signalled; its number might belong to
    // another process by then.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits (bounded by the child's alarm) for the child's ready byte.
  bool waitReady() {
    char byte;
    ssize_t count;
    do {
      count = read(ready_[0], &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1;
  }

  // The child's exit code, or -1 when it did not exit normally.
  int finish() {
    int status = 0;
    pid_t result;
    do {
      result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    return result > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }

 private:
  int ready_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// A length of 0 covers everything from start to the end of the file, however far it grows. By
// default the call waits for conflicting locks.
int lockRange(int fd, short type, off_t start, off_t length, int command = F_SETLKW) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;
  return fcntl(fd, command, &request);
}

bool writeText(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Does nothing, but having a handler makes SIGUSR1 interrupt a system call; the default action
// would end the process.
void countSignal(int) {}

TEST_F(MapTest, LoadWaitsForWriterAndSurvivesInterruptedWait) {
  writeFile(file_, "");
  // No SA_RESTART: a signal during the wait makes the lock request fail
  // with EINTR, which must be retried.
  struct sigaction action = {}, previous = {};
  action.sa_handler = countSignal;
  sigaction(SIGUSR1, &action, &previous);
  // Taken before the fork, since getpid in the child returns the child's own number.
  const pid_t parent = getpid();
  Child writer([&](int ready) {
    int fd = open(file_.c_str(), O_WRONLY);
    if (fd < 0 || lockRange(fd, F_WRLCK, 0, 0) != 0) return 1;
    // Half of the content, then let the parent try to load.
    if (!writeText(fd, "A T h:1 F\n") || !writeText(ready, "r")) return 2;
    // Leaves the parent time to block on the lock before the signal arrives, and again before the
    // second line is written. A load that did not wait would see one entry; one that gave up on
    // the signal would return an error.
    usleep(150000);
    kill(parent, SIGUSR1);
    usleep(150000);
    if (!writeText(fd, "B T h:2 M\n")) return 3;
    return 0;  // exiting releases the lock
  });
  ASSERT_TRUE(writer.waitReady());
  EXPECT_EQ(AETitleMap_Load(&map_, file_.c_str()), 0);
  EXPECT_EQ(writer.finish(), 0);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(entries().size(), 2u) << "load did not wait for the writer's lock";
}

TEST_F(MapTest, SaveWaitsForReader) {
  writeFile(file_, "old T h:1 F\n");
  add({"new", "T", "h:1", 1, {}});
  int seen[2];
  ASSERT_EQ(pipe(seen), 0);
  Child reader([&](int ready) {
    int fd = open(file_.c_str(), O_RDONLY);
    if (fd < 0 || lockRange(fd, F_RDLCK, 0, 0) != 0 || !writeText(ready, "r")) return 1;
    // Keeps the lock long enough for the parent to start saving. A save that ignored it would have
    // changed the file before the pread below.
    usleep(300000);
    char buffer[64] = {};
    ssize_t count = pread(fd, buffer, sizeof buffer - 1, 0);
    return count > 0 && writeText(seen[1], buffer) ? 0 : 2;
  });
  // Closed after the fork because the child needs its copy. If the child fails, the read below
  // then ends instead of blocking.
  close(seen[1]);
  ASSERT_TRUE(reader.waitReady());
  EXPECT_EQ(AETitleMap_Save(&map_, file_.c_str()), 0);
  EXPECT_EQ(reader.finish(), 0);
  char buffer[64] = {};
  EXPECT_GT(read(seen[0], buffer, sizeof buffer - 1), 0);
  close(seen[0]);
  EXPECT_STREQ(buffer, "old T h:1 F\n") << "save wrote while a reader held its lock";
  EXPECT_EQ(readFile(file_), "new\tT\th:1\tF\n");
}

// Polls /proc/locks (bounded) until it shows a blocked request ("->") of
// the given process.
bool processIsWaitingForLock(pid_t pid) {
  // The blanks keep process 12 from matching 123.
  const std::string pidField = " " + std::to_string(pid) + " ";
  // At least ten seconds in total, which is within the child's 20-second alarm.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::istringstream lines(readFile("/proc/locks"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("->") != std::string::npos && line.find(pidField) != std::string::npos) return true;
    }
    usleep(10000);
  }
  return false;
}

TEST_F(MapTest, DeadlockedLockRequestTouchesNothing) {
  // The parent holds byte 0, a child holds byte 1 and waits for byte 0; a
  // whole-file request by the parent would close the cycle, so the kernel
  // refuses it.
  const std::string original = "a T h:1 F\nb T h:1 F\n";
  writeFile(file_, original);
  int fd = open(file_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Taken before the fork, so that the child's request for byte 0 is certain to block.
  ASSERT_EQ(lockRange(fd, F_WRLCK, 0, 1), 0);
  Child other([&](int ready) {
    int childFd = open(file_.c_str(), O_RDWR);
    if (childFd < 0 || lockRange(childFd, F_WRLCK, 1, 1) != 0 || !writeText(ready, "r")) return 1;
    return lockRange(childFd, F_WRLCK, 0, 1) == 0 ? 0 : 2;
  });
  ASSERT_TRUE(other.waitReady());
  // The child must already be blocked. Before that, a request by the parent would simply wait for
  // byte 1, and the child's request would be the one refused as a deadlock.
  ASSERT_TRUE(processIsWaitingForLock(other.pid()));

  add({"x", "T", "h:1", 1, {}});
  EXPECT_EQ(AETitleMap_Save_fd(&map_, fd), -1);
  EXPECT_EQ(AETitleMap_Load_fd(&map_, fd), 1);
  EXPECT_EQ(entries().size(), 1u);

  // Closing any descriptor of the file drops this process's locks, so the
  // file is read only now: the child gets byte 0 and exits.
  close(fd);
  EXPECT_EQ(other.finish(), 0);
  EXPECT_EQ(readFile(file_), original);
}

}  // namespace

}  // namespace korva
