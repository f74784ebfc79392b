#include "front/parallel_send.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "front/association_pool.h"
#include "front/file_sequence.h"
#include "front/message_capture.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "util/unique_fd.h"

namespace korva {

namespace {

// What a sending process reports after each file, followed by the file's
// messages; the closing record carries what ending its associations said.
// Each carries the process's counts so far, so that the run's summary holds
// what a process did even when it ends early.
struct RecordHeader {
  uint32_t index;
  int32_t result;
  uint32_t length;
  RunCounts counts;
};
constexpr uint32_t kClosingRecord = UINT32_MAX;

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t count = write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

void writeRecord(int fd, uint32_t index, int result, const std::string& messages) {
  // Zero-initialised first so that no padding byte goes down the pipe unset.
  RecordHeader header{};
  header.index = index;
  header.result = result;
  header.length = static_cast<uint32_t>(messages.size());
  header.counts = runCounts();
  std::string record(reinterpret_cast<const char*>(&header), sizeof header);
  record += messages;
  writeAll(fd, record.data(), record.size());
}

struct Share {
  size_t first;
  size_t last;
};

// The sending process: its share of the files, then its associations
// closed, each step reported with its messages. Never returns.
[[noreturn]] void runSendingProcess(const std::vector<std::string>& files, Share share, int reportFd,
                                    int timeoutSeconds, const char* target) {
  // A run that is stopped stops its senders too.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  beginShare(static_cast<int>(share.first));
  if (generate_names) srandom(static_cast<unsigned>(std::time(nullptr)) ^ (static_cast<unsigned>(getpid()) << 16));
  MessageCapture capture;
  if (!capture.start()) _exit(kSendFailed);
  const auto report = [&](size_t index, int result) {
    writeRecord(reportFd, static_cast<uint32_t>(index), result, capture.take());
  };
  sendFileRange(files, share.first, share.last, timeoutSeconds, target, report);
  const int closed = closeStoreAssociations();
  writeRecord(reportFd, kClosingRecord, closed, capture.take());
  // The run's objects belong to the parent: leave without destroying them.
  _exit(0);
}

struct SendingProcess {
  pid_t pid = -1;
  UniqueFd reports;
  std::string received;
  std::string closingMessages;
  int closingResult = kSendOk;
  RunCounts counts;  // as of its latest record
};

// Puts the files' reports in order and writes them out as soon as all
// earlier files have been written.
class OrderedReports {
 public:
  explicit OrderedReports(const std::vector<std::string>& files) : files_(files) {}

  void add(size_t index, int result, std::string messages) {
    pending_[index] = {result, std::move(messages)};
    for (auto next = pending_.find(written_); next != pending_.end(); next = pending_.find(written_)) {
      std::fputs(next->second.messages.c_str(), stderr);
      result_ |= next->second.result;
      pending_.erase(next);
      ++written_;
    }
  }
  // After every process has ended: the files nobody reported fail.
  int finish() {
    // add() writes out every report that follows in order, so written_ is
    // always a file that nobody reported.
    while (written_ < files_.size()) {
      const size_t index = written_;
      const std::string& file = files_[index];
      add(index, kSendFailed,
          "Sending process ended before sending " + file + ".\n" +
              countUnsentFile(static_cast<int>(index + 1), file, "its sending process ended"));
    }
    return result_;
  }

 private:
  struct Report {
    int result;
    std::string messages;
  };
  const std::vector<std::string>& files_;
  std::map<size_t, Report> pending_;
  size_t written_ = 0;
  int result_ = kSendOk;
};

// Takes the complete records out of what a process sent so far.
void takeRecords(SendingProcess& process, OrderedReports& reports) {
  for (;;) {
    RecordHeader header;
    if (process.received.size() < sizeof header) return;
    std::memcpy(&header, process.received.data(), sizeof header);
    if (process.received.size() < sizeof header + header.length) return;
    std::string messages = process.received.substr(sizeof header, header.length);
    process.received.erase(0, sizeof header + header.length);
    process.counts = header.counts;
    if (header.index == kClosingRecord) {
      process.closingMessages = std::move(messages);
      process.closingResult = header.result;
    } else {
      reports.add(header.index, header.result, std::move(messages));
    }
  }
}

// Reads reports until every process has closed its pipe.
void collectReports(std::vector<std::unique_ptr<SendingProcess>>& processes, OrderedReports& reports) {
  std::vector<SendingProcess*> open;
  for (auto& process : processes) open.push_back(process.get());
  while (!open.empty()) {
    std::vector<pollfd> polled;
    for (SendingProcess* process : open) polled.push_back({process->reports.get(), POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = polled.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = read(polled[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) {
        open[i]->received.append(buffer, count);
        takeRecords(*open[i], reports);
      } else {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// Starts one sending process for the share; null when it could not be.
std::unique_ptr<SendingProcess> startSendingProcess(const std::vector<std::string>& files, Share share,
                                                    int timeoutSeconds, const char* target) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;
  auto process = std::make_unique<SendingProcess>();
  process->reports.reset(pipeEnds[0]);
  UniqueFd writeEnd(pipeEnds[1]);
  std::fflush(stderr);
  process->pid = fork();
  if (process->pid < 0) return nullptr;
  if (process->pid == 0) runSendingProcess(files, share, writeEnd.get(), timeoutSeconds, target);
  return process;
}

}  // namespace

int sendFilesInParallel(const std::vector<std::string>& files, int processes, int timeoutSeconds,
                        const char* target) {
  const size_t count = std::min<size_t>({files.size(), static_cast<size_t>(std::max(processes, 1)),
                                         static_cast<size_t>(kMaxSendingProcesses)});
  OrderedReports reports(files);
  std::vector<std::unique_ptr<SendingProcess>> started;
  for (size_t slot = 0; slot < count; ++slot) {
    const Share share{files.size() * slot / count, files.size() * (slot + 1) / count};
    auto process = startSendingProcess(files, share, timeoutSeconds, target);
    // A share without a process is reported as not sent.
    if (process) started.push_back(std::move(process));
  }
  collectReports(started, reports);
  int result = reports.finish();
  for (const auto& process : started) {
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::fputs(process->closingMessages.c_str(), stderr);
    result |= process->closingResult;
    addRunCounts(process->counts);
  }
  return result;
}

}  // namespace korva
