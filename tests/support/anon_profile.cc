/*
 * Turns rule lines and a salt into a ruleset, and locates shipped profiles by name.
 */
#include "support/anon_profile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korva {

namespace test {

AnonymizeRuleset rulesetOf(std::initializer_list<const char*> lines, const char* salt) {
  AnonymizeRuleset ruleset;
  strncpy(ruleset.salt, salt, sizeof ruleset.salt - 1);
  for (const char* line : lines) {
    AnonymizeRule rule;
    // The check is non-fatal: a line that fails is reported with its text, and its rule is still
    // added.
    EXPECT_EQ(0, rule.read(line)) << line;
    ruleset.rules.push_back(rule);
  }
  return ruleset;
}

std::string shippedProfilePath(const std::string& name) {
  return std::string(KORVA_SOURCE_DIR) + "/profiles/" + name + ".ano";
}

}  // namespace test

}  // namespace korva
