// korva-store: looking after the local store from the command line.
//
//   korva-store [--store DIR] [log options] COMMAND [ARGUMENTS]
//
// Commands: find, delete, compact, verify (see storeToolUsage). Results go
// to standard output as one line per item of tab-separated KEY=VALUE pairs;
// messages go to standard error.
#pragma once

#include <cstdio>

namespace korva {

// Exit statuses of korva-store.
enum {
  kToolOk = 0,
  kToolUsage = 1,     // bad arguments (the usage text has been shown)
  kToolFailed = 2,    // the command could not do its work
  kToolProblems = 3,  // verify found problems (that --repair did not mend)
};

// Writes the usage text to stream.
void storeToolUsage(FILE* stream);

// Runs korva-store with the process's arguments; returns the exit status.
int korva_store_main(int argc, char** argv);

}  // namespace korva
