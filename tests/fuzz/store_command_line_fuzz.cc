// korva-store's command line, one argument per input line, run against a
// store of its own holding one study (re-made when a run deleted it). Any
// store option of the input is neutralised: commands must never reach a
// directory outside the fuzzing one.
#include <cstdlib>
#include <cstring>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "fuzz_support.h"
#include "store/local_store.h"
#include "storetool/store_tool.h"

using namespace korva;

namespace {

const std::string& storeWithOneStudy() {
  static const test::TempDir directory;
  LocalStore store(directory.path().c_str());
  DcmFileFormat file;
  fuzz::loadSampleDataset(0, file);
  if (store.HaveDataset(file.getDataset()) != 0 && store.WriteDataset(file.getDataset(), 1) != kStoreOk) abort();
  return directory.path();
}

bool namesStore(const std::string& argument) {
  return argument.rfind("--s", 0) == 0 || argument.rfind("-s", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines = fuzz::linesOf(data, size);
  for (std::string& line : lines) {
    if (namesStore(line)) line = "-v";
  }
  lines.insert(lines.begin(), {"--store", storeWithOneStudy()});
  fuzz::ArgumentVector arguments("korva-store", lines);
  korva_store_main(arguments.argc(), arguments.argv());
  return 0;
}
