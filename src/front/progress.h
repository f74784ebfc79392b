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

// Prints the summary line when --verbose or --summary asked for it:
// "Summary: S sent, F failed, L written to the local store, W written to
// files, K skipped as not DICOM; A associations, B bytes, T s, R images/s."
// Bytes are the input files' sizes, once per image delivered; images are
// the C-STOREs the peer kept plus the files written locally.
void endRun();

}  // namespace korva
