#include "ident/uid.h"

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ident/hwid_testing.h"
#include "ident/uid_testing.h"
#include "support/environment.h"

namespace korva {

namespace {

// A clock the test sets; when armed, it moves on one second at the n-th read.
struct FakeClock {
  static time_t now;
  static int readsUntilTick;
  static time_t read() {
    if (readsUntilTick > 0 && --readsUntilTick == 0) ++now;
    return now;
  }
};
time_t FakeClock::now = 0;
int FakeClock::readsUntilTick = 0;

// DICOM UID: at most 64 characters, digits and dots, no empty arc, no
// leading zero in an arc other than "0" itself.
bool isValidDicomUid(const std::string& uid) {
  if (uid.empty() || uid.size() > 64) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = uid.find('.', start);
    std::string arc = uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (arc.empty() || arc.find_first_not_of("0123456789") != std::string::npos) return false;
    if (arc.size() > 1 && arc[0] == '0') return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The parts of a generated UID after root and kind arc.
struct UidParts {
  std::string kind;         // "1" study, "2" series, "3" instance
  std::string processPart;  // the same for every UID of one process
  std::string seconds;
  std::string counter;
};

UidParts split(const std::string& uid) {
  const std::string prefix = std::string(oid_get_root()) + ".2.1.";
  EXPECT_EQ(0u, uid.compare(0, prefix.size(), prefix)) << uid;
  std::vector<std::string> arcs;
  size_t start = prefix.size();
  for (size_t dot; (dot = uid.find('.', start)) != std::string::npos; start = dot + 1) {
    arcs.push_back(uid.substr(start, dot - start));
  }
  arcs.push_back(uid.substr(start));
  EXPECT_EQ(4u, arcs.size()) << uid;
  if (arcs.size() != 4) return {};
  return {arcs[0], arcs[1], arcs[2], arcs[3]};
}

class UidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets seconds of its own, so the generator's last second
    // never matches by accident.
    static time_t nextBase = 1000000000;
    nextBase += 1000;
    FakeClock::now = nextBase;
    FakeClock::readsUntilTick = 0;
    oid_set_clock_for_testing(FakeClock::read);
    oid_reset_host_part_for_testing();
  }
  void TearDown() override { oid_set_clock_for_testing(nullptr); }
};

TEST_F(UidTest, RootIsAValidUidPrefixOfAtMost23Characters) {
  const std::string root = oid_get_root();
  EXPECT_TRUE(isValidDicomUid(root)) << root;
  EXPECT_LE(root.size(), 23u);
}

TEST_F(UidTest, KindsShareOneCounterThatRestartsEachSecond) {
  const std::string seconds = std::to_string(FakeClock::now);
  struct Step {
    const char* (*generate)();
    const char* kind;
    const char* seconds;  // null: the first second
    const char* counter;
  };
  const std::string nextSeconds = std::to_string(FakeClock::now + 1);
  const Step steps[] = {
      {oid_get_new_study_id, "1", nullptr, "1"},
      {oid_get_new_series_id, "2", nullptr, "2"},
      {oid_get_new_instance_id, "3", nullptr, "3"},
      {oid_get_new_instance_id, "3", nullptr, "4"},
  };
  std::string processPart;
  for (const Step& s : steps) {
    std::string uid = s.generate();
    EXPECT_TRUE(isValidDicomUid(uid)) << uid;
    UidParts parts = split(uid);
    EXPECT_EQ(s.kind, parts.kind) << uid;
    if (processPart.empty()) processPart = parts.processPart;
    EXPECT_EQ(processPart, parts.processPart) << uid;
    EXPECT_EQ(seconds, parts.seconds) << uid;
    EXPECT_EQ(s.counter, parts.counter) << uid;
  }
  ++FakeClock::now;
  UidParts next = split(oid_get_new_series_id());
  EXPECT_EQ(nextSeconds, next.seconds);
  EXPECT_EQ("1", next.counter);
}

// Children forked after the parent has made UIDs (as the sender's
// concurrent associations are) make theirs in the same second with the same
// counter values: only a process part of their own keeps them apart.
TEST_F(UidTest, ForkedChildrenDrawProcessPartsOfTheirOwn) {
  const std::string parentUid = oid_get_new_instance_id();
  std::set<std::string> processParts = {split(parentUid).processPart};
  for (int child = 0; child < 4; ++child) {
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string uid = oid_get_new_instance_id();
      _exit(write(pipeEnds[1], uid.data(), uid.size()) == static_cast<ssize_t>(uid.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    char buffer[128];
    const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_GT(count, 0);
    const UidParts childParts = split(std::string(buffer, static_cast<size_t>(count)));
    EXPECT_EQ(split(parentUid).seconds, childParts.seconds);
    processParts.insert(childParts.processPart);
  }
  EXPECT_EQ(5u, processParts.size());
  // The parent keeps its own.
  EXPECT_EQ(split(parentUid).processPart, split(oid_get_new_instance_id()).processPart);
}

TEST_F(UidTest, ResultBufferIsSharedAndOverwritten) {
  const char* study = oid_get_new_study_id();
  const char* series = oid_get_new_series_id();
  EXPECT_EQ(study, series);
  EXPECT_EQ("2", split(study).kind);
}

TEST_F(UidTest, The65536thUidOfASecondWaitsForTheNextSecond) {
  const std::string seconds = std::to_string(FakeClock::now);
  std::string last;
  for (int i = 0; i < 65535; ++i) last = oid_get_new_instance_id();
  EXPECT_EQ(seconds, split(last).seconds);
  EXPECT_EQ("65535", split(last).counter);

  // The clock only moves on at its third read: the generator must keep
  // polling instead of making a UID in the exhausted second.
  FakeClock::readsUntilTick = 3;
  UidParts next = split(oid_get_new_instance_id());
  EXPECT_EQ(0, FakeClock::readsUntilTick);
  EXPECT_EQ(std::to_string(FakeClock::now), next.seconds);
  EXPECT_NE(seconds, next.seconds);
  EXPECT_EQ("1", next.counter);
}

TEST_F(UidTest, LongestPossibleUidsStayValid) {
  FakeClock::now = 4294967295;  // the largest seconds value the format prints
  std::string uid;
  for (int i = 0; i < 65535; ++i) uid = oid_get_new_instance_id();
  EXPECT_EQ("65535", split(uid).counter);
  EXPECT_TRUE(isValidDicomUid(uid)) << uid;
  // A root of the allowed 23 characters still gives at most 64.
  EXPECT_LE(uid.size(), std::string(oid_get_root()).size() + 41) << uid;
  EXPECT_LE(split(uid).processPart.size(), 16u) << uid;
}

// Two processes making UIDs in the same second must not make the same ones:
// each draws its own process part.
TEST_F(UidTest, ProcessesStartingInTheSameSecondMakeDifferentUids) {
  std::set<std::string> uids;
  std::set<std::string> processParts;
  for (int process = 0; process < 50; ++process) {
    oid_redraw_process_part_for_testing();
    for (int i = 0; i < 3; ++i) uids.insert(oid_get_new_instance_id());
    processParts.insert(split(oid_get_new_study_id()).processPart);
  }
  EXPECT_EQ(150u, uids.size());
  EXPECT_EQ(50u, processParts.size());
}

TEST_F(UidTest, InitTakesTheHostPartFromTheFirstIdentifier) {
  struct Case {
    std::vector<const char*> identifiers;
    const char* hostPart;
  };
  const Case cases[] = {
      {{"001a2b3c4d5e"}, "26.11068.19806"},                   // eth0 at 00:1a:2b:3c:4d:5e
      {{"a9993e364706-IDE", "001a2b3c4d5e"}, "43417.15926.18182"},  // digest entry first
      {{"ffffffffffff"}, "65535.65535.65535"},
      {{"000000000001"}, "0.0.1"},
  };
  for (const Case& c : cases) {
    hwid_replace_list_for_testing(c.identifiers.data(), static_cast<unsigned>(c.identifiers.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, oid_init()) << c.identifiers[0];
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_STREQ(c.hostPart, oid_host_part_for_testing()) << c.identifiers[0];
    std::string uid = oid_get_new_study_id();
    EXPECT_TRUE(isValidDicomUid(uid)) << uid;
  }
}

TEST_F(UidTest, InitFailsWithoutUsableIdentifierAndKeepsTheHostPart) {
  const std::vector<std::vector<const char*>> lists = {
      {},                  // no identifier at all
      {"00112233445x"},    // not hexadecimal
      {"0011"},            // too short
  };
  for (const std::vector<const char*>& list : lists) {
    hwid_replace_list_for_testing(list.data(), static_cast<unsigned>(list.size()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, oid_init());
    EXPECT_EQ("AIEE - cannot init oid.\n", testing::internal::GetCapturedStderr());
    EXPECT_STREQ("65535.65535.65535", oid_host_part_for_testing());
  }
}

// Tests set TZ through a guard in their body; the time zone is read again
// once the guard has put the old value back.
class DicomDateTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { tzset(); }
};

TEST_F(DicomDateTimeTest, FormatsLocalDateAndTime) {
  struct Case {
    const char* tz;
    time_t when;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"UTC0", 1078668309, "20040307", "140509"},   // 2004-03-07 14:05:09 UTC
      {"EST5", 1078686309, "20040307", "140509"},   // the same local moment 5 hours west
      {"JST-9", 1078635909, "20040307", "140509"},  // and 9 hours east
      {"JST-9", 1078703999, "20040308", "085959"},  // the local date is already the next day
      {"UTC0", 951782400, "20000229", "000000"},
      {"EST5", 0, "19691231", "190000"},
  };
  for (const Case& c : cases) {
    test::ScopedEnvironmentVariable tz("TZ", std::string(c.tz));
    tzset();
    EXPECT_STREQ(c.date, oid_get_dicom_date(c.when)) << c.tz << " " << c.when;
    EXPECT_STREQ(c.time, oid_get_dicom_time(c.when)) << c.tz << " " << c.when;
  }
}

TEST_F(DicomDateTimeTest, YearsBeyondFourDigitsGiveEmptyText) {
  test::ScopedEnvironmentVariable tz("TZ", std::string("UTC0"));
  tzset();
  const time_t year10000 = 253402300800;  // 10000-01-01 00:00:00 UTC
  EXPECT_STREQ("", oid_get_dicom_date(year10000));
  EXPECT_STREQ("", oid_get_dicom_time(year10000));
  EXPECT_STREQ("99991231", oid_get_dicom_date(year10000 - 1));
}

}  // namespace

}  // namespace korva
