// Which rules act on an element in the element scan of apply, found without
// walking the whole rule list: rules naming one tag are looked up by that
// tag, only rules over wider ranges are tested one by one.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "anon/rule.h"

namespace korva {

// Whether tag lies in the rule's group and element ranges (with their steps).
bool anonymizeRuleCoversTag(const AnonymizeRule& rule, const DcmTagKey& tag);

class AnonymizeRuleIndex {
 public:
  // Makes the index describe rules. Cheap when it already does: the ruleset's
  // rules are a public array that callers may change between datasets, so
  // apply calls this every time and the index rebuilds only after a change
  // of a tag range, a match bit or an action.
  void refresh(const std::vector<AnonymizeRule>& rules);

  // Into *acting (cleared first), the positions in rules, in file order, of
  // the rules that act on an element with tag and VR class bit vrClass: the
  // first rule that matches, and after each matching rule with "+" the next
  // one that matches. rules must be the array given to the last refresh.
  void actingRules(const std::vector<AnonymizeRule>& rules, const DcmTagKey& tag, uint32_t vrClass,
                   std::vector<uint32_t>* acting) const;

 private:
  // What decides matching; the argument does not.
  struct MatchKey {
    uint16_t groupFirst, groupLast, groupStep, elementFirst, elementLast, elementStep;
    uint32_t matchBits;
    AnonymizeAction* action;
    bool operator==(const MatchKey& other) const;
  };
  static MatchKey keyOf(const AnonymizeRule& rule);

  std::vector<MatchKey> keys_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> singleTagRules_;  // by group << 16 | element
  std::vector<uint32_t> rangeRules_;
};

}  // namespace korva
