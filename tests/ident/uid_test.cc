#include "ident/uid.h"

#include <ctime>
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
  std::string kind;      // "1" study, "2" series, "3" instance
  std::string hostPart;  // three numbers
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
  EXPECT_EQ(6u, arcs.size()) << uid;
  if (arcs.size() != 6) return {};
  return {arcs[0], arcs[1] + "." + arcs[2] + "." + arcs[3], arcs[4], arcs[5]};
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
  for (const Step& s : steps) {
    std::string uid = s.generate();
    EXPECT_TRUE(isValidDicomUid(uid)) << uid;
    UidParts parts = split(uid);
    EXPECT_EQ(s.kind, parts.kind) << uid;
    EXPECT_EQ("65535.65535.65535", parts.hostPart) << uid;
    EXPECT_EQ(seconds, parts.seconds) << uid;
    EXPECT_EQ(s.counter, parts.counter) << uid;
  }
  ++FakeClock::now;
  UidParts next = split(oid_get_new_series_id());
  EXPECT_EQ(nextSeconds, next.seconds);
  EXPECT_EQ("1", next.counter);
}

// Three processes of one run, each in its own slot, in the same second.
TEST_F(UidTest, SharedCounterSlotsNeverMakeTheSameUid) {
  const struct {
    unsigned slot;
    std::vector<std::string> counters;  // of the first three UIDs and of the last of the second
  } slots[] = {{0, {"1", "4", "7", "65533"}}, {1, {"2", "5", "8", "65534"}}, {2, {"3", "6", "9", "65535"}}};
  for (const auto& s : slots) {
    SCOPED_TRACE(s.slot);
    ++FakeClock::now;
    oid_share_counter(s.slot, 3);
    std::vector<std::string> counters;
    for (int i = 0; i < 3; ++i) counters.push_back(split(oid_get_new_instance_id()).counter);
    std::string last;
    for (int i = 3; i < 65535 / 3; ++i) last = oid_get_new_instance_id();
    counters.push_back(split(last).counter);
    EXPECT_EQ(counters, s.counters);
    // The slot's counters are used up: the next UID waits for a new second.
    FakeClock::readsUntilTick = 2;
    EXPECT_EQ(std::to_string(s.slot + 1), split(oid_get_new_instance_id()).counter);
  }
  oid_share_counter(0, 1);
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
  EXPECT_EQ(std::string(oid_get_root()).size() + 41, uid.size()) << uid;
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
    std::string uid = oid_get_new_study_id();
    EXPECT_EQ(c.hostPart, split(uid).hostPart) << c.identifiers[0];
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
    EXPECT_EQ("65535.65535.65535", split(oid_get_new_study_id()).hostPart);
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
