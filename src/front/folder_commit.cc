#include "front/folder_commit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <utility>

#include "util/file_sync.h"

namespace korva {

namespace {

// Moves from to to unless to exists; false with errno EEXIST when it does.
bool renameWithoutReplacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name too.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

void noteFailure(std::string* messages, const char* reason, const std::string& detail) {
  *messages += reason + detail + "\nWrite to file failed.\n";
}

// Syncs every file of the batch; a file that fails loses its temporary
// name's chance to be moved (its temporary is dropped from the batch).
void syncOutputs(std::vector<FolderOutput>* batch, std::string* messages) {
  std::vector<int> descriptors;
  for (const FolderOutput& output : *batch) descriptors.push_back(output.temporary->descriptor());
  const std::vector<int> errors = syncFiles(descriptors);
  for (size_t i = 0; i < batch->size(); ++i) {
    FolderOutput& output = (*batch)[i];
    if (errors[i] != 0) {
      noteFailure(messages, "Cannot write ", output.target + ": " + std::strerror(errors[i]));
      output.temporary.reset();  // removes the file
      continue;
    }
    output.temporary->closeDescriptor();
  }
}

// The whole commit of one batch; returns the failure messages.
std::string commitBatch(std::vector<FolderOutput>* batch) {
  std::string messages;
  syncOutputs(batch, &messages);
  std::set<std::string> folders;
  for (FolderOutput& output : *batch) {
    if (!output.temporary) continue;
    if (renameWithoutReplacing(output.temporary->path(), output.target.c_str())) {
      output.temporary->keep();
      folders.insert(output.folder);
      continue;
    }
    if (errno == EEXIST)
      noteFailure(&messages, "Output file exists already, not replaced: ", output.target);
    else
      noteFailure(&messages, "Cannot move the output into place as ",
                  output.target + ": " + std::strerror(errno));
  }
  for (const std::string& folder : folders) syncDirectory(folder);
  return messages;
}

}  // namespace

FolderCommitter::FolderCommitter() : worker_([this] { work(); }) {}

FolderCommitter::~FolderCommitter() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void FolderCommitter::submit(std::vector<FolderOutput> batch) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.size() < kMaxWaitingBatches; });
  waiting_.push_back(std::move(batch));
  lock.unlock();
  changed_.notify_all();
}

SettledOutputs FolderCommitter::collect(bool waitForAll) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (waitForAll) changed_.wait(lock, [this] { return waiting_.empty() && !committing_; });
  return std::exchange(settled_, SettledOutputs{});
}

void FolderCommitter::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Batches still waiting are committed before the end: they hold whole
    // files that were reported written.
    changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    std::vector<FolderOutput> batch = std::move(waiting_.front());
    waiting_.pop_front();
    committing_ = true;
    lock.unlock();
    changed_.notify_all();  // room for another batch

    const std::string messages = commitBatch(&batch);
    std::vector<std::string> targets;
    for (FolderOutput& output : batch) targets.push_back(std::move(output.target));
    batch.clear();  // removes the temporary files that were not moved

    lock.lock();
    committing_ = false;
    settled_.failureMessages += messages;
    for (std::string& target : targets) settled_.targets.push_back(std::move(target));
    changed_.notify_all();
  }
}

}  // namespace korva
