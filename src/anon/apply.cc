#include "anon/ruleset.h"

#include <vector>

#include "anon/actions.h"
#include "anon/unknown_vr.h"
#include "anon/vr_class.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

namespace korva {

namespace {

// Counters are wider than 16 bits so that ranges ending at 0xFFFF end.
uint32_t stepOf(uint16_t step) { return step == 0 ? 1 : step; }

bool inRange(uint16_t value, uint16_t first, uint16_t last, uint16_t step) {
  if (value < first || value > last) return false;
  return step <= 1 || (value - first) % step == 0;
}

bool inRanges(const AnonymizeRule& rule, const DcmTagKey& tag) {
  return inRange(tag.getGroup(), rule.groupFirst, rule.groupLast, rule.groupStep) &&
         inRange(tag.getElement(), rule.elementFirst, rule.elementLast, rule.elementStep);
}

bool matchesElement(const AnonymizeRule& rule, const DcmTagKey& tag, uint32_t vrClass) {
  return rule.action != nullptr && inRanges(rule, tag) && (rule.matchBits & vrClass) != 0;
}

// Calls the rule's action for every tag of its ranges (groups outer, both
// increasing) for which wanted(tag) holds. An action that does nothing to an
// absent tag is called for the dataset's own elements of the ranges only, in
// the same order, so that a wide range costs no more than the dataset; the
// tags are gathered first because the action may remove its element.
template <typename Predicate>
void walkRange(AnonymizeRuleset* ruleset, const AnonymizeRule& rule, DcmItem* dataset, Predicate wanted) {
  if (rule.action == nullptr) return;
  if (!anonymizeActionInserts(rule.action)) {
    std::vector<DcmTagKey> present;
    DcmObject* object = nullptr;
    while ((object = dataset->nextInContainer(object)) != nullptr) {
      const DcmTagKey tag = object->getTag();
      if (inRanges(rule, tag) && wanted(tag)) present.push_back(tag);
    }
    for (const DcmTagKey& tag : present) rule.action(ruleset, &rule, dataset, tag);
    return;
  }
  for (uint32_t group = rule.groupFirst; group <= rule.groupLast; group += stepOf(rule.groupStep)) {
    for (uint32_t element = rule.elementFirst; element <= rule.elementLast; element += stepOf(rule.elementStep)) {
      DcmTagKey tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
      if (wanted(tag)) rule.action(ruleset, &rule, dataset, tag);
    }
  }
}

}  // namespace

void AnonymizeRuleset::apply(DcmItem* dataset) {
  if (dataset == nullptr) return;
  anonymizeResolveUnknownVrs(dataset);
  // Fixes which elements count as present, and their VRs, whatever the
  // actions do to the live dataset meanwhile.
  DcmItem snapshot(*dataset);
  dateOffset = baseDateOffset;
  auto everyTag = [](const DcmTagKey&) { return true; };

  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchBefore) walkRange(this, rule, dataset, everyTag);
  }
  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchAbsent) {
      walkRange(this, rule, dataset, [&snapshot](const DcmTagKey& tag) {
        return !snapshot.tagExists(tag, OFFalse);
      });
    }
  }
  DcmObject* object = nullptr;
  while ((object = snapshot.nextInContainer(object)) != nullptr) {
    const DcmTagKey tag = object->getTag();
    const uint32_t vrClass = anonymizeVrClass(object->getVR());
    for (const AnonymizeRule& rule : rules) {
      if (!matchesElement(rule, tag, vrClass)) continue;
      rule.action(this, &rule, dataset, tag);
      if (!(rule.matchBits & kMatchContinue)) break;
    }
  }
  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchAfter) walkRange(this, rule, dataset, everyTag);
  }
}

}  // namespace korva
