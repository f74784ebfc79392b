#include "anon/ruleset.h"

#include <vector>

#include "anon/actions.h"
#include "anon/element_snapshot.h"
#include "anon/rule_index.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dicom/dataset_helpers.h"
#include "dicom/unknown_vr.h"

namespace korva {

namespace {

// Counters are wider than 16 bits so that ranges ending at 0xFFFF end.
uint32_t stepOf(uint16_t step) { return step == 0 ? 1 : step; }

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
      if (anonymizeRuleCoversTag(rule, tag) && wanted(tag)) present.push_back(tag);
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

// Pass 3 over one item: each element's acting rules, then (with nesting) the
// items of the sequence, if the rules left it in place. An element whose
// last acting rule deletes it is removed after the walk, together with the
// others: no later action looks at it, as each acts on its own element, and
// one removal of many costs less than many removals of one.
void AnonymizeRuleset::scanItem(const SnapshotItem& snapshot, DcmItem* live, std::vector<uint32_t>* acting) {
  std::vector<DcmTagKey> deleted;
  for (const SnapshotElement& element : snapshot.elements) {
    ruleIndex_.actingRules(rules, element.tag, element.vrClass, acting);
    if (!acting->empty() && rules[acting->back()].action == deleteAction) {
      acting->pop_back();
      deleted.push_back(element.tag);
    }
    for (const uint32_t position : *acting) rules[position].action(this, &rules[position], live, element.tag);
    if (element.items.empty() || (!deleted.empty() && deleted.back() == element.tag)) continue;
    DcmSequenceOfItems* sequence = nullptr;
    if (live->findAndGetSequence(element.tag, sequence, OFFalse).bad() || sequence == nullptr) continue;
    for (unsigned long i = 0; i < element.items.size() && i < sequence->card(); ++i) {
      scanItem(element.items[i], sequence->getItem(i), acting);
    }
  }
  removeElements(live, deleted);
}

void AnonymizeRuleset::apply(DcmItem* dataset) {
  if (dataset == nullptr) return;
  if (nested) {
    resolveUnknownVrsAtEveryDepth(dataset);
  } else {
    resolveUnknownVrs(dataset);
  }
  ruleIndex_.refresh(rules);
  // Fixes which elements count as present, and their VRs, whatever the
  // actions do to the live dataset meanwhile.
  const ElementSnapshot snapshot(dataset, nested);
  dateOffset = baseDateOffset;
  auto everyTag = [](const DcmTagKey&) { return true; };

  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchBefore) walkRange(this, rule, dataset, everyTag);
  }
  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchAbsent) {
      walkRange(this, rule, dataset, [&snapshot](const DcmTagKey& tag) {
        return !snapshot.containedAtTopLevel(tag);
      });
    }
  }
  std::vector<uint32_t> acting;
  scanItem(snapshot.topLevel(), dataset, &acting);
  for (const AnonymizeRule& rule : rules) {
    if (rule.matchBits & kMatchAfter) walkRange(this, rule, dataset, everyTag);
  }
}

}  // namespace korva
