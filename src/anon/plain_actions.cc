/*
 * The actions that need no digest: keep, delete, set, append and prepend. Each works on one tag of
 * the given item and returns 0 for success and 1 otherwise. Append and prepend differ only in the
 * order they pass to joinWithArgument, which needs a current value, while set writes without
 * looking at the old one.
 */
#include <cstring>
#include <string>

#include "anon/actions.h"
#include "anon/value_write.h"
#include "dicom/dataset_helpers.h"

namespace korva {

namespace {

// Joins the current value and the argument in the given order and writes it.
int joinWithArgument(const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag, bool argumentFirst) {
  const char* current = DCMTK_getTagString(dataset, tag);
  if (current == nullptr) return 1;
  const char* argument = rule->argument ? rule->argument : "";
  // A joined text over the limit is refused as a whole, not cut, and the element keeps its value.
  if (strlen(current) + strlen(argument) > static_cast<size_t>(kMaxJoinedValueLength)) return 1;
  // The value is owned by the element that the write replaces: copy first.
  const std::string joined = argumentFirst ? std::string(argument) + current : std::string(current) + argument;
  return anonymizeWriteValue(dataset, tag, joined.c_str());
}

}  // namespace

int keepAction(AnonymizeRuleset*, const AnonymizeRule*, DcmItem*, const DcmTagKey&) { return 0; }

int deleteAction(AnonymizeRuleset*, const AnonymizeRule*, DcmItem* dataset, const DcmTagKey& tag) {
  // The two OFFalse arguments limit the deletion to the first match and keep it out of nested
  // sequences. A tag that is absent gives 1.
  return dataset->findAndDeleteElement(tag, OFFalse, OFFalse).good() ? 0 : 1;
}

int setAction(AnonymizeRuleset*, const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag) {
  return anonymizeWriteValue(dataset, tag, rule->argument ? rule->argument : "");
}

int appendAction(AnonymizeRuleset*, const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag) {
  return joinWithArgument(rule, dataset, tag, false);
}

int prependAction(AnonymizeRuleset*, const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag) {
  return joinWithArgument(rule, dataset, tag, true);
}

// Recognises the action by its function address, so a further action that can add missing tags has
// to be listed here too.
bool anonymizeActionInserts(AnonymizeAction* action) { return action == setAction; }

}  // namespace korva
