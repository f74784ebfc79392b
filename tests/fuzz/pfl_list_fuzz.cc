// PFL lists: any list text, sent to a file target. Lines may name only the
// sample files laid out in the fuzzing directory, so that no input can make
// the target read a device or a file elsewhere.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "front/pfl_list.h"
#include "fuzz_support.h"

using namespace korva;

namespace {

// The fuzzing directory: the list, the target and two sample files.
const test::TempDir& workDirectory() {
  static const test::TempDir directory;
  static const bool prepared = [] {
    std::filesystem::copy_file(test::sampleFile("CT_small.dcm"), directory.file("a.dcm"));
    std::filesystem::copy_file(test::sampleFile("rtplan.dcm"), directory.file("b"));
    return chdir(directory.path().c_str()) == 0;
  }();
  if (!prepared) abort();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const test::TempDir& directory = workDirectory();
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('/') != std::string::npos) return -1;
  test::writeFile(directory.file("list.pfl"), text);
  sendPflList("list.pfl", 1, "file://out.dcm");
  return 0;
}
