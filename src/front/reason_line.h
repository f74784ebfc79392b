// The line that follows a specified failure message and says why, in the
// operating system's words where it has some.
#pragma once

namespace korva {

// Writes "Reason: <reason>.\n" to standard error.
void printReasonLine(const char* reason);

// printReasonLine with strerror of errorNumber; nothing for 0.
void printErrnoReasonLine(int errorNumber);

}  // namespace korva
