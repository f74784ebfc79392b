// Loading a profile file: which rules the ruleset keeps.
#include <gtest/gtest.h>

#include <string>

#include "anon/ruleset.h"
#include "support/files.h"

namespace korva {

namespace {

using test::TempDir;
using test::writeFile;

struct RangeCase {
  const char* rule;
  bool kept;
};

// An inserting rule over more tags than a dataset could hold is refused
// when the profile is loaded; actions that cannot insert may cover any range.
TEST(RulesetLoad, RefusesInsertingRulesOverTooManyTags) {
  const RangeCase cases[] = {
      {"0000-000F,0000-FFFF ^ set X", false},  // a million tags
      {"0000-FFFF,0000-FFFF - set X", false},
      {"0000-FFFF/2,0000-FFFF $ set X", false},
      {"0010,0000-0FFF ^ set X", true},       // 4096 tags: the most allowed
      {"0010,0000-1000 ^ set X", false},      // 4097
      {"0010-0011,0000-0FFF/2 ^ set X", true},  // 2 x 2048
      {"0000-FFFF,0000-FFFF * set X", true},  // the scan pass only sets present elements
      {"0000-FFFF,0000-FFFF ^ del", true},
      {"0000-FFFF,0000-FFFF - hash", true},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.rule);
    TempDir directory;
    const std::string path = directory.file("profile.ano");
    writeFile(path, std::string("RULES\n") + c.rule + "\n0010,0010 * keep\n");
    testing::internal::CaptureStderr();
    AnonymizeRuleset ruleset(path.c_str());
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ruleset.rules.size(), c.kept ? 2u : 1u);
    if (c.kept) {
      EXPECT_EQ(messages, "");
    } else {
      EXPECT_NE(messages.find("skipped: its action inserts into"), std::string::npos) << messages;
    }
  }
}

}  // namespace

}  // namespace korva
