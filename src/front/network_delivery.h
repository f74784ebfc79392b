// Delivering a dataset to a DICOM storage service.
#pragma once

class DcmDataset;

namespace korva {

// Sends `dataset` with C-STORE to the entry of `aeName` (looked up by entry
// name, then by AE title), or to the peer a direct "AETITLE@host:port" names
// (front/peer_target.h), over an association of front/association_pool.h:
// one kept open from an earlier file when it can carry this one, else a new
// one. With test repetition it is sent as many studies, series and images,
// with new UIDs (and invented patient names) put into the dataset between
// sends, so the dataset leaves carrying the last ones. Each failing step
// reports itself on standard error, followed by its reason line. True when
// at least one C-STORE was accepted and the file's turn on the association
// ended cleanly (a kept association is released later, see
// closeStoreAssociations).
bool deliverOverNetwork(DcmDataset* dataset, const char* aeName, int timeoutSeconds);

}  // namespace korva
