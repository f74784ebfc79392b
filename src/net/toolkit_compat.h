// The one place where differences between DICOM toolkit releases are
// handled, so that the rest of the network layer reads as if there were
// only one toolkit.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dul.h"

namespace korva {

namespace compat {

// Creates association parameters. From 3.6.8 on the toolkit takes the TCP
// connect timeout here instead of reading the process-wide value when the
// association is requested; we hand it the process-wide value so that both
// releases follow the same setting.
inline OFCondition createAssociationParameters(T_ASC_Parameters** params, long maxReceivePduSize) {
#if defined(PACKAGE_VERSION_NUMBER) && PACKAGE_VERSION_NUMBER >= 368
  return ASC_createAssociationParameters(params, maxReceivePduSize, dcmConnectionTimeout.get());
#else
  return ASC_createAssociationParameters(params, maxReceivePduSize);
#endif
}

}  // namespace compat

}  // namespace korva
