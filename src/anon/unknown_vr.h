// Elements stored with the VR UN although the data dictionary knows them:
// given their real text VR before a profile looks at them.
#pragma once

class DcmItem;

namespace korva {

// Replaces every top-level UN element whose tag the data dictionary knows
// with a text VR (PN, UI, DA, LO, ...) by an element of that VR holding the
// same bytes. Rules select elements by VR and pseudonyms depend on it, so
// a name or UID written as UN would otherwise pass through in clear. UN
// elements of unknown tags or of binary VRs are left as they are. Returns
// the number of elements converted.
int anonymizeResolveUnknownVrs(DcmItem* dataset);

// The same for the items of every sequence too, at every depth.
int anonymizeResolveUnknownVrsAtEveryDepth(DcmItem* dataset);

}  // namespace korva
