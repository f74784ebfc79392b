// Delivering a dataset to a DICOM storage service named in the AE title map.
#pragma once

class DcmDataset;

namespace korva {

// Sends `dataset` with C-STORE over one new association to the entry of
// `aeName` (looked up by entry name, then by AE title), or to the peer a
// direct "AETITLE@host:port" names (front/peer_target.h). With test repetition
// it is sent as many studies, series and images, with new UIDs (and invented
// patient names) put into the dataset between sends, so the dataset leaves
// carrying the last ones. Each failing step reports itself on standard
// error, followed by its reason line. True when at least one C-STORE was accepted and the association
// ended cleanly.
bool deliverOverNetwork(DcmDataset* dataset, const char* aeName, int timeoutSeconds);

}  // namespace korva
