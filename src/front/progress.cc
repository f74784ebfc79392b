/*
 * Keeps one process-wide tally of a run and turns it into progress lines and the summary. For each
 * file, sendCountedFile clears the current-file part, lets the note calls made during sendFile
 * fill it, and then counts the file by its result code. When files are spread over processes, a
 * child zeroes its counts with beginShare and the parent sums them with addRunCounts. There is no
 * locking, so the calls must come from one thread.
 */
#include "front/progress.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "front/send_file.h"
#include "front/settings.h"

namespace korva {

namespace {

enum class Outcome { Sent, WrittenToLocalStore, WrittenToFile };

// Replaced before each file, so that an outcome or cause cannot carry over to the next one. Sent
// is the default because noteImageStored leaves the outcome alone.
struct CurrentFile {
  long long size = 0;
  Outcome outcome = Outcome::Sent;
  std::string failureCause;
};

struct RunTally {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int inputCount = 0;
  int filesStarted = 0;
  RunCounts counts;
  CurrentFile current;
};

RunTally tally;

// A path that is missing or no regular file counts as 0 bytes, so its images still count but add
// nothing to the byte total.
long long fileSize(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : 0;
}

void countDelivered() {
  switch (tally.current.outcome) {
    case Outcome::Sent:
      ++tally.counts.sent;
      break;
    case Outcome::WrittenToLocalStore:
      ++tally.counts.writtenToLocalStore;
      break;
    case Outcome::WrittenToFile:
      ++tally.counts.writtenToFile;
      break;
  }
}

// The result code decides first: an outcome noted before a failure is not shown.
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

std::string fileLine(const char* name, int result) {
  // The third of 12 files reads "[3/12]"; an input count of 0 means the total is unknown and gives
  // "[3]".
  const std::string number = tally.inputCount > 0
                                 ? std::to_string(tally.filesStarted) + "/" + std::to_string(tally.inputCount)
                                 : std::to_string(tally.filesStarted);
  return "[" + number + "] " + name + ": " + outcomeText(result) + "\n";
}

// Counts the file that sendFile (or the lack of it) has just finished with.
void countFile(int result) {
  // Images and bytes already noted for a file that then fails stay in the totals.
  if (result == kSendOk)
    countDelivered();
  else
    ++tally.counts.failed;
}

}  // namespace

void beginRun() { tally = RunTally(); }

void setInputCount(int inputCount) { tally.inputCount = inputCount; }

int sendCountedFile(const char* path, int timeoutSeconds, const char* target, const char* shownName) {
  ++tally.filesStarted;
  tally.current = CurrentFile();
  // Taken before sending, because noteImageStored adds this size while sendFile is still running.
  tally.current.size = fileSize(path);
  const int result = sendFile(path, timeoutSeconds, target);
  countFile(result);
  if (verbose_progress) std::fputs(fileLine(shownName ? shownName : path, result).c_str(), stderr);
  return result;
}

void noteSkippedFile() { ++tally.counts.skipped; }

void noteAssociation() { ++tally.counts.associations; }

// Counts images, not files: a 1000-byte file stored three times adds 3 images and 3000 bytes, but
// only 1 to sent.
void noteImageStored() {
  ++tally.counts.images;
  tally.counts.bytes += tally.current.size;
}

// Counts the image as well, so a caller must not also call noteImageStored for the same write.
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

// The input count and the clock are kept. Zeroing the counts matters because a forked child
// inherits the parent's, which addRunCounts would otherwise add a second time.
void beginShare(int filesBefore) {
  tally.filesStarted = filesBefore;
  tally.counts = RunCounts();
}

RunCounts runCounts() { return tally.counts; }

void addRunCounts(const RunCounts& counts) {
  RunCounts& sum = tally.counts;
  sum.sent += counts.sent;
  sum.failed += counts.failed;
  sum.writtenToLocalStore += counts.writtenToLocalStore;
  sum.writtenToFile += counts.writtenToFile;
  sum.skipped += counts.skipped;
  sum.associations += counts.associations;
  sum.images += counts.images;
  sum.bytes += counts.bytes;
}

std::string countUnsentFile(int number, const std::string& path, const std::string& cause) {
  // Set outright, not incremented, because files sent by other processes did not advance this
  // process's number.
  tally.filesStarted = number;
  tally.current = CurrentFile();
  tally.current.failureCause = cause;
  countFile(kSendFailed);
  return verbose_progress ? fileLine(path.c_str(), kSendFailed) : std::string();
}

void endRun() {
  if (!verbose_progress && !show_summary) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tally.start).count();
  const RunCounts& counts = tally.counts;
  // The guard avoids a division by zero when the clock shows no elapsed time; 10 images in 4 s
  // give 2.5.
  const double rate = seconds > 0 ? static_cast<double>(counts.images) / seconds : 0.0;
  std::fprintf(stderr,
               "Summary: %d sent, %d failed, %d written to the local store, %d written to files, "
               "%d skipped as not DICOM; %d associations, %lld bytes, %.2f s, %.1f images/s.\n",
               counts.sent, counts.failed, counts.writtenToLocalStore, counts.writtenToFile, counts.skipped,
               counts.associations, counts.bytes, seconds, rate);
}

}  // namespace korva
