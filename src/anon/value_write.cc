#include "anon/value_write.h"

#include "dcmtk/dcmdata/dcelem.h"

namespace korva {

int anonymizeWriteValue(DcmItem* dataset, const DcmTagKey& tag, const char* value) {
  const DcmTag typed(tag);  // the dictionary's VR
  // An element of that VR is given the value in place: a new one would be
  // the same, but inserting it means walking the item from its end.
  DcmElement* existing = nullptr;
  if (dataset->findAndGetElement(tag, existing, OFFalse).good() && existing->ident() == typed.getEVR()) {
    return existing->putString(value).good() ? 0 : 1;
  }
  return dataset->putAndInsertString(typed, value, OFTrue).good() ? 0 : 1;
}

}  // namespace korva
