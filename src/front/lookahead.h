// Looking ahead over the input files still to come, so that one association
// can be proposed with the presentation contexts the next files need.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "front/store_proposal.h"

namespace korva {

// How an input driver shows what follows the file being sent: puts the path
// `ahead` places further on (0: the next file) into path; false when the
// input ends before that. May read ahead in the driver's input.
using UpcomingFilePeek = std::function<bool(size_t ahead, std::string& path)>;

// Makes peek the source of upcoming files while it lives; the source it
// replaced (or none) comes back afterwards.
class UpcomingFilesScope {
 public:
  explicit UpcomingFilesScope(UpcomingFilePeek peek);
  ~UpcomingFilesScope();
  UpcomingFilesScope(const UpcomingFilesScope&) = delete;
  UpcomingFilesScope& operator=(const UpcomingFilesScope&) = delete;

 private:
  UpcomingFilePeek replaced_;
};

// Bounds of one look-ahead: files looked at, and presentation contexts (IDs
// 1, 3, ..., 255) one association can carry.
constexpr size_t kLookaheadFiles = 64;
constexpr size_t kMaxPresentationContexts = 128;

// The proposals for a new association that carries `current` first: current,
// then the distinct proposals of the coming files, as many as fit within
// both bounds. A coming file is read (without its large values, with the
// toolkit's messages silenced) only to find its SOP class and encoding; one
// that cannot be read, or is no regular file, is passed over, since its own
// send will report it.
std::vector<StoreProposal> proposalsAhead(const StoreProposal& current);

}  // namespace korva
