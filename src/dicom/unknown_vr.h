// Elements stored with the VR UN although the data dictionary knows them:
// given their real text VR before anyone reads them as text.
#pragma once

#include <initializer_list>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"

class DcmItem;

namespace korva {

// Replaces every top-level UN element whose tag the data dictionary knows
// with a text VR (PN, UI, DA, LO, ...) by an element of that VR holding the
// same bytes. Files converted from implicit VR by tools that lacked the
// dictionary hold names and UIDs as UN: anonymisation rules select elements
// by VR, and the toolkit reads a UN element as no string at all. UN
// elements of unknown tags or of binary VRs are left as they are. Returns
// the number of elements converted.
int resolveUnknownVrs(DcmItem* dataset);

// The same, limited to the listed tags (for a reader that needs only a few).
int resolveUnknownVrs(DcmItem* dataset, std::initializer_list<DcmTagKey> only);

// The same as the first, for the items of every sequence too, at every depth.
int resolveUnknownVrsAtEveryDepth(DcmItem* dataset);

}  // namespace korva
