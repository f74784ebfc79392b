// A DICOM file as korva-send meets it: loaded, anonymised with the shipped
// basic profile, written to a file:// target, and the written file put into
// a local store, as the fallback for "Local" does. The store is emptied
// after each input so that it stays small.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "fuzz_support.h"
#include "store/local_store.h"

using namespace korva;

namespace {

struct Workspace {
  test::TempDir directory;
  std::string storeBase = directory.file("store");
  std::string input = directory.file("in.dcm");
  std::string output = directory.file("out.dcm");
  std::string target = "file://" + output;
};

Workspace& workspace() {
  static Workspace* made = [] {
    auto* space = new Workspace;
    anonymize_ruleset = std::make_unique<AnonymizeRuleset>(fuzz::profilePath("basic.ano").c_str());
    return space;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Workspace& space = workspace();
  test::writeFile(space.input, std::string(reinterpret_cast<const char*>(data), size));
  std::filesystem::remove(space.output);
  if (sendFile(space.input.c_str(), 1, space.target.c_str()) != kSendOk) return 0;

  DcmFileFormat written;
  if (written.loadFile(space.output.c_str()).bad()) abort();  // we wrote it: it must load
  LocalStore store(space.storeBase.c_str());
  if (store.WriteDataset(written.getDataset(), 1) == kStoreOk) store.WriteSymlinks(written.getDataset());
  std::error_code ignored;
  std::filesystem::remove_all(space.storeBase, ignored);
  return 0;
}
