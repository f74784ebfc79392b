// korva-send's command line: one argument per input line.
#include "front/command_line.h"
#include "fuzz_support.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ArgumentVector arguments("korva-send", fuzz::linesOf(data, size));
  CommandLine commandLine;
  parseCommandLine(arguments.argc(), arguments.argv(), commandLine);
  releaseAnonymizeProfile();
  return 0;
}
