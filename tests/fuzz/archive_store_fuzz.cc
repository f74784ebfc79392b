// A C-STORE dataset as the archive receives it, through the store handler's
// checks of its SOP class and instance: once over the fake backend, to see
// that only datasets passing them reach a backend, and once over a real
// store, where a stored image must then be selectable for retrieval. The
// store is emptied after each input so that it stays small.
// First byte: bit 0 the transfer syntax (see receivedDataset), bits 1-2 the
// request (its SOP class and instance UIDs are the dataset's, or one of them
// another), bits 3-4 the fake backend's answer.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_store.h"
#include "archive/local_store_backend.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmnet/dimse.h"
#include "fuzz_support.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/fake_archive_backend.h"

using namespace korva;

namespace {

const ArchiveStoreResult kBackendResults[] = {ArchiveStoreResult::kStored, ArchiveStoreResult::kStoredWithoutLinks,
                                              ArchiveStoreResult::kBadDataset, ArchiveStoreResult::kWriteFailed};

std::string stringOf(DcmDataset& dataset, const DcmTagKey& tag) {
  OFString value;
  dataset.findAndGetOFStringArray(tag, value);
  return value.c_str();
}

void copyUid(char (&field)[DIC_UI_LEN + 1], const std::string& uid) {
  std::strncpy(field, uid.c_str(), DIC_UI_LEN);
  field[DIC_UI_LEN] = '\0';
}

T_DIMSE_C_StoreRQ requestFor(DcmDataset& dataset, unsigned choice) {
  std::string sopClass = stringOf(dataset, DCM_SOPClassUID);
  std::string instance = stringOf(dataset, DCM_SOPInstanceUID);
  if (choice == 1) sopClass += ".1";
  if (choice == 2) instance += ".1";
  T_DIMSE_C_StoreRQ request{};
  copyUid(request.AffectedSOPClassUID, sopClass);
  copyUid(request.AffectedSOPInstanceUID, instance);
  return request;
}

bool isStoreStatus(Uint16 status) {
  return status == STATUS_STORE_Success || status == STATUS_STORE_Refused_OutOfResources ||
         status == STATUS_STORE_Error_DataSetDoesNotMatchSOPClass || status == STATUS_STORE_Error_CannotUnderstand;
}

bool isRefusal(Uint16 status) {
  return status == STATUS_STORE_Error_DataSetDoesNotMatchSOPClass || status == STATUS_STORE_Error_CannotUnderstand;
}

void storeWithFake(const T_DIMSE_C_StoreRQ& request, DcmDataset& dataset, ArchiveStoreResult answer) {
  test::FakeArchiveBackend backend;
  backend.storeOutcome = {answer, 0};
  const Uint16 status = archive_storeDataset(backend, &request, &dataset);
  if (!isStoreStatus(status)) abort();
  if (backend.storeCalls == 0 && !isRefusal(status)) abort();
  if (backend.storeCalls > 1) abort();
}

// A stored image is one that a retrieval of its UIDs selects.
void expectSelectable(LocalStoreBackend& backend, DcmDataset& dataset) {
  auto identifier = test::makeDataset({{DCM_QueryRetrieveLevel, "IMAGE"}});
  const std::string instance = stringOf(dataset, DCM_SOPInstanceUID);
  for (const DcmTagKey& tag : {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID})
    test::setTag(*identifier, tag, stringOf(dataset, tag).c_str());
  std::vector<RetrievableImage> images;
  if (backend.selectImages(identifier.get(), images) != ArchiveSelectResult::kSelected) abort();
  if (images.size() != 1 || images[0].instance != instance) abort();
}

void storeInto(const std::string& base, const T_DIMSE_C_StoreRQ& request, DcmDataset& dataset) {
  LocalStore store(base.c_str());
  LocalStoreBackend backend(store);
  const Uint16 status = archive_storeDataset(backend, &request, &dataset);
  if (!isStoreStatus(status)) abort();
  if (status == STATUS_STORE_Success) expectSelectable(backend, dataset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const test::TempDir directory;
  static const std::string base = directory.file("store");
  std::unique_ptr<DcmDataset> dataset = fuzz::receivedDataset(data, size);
  if (!dataset) return 0;
  const T_DIMSE_C_StoreRQ request = requestFor(*dataset, (data[0] >> 1) % 4);
  storeWithFake(request, *dataset, kBackendResults[(data[0] >> 3) % 4]);
  storeInto(base, request, *dataset);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
