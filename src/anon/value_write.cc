#include "anon/value_write.h"

#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcvr.h"

namespace korva {

int anonymizeWriteFoundValue(DcmItem* dataset, DcmElement* existing, const DcmTagKey& tag, const char* value) {
  const DcmTag typed(tag);  // the dictionary's VR
  const DcmEVR vr = typed.getEVR();
  // An element that has that VR already gets the value in place: a new one
  // would be the same, but inserting it walks the item from its end.
  if (existing != nullptr && DcmVR(vr).isStandard() && vr != EVR_UN && existing->ident() == vr) {
    return existing->putString(value).good() ? 0 : 1;
  }
  return dataset->putAndInsertString(typed, value, OFTrue).good() ? 0 : 1;
}

int anonymizeWriteValue(DcmItem* dataset, const DcmTagKey& tag, const char* value) {
  DcmElement* existing = nullptr;
  if (dataset->findAndGetElement(tag, existing, OFFalse).bad()) existing = nullptr;
  return anonymizeWriteFoundValue(dataset, existing, tag, value);
}

}  // namespace korva
