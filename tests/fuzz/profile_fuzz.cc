// Anonymisation profiles: any profile text, loaded and applied to real
// datasets of several modalities and encodings.
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "fuzz_support.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const test::TempDir directory;
  const std::string path = directory.file("profile.ano");
  test::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  AnonymizeRuleset ruleset(path.c_str());
  for (size_t i = 0; i < fuzz::sampleDatasetCount(); ++i) {
    DcmFileFormat file;
    fuzz::loadSampleDataset(i, file);
    ruleset.apply(file.getDataset());
  }
  return 0;
}
