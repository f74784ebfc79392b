// Bounds on what one association process may take from the machine.
#pragma once

#include <cstdint>

namespace korva {

// Address space of an association process. The toolkit allocates an
// element's declared length before its value arrives, so without a bound a
// dataset of a few bytes that declares a 4 GB value reserves 4 GB; with it
// the allocation fails and the association is aborted. Datasets are held in
// memory whole, so this is also about the largest dataset received.
constexpr uint64_t kAssociationAddressSpaceBytes = uint64_t{2} << 30;

// Applies the bounds to the calling process (an association process after
// fork). A build with AddressSanitizer keeps no bound: its shadow memory
// alone reserves far more address space.
void archive_limitAssociationProcess();

}  // namespace korva
