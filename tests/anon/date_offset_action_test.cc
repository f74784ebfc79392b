// Day numbers and the "dateoffset" action.
#include <gtest/gtest.h>

#include <string>

#include "anon/actions.h"
#include "anon/day_number.h"
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/anon_profile.h"

namespace korva {

namespace {

using test::rulesetOf;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// The month must be from 1 to 12, as it indexes the table directly.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Walks every date of the years 1 to 9999: consecutive dates have consecutive
// day numbers, and the inverse gives the date back.
TEST(DayNumber, CountsEveryDayOfTheCalendar) {
  // Dates are passed as the number YYYYMMDD, so 10101 is 1 January of year 1. Written with leading
  // zeros it would be an octal literal.
  int64_t expected = dayNumber(10101);
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= daysInMonth(year, month); ++day) {
        const int32_t date = year * 10000 + month * 100 + day;
        int32_t back = 0;
        if (dayNumber(date) != expected || !dateFromDayNumber(expected, &back) || back != date) {
          // FAIL leaves the test at the first mismatch; one wrong step would otherwise be reported
          // for millions of later dates.
          FAIL() << date << " has day number " << dayNumber(date) << ", expected " << expected << ", back "
                 << back;
        }
        ++expected;
      }
    }
  }
  // After the loop, expected is the day after 31 December 9999. Both neighbours of the valid range
  // must be refused without writing to the output, so the 42 has to survive.
  int32_t untouched = 42;
  EXPECT_FALSE(dateFromDayNumber(dayNumber(10101) - 1, &untouched));
  EXPECT_FALSE(dateFromDayNumber(expected, &untouched));
  EXPECT_EQ(42, untouched);
}

TEST(DayNumber, OutOfRangeMonthOrDayIsZeroAndOverflowRunsOn) {
  EXPECT_EQ(0, dayNumber(20071301));
  EXPECT_EQ(0, dayNumber(20070001));
  EXPECT_EQ(0, dayNumber(20070100));
  EXPECT_EQ(0, dayNumber(20070132));
  // Day 31 is accepted for every month and runs on into the next one: February 2007 has 28 days,
  // so the 31st becomes 3 March.
  EXPECT_EQ(dayNumber(20070303), dayNumber(20070231));
}

TEST(DayNumber, ReadsOnlyValidLeadingDates) {
  const struct {
    const char* text;
    // Eight digits forming a date are enough, and what follows, such as a time, is ignored. Seven
    // digits, dashes, a leading space, month 13, day 32 and year 0 are all refused.
    bool valid;
    int32_t date;
  } cases[] = {{"20070315", true, 20070315}, {"20070315123000", true, 20070315}, {"00010101", true, 10101},
               {"2007031", false, 0},        {"", false, 0},                   {"2007-03-15", false, 0},
               {"20071301", false, 0},       {"20070132", false, 0},           {"00000101", false, 0},
               {" 20070315", false, 0}};
  for (const auto& c : cases) {
    int32_t date = 0;
    EXPECT_EQ(c.valid, readLeadingDate(c.text, &date)) << c.text;
    EXPECT_EQ(c.date, date) << c.text;
  }
}

class DateOffsetTest : public testing::Test {
 protected:
  // Runs the rule line on tag (with value, if given) using the ruleset's
  // current offset; the offset after the call is in offset_.
  int run(const char* line, const DcmTagKey& tag, const char* value, const char* salt = "") {
    // A null value inserts nothing, which is how the tests reach the case of an absent tag.
    if (value != nullptr) {
      EXPECT_TRUE(dataset_.putAndInsertString(tag, value).good());
    }
    AnonymizeRuleset ruleset = rulesetOf({line}, salt);
    // Every call builds its own ruleset, so the offset is carried in from offset_ and back out
    // afterwards. One run can thus set an offset that the next one uses.
    ruleset.dateOffset = offset_;
    const AnonymizeRule& rule = ruleset.rules[0];
    const int result = rule.action(&ruleset, &rule, &dataset_, tag);
    offset_ = ruleset.dateOffset;
    return result;
  }
  std::string value(const DcmTagKey& tag) {
    const char* text = nullptr;
    if (dataset_.findAndGetString(tag, text).bad()) return "<absent>";
    return text ? text : "";
  }
  std::string moved(const DcmTagKey& tag, const char* date, int32_t offset) {
    offset_ = offset;
    // Without arguments the action moves the date by the current offset. The tag 0000,0000 in the
    // line plays no part, as the action is called directly with tag.
    run("0000,0000 * dateoffset", tag, date);
    return value(tag);
  }

  DcmDataset dataset_;
  int32_t offset_ = 0;
};

