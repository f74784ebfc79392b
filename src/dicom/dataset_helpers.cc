#include "dicom/dataset_helpers.h"

#include <memory>

#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctag.h"

namespace korva {

namespace {

// Reads an element of the item's own level as a raw array through the given
// getter; the length stored is the value length in bytes.
template <typename Word>
Word* rawArray(DcmItem* item, const DcmTagKey& tag, int* length, OFCondition (DcmElement::*getArray)(Word*&)) {
  if (!item) return nullptr;
  DcmElement* element = nullptr;
  if (item->findAndGetElement(tag, element, OFFalse).bad() || !element) return nullptr;
  const Uint32 byteLength = element->getLength(EXS_LittleEndianImplicit, EET_UndefinedLength);
  Word* values = nullptr;
  if ((element->*getArray)(values).bad() || !values) return nullptr;
  if (length) *length = static_cast<int>(byteLength);
  return values;
}

}  // namespace

DcmDataset* DCMTK_Dataset_Create() { return new DcmDataset(); }

int DCMTK_Key_Add(DcmDataset* dataset, int group, int element, const char* value) {
  if (!dataset) return DCMTK_KEY_NO_DATASET;
  const DcmTag tag(static_cast<Uint16>(group), static_cast<Uint16>(element));
  if (tag.error().bad()) return DCMTK_KEY_UNKNOWN_TAG;
  DcmElement* created = nullptr;
  if (DcmItem::newDicomElementWithVR(created, tag).bad() || !created) return DCMTK_KEY_NO_ELEMENT;
  std::unique_ptr<DcmElement> fresh(created);
  if (value && *value && fresh->putString(value).bad()) return DCMTK_KEY_BAD_VALUE;
  if (dataset->insert(fresh.get(), OFTrue, OFFalse).bad()) return DCMTK_KEY_INSERT_FAILED;
  fresh.release();  // now owned by the dataset
  return DCMTK_KEY_ADDED;
}

const char* DCMTK_getTagString(DcmItem* item, const DcmTagKey& tag) {
  if (!item) return nullptr;
  const char* text = nullptr;
  if (item->findAndGetString(tag, text, OFFalse).bad()) return nullptr;
  return text;
}

Uint8* DCMTK_getUnit8Field(DcmItem* item, const DcmTagKey& tag, int* length) {
  return rawArray<Uint8>(item, tag, length, &DcmElement::getUint8Array);
}

Uint16* DCMTK_getUnit16Field(DcmItem* item, const DcmTagKey& tag, int* length) {
  return rawArray<Uint16>(item, tag, length, &DcmElement::getUint16Array);
}

namespace {

// Moving every element out and the kept ones back costs about as much per
// element as one step of a search.
constexpr unsigned long kElementsMovedPerSearch = 4;

}  // namespace

void removeElements(DcmItem* item, const std::vector<DcmTagKey>& increasingTags) {
  // A few are cheaper to search one by one than to move the whole item.
  if (increasingTags.size() * kElementsMovedPerSearch < item->card()) {
    for (const DcmTagKey& tag : increasingTags) delete item->remove(tag);
    return;
  }
  // Every element is taken from the front (found at once) and the kept ones
  // are put back in order (each found its place at the end at once).
  std::vector<DcmElement*> kept;
  kept.reserve(item->card());
  auto doomed = increasingTags.begin();
  while (item->card() > 0) {
    DcmElement* element = item->remove(0UL);
    if (element == nullptr) break;
    const DcmTagKey tag = element->getTag();
    while (doomed != increasingTags.end() && *doomed < tag) ++doomed;
    if (doomed != increasingTags.end() && *doomed == tag) {
      delete element;
    } else {
      kept.push_back(element);
    }
  }
  for (DcmElement* element : kept) {
    if (item->insert(element, OFFalse, OFFalse).bad()) delete element;
  }
}

}  // namespace korva
