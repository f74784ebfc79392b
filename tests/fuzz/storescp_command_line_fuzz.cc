// korva-storescp's command line: one argument per input line.
#include "archive/archive_options.h"
#include "fuzz_support.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ArgumentVector arguments("korva-storescp", fuzz::linesOf(data, size));
  ArchiveOptions options;
  archive_parseOptions(arguments.argc(), arguments.argv(), options);
  return 0;
}
