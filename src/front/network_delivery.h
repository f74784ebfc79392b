// Delivering a dataset to a DICOM storage service named in the AE title map.
#pragma once

class DcmDataset;

namespace korva {

// Sends `dataset` with C-STORE to the entry of `aeName` (looked up by entry
// name, then by AE title) over an association of front/association_pool.h:
// one kept open from an earlier file when it can carry this one, else a new
// one. With test repetition
// it is sent as many studies, series and images, with new UIDs (and invented
// patient names) put into the dataset between sends, so the dataset leaves
// carrying the last ones. Each failing step reports itself on standard
// error. True when at least one C-STORE was accepted and the association
// ended cleanly.
bool deliverOverNetwork(DcmDataset* dataset, const char* aeName, int timeoutSeconds);

}  // namespace korva
