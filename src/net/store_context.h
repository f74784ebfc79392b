// Choosing the presentation context a C-STORE goes out on when an
// association carries several contexts for one SOP class (for example one
// offering the standard list and one offering only a compressed syntax).
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"

namespace korva {

namespace net {

// The first accepted presentation context for sopClass whose accepted
// transfer syntax the dataset can be written in, starting from the
// transfer syntax it was read in; 0 when the association has none.
T_ASC_PresentationContextID findWritableStoreContext(T_ASC_Association* association, const char* sopClass,
                                                     DcmDataset* dataset);

}  // namespace net

}  // namespace korva
