// A loaded anonymisation profile: its salt and rules, applied to one dataset
// after another.
//
// Profile file: a header section, where "salt <text>" sets the salt (the rest
// of the line, at most 255 characters) and other lines are ignored, then a
// line whose first token is "RULES", then one rule per line (see
// AnonymizeRule::read). Lines starting with '#' and empty lines are skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "anon/rule.h"

class DcmItem;

namespace korva {

// The most tags one inserting "^", "-" or "$" rule may cover: more than the
// attributes of any real dataset's top level.
constexpr unsigned kMaxInsertedTags = 4096;

class AnonymizeRuleset {
 public:
  // No rules, both offsets 0, empty salt.
  AnonymizeRuleset();
  // Loads the profile at path. Never fails: an unreadable file gives a
  // ruleset without rules or salt, silently. Bad rule lines are reported on
  // standard error and skipped, and so is a "^", "-" or "$" rule whose
  // action inserts (set) over more than kMaxInsertedTags tags.
  explicit AnonymizeRuleset(const char* path);

  // Both offsets 0, salt empty; the rules stay.
  AnonymizeRuleset& init();

  // Runs the rules over the top level of dataset, changing it in place:
  // pass 1 the "^" rules over every tag of their ranges, pass 2 the "-" rules
  // over the tags the dataset lacks, pass 3 every element present (first
  // matching rule wins unless it has "+"), pass 4 the "$" rules. Which
  // elements are present, and their VRs, is taken from a copy made at the
  // start. Elements stored as UN whose tag the data dictionary knows with a
  // text VR are first given that VR. Resets dateOffset to baseDateOffset
  // first. apply itself prints nothing; actions report bad arguments on
  // standard error.
  void apply(DcmItem* dataset);

  std::vector<AnonymizeRule> rules;
  int32_t dateOffset;
  int32_t baseDateOffset;
  char salt[256];  // never printed or written anywhere
};

}  // namespace korva
