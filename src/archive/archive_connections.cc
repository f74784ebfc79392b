/*
 * Keeps the books on forked connection processes in two places: a private map from pid to peer and
 * slot, and a shared array with one flag per slot. The main process calls admit, forks, then
 * records the child with add; reap and waitForAll later remove it. The child raises its slot's
 * flag through claimAssociation, and the main process lowers it once the child has ended.
 */
#include "archive/archive_connections.h"

#include <sys/mman.h>
#include <sys/wait.h>

#include <cerrno>
#include <new>
#include <vector>

namespace korva {

ArchiveConnections::ArchiveConnections(size_t capacity, size_t perPeer)
    : capacity_(capacity), perPeer_(perPeer), places_(nullptr) {
  static_assert(std::atomic<unsigned char>::is_always_lock_free, "the places are shared between processes");
  void* shared = mmap(nullptr, capacity_ * sizeof *places_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // Leaves places_ null, which usable() reports; callers must check that before a slot is claimed
  // or forgotten.
  if (shared == MAP_FAILED) return;
  places_ = static_cast<std::atomic<unsigned char>*>(shared);
  for (size_t i = 0; i < capacity_; ++i) new (&places_[i]) std::atomic<unsigned char>(0);
}

ArchiveConnections::~ArchiveConnections() {
  if (places_) munmap(places_, capacity_ * sizeof *places_);
}

std::string ArchiveConnections::admit(const std::string& peer, int& slot) const {
  if (processes_.size() >= capacity_) return std::to_string(processes_.size()) + " connections open";
  size_t fromPeer = 0;
  // Slots are taken from the process map, not the shared flags: a process holds its slot from the
  // fork on, before it claims an association, and until it is collected.
  std::vector<bool> taken(capacity_, false);
  for (const auto& entry : processes_) {
    taken[static_cast<size_t>(entry.second.slot)] = true;
    if (entry.second.peer == peer) ++fromPeer;
  }
  if (fromPeer >= perPeer_) return std::to_string(fromPeer) + " connections open from this address";
  for (size_t i = 0; i < capacity_; ++i) {
    if (!taken[i]) {
      slot = static_cast<int>(i);
      return "";
    }
  }
  return "no free place";  // cannot happen while fewer than capacity_ processes run
}

void ArchiveConnections::add(pid_t pid, const std::string& peer, int slot) { processes_[pid] = {peer, slot}; }

void ArchiveConnections::forget(pid_t pid, int status, const std::function<void(const std::string&, int)>& ended) {
  const auto found = processes_.find(pid);
  // waitpid(-1) collects any child, so a pid that was never added is ignored.
  if (found == processes_.end()) return;
  // A process that died while serving cannot give its place back itself.
  places_[found->second.slot].store(0);
  if (ended) ended(found->second.peer, status);
  processes_.erase(found);
}

void ArchiveConnections::reap(const std::function<void(const std::string& peer, int status)>& ended) {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    // 0 means children are still running, -1 that there are none or the call failed.
    if (pid <= 0) return;
    forget(pid, status, ended);
  }
}

void ArchiveConnections::waitForAll() {
  while (!processes_.empty()) {
    int status = 0;
    // An interrupted wait returns -1 with EINTR and is simply repeated; ECHILD means no child is
    // left, so the map is emptied to end the loop.
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid > 0)
      forget(pid, status, nullptr);
    else if (errno == ECHILD)
      processes_.clear();
  }
}

bool ArchiveConnections::claimAssociation(int slot, int limit) {
  // Mark first, then count: of two processes that claim at once, each sees
  // the other's mark, so the limit is never exceeded.
  places_[slot].store(1);
  // The count includes the caller's own mark, hence <= below. With limit 1, two processes that
  // both mark first both count 2 and both withdraw.
  int serving = 0;
  for (size_t i = 0; i < capacity_; ++i) serving += places_[i].load();
  if (serving <= limit) return true;
  places_[slot].store(0);
  return false;
}

}  // namespace korva