TEST_F(DateOffsetTest, MovesDatesAcrossMonthYearAndLeapBoundaries) {
  const struct {
    std::string date;
    // For 20001231 the 60 days are 31 of January, 28 of February and 1 of March 2001. An offset of
    // 0 still rewrites the date, which turns 20070231 into 20070303.
    int32_t offset;
    std::string expected;
  } cases[] = {
      {"20080228", 1, "20080229"},
      {"20070228", 1, "20070301"},
      {"19000228", 1, "19000301"},
      {"20000228", 1, "20000229"},
      {"20001231", 60, "20010301"},
      {"20041231", 1, "20050101"},
      {"20050101", -1, "20041231"},
      {"20080301", -1, "20080229"},
      {"20070101", 3, "20070104"},
      {"20070231", 0, "20070303"},
      {"20070315", 0, "20070315"},
      {"00010102", -1, "00010101"},
      {"99991230", 1, "99991231"},
      // Every value of a multi-valued date moves; none stays in clear.
      {"20070101\\20070102", 3, "20070104\\20070105"},
      {"20070101\\20070102\\20070103\\20070104\\20070105\\20070106\\20070107\\20070108\\20070109\\"
       "20070110\\20071231\\20070131",
       1,
       "20070102\\20070103\\20070104\\20070105\\20070106\\20070107\\20070108\\20070109\\20070110\\"
       "20070111\\20080101\\20070201"},
      {"20070101\\2007\\20070103", 3, "20070104\\\\20070106"},  // an invalid value becomes empty
      {"\\20070101", 3, "\\20070104"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, moved(DCM_StudyDate, c.date.c_str(), c.offset)) << c.date << " + " << c.offset;
  }
  // Eight digits are replaced and the rest of the value, time, fraction and zone, is kept. In the
  // next line each value moves by itself, whether or not it has a time.
  EXPECT_EQ("20070104123000.5+0100", moved(DCM_AcquisitionDateTime, "20070101123000.5+0100", 3));
  EXPECT_EQ("20070104123000\\20070105", moved(DCM_AcquisitionDateTime, "20070101123000\\20070102", 3));
}

