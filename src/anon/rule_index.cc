/*
 * Finds the rules that act on an element by merging two lists of rule positions: those filed under
 * its exact tag and those covering wider ranges. refresh builds both lists and keeps a key for
 * each rule to notice later changes; actingRules then reads them without changing the index. The
 * lists hold positions, not rules, so refresh has to run after the rule array changes and before
 * the next lookup.
 */
#include "anon/rule_index.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

namespace korva {

namespace {

bool inRange(uint16_t value, uint16_t first, uint16_t last, uint16_t step) {
  if (value < first || value > last) return false;
  // Steps count from first, not from 0: with first 0x10 and step 4, 0x18 matches and 0x19 does
  // not. Steps 0 and 1 both take every value, and testing them first avoids a division by zero.
  return step <= 1 || (value - first) % step == 0;
}

uint32_t tagNumber(uint16_t group, uint16_t element) { return static_cast<uint32_t>(group) << 16 | element; }

}  // namespace

bool anonymizeRuleCoversTag(const AnonymizeRule& rule, const DcmTagKey& tag) {
  return inRange(tag.getGroup(), rule.groupFirst, rule.groupLast, rule.groupStep) &&
         inRange(tag.getElement(), rule.elementFirst, rule.elementLast, rule.elementStep);
}

namespace {

bool matchesElement(const AnonymizeRule& rule, const DcmTagKey& tag, uint32_t vrClass) {
  return rule.action != nullptr && anonymizeRuleCoversTag(rule, tag) && (rule.matchBits & vrClass) != 0;
}

}  // namespace

bool AnonymizeRuleIndex::MatchKey::operator==(const MatchKey& other) const {
  return groupFirst == other.groupFirst && groupLast == other.groupLast && groupStep == other.groupStep &&
         elementFirst == other.elementFirst && elementLast == other.elementLast &&
         elementStep == other.elementStep && matchBits == other.matchBits && action == other.action;
}

AnonymizeRuleIndex::MatchKey AnonymizeRuleIndex::keyOf(const AnonymizeRule& rule) {
  return {rule.groupFirst,  rule.groupLast,   rule.groupStep, rule.elementFirst,
          rule.elementLast, rule.elementStep, rule.matchBits, rule.action};
}

void AnonymizeRuleIndex::refresh(const std::vector<AnonymizeRule>& rules) {
  bool current = keys_.size() == rules.size();
  // The size comparison comes first and guards this loop, so keys_[i] is not read past its end.
  for (size_t i = 0; current && i < rules.size(); ++i) current = keys_[i] == keyOf(rules[i]);
  if (current) return;

  keys_.clear();
  singleTagRules_.clear();
  rangeRules_.clear();
  for (uint32_t i = 0; i < rules.size(); ++i) {
    const AnonymizeRule& rule = rules[i];
    // The key is stored before the skip below, so keys_ has one entry per rule. Without those of
    // skipped rules the sizes would differ and each refresh would rebuild.
    keys_.push_back(keyOf(rule));
    // Rules without an action or a VR class never match an element.
    if (rule.action == nullptr || (rule.matchBits & kMatchAllVR) == 0) continue;
    // Steps play no part here, because a range of one value matches that value whatever its step.
    if (rule.groupFirst == rule.groupLast && rule.elementFirst == rule.elementLast) {
      singleTagRules_[tagNumber(rule.groupFirst, rule.elementFirst)].push_back(i);
    } else {
      rangeRules_.push_back(i);
    }
  }
}

void AnonymizeRuleIndex::actingRules(const std::vector<AnonymizeRule>& rules, const DcmTagKey& tag,
                                     uint32_t vrClass, std::vector<uint32_t>* acting) const {
  acting->clear();
  // Static, so that the reference below has an empty list to bind to when no rule names this tag,
  // without a copy.
  static const std::vector<uint32_t> kNone;
  const auto found = singleTagRules_.find(tagNumber(tag.getGroup(), tag.getElement()));
  const std::vector<uint32_t>& single = found == singleTagRules_.end() ? kNone : found->second;
  // Both lists are in file order; merged, they are the candidates in file order.
  auto nextSingle = single.begin();
  auto nextRange = rangeRules_.begin();
  while (nextSingle != single.end() || nextRange != rangeRules_.end()) {
    // Takes the lower position next, or whatever is left once one list has ended: single rules 1
    // and 4 with range rules 0 and 2 are tried as 0, 1, 2, 4.
    const bool takeSingle = nextRange == rangeRules_.end() || (nextSingle != single.end() && *nextSingle < *nextRange);
    const uint32_t position = takeSingle ? *nextSingle++ : *nextRange++;
    const AnonymizeRule& rule = rules[position];
    // Rules found by exact tag still need this test for their VR class. A rule that fails it does
    // not end the search, even without "+".
    if (!matchesElement(rule, tag, vrClass)) continue;
    acting->push_back(position);
    if (!(rule.matchBits & kMatchContinue)) return;
  }
}

}  // namespace korva
