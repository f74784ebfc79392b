// The replacement UIDs of one run: each original UID gets a new one the first
// time it is seen and the same one ever after, so that references between
// the datasets anonymised together still resolve. Unlike a digest of the
// original, the new UIDs cannot be computed by whoever knows the original,
// and differ from run to run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace korva {

class AnonymizeUidMap {
 public:
  // The replacement for original (one UID, not a multi-valued text):
  // "<root>.2.1.4.<run>.<n>", where run is a random number drawn once per map
  // and n counts the UIDs replaced; at most 64 characters. The map keeps
  // every original it has seen, about 100 bytes each, for its lifetime.
  std::string replacementFor(const std::string& original);

 private:
  uint64_t run_ = 0;  // drawn at first use
  std::unordered_map<std::string, uint32_t> numbers_;
};

}  // namespace korva
