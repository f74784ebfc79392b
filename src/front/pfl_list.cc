/*
 * Reads a list of file names line by line and either sends each entry at once or collects them
 * all. Every line passes through the readAhead_ queue: peek fills it without consuming, and next
 * empties it from the front before reading more. Sending offers peek as the source of upcoming
 * files.
 */
#include "front/pfl_list.h"

#include <poll.h>
#include <sys/stat.h>

#include <cstring>

#include "front/lookahead.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "util/line_reader.h"

namespace korva {

namespace {

constexpr char kPflHeader[] = "KORVA_PFL";
constexpr size_t kLineBufferSize = 1024;

}  // namespace

void PflList::CloseUnlessStdin::operator()(FILE* stream) const {
  if (stream != stdin) std::fclose(stream);
}

PflList::PflList(const char* path) : stream_(path ? std::fopen(path, "r") : stdin) {
  if (!stream_) return;
  // A failed fstat leaves regularFile_ false, so the stream is treated like a pipe.
  struct stat status;
  regularFile_ = fstat(fileno(stream_.get()), &status) == 0 && S_ISREG(status.st_mode);
  // Lines a buffer has taken in would be invisible to lineArrived.
  if (!regularFile_) std::setvbuf(stream_.get(), nullptr, _IONBF, 0);
  if (!readLine()) return;
  // Only the start of the line is compared, so text after the header word is accepted. The line is
  // then dropped so that next begins with the first entry.
  usable_ = readAhead_.front().compare(0, std::strlen(kPflHeader), kPflHeader) == 0;
  readAhead_.clear();
}

bool PflList::readLine() {
  char line[kLineBufferSize];
  if (!stream_ || !fgets_killcrnl(line, sizeof line, stream_.get())) return false;
  readAhead_.emplace_back(line);
  return true;
}

bool PflList::next(std::string& entry) {
  if (!usable_ || (readAhead_.empty() && !readLine())) return false;
  entry = std::move(readAhead_.front());
  readAhead_.pop_front();
  return true;
}

bool PflList::lineArrived() const {
  // Reading a regular file does not wait for a writer, so no poll is needed.
  if (regularFile_) return true;
  pollfd waiting{fileno(stream_.get()), POLLIN, 0};
  // The end of the input (POLLHUP) reads at once as well.
  return poll(&waiting, 1, 0) > 0;
}

bool PflList::peek(size_t ahead, std::string& entry) {
  if (!usable_) return false;
  // Position ahead needs ahead + 1 queued lines: with one line queued, peek(2) reads two more.
  // Lines read before a false return stay queued for next.
  while (readAhead_.size() <= ahead)
    if (!lineArrived() || !readLine()) return false;
  entry = readAhead_[ahead];
  return true;
}

int sendPflList(const char* path, int timeoutSeconds, const char* target) {
  PflList list(path);
  if (!list.usable()) return kSendUnusableList;
  // Declared after list because the callback refers to it; locals are destroyed in reverse order,
  // so this goes first.
  const UpcomingFilesScope upcoming([&list](size_t ahead, std::string& entry) { return list.peek(ahead, entry); });
  int result = kSendOk;
  std::string entry;
  while (list.next(entry)) result |= sendCountedFile(entry.c_str(), timeoutSeconds, target);
  return result;
}

int readPflList(const char* path, std::vector<std::string>& files) {
  PflList list(path);
  if (!list.usable()) return kSendUnusableList;
  std::string entry;
  while (list.next(entry)) files.push_back(entry);
  return kSendOk;
}

}  // namespace korva
