// korva-store's find keys: a level and KEYWORD=VALUE lines turned into a
// store query, which then runs against a store holding one study.
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "fuzz_support.h"
#include "store/local_store.h"
#include "storetool/store_query_keys.h"

using namespace korva;

namespace {

LocalStore& oneStudyStore() {
  static const test::TempDir directory;
  static LocalStore store(directory.path().c_str());
  static const bool filled = [] {
    DcmFileFormat file;
    fuzz::loadSampleDataset(0, file);
    return store.WriteDataset(file.getDataset(), 1) == kStoreOk;
  }();
  if (!filled) abort();
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QueryLevel levels[] = {QueryLevel::kStudy, QueryLevel::kSeries, QueryLevel::kImage};
  const QueryLevel level = levels[data[0] % 3];
  DcmDataset query;
  std::string error;
  if (!buildStoreQuery(level, fuzz::linesOf(data + 1, size - 1), &query, &error)) return 0;

  LocalStore& store = oneStudyStore();
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  int matches = 0;
  while (store.FindDataset(&handle, &query, &response, queryLevelName(level)) == 0 && response) {
    delete response;
    response = nullptr;
    if (++matches > 10) abort();  // the store holds one study
  }
  delete response;
  return 0;
}
