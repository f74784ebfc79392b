// How every action writes a value into the live dataset.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

namespace korva {

// Puts value at tag on the top level of dataset, replacing an existing
// element; the element gets the VR that the data dictionary gives the tag.
// 0 on the toolkit's success status, else 1 (for example a tag the
// dictionary does not know).
int anonymizeWriteValue(DcmItem* dataset, const DcmTagKey& tag, const char* value);

// The same, for a caller that has found the element at tag on the top level
// of dataset already (existing; null when there is none).
int anonymizeWriteFoundValue(DcmItem* dataset, DcmElement* existing, const DcmTagKey& tag, const char* value);

}  // namespace korva
