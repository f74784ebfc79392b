// What happened to each input of a run: one line per file with --verbose,
// and the run's summary with --verbose or --summary. The delivery code
// reports into it through the note* calls; the run owns the counting
// through sendCountedFile. Single-threaded, process-wide state.
#pragma once

#include <string>

namespace korva {

// Starts the run's clock and counts.
void beginRun();
// The number of files the run will send, shown as N in "[n/N]"; without it
// (PFL lists, standard input) the lines read "[n]".
void setInputCount(int inputCount);

// sendFile with the file's outcome counted and, with --verbose, shown as
// "[n/N] path: sent", "... failed: cause" or "... written to the local
// store". `shownName` replaces the path in that line when not null.
int sendCountedFile(const char* path, int timeoutSeconds, const char* target,
                    const char* shownName = nullptr);

// A file of a directory scan that was skipped as not DICOM.
void noteSkippedFile();
// An association was made for the current file.
void noteAssociation();
// The peer kept one image of the current file (repetitions count each).
void noteImageStored();
// The current file went into the local store instead of the network.
void noteWrittenToLocalStore();
// The current file was written to a file:// target.
void noteWrittenToFile();
// Why the current file failed; the first cause given is kept.
void noteFailureCause(const std::string& cause);

// What the summary counts, as one value that can travel between the
// processes of one run (front/parallel_send.h): plain data, the same layout
// in every process of one program.
struct RunCounts {
  int sent = 0;
  int failed = 0;
  int writtenToLocalStore = 0;
  int writtenToFile = 0;
  int skipped = 0;
  int associations = 0;
  long long images = 0;
  long long bytes = 0;
};

// For a process that sends one contiguous share of the run's files on
// behalf of another: counts from zero again, and the next file counted is
// number filesBefore + 1 (N stays as set before).
void beginShare(int filesBefore);
// This process's counts so far.
RunCounts runCounts();
// Adds the counts of a share, sent by another process, to this one's.
void addRunCounts(const RunCounts& counts);
// A file that was never sent (its sending process ended first), with its
// number in the run: counted as failed. Returns its "[n/N] path: failed:
// cause" line (with its newline) with --verbose, else an empty text.
std::string countUnsentFile(int number, const std::string& path, const std::string& cause);

// Prints the summary line when --verbose or --summary asked for it:
// "Summary: S sent, F failed, L written to the local store, W written to
// files, K skipped as not DICOM; A associations, B bytes, T s, R images/s."
// Bytes are the input files' sizes, once per image delivered; images are
// the C-STOREs the peer kept plus the files written locally.
void endRun();

}  // namespace korva
