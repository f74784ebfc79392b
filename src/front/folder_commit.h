// Moving the files of a folder target into place on a worker thread: each
// batch of files written whole under temporary names is synced and then
// renamed to its final names, while the caller goes on writing the next
// files. A final name thus only ever holds a whole, synced file.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/temporary_file.h"

namespace korva {

// One written file waiting for its final name.
struct FolderOutput {
  std::unique_ptr<TemporaryFile> temporary;  // open, holding the whole file
  std::string folder;                        // where it lies; synced after the rename
  std::string target;                        // the final name, in folder
};

// What became of the batches committed since the last collect.
struct SettledOutputs {
  std::vector<std::string> targets;  // each file's final name, moved or not
  std::string failureMessages;       // for standard error, each ending "Write to file failed.\n"
};

class FolderCommitter {
 public:
  FolderCommitter();
  // Commits every batch handed over, then ends the worker.
  ~FolderCommitter();
  FolderCommitter(const FolderCommitter&) = delete;
  FolderCommitter& operator=(const FolderCommitter&) = delete;

  // Hands a batch to the worker: syncs its files together (syncFiles of
  // util/file_sync.h), moves each to its target unless a file of that name
  // exists, syncs the folders, and removes what was not moved. Blocks while
  // kMaxWaitingBatches wait already, which bounds the open descriptors and
  // the time of the last wait.
  void submit(std::vector<FolderOutput> batch);

  // The outcome of the batches settled since the last call; with
  // waitForAll, after every batch submitted so far has settled. A failure
  // message names the file (its final name) and why it failed. Only the
  // caller's thread writes messages: the worker only collects them.
  SettledOutputs collect(bool waitForAll);

  static constexpr size_t kMaxWaitingBatches = 2;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable changed_;  // a batch queued, settled, or the end asked for
  std::deque<std::vector<FolderOutput>> waiting_;
  bool committing_ = false;
  bool ending_ = false;
  SettledOutputs settled_;
  std::thread worker_;  // last, so that it starts once the state above exists
};

}  // namespace korva
