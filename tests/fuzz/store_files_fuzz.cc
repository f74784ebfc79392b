// Damaged store files: one of the index or catalogue files of a store that
// holds one study is replaced by the input (after its first byte), then the
// store is queried at every level, verified, repaired, compacted, written
// to and the study deleted, as korva-store and the sender would.
#include <cstdlib>
#include <filesystem>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "fuzz_support.h"
#include "store/local_store.h"
#include "storetool/store_tool.h"

using namespace korva;

namespace {

struct Uids {
  std::string study, series, image;
};

std::string stringOf(DcmDataset* dataset, const DcmTagKey& tag) {
  OFString value;
  dataset->findAndGetOFString(tag, value);
  return value.c_str();
}

// A pristine store with one study, copied afresh for every input.
struct Stores {
  test::TempDir directory;
  std::string pristine = directory.file("pristine");
  std::string work = directory.file("work");
  Uids uids;

  Stores() {
    LocalStore store(pristine.c_str());
    DcmFileFormat file;
    fuzz::loadSampleDataset(0, file);
    DcmDataset* dataset = file.getDataset();
    if (store.WriteDataset(dataset, 1) != kStoreOk) abort();
    uids = {stringOf(dataset, DCM_StudyInstanceUID), stringOf(dataset, DCM_SeriesInstanceUID),
            stringOf(dataset, DCM_SOPInstanceUID)};
  }
};

void runTool(const std::string& base, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--store", base});
  fuzz::ArgumentVector argv("korva-store", arguments);
  korva_store_main(argv.argc(), argv.argv());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Stores stores;
  const Uids& uids = stores.uids;
  std::error_code ignored;
  std::filesystem::remove_all(stores.work, ignored);
  std::filesystem::copy(stores.pristine, stores.work, std::filesystem::copy_options::recursive);

  LocalStore store(stores.work.c_str());
  const std::string damaged[] = {
      std::string(store.GetUidIndexPath(nullptr, nullptr).c_str()) + ".dat",
      std::string(store.GetUidIndexPath(nullptr, nullptr).c_str()) + ".hash",
      std::string(store.GetUidIndexPath(uids.study.c_str(), nullptr).c_str()) + ".dat",
      std::string(store.GetUidIndexPath(uids.study.c_str(), uids.series.c_str()).c_str()) + ".dat",
  };
  test::writeFile(damaged[data[0] % 4], std::string(reinterpret_cast<const char*>(data + 1), size - 1));

  const std::string studyKey = "StudyInstanceUID=" + uids.study;
  runTool(stores.work, {"find", "study"});
  runTool(stores.work, {"find", "study", "PatientName=*", "StudyDate=19000101-"});
  runTool(stores.work, {"find", "series", studyKey});
  runTool(stores.work, {"find", "image", studyKey});
  runTool(stores.work, {"verify"});
  switch ((data[0] / 4) % 4) {
    case 0:
      runTool(stores.work, {"verify", "--repair"});
      break;
    case 1:
      runTool(stores.work, {"compact"});
      break;
    case 2:
      runTool(stores.work, {"delete", "image", uids.study, uids.series, uids.image});
      break;
    default: {
      DcmFileFormat file;
      fuzz::loadSampleDataset(0, file);
      store.WriteDataset(file.getDataset(), 1);
      break;
    }
  }
  runTool(stores.work, {"delete", "study", uids.study});
  runTool(stores.work, {"verify"});
  return 0;
}
