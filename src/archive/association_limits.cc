/*
 * Lowers the calling process's soft address space limit and leaves the hard one; a failure leaves
 * the process running without the new bound.
 */
#include "archive/association_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "archive/archive_log.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVA_ADDRESS_SANITIZER 1
#endif
#endif

namespace korva {

void archive_limitAssociationProcess() {
#ifndef KORVA_ADDRESS_SANITIZER
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  // A stricter limit set by whoever started the service stays.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kAssociationAddressSpaceBytes) return;
  // A soft limit of 4 GiB becomes 2 GiB here; one of 1 GiB has already returned above.
  limit.rlim_cur = kAssociationAddressSpaceBytes;
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    archive_log(kArchiveLogFailure, "association memory not bounded: %s\n", std::strerror(errno));
#endif
}

}  // namespace korva
