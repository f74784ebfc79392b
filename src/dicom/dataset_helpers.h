// Dataset helpers used for all tag access of the store and the anonymiser:
// create a dataset, set an element from text, read an element as text or as
// a raw 8-bit or 16-bit array. None of them searches into sequences.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctagkey.h"

#include <vector>

namespace korva {

// Results of DCMTK_Key_Add.
enum {
  DCMTK_KEY_ADDED = 0,
  DCMTK_KEY_NO_DATASET = -1,
  DCMTK_KEY_UNKNOWN_TAG = -2,
  DCMTK_KEY_NO_ELEMENT = -3,
  DCMTK_KEY_BAD_VALUE = -4,
  DCMTK_KEY_INSERT_FAILED = -5,
};

// A new empty dataset; the caller owns it and deletes it.
DcmDataset* DCMTK_Dataset_Create();

// Sets the element (group, element) of dataset to value, replacing an element
// with that tag if there is one. A null or empty value leaves the element
// present with an empty value. The tag must be known to the data dictionary.
// Results: DCMTK_KEY_ADDED (0); DCMTK_KEY_NO_DATASET (-1);
// DCMTK_KEY_UNKNOWN_TAG (-2); DCMTK_KEY_NO_ELEMENT (-3) the element could not
// be created; DCMTK_KEY_BAD_VALUE (-4) the value does not suit the element's
// value representation, nothing changed; DCMTK_KEY_INSERT_FAILED (-5).
int DCMTK_Key_Add(DcmDataset* dataset, int group, int element, const char* value);

// DCMTK_Key_Add for a tag given by its dictionary name (DCM_...).
inline int DCMTK_Key_Add(DcmDataset* dataset, const DcmTagKey& tag, const char* value) {
  return DCMTK_Key_Add(dataset, tag.getGroup(), tag.getElement(), value);
}

// The element's whole value as text (all values, separated by backslashes),
// or null when the element is absent, empty or not text-like. The pointer is
// owned by the item and valid until the element is changed or removed.
const char* DCMTK_getTagString(DcmItem* item, const DcmTagKey& tag);

// The element's values as raw 8-bit data (OB and similar), or null. When
// both the result and length are non-null, *length receives the value length
// in bytes. The data is owned by the item, valid as for DCMTK_getTagString.
Uint8* DCMTK_getUnit8Field(DcmItem* item, const DcmTagKey& tag, int* length);

// The element's values as 16-bit words in this machine's byte order (OW, US
// and similar), or null. *length receives the length in bytes, twice the
// number of values. Ownership and lifetime as for DCMTK_getUnit8Field.
Uint16* DCMTK_getUnit16Field(DcmItem* item, const DcmTagKey& tag, int* length);

// Removes and deletes the top-level elements of item with the given tags,
// which must be in increasing order; tags the item lacks are passed over.
// Costs one walk over the item however many go: the toolkit's removal by
// tag searches from the first element each time, which an item with
// hundreds of private elements to drop would pay for many times over.
void removeElements(DcmItem* item, const std::vector<DcmTagKey>& increasingTags);

}  // namespace korva
