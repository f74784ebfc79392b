// The archive service's connection processes: one per accepted connection,
// first waiting for its association request, then serving the association.
// The service's main process admits connections (a cap in all and one per
// peer address) and collects ended processes; each connection process
// claims one of the association places itself, once its request is read,
// through a small table the processes share.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>

namespace korva {

class ArchiveConnections {
 public:
  // At most capacity connection processes, at most perPeer of them for one
  // peer address. Create before the first fork: the table of association
  // places is shared with the processes forked afterwards.
  ArchiveConnections(size_t capacity, size_t perPeer);
  ~ArchiveConnections();
  ArchiveConnections(const ArchiveConnections&) = delete;
  ArchiveConnections& operator=(const ArchiveConnections&) = delete;

  // False when the shared table could not be made (nothing can be served).
  bool usable() const { return places_ != nullptr; }

  // Main process. Why a new connection from peer gets no process ("N
  // connections from this address"), or "" when it may have one; slot is
  // then the place the process is to use.
  std::string admit(const std::string& peer, int& slot) const;
  // Records the process forked for a connection of peer on slot.
  void add(pid_t pid, const std::string& peer, int slot);
  // Collects every ended process without waiting; ended(peer, status) gets
  // each one's peer address and wait status.
  void reap(const std::function<void(const std::string& peer, int status)>& ended);
  // Waits until every process has ended.
  void waitForAll();
  size_t count() const { return processes_.size(); }

  // Connection process. Claims an association place for slot; false (and
  // nothing claimed) when limit associations are being served already.
  // Processes that claim at once may both be refused near the limit, never
  // both admitted beyond it.
  bool claimAssociation(int slot, int limit);

 private:
  struct Process {
    std::string peer;
    int slot;
  };
  void forget(pid_t pid, int status, const std::function<void(const std::string&, int)>& ended);

  size_t capacity_;
  size_t perPeer_;
  std::atomic<unsigned char>* places_;  // shared: 1 while slot's process serves an association
  std::map<pid_t, Process> processes_;
};

}  // namespace korva
