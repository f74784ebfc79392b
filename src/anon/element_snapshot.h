// What apply remembers of a dataset before any rule changes it: which
// elements it holds, in their order, and their VR classes; with nesting, the
// same for the items of every sequence. Values are not kept, so taking it
// costs a walk over the elements rather than a copy of the data.
#pragma once

#include <cstdint>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

class DcmItem;

namespace korva {

struct SnapshotItem;

struct SnapshotElement {
  DcmTagKey tag;
  uint32_t vrClass;                 // the matchBits bit of its VR
  std::vector<SnapshotItem> items;  // a sequence's items; empty without nesting
};

struct SnapshotItem {
  std::vector<SnapshotElement> elements;  // in the item's order
};

class ElementSnapshot {
 public:
  // Takes the snapshot of dataset's top level, and with nested of the items
  // of its sequences at every depth.
  ElementSnapshot(DcmItem* dataset, bool nested);

  const SnapshotItem& topLevel() const { return topLevel_; }
  // Whether the top level held tag when the snapshot was taken.
  bool containedAtTopLevel(const DcmTagKey& tag) const;

 private:
  SnapshotItem topLevel_;
  std::vector<DcmTagKey> sortedTopLevelTags_;
};

}  // namespace korva
