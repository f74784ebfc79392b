#include <string>

#include "anon/actions.h"
#include "anon/ruleset.h"
#include "anon/value_write.h"
#include "dcmtk/dcmdata/dcelem.h"

namespace korva {

int newUidAction(AnonymizeRuleset* ruleset, const AnonymizeRule*, DcmItem* dataset, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (dataset->findAndGetElement(tag, element, OFFalse).bad() || element == nullptr) return 1;
  if (element->getVR() != EVR_UI) return 1;
  char* current = nullptr;
  if (element->getString(current).bad() || current == nullptr) return 1;
  // Each value of a multi-valued element is a reference of its own.
  std::string replaced;
  const std::string values = current;  // owned by the element the write replaces
  size_t start = 0;
  for (;;) {
    const size_t end = values.find('\\', start);
    replaced += ruleset->uidMap.replacementFor(values.substr(start, end - start));
    if (end == std::string::npos) break;
    replaced += '\\';
    start = end + 1;
  }
  return anonymizeWriteFoundValue(dataset, element, tag, replaced.c_str());
}

}  // namespace korva
