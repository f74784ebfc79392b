#include "front/progress.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "front/send_file.h"
#include "front/settings.h"

namespace korva {

namespace {

enum class Outcome { Sent, WrittenToLocalStore, WrittenToFile };

struct CurrentFile {
  long long size = 0;
  Outcome outcome = Outcome::Sent;
  std::string failureCause;
};

struct RunTally {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int inputCount = 0;
  int filesStarted = 0;
  int sent = 0;
  int failed = 0;
  int writtenToLocalStore = 0;
  int writtenToFile = 0;
  int skipped = 0;
  int associations = 0;
  long long images = 0;
  long long bytes = 0;
  CurrentFile current;
};

RunTally tally;

long long fileSize(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : 0;
}

void countDelivered() {
  switch (tally.current.outcome) {
    case Outcome::Sent:
      ++tally.sent;
      break;
    case Outcome::WrittenToLocalStore:
      ++tally.writtenToLocalStore;
      break;
    case Outcome::WrittenToFile:
      ++tally.writtenToFile;
      break;
  }
}

std::string outcomeText(int result) {
  if (result != kSendOk)
    return tally.current.failureCause.empty() ? "failed" : "failed: " + tally.current.failureCause;
  switch (tally.current.outcome) {
    case Outcome::WrittenToLocalStore:
      return "written to the local store";
    case Outcome::WrittenToFile:
      return "written to the file";
    case Outcome::Sent:
      break;
  }
  return "sent";
}

void printFileLine(const char* name, int result) {
  if (tally.inputCount > 0)
    std::fprintf(stderr, "[%d/%d] %s: %s\n", tally.filesStarted, tally.inputCount, name, outcomeText(result).c_str());
  else
    std::fprintf(stderr, "[%d] %s: %s\n", tally.filesStarted, name, outcomeText(result).c_str());
}

}  // namespace

void beginRun() { tally = RunTally(); }

void setInputCount(int inputCount) { tally.inputCount = inputCount; }

int sendCountedFile(const char* path, int timeoutSeconds, const char* target, const char* shownName) {
  ++tally.filesStarted;
  tally.current = CurrentFile();
  tally.current.size = fileSize(path);
  const int result = sendFile(path, timeoutSeconds, target);
  if (result == kSendOk)
    countDelivered();
  else
    ++tally.failed;
  if (verbose_progress) printFileLine(shownName ? shownName : path, result);
  return result;
}

void noteSkippedFile() { ++tally.skipped; }

void noteAssociation() { ++tally.associations; }

void noteImageStored() {
  ++tally.images;
  tally.bytes += tally.current.size;
}

void noteWrittenToLocalStore() {
  tally.current.outcome = Outcome::WrittenToLocalStore;
  noteImageStored();
}

void noteWrittenToFile() {
  tally.current.outcome = Outcome::WrittenToFile;
  noteImageStored();
}

void noteFailureCause(const std::string& cause) {
  if (tally.current.failureCause.empty()) tally.current.failureCause = cause;
}

void endRun() {
  if (!verbose_progress && !show_summary) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tally.start).count();
  const double rate = seconds > 0 ? static_cast<double>(tally.images) / seconds : 0.0;
  std::fprintf(stderr,
               "Summary: %d sent, %d failed, %d written to the local store, %d written to files, "
               "%d skipped as not DICOM; %d associations, %lld bytes, %.2f s, %.1f images/s.\n",
               tally.sent, tally.failed, tally.writtenToLocalStore, tally.writtenToFile, tally.skipped,
               tally.associations, tally.bytes, seconds, rate);
}

}  // namespace korva
