// PFL lists: text files naming one DICOM file per line under the header
// line "KORVA_PFL".
#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace korva {

// One PFL list being read: its entries in order, with a look at the entries
// still to come. Lines are read as fgets_killcrnl reads them (1023
// characters at most, a longer line continuing as the next entry; LF and
// CR LF ends); entries are taken verbatim, empty ones included.
class PflList {
 public:
  // Opens the list (standard input when path is null, left open afterwards)
  // and reads its header line. A list that is no regular file (a pipe, a
  // terminal) is read without a buffer of its own, so that peek can tell
  // what has arrived.
  explicit PflList(const char* path);
  // False when the list could not be opened, is empty or lacks the header.
  bool usable() const { return usable_; }
  // The next entry; false at the end of the list.
  bool next(std::string& entry);
  // The entry `ahead` places after the one next() gives next (0: that one),
  // reading the list that far; false when the list ends before. From a pipe
  // or terminal only lines that have arrived are read: a list written while
  // it is sent is never waited for (false then as well), at worst for the
  // rest of a line that has begun.
  bool peek(size_t ahead, std::string& entry);

 private:
  struct CloseUnlessStdin {
    void operator()(FILE* stream) const;
  };
  bool readLine();
  bool lineArrived() const;

  std::unique_ptr<FILE, CloseUnlessStdin> stream_;
  std::deque<std::string> readAhead_;
  bool usable_ = false;
  bool regularFile_ = true;
};

// Sends every file listed in the PFL list at `path` (standard input when
// null) with sendCountedFile (front/progress.h), each while the entries
// after it are its upcoming files (front/lookahead.h). Returns
// kSendUnusableList when the list cannot be opened, is empty or lacks the
// header (no message), otherwise the OR of the files' results (kSendOk for
// a list without entries).
int sendPflList(const char* path, int timeoutSeconds, const char* target);

// Appends the entries of the PFL list at `path` (standard input when null)
// to files. Returns kSendUnusableList as sendPflList does, else kSendOk.
int readPflList(const char* path, std::vector<std::string>& files);

}  // namespace korva