// Neither the original nor an impossible year may be written.
TEST_F(DateOffsetTest, InvalidDatesAndYearsOutsideOneTo9999BecomeEmpty) {
  const struct {
    const char* date;
    // The two extreme offsets check that the sum with the day number does not wrap round into a
    // valid date. The lowest one is written as a subtraction because 2147483648 does not fit in an
    // int.
    int32_t offset;
  } cases[] = {{"00010101", -1}, {"99991231", 1},  {"20070101", 2147483647}, {"20070101", -2147483647 - 1},
               {"2007", 0},      {"2007AB01", 5}, {"20071301", 0},          {"20070100", 3},
               {"00000101", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ("", moved(DCM_StudyDate, c.date, c.offset)) << c.date << " + " << c.offset;
  }
}

TEST_F(DateOffsetTest, MovingRulesLeaveOtherVrsAndAbsentTagsAlone) {
  offset_ = 3;
  // The value looks like a date, but Patient ID is an LO element, so the action returns 1 and
  // leaves it alone. The absent date gives 1 as well and is not created.
  EXPECT_EQ(1, run("0000,0000 * dateoffset", DCM_PatientID, "20070101"));
  EXPECT_EQ("20070101", value(DCM_PatientID));
  EXPECT_EQ(1, run("0000,0000 * dateoffset", DCM_StudyDate, nullptr));
  EXPECT_EQ("<absent>", value(DCM_StudyDate));
}

TEST_F(DateOffsetTest, HashOffsetFromSaltAndValue) {
  EXPECT_EQ(0, run("0010,0020 ^ dateoffset hash -30 30", DCM_PatientID, "abc"));
  // Pins the result of the hash for this value and range. ProfileShiftsAllDatesOfADataset depends
  // on the same 3 when it expects 1 January to become 4 January.
  EXPECT_EQ(3, offset_);

  const char* const patients[] = {"P1", "P2", "P3", "P4"};
  for (const char* patient : patients) {
    SCOPED_TRACE(patient);
    // The lower bound is read as hexadecimal, so offsets must lie from 16 up to but not including
    // 1000.
    run("0010,0020 ^ dateoffset hash 0x10 1000", DCM_PatientID, patient, "salt one");
    const int32_t first = offset_;
    EXPECT_GE(first, 16);
    EXPECT_LT(first, 1000);
    // The same patient and salt must give the same offset again, which keeps the distances between
    // one patient's dates; another salt must change it.
    run("0010,0020 ^ dateoffset hash 0x10 1000", DCM_PatientID, patient, "salt one");
    EXPECT_EQ(first, offset_);
    run("0010,0020 ^ dateoffset hash 0x10 1000", DCM_PatientID, patient, "salt two");
    EXPECT_NE(first, offset_);
  }
  // The widest range must not overflow.
  EXPECT_EQ(0, run("0010,0020 ^ dateoffset hash -2147483648 2147483647", DCM_PatientID, "abc"));
}

TEST_F(DateOffsetTest, FixdateMovesBackToTheLatestMonthDay) {
  const struct {
    const char* line;
    const char* date;
    // Days back to the latest 1 July on or before the date: from 20070315 that is 20060701, 257
    // days earlier, and from 20070701 the day itself. A missing or three-digit argument counts as
    // 1 January, 73 days before 15 March.
    int32_t offset;
  } cases[] = {
      {"0008,0020 ^ dateoffset fixdate 0701", "20070315", -257},
      {"0008,0020 ^ dateoffset fixdate 0701", "20071231", -183},
      {"0008,0020 ^ dateoffset fixdate 0701", "20070701", 0},
      {"0008,0020 ^ dateoffset fixdate", "20070315", -73},
      {"0008,0020 ^ dateoffset fixdate 701", "20070315", -73},
      {"0008,0020 ^ dateoffset FIXDATE 0101", "20080101120000", 0},
  };
  for (const auto& c : cases) {
    // Differs from every expected result, so that an offset of 0 is known to have been written.
    offset_ = 99;
    EXPECT_EQ(0, run(c.line, DCM_StudyDate, c.date)) << c.line << " on " << c.date;
    EXPECT_EQ(c.offset, offset_) << c.line << " on " << c.date;
  }
  // Moving the date by the offset found above lands exactly on the fixed day.
  EXPECT_EQ("20060701", moved(DCM_StudyDate, "20070315", -257));
}

TEST_F(DateOffsetTest, OffsetSettingErrorsKeepThePreviousOffset) {
  const struct {
    const char* line;
    DcmTagKey tag;
    const char* value;
    // Compared character for character, newline included. It is empty where the action gives up
    // silently: for a line without arguments on an element that is no date, and for a tag the
    // dataset lacks.
    const char* message;
  } cases[] = {
      {"0010,0020 ^ dateoffset hash 5 5", DCM_PatientID, "abc",
       "error parsing from/to in dateoffste init method 'hash'.\n"},
      {"0010,0020 ^ dateoffset hash 5", DCM_PatientID, "abc",
       "error parsing from/to in dateoffste init method 'hash'.\n"},
      {"0010,0020 ^ dateoffset offset", DCM_PatientID, "abc", "error parsing fixed offset in dateoffset init.\n"},
      {"0010,0020 ^ dateoffset offset ten", DCM_PatientID, "abc",
       "error parsing fixed offset in dateoffset init.\n"},
      {"0010,0020 ^ dateoffset shift 3", DCM_PatientID, "abc", "unknown dateoffset init method shift\n"},
      {"0010,0020 ^ dateoffset fixdate 0701", DCM_PatientID, "20070315",
       "dateoffset init error, not a DA/DT entry.\n"},
      {"0008,0020 ^ dateoffset fixdate 0701", DCM_StudyDate, "2007",
       "dateoffset init error, not a valid date or MMDD.\n"},
      {"0008,0020 ^ dateoffset fixdate 1301", DCM_StudyDate, "20070315",
       "dateoffset init error, not a valid date or MMDD.\n"},
      {"0010,0020 ^ dateoffset", DCM_PatientID, "abc", ""},
      {"0010,0030 ^ dateoffset offset 5", DCM_PatientBirthDate, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Must still be there after the failed call, so that a faulty line does not change how far
    // later dates move.
    offset_ = 7;
    // Capturing starts before the call and is ended by GetCapturedStderr in every round, so each
    // case sees just its own message.
    CaptureStderr();
    EXPECT_EQ(1, run(c.line, c.tag, c.value));
    EXPECT_EQ(c.message, GetCapturedStderr());
    EXPECT_EQ(7, offset_);
  }
  // A negative fixed offset is valid and replaces the 7 left by the last case.
  EXPECT_EQ(0, run("0010,0020 ^ dateoffset offset -10", DCM_PatientID, "abc"));
  EXPECT_EQ(-10, offset_);
}

// The offset set in pass 1 moves every date of the dataset.
TEST_F(DateOffsetTest, ProfileShiftsAllDatesOfADataset) {
  dataset_.putAndInsertString(DCM_PatientID, "abc");
  dataset_.putAndInsertString(DCM_StudyDate, "20070101");
  dataset_.putAndInsertString(DCM_AcquisitionDateTime, "20070101123000");
  // The first rule derives 3 from the value abc in pass 1; the second then moves the dates of
  // group 0008 during the scan.
  AnonymizeRuleset ruleset = rulesetOf({"0010,0020 ^ dateoffset hash -30 30", "0008,0000-FFFF ? dateoffset"});
  ruleset.apply(&dataset_);
  EXPECT_EQ("20070104", value(DCM_StudyDate));
  EXPECT_EQ("20070104123000", value(DCM_AcquisitionDateTime));
  // Deriving the offset reads the Patient ID but does not change it.
  EXPECT_EQ("abc", value(DCM_PatientID));
}

}  // namespace

}  // namespace korva
