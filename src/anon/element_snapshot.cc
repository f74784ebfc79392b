/*
 * Records the tags and VR classes of a dataset in one recursive walk, made in the constructor,
 * after which the object no longer needs the dataset. takeItem fills the tree in element order; a
 * sorted copy of the top-level tags then serves containedAtTopLevel by binary search, so the tree
 * itself keeps its order.
 */
#include "anon/element_snapshot.h"

#include <algorithm>

#include "anon/vr_class.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

namespace korva {

namespace {

void takeItem(DcmItem* live, bool nested, SnapshotItem* snapshot) {
  snapshot->elements.reserve(live->card());
  for (DcmObject* object = nullptr; (object = live->nextInContainer(object)) != nullptr;) {
    snapshot->elements.push_back({object->getTag(), anonymizeVrClass(object->getVR()), {}});
    if (!nested || object->ident() != EVR_SQ) continue;
    DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(object);
    // This reference stays valid during the recursion, which appends only to the vectors of nested
    // items. Sizing the vector before the loop likewise keeps each &items[i] in place.
    std::vector<SnapshotItem>& items = snapshot->elements.back().items;
    items.resize(sequence->card());
    for (unsigned long i = 0; i < sequence->card(); ++i) takeItem(sequence->getItem(i), nested, &items[i]);
  }
}

}  // namespace

ElementSnapshot::ElementSnapshot(DcmItem* dataset, bool nested) {
  takeItem(dataset, nested, &topLevel_);
  sortedTopLevelTags_.reserve(topLevel_.elements.size());
  for (const SnapshotElement& element : topLevel_.elements) sortedTopLevelTags_.push_back(element.tag);
  std::sort(sortedTopLevelTags_.begin(), sortedTopLevelTags_.end());
}

bool ElementSnapshot::containedAtTopLevel(const DcmTagKey& tag) const {
  return std::binary_search(sortedTopLevelTags_.begin(), sortedTopLevelTags_.end(), tag);
}

}  // namespace korva
