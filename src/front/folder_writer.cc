/*
 * Queues datasets for one worker thread, which writes each to a temporary file and hands batches
 * of them to the committer. submit, waitWritten and collect run on the caller's side and meet the
 * worker through mutex_, which is released during file writes and committer calls so that the
 * queue can keep filling. The worker keeps a partial batch across wake-ups until it reaches 64
 * files, a flush is asked for or the end comes. Written datasets return through toFree_, failures
 * through failedWrites_.
 */
#include "front/folder_writer.h"

#include "dcmtk/dcmdata/dcfilefo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "dicom/file_write.h"

namespace korva {

namespace {

// The dataset in a new meta header into the open temporary file, flushed.
// The dataset stays with its owner: the file format only borrows it.
bool saveInto(const TemporaryFile& temporary, DcmDataset* dataset, E_TransferSyntax transferSyntax) {
  DcmFileFormat file(dataset, OFFalse);
  const OFCondition written = writeDicomFile(file, temporary.descriptor(), transferSyntax);
  // Takes the dataset back before file is destroyed, which would otherwise delete what the
  // FolderWrite's unique_ptr still owns.
  file.getAndRemoveDataset();
  return written.good();
}

}  // namespace

FolderWriter::FolderWriter(mode_t fileMode) : fileMode_(fileMode), worker_([this] { work(); }) {}

FolderWriter::~FolderWriter() {
  {
    // Setting ending_ under the lock keeps the worker from missing it between testing its
    // condition and falling asleep.
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  workArrived_.notify_one();
  worker_.join();
}

void FolderWriter::submit(FolderWrite write) {
  std::unique_lock<std::mutex> lock(mutex_);
  workDone_.wait(lock, [this] { return waiting_.size() < kMaxWaitingWrites; });
  waiting_.push_back(std::move(write));
  // Exactly at 4, not from 4 on: a sleeping worker is woken once, and a busy one looks at the
  // queue again before it sleeps. With 1 to 3 waiting, a sleeping worker stays asleep until a
  // later submit, a hurry, a flush or the end.
  const bool wake = waiting_.size() == kWritesPerWakeUp;
  const auto written = std::exchange(toFree_, {});  // freed on leaving, without the lock
  lock.unlock();
  if (wake) workArrived_.notify_one();
}

void FolderWriter::waitWritten() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++hurry_;
  workArrived_.notify_one();
  workDone_.wait(lock, [this] { return waiting_.empty() && !writing_; });
  --hurry_;
}

SettledOutputs FolderWriter::collect(bool waitForAll) {
  SettledOutputs settled;
  std::vector<std::unique_ptr<DcmDataset>> written;  // freed on leaving, without the lock
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitForAll) {
      flushAsked_ = true;
      workArrived_.notify_one();
      // The worker clears flushAsked_ only after passing on its partial batch, so the committer
      // has every output before it is asked to wait for them.
      workDone_.wait(lock, [this] { return waiting_.empty() && !writing_ && !flushAsked_; });
    }
    settled = std::exchange(failedWrites_, SettledOutputs{});
    written = std::exchange(toFree_, {});
  }
  SettledOutputs committed = committer_.collect(waitForAll);
  settled.failureMessages += committed.failureMessages;
  for (std::string& target : committed.targets) settled.targets.push_back(std::move(target));
  return settled;
}

// Writes one file into the batch, or notes why it could not be written.
void FolderWriter::writeOne(FolderWrite write, std::vector<FolderOutput>* batch) {
  auto temporary = std::make_unique<TemporaryFile>();  // removed unless moved into place
  const bool written = temporary->createUnique((write.folder + "/.korva-partial-XXXXXX").c_str()) &&
                       fchmod(temporary->descriptor(), fileMode_) == 0 &&
                       saveInto(*temporary, write.dataset.get(), write.transferSyntax);
  std::string message;
  if (written) {
    batch->push_back({std::move(temporary), std::move(write.folder), std::move(write.target)});
  } else {
    // Built before the reset below, whose clean-up could change errno.
    message = "Cannot write " + write.target + ": " + std::strerror(errno) + "\nWrite to file failed.\n";
    temporary.reset();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  toFree_.push_back(std::move(write.dataset));
  if (written) return;
  failedWrites_.failureMessages += message;
  failedWrites_.targets.push_back(std::move(write.target));
}

void FolderWriter::work() {
  std::vector<FolderOutput> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workArrived_.wait(lock, [this] {
      return waiting_.size() >= kWritesPerWakeUp || (!waiting_.empty() && hurry_ > 0) || flushAsked_ || ending_;
    });
    // Everything queued is written before a flush or the end.
    while (!waiting_.empty()) {
      FolderWrite write = std::move(waiting_.front());
      waiting_.pop_front();
      writing_ = true;
      // Computed after the pop: 7 left plus the one taken is the limit of 8, the size at which
      // submit blocks.
      const bool wasFull = waiting_.size() + 1 == kMaxWaitingWrites;
      lock.unlock();
      if (wasFull) workDone_.notify_all();
      writeOne(std::move(write), &batch);
      if (batch.size() >= kOutputsPerSync) committer_.submit(std::exchange(batch, {}));
      lock.lock();
      writing_ = false;
    }
    if (hurry_ > 0) workDone_.notify_all();
    if (!flushAsked_ && !ending_) continue;
    lock.unlock();
    if (!batch.empty()) committer_.submit(std::exchange(batch, {}));
    lock.lock();
    flushAsked_ = false;
    workDone_.notify_all();
    if (ending_) return;
  }
}

}  // namespace korva
