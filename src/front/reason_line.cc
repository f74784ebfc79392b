/*
 * Prints reason lines to standard error, adding the full stop itself, so reasons must come without
 * one.
 */
#include "front/reason_line.h"

#include <cstdio>
#include <cstring>

namespace korva {

void printReasonLine(const char* reason) { std::fprintf(stderr, "Reason: %s.\n", reason); }

void printErrnoReasonLine(int errorNumber) {
  if (errorNumber != 0) printReasonLine(std::strerror(errorNumber));
}

}  // namespace korva
