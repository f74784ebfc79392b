// The LocalStoreDir file: any content read as the store's base directory,
// then the paths built from it.
#include "fuzz_support.h"
#include "store/local_store.h"

using namespace korva;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const test::TempDir directory;
  const std::string path = directory.file("LocalStoreDir");
  test::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));
  LocalStore store(directory.path().c_str());
  store.ReadBaseDirConfig(path.c_str());
  store.GetUidPath("1.2.3", "1.2.3.4", "1.2.3.4.5", 1);
  store.GetUidIndexPath("1.2.3", nullptr);
  store.GetUidBasePath("1.2.3");
  store.check_and_complain_dir(store.baseDir);
  return 0;
}
