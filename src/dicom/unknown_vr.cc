/*
 * Finds leaf elements stored as UN whose tag the dictionary gives a string VR, and inserts their
 * bytes again under that VR. The public functions share resolveWhere and differ in the tags and
 * levels they cover; the count they return is of successful replacements.
 */
#include "dicom/unknown_vr.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

namespace korva {

namespace {

// The dictionary's text VR for key, or EVR_UNKNOWN when it has none.
DcmEVR dictionaryTextVr(const DcmTagKey& key) {
  const DcmTag tag(key);
  if (tag.error().bad()) return EVR_UNKNOWN;
  const DcmVR vr(tag.getEVR());
  return vr.isaString() && vr.getEVR() != EVR_UN ? vr.getEVR() : EVR_UNKNOWN;
}

// Converts the UN elements of known text tags for which wanted is true.
template <typename Wanted>
int resolveWhere(DcmItem* dataset, Wanted wanted) {
  // Collected first and replaced afterwards, because replacing frees the element from which the
  // walk over the dataset would continue.
  std::vector<DcmElement*> unknown;
  for (DcmObject* object = nullptr; (object = dataset->nextInContainer(object)) != nullptr;) {
    if (object->getVR() == EVR_UN && object->isLeaf() && wanted(object->getTag()) &&
        dictionaryTextVr(object->getTag()) != EVR_UNKNOWN) {
      unknown.push_back(static_cast<DcmElement*>(object));
    }
  }
  int converted = 0;
  for (DcmElement* element : unknown) {
    Uint8* bytes = nullptr;
    if (element->getUint8Array(bytes).bad()) continue;
    // Text is the same in either byte order; copied before the element goes.
    const std::string value(reinterpret_cast<const char*>(bytes), bytes ? element->getLength() : 0);
    // Built from the bare tag key, so the VR comes from the dictionary and not from the UN
    // element.
    const DcmTag tag(element->getTag().getXTag());
    if (dataset->putAndInsertString(tag, value.data(), static_cast<Uint32>(value.size()), OFTrue).good()) {
      ++converted;
    }
  }
  return converted;
}

}  // namespace

int resolveUnknownVrs(DcmItem* dataset) {
  return resolveWhere(dataset, [](const DcmTagKey&) { return true; });
}

// The lambda's copy of the list does not copy the elements, which is enough because it is used
// only within this call.
int resolveUnknownVrs(DcmItem* dataset, std::initializer_list<DcmTagKey> only) {
  return resolveWhere(dataset, [only](const DcmTagKey& tag) {
    return std::find(only.begin(), only.end(), tag) != only.end();
  });
}

// The dataset's own elements are converted before the walk starts, so none is replaced under it.
// Each sequence item is then handled as a dataset of its own and its count added.
int resolveUnknownVrsAtEveryDepth(DcmItem* dataset) {
  int converted = resolveUnknownVrs(dataset);
  for (DcmObject* object = nullptr; (object = dataset->nextInContainer(object)) != nullptr;) {
    if (object->ident() != EVR_SQ) continue;
    DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(object);
    for (unsigned long i = 0; i < sequence->card(); ++i) {
      converted += resolveUnknownVrsAtEveryDepth(sequence->getItem(i));
    }
  }
  return converted;
}

}  // namespace korva
