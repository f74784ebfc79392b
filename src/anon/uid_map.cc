#include "anon/uid_map.h"

#include <cstdio>
#include <random>

#include "ident/uid.h"

namespace korva {

namespace {

constexpr const char* kReplacementUidArc = ".2.1.4";

uint64_t randomRunNumber() {
  std::random_device device;
  const uint64_t number = static_cast<uint64_t>(device()) << 32 | device();
  return number == 0 ? 1 : number;  // a UID component has no leading zero
}

}  // namespace

std::string AnonymizeUidMap::replacementFor(const std::string& original) {
  if (run_ == 0) run_ = randomRunNumber();
  const auto inserted = numbers_.emplace(original, static_cast<uint32_t>(numbers_.size() + 1));
  // Two numbers after the arc, where digests give three: the two kinds of
  // replacement never coincide.
  char uid[80];
  std::snprintf(uid, sizeof uid, "%s%s.%llu.%lu", oid_get_root(), kReplacementUidArc,
                static_cast<unsigned long long>(run_), static_cast<unsigned long>(inserted.first->second));
  return uid;
}

}  // namespace korva
