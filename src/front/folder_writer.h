// Writing the files of a folder target on a worker thread: the sending
// thread hands over each dataset with its final name and goes on with the
// next input, while the worker writes it whole under a temporary name in the
// folder and passes it, in batches, to a FolderCommitter that syncs it and
// moves it to its final name.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "front/folder_commit.h"

namespace korva {

// One dataset to write.
struct FolderWrite {
  std::unique_ptr<DcmDataset> dataset;
  E_TransferSyntax transferSyntax = EXS_LittleEndianExplicit;
  std::string folder;  // where the file goes
  std::string target;  // its final name, in folder
};

class FolderWriter {
 public:
  // Files are created with fileMode (the caller reads the process's umask:
  // reading it means changing it for a moment, which a worker must not do).
  explicit FolderWriter(mode_t fileMode);
  // Writes and commits everything handed over, then ends the workers.
  ~FolderWriter();
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  // Hands a dataset over; blocks while kMaxWaitingWrites wait already, which
  // bounds the memory the waiting datasets hold. A dataset whose values are
  // partly still in its input file may be handed over too, but the caller
  // must then keep that file in place until waitWritten returns.
  void submit(FolderWrite write);
  // Waits until every dataset handed over is written (not yet synced).
  void waitWritten();

  // What became of the outputs settled since the last call (moved into
  // place, or failed at the write, the sync or the move); with waitForAll,
  // after every output handed over so far has settled. Only the caller's
  // thread writes the messages: the workers only collect them.
  SettledOutputs collect(bool waitForAll);

  static constexpr size_t kOutputsPerSync = 64;
  static constexpr size_t kMaxWaitingWrites = 8;
  // The worker sleeps until this many wait (or it is hurried): waking it for
  // every file would cost more than a small file's write.
  static constexpr size_t kWritesPerWakeUp = 4;

 private:
  void work();
  void writeOne(FolderWrite write, std::vector<FolderOutput>* batch);

  const mode_t fileMode_;
  std::mutex mutex_;
  std::condition_variable workArrived_;  // for the worker: writes, a hurry, a flush or the end
  std::condition_variable workDone_;     // for the caller: room in the queue, writes done, a flush done
  std::deque<FolderWrite> waiting_;
  bool writing_ = false;
  int hurry_ = 0;            // callers waiting for the queue to empty
  bool flushAsked_ = false;  // hand the partial batch to the committer
  bool ending_ = false;
  SettledOutputs failedWrites_;
  // Written datasets go back to the caller's thread to be freed there: the
  // allocator's per-thread arenas make freeing another thread's memory slow.
  std::vector<std::unique_ptr<DcmDataset>> toFree_;
  FolderCommitter committer_;
  std::thread worker_;  // last, so that it starts once the state above exists
};

}  // namespace korva
