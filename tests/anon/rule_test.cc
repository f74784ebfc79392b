// Rule lines and profile files.
#include "anon/rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "anon/actions.h"
#include "anon/ruleset.h"
#include "support/files.h"

namespace korva {

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Feeds rule lines and whole profile files to the parser and checks the resulting fields together
// with the text on standard error. Each row of kRuleCases is one line with its expected outcome,
// and a single test runs them through AnonymizeRule::read(). The copy test covers who owns the
// argument string. The ProfileFile tests write a small profile to a temporary directory and load
// it as an AnonymizeRuleset, whose header ends at the RULES line and whose remaining lines become
// rules in file order.
struct RuleCase {
  const char* line;
  // 0 for a line that was understood, 1 for one that was rejected. An unknown VR in the list only
  // gives a message and does not reject the line.
  int result;
  // First and last are inclusive. 0008-0010/2 covers 0008, 000A, 000C, 000E and 0010. A rejected
  // line leaves first and last at 0 and the step at 1. A step may be written with 0x, so /0x10 is
  // 16, and /-1 ends up as 0xFFFF in 16 bits.
  uint16_t groupFirst, groupLast, groupStep;
  uint16_t elementFirst, elementLast, elementStep;
  // One bit for each VR or sign in the list, combined with or: UI is 0x1, PN 0x2 and CS 0x4, so
  // "UI,CS" gives 0x5. The signs use the high bits: "-" is 0x20000000 and "$" 0x80000000, so "-,$"
  // gives 0xA0000000.
  uint32_t matchBits;
  AnonymizeAction* action;
  // The rest of the line after the action name, without the blanks before it. Quotes, backslashes
  // and trailing blanks are kept as written.
  const char* argument;  // null: none
  const char* messages;  // standard error
};

// VR names are case-sensitive, unlike action names, so "pn" sets no bit. The message for an
// unknown VR quotes the list from that point to its end, and reading goes on behind the next
// comma: "LO,PN" is reported whole and still sets the PN bit. The messages for rejected lines name
// the part that could not be read, which shows how far the parser got.
const RuleCase kRuleCases[] = {
    {"0010,0010 PN hash name", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, hashAction, "name", ""},
    {"0008-0010/2, 0000-FFFF *,+ del", 0, 0x8, 0x10, 2, 0, 0xFFFF, 1, 0x11FFFFFF, deleteAction, nullptr, ""},
    {"0008-0010/2 ,0000-FFFF *,+ del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr,
     "parse_error: no , while looking for tag value\n"},
    {"0009-ffff/2,0000-00ff/0x10 ? remove", 0, 0x9, 0xFFFF, 2, 0, 0xFF, 16, 0x01000000, deleteAction, nullptr, ""},
    {"0008,0000/-1 UI,CS delete", 0, 0x8, 0x8, 1, 0, 0, 0xFFFF, 0x5, deleteAction, nullptr, ""},
    {"0010,0010 pn set X", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0, setAction, "X", "Unknown VR 'pn'\n"},
    {"0010,0010 LO,PN set X", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, setAction, "X", "Unknown VR 'LO,PN'\n"},
    {"0010,0010 x,PN keep", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, keepAction, nullptr, "Unknown VR 'x'\n"},
    {"0010,0010 PN,,CS keep", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x6, keepAction, nullptr, "Unknown VR ',CS'\n"},
    {"0010,0010 ,PN, keep", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, keepAction, nullptr, "Unknown VR ',PN,'\n"},
    {"0010,0010 \"\" keep", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0, keepAction, nullptr, ""},
    {"0010,0020 ^ dateoffset offset -10", 0, 0x10, 0x10, 1, 0x20, 0x20, 1, 0x40000000, dateOffsetAction,
     "offset -10", ""},
    {"0012,0062 $ set YES", 0, 0x12, 0x12, 1, 0x62, 0x62, 1, 0x80000000, setAction, "YES", ""},
    {"0010,1010 - set 000Y", 0, 0x10, 0x10, 1, 0x1010, 0x1010, 1, 0x20000000, setAction, "000Y", ""},
    // A lone "-" VR list after the element is not a range end.
    {"0010,1010 - del", 0, 0x10, 0x10, 1, 0x1010, 0x1010, 1, 0x20000000, deleteAction, nullptr, ""},
    {"0010,1010 -,$ append x", 0, 0x10, 0x10, 1, 0x1010, 0x1010, 1, 0xA0000000, appendAction, "x", ""},
    {"0010,0000 - 00ff PN del", 0, 0x10, 0x10, 1, 0, 0xFF, 1, 0x2, deleteAction, nullptr, ""},
    {"0010,1010-set 000Y", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: tag end\n"},
    {"0010,0010 PN SET   Anon  ", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, setAction, "Anon  ", ""},
    {"0010,0010 PN Append \"a b\" \\x", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, appendAction, "\"a b\" \\x", ""},
    {"0010,0010 PN", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: rule name\n"},
    {"0010,0010 PN shred", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: rule name unknown\n"},
    {"0010 0010 PN set X", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr,
     "parse_error: no , while looking for tag value\n"},
    {" # 0010,0010 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group start\n"},
    {"", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group start\n"},
    {"0010-,0010 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group end\n"},
    {"0010/,0010 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group step\n"},
    {"0010/x,0010 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group step\n"},
    {"0010,g PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: tag start\n"},
    {"0010,0000- PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: tag end\n"},
    {"0010,0000-FFFF/ PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: tag step\n"},
    {"0010,0010", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: VRlist\n"},
    // A long number would otherwise wrap to another tag.
    {"100010,0010 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: group start\n"},
    {"00000010,0010 PN del", 0, 0x10, 0x10, 1, 0x10, 0x10, 1, 0x2, deleteAction, nullptr, ""},
    {"0010,0010-12345 PN del", 1, 0, 0, 1, 0, 0, 1, 0, nullptr, nullptr, "parse_error: tag end\n"},
};

TEST(AnonymizeRuleRead, LinesFromTable) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.line);
    AnonymizeRule rule;
    // The rule owns its argument as a malloc'd string, hence strdup. The rows with a null
    // argument, rejected lines included, prove that no old argument survives a read.
    rule.argument = strdup("left over");  // must be released or replaced
    CaptureStderr();
    EXPECT_EQ(c.result, rule.read(c.line));
    EXPECT_EQ(c.messages, GetCapturedStderr());
    EXPECT_EQ(c.groupFirst, rule.groupFirst);
    EXPECT_EQ(c.groupLast, rule.groupLast);
    EXPECT_EQ(c.groupStep, rule.groupStep);
    EXPECT_EQ(c.elementFirst, rule.elementFirst);
    EXPECT_EQ(c.elementLast, rule.elementLast);
    EXPECT_EQ(c.elementStep, rule.elementStep);
    EXPECT_EQ(c.matchBits, rule.matchBits);
    EXPECT_EQ(c.action, rule.action);
    if (c.argument == nullptr) {
      EXPECT_EQ(nullptr, rule.argument);
    } else {
      ASSERT_NE(nullptr, rule.argument);
      EXPECT_STREQ(c.argument, rule.argument);
    }
  }
}

TEST(AnonymizeRuleRead, ActionNamesIgnoreCase) {
  const struct {
    const char* name;
    AnonymizeAction* action;
  } names[] = {{"HASH", hashAction},   {"Del", deleteAction},   {"delete", deleteAction},
               {"REMOVE", deleteAction}, {"DateOffset", dateOffsetAction}, {"set", setAction},
               {"Keep", keepAction},   {"append", appendAction}, {"PREPEND", prependAction}};
  for (const auto& entry : names) {
    AnonymizeRule rule;
    // No argument follows the name, so this also shows that reading accepts set or append without
    // one.
    ASSERT_EQ(0, rule.read((std::string("0010,0010 PN ") + entry.name).c_str())) << entry.name;
    EXPECT_EQ(entry.action, rule.action) << entry.name;
  }
}

TEST(AnonymizeRuleCopy, DuplicatesTheArgument) {
  AnonymizeRule rule;
  ASSERT_EQ(0, rule.read("0010-0012/2,0020 PN,+ set Anon"));
  AnonymizeRule copy(rule);
  // Two rules sharing one string would both release it, so the pointers have to differ while the
  // text is equal.
  EXPECT_NE(rule.argument, copy.argument);
  EXPECT_STREQ("Anon", copy.argument);
  EXPECT_EQ(rule.groupLast, copy.groupLast);
  EXPECT_EQ(rule.groupStep, copy.groupStep);
  EXPECT_EQ(rule.matchBits, copy.matchBits);

  AnonymizeRule other;
  ASSERT_EQ(0, other.read("0008,0008 CS set Other"));
  // The target already holds an argument, which the assignment has to replace.
  other = rule;
  EXPECT_STREQ("Anon", other.argument);
  EXPECT_NE(rule.argument, other.argument);
  // Self-assignment must not release the argument before it has been copied.
  other = *&other;
  EXPECT_STREQ("Anon", other.argument);

  other.clear();
  EXPECT_EQ(nullptr, other.argument);
  EXPECT_EQ(nullptr, other.action);
  EXPECT_EQ(1, other.groupStep);
}

class ProfileFile : public testing::Test {
 protected:
  std::string write(const std::string& content) {
    // The name is fixed, so a second write in the same test overwrites the first profile. That
    // works because a ruleset reads its file completely in the constructor.
    std::string path = dir_.file("profile.ano");
    test::writeFile(path, content);
    return path;
  }
  test::TempDir dir_;
};

TEST_F(ProfileFile, LoadsSaltAndRulesInOrder) {
  CaptureStderr();
  AnonymizeRuleset ruleset(write("# a profile\n\nsalt   my \"secret\"  salt \n"
                                 "other header line\r\n"
                                 "RULES\n"
                                 "# first rule\n"
                                 "0010,0010 PN hash name\n"
                                 "0010,0020 PN shred\n"
                                 "0008,0020 ? dateoffset\r\n")
                                .c_str());
  // A bad rule gives two messages and is left out, so two of the three rules remain. The header
  // line with an unknown word gives none.
  EXPECT_EQ("parse_error: rule name unknown\nError parsing rule:0010,0020 PN shred\n", GetCapturedStderr());
  // Blanks between the keyword and the salt are dropped, but those inside and at the end belong to
  // the salt; trimming them would change every pseudonym.
  EXPECT_STREQ("my \"secret\"  salt ", ruleset.salt);
  ASSERT_EQ(2u, ruleset.rules.size());
  EXPECT_EQ(hashAction, ruleset.rules[0].action);
  EXPECT_STREQ("name", ruleset.rules[0].argument);
  EXPECT_EQ(dateOffsetAction, ruleset.rules[1].action);
  // The line ends in a carriage return and line feed, and neither may turn up as an argument.
  EXPECT_EQ(nullptr, ruleset.rules[1].argument);
  EXPECT_EQ(0, ruleset.dateOffset);
  EXPECT_EQ(0, ruleset.baseDateOffset);
}

TEST_F(ProfileFile, SaltBelowRulesIsNeitherUsedNorEchoed) {
  CaptureStderr();
  AnonymizeRuleset ruleset(write("RULES\nSALT  my secret\n0010,0010 PN del\n").c_str());
  const std::string messages = GetCapturedStderr();
  // Below RULES the line is read as a rule and fails. Other bad lines are echoed whole, but here
  // the message stops after the keyword, so the salt does not end up in a log.
  EXPECT_EQ(std::string::npos, messages.find("my secret"));
  EXPECT_NE(std::string::npos, messages.find("Error parsing rule:salt"));
  EXPECT_STREQ("", ruleset.salt);
  EXPECT_EQ(1u, ruleset.rules.size());
}

TEST_F(ProfileFile, LowerCaseRulesLineDoesNotEndTheHeader) {
  // The lower-case word counts as an unknown header line. The header then runs to the end of the
  // file and takes the rule line with it.
  AnonymizeRuleset ruleset(write("salt abc\nrules\n0010,0010 PN del\n").c_str());
  EXPECT_STREQ("abc", ruleset.salt);
  EXPECT_TRUE(ruleset.rules.empty());
}

TEST_F(ProfileFile, LaterSaltWinsAndIsCutAt255) {
  const std::string longSalt(300, 's');
  AnonymizeRuleset ruleset(write("SALT first\nSalt " + longSalt + "\nRULES\n").c_str());
  EXPECT_EQ(longSalt.substr(0, 255), ruleset.salt);

  // A salt line without a value clears the earlier salt instead of being skipped.
  AnonymizeRuleset emptied(write("salt first\nsalt\nRULES\n").c_str());
  EXPECT_STREQ("", emptied.salt);
}

TEST_F(ProfileFile, MissingFileGivesEmptyRulesetSilently) {
  CaptureStderr();
  AnonymizeRuleset ruleset(dir_.file("absent.ano").c_str());
  EXPECT_EQ("", GetCapturedStderr());
  EXPECT_TRUE(ruleset.rules.empty());
  EXPECT_STREQ("", ruleset.salt);
}

TEST_F(ProfileFile, InitKeepsRulesAndClearsSaltAndOffsets) {
  AnonymizeRuleset ruleset(write("salt abc\nRULES\n0010,0010 PN del\n").c_str());
  ruleset.dateOffset = 5;
  ruleset.baseDateOffset = 7;
  // init() returns the ruleset itself. It resets what belongs to a run and leaves the loaded rules
  // in place.
  EXPECT_EQ(&ruleset, &ruleset.init());
  EXPECT_STREQ("", ruleset.salt);
  EXPECT_EQ(0, ruleset.dateOffset);
  EXPECT_EQ(0, ruleset.baseDateOffset);
  EXPECT_EQ(1u, ruleset.rules.size());
}

TEST_F(ProfileFile, ReadFromStreamSkipsBadLines) {
  FILE* file = fopen(write("wrong line\n\n0010,0010 PN del\n").c_str(), "r");
  ASSERT_NE(nullptr, file);
  AnonymizeRule rule;
  CaptureStderr();
  // One call passes over the bad line with a message and the blank line without one, and returns
  // the first good rule.
  EXPECT_EQ(0, rule.read(file));
  // At the end of the file the result is 1 and the rule is cleared, so a caller cannot go on using
  // the previous rule by mistake.
  EXPECT_EQ(1, rule.read(file));
  EXPECT_EQ("parse_error: group start\nError parsing rule:wrong line\n", GetCapturedStderr());
  EXPECT_EQ(nullptr, rule.action);
  fclose(file);
}

}  // namespace

}  // namespace korva
