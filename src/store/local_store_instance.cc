// The process-wide store. Its constructor only reads configuration files
// and the catalogue; it creates nothing, so a missing base directory is
// harmless until something is written.
#include "store/local_store.h"

namespace korva {

LocalStore local_store;

}  // namespace korva
