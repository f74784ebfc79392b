// The main process's caps on connections and the association places that
// connection processes claim among themselves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_connections.h"

namespace korva {

namespace {

TEST(ArchiveConnections, CapsInAllAndPerAddress) {
  ArchiveConnections connections(3, 2);
  ASSERT_TRUE(connections.usable());
  int slot = -1;
  ASSERT_EQ(connections.admit("10.0.0.1", slot), "");
  connections.add(101, "10.0.0.1", slot);
  ASSERT_EQ(connections.admit("10.0.0.1", slot), "");
  connections.add(102, "10.0.0.1", slot);
  EXPECT_EQ(connections.admit("10.0.0.1", slot), "2 connections open from this address");
  ASSERT_EQ(connections.admit("10.0.0.2", slot), "");
  EXPECT_NE(slot, -1);
  connections.add(103, "10.0.0.2", slot);
  EXPECT_EQ(connections.admit("10.0.0.3", slot), "3 connections open");
}

// Each of n forked processes claims a place and holds it until the parent
// has counted; the count of successful claims comes back in exit statuses.
TEST(ArchiveConnections, ProcessesNeverClaimMorePlacesThanTheLimit) {
  constexpr int kProcesses = 12;
  constexpr int kLimit = 5;
  ArchiveConnections connections(kProcesses, kProcesses);
  ASSERT_TRUE(connections.usable());
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int slot = 0; slot < kProcesses; ++slot) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(release[1]);
      const bool claimed = connections.claimAssociation(slot, kLimit);
      char byte;
      while (read(release[0], &byte, 1) > 0) {
      }
      _exit(claimed ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  close(release[0]);
  close(release[1]);  // every child holds its claim until here
  int claimed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++claimed;
  }
  EXPECT_LE(claimed, kLimit);
  EXPECT_GE(claimed, 1);
}

TEST(ArchiveConnections, APlaceComesBackWhenItsProcessEnds) {
  ArchiveConnections connections(2, 2);
  int slot = -1;
  ASSERT_EQ(connections.admit("10.0.0.1", slot), "");
  const pid_t pid = fork();
  if (pid == 0) _exit(connections.claimAssociation(slot, 1) ? 0 : 1);
  connections.add(pid, "10.0.0.1", slot);
  std::string endedPeer;
  for (int wait = 0; wait < 10000 && connections.count() > 0; ++wait) {
    connections.reap([&](const std::string& peer, int) { endedPeer = peer; });
    usleep(1000);
  }
  EXPECT_EQ(endedPeer, "10.0.0.1");
  // The ended process's place is free again for another.
  EXPECT_TRUE(connections.claimAssociation(1, 1));
}

}  // namespace

}  // namespace korva
