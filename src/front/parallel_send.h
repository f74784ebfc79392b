// Spreading input files over concurrent sending processes, each with
// associations of its own (the toolkit's network objects are never shared).
#pragma once

#include <string>
#include <vector>

namespace korva {

// Most sending processes one run starts.
constexpr int kMaxSendingProcesses = 32;

// Sends files to target from `processes` child processes at once (at most
// kMaxSendingProcesses, at most one per file), each sending a contiguous
// share in order as a run of its own would, associations kept open between
// its files included. The messages each file causes, its --verbose line
// numbered in the whole run among them, are collected in its process and
// written to standard error whole and in the files' order, so that the
// output reads as one process's would; the processes' counts are added to
// this one's for the summary (front/progress.h). Returns the OR of the
// files' results; a file that its process did not report (the process
// ended early) gives "Sending process ended before sending <file>.", is
// counted as failed, and gives kSendFailed.
int sendFilesInParallel(const std::vector<std::string>& files, int processes, int timeoutSeconds,
                        const char* target);

}  // namespace korva
