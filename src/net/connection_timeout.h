// The toolkit's process-wide TCP connect timeout, set for one scope.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dul.h"

namespace korva {

namespace net {

// Sets dcmConnectionTimeout to `seconds` and puts the old value back when it
// goes. Make it before the association parameters: newer toolkit releases
// copy the timeout into them when they are created (net/toolkit_compat.h).
class ScopedConnectionTimeout {
 public:
  explicit ScopedConnectionTimeout(Sint32 seconds) : saved_(dcmConnectionTimeout.get()) {
    dcmConnectionTimeout.set(seconds);
  }
  ~ScopedConnectionTimeout() { dcmConnectionTimeout.set(saved_); }
  ScopedConnectionTimeout(const ScopedConnectionTimeout&) = delete;
  ScopedConnectionTimeout& operator=(const ScopedConnectionTimeout&) = delete;

 private:
  const Sint32 saved_;
};

}  // namespace net

}  // namespace korva
