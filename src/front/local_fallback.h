// What happens after a failed network delivery.
#pragma once

class DcmDataset;

namespace korva {

// For the AE name "Local" the dataset is written straight into the local
// store with its patient link; any other AE name fails. Returns kSendOk or
// kSendFailed, with the messages on standard error.
int writeAfterFailedDelivery(DcmDataset* dataset, const char* aeName);

}  // namespace korva
