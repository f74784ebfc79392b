// The archive's C-STORE handling over a fake backend: the request checks it
// makes itself and the status of each result the backend gives.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_store.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/dicom_fixtures.h"
#include "support/fake_archive_backend.h"

namespace korva {

using test::FakeArchiveBackend;
using test::makeDataset;

namespace {

// C-STORE statuses, from the DICOM standard's storage service class.
constexpr Uint16 kSuccess = 0x0000;
// The failure codes here differ from each other and from success, so a result given the wrong
// status shows up in the comparisons below.
constexpr Uint16 kOutOfResources = 0xA700;
constexpr Uint16 kDoesNotMatchSopClass = 0xA900;
constexpr Uint16 kCannotUnderstand = 0xC000;

const char kCtImage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kInstance[] = "1.2.3.4.5";

// The braces zero the whole request and each copy stops one byte short of its field, so both UIDs
// stay terminated even if one were too long.
T_DIMSE_C_StoreRQ requestFor(const char* sopClass, const char* instance) {
  T_DIMSE_C_StoreRQ request{};
  std::strncpy(request.AffectedSOPClassUID, sopClass, sizeof request.AffectedSOPClassUID - 1);
  std::strncpy(request.AffectedSOPInstanceUID, instance, sizeof request.AffectedSOPInstanceUID - 1);
  return request;
}

TEST(ArchiveStore, EachBackendResultHasItsStatus) {
  const struct {
    ArchiveStoreResult result;
    Uint16 status;
  } cases[] = {
      {ArchiveStoreResult::kStored, kSuccess},
      {ArchiveStoreResult::kStoredWithoutLinks, kSuccess},  // the image is there and found
      {ArchiveStoreResult::kBadDataset, kCannotUnderstand},
      {ArchiveStoreResult::kWriteFailed, kOutOfResources},
  };
  // Request and dataset carry the same UIDs in each case, so the request checks pass and the
  // backend's result alone decides the status.
  const T_DIMSE_C_StoreRQ request = requestFor(kCtImage, kInstance);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    // A fresh backend for each case keeps the call count at 1 instead of adding up over the loop.
    FakeArchiveBackend backend;
    backend.storeOutcome = {c.result, 3};
    auto dataset = makeDataset({{DCM_SOPClassUID, kCtImage}, {DCM_SOPInstanceUID, kInstance}});
    EXPECT_EQ(archive_storeDataset(backend, &request, dataset.get()), c.status);
    EXPECT_EQ(backend.storeCalls, 1);
  }
}

TEST(ArchiveStore, DatasetsThatAreNotTheRequestsNeverReachTheBackend) {
  const struct {
    const char* name;
    const char* sopClass;  // null: absent
    const char* instance;
    Uint16 status;
  } cases[] = {
      {"no SOP class", nullptr, kInstance, kCannotUnderstand},
      {"no SOP instance", kCtImage, nullptr, kCannotUnderstand},
      {"another instance", kCtImage, "1.2.3.4.6", kDoesNotMatchSopClass},
      {"another class", "1.2.840.10008.5.1.4.1.1.4", kInstance, kDoesNotMatchSopClass},
  };
  const T_DIMSE_C_StoreRQ request = requestFor(kCtImage, kInstance);
  // One backend serves all the cases, so a count of 0 at the end covers the null dataset and the
  // four mismatches together.
  FakeArchiveBackend backend;
  EXPECT_EQ(archive_storeDataset(backend, &request, nullptr), kCannotUnderstand) << "no dataset";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patient ID is there so that a refusal comes from the two UIDs and not from a dataset
    // with nothing in it.
    auto dataset = makeDataset({{DCM_PatientID, "P"}});
    test::setTag(*dataset, DCM_SOPClassUID, c.sopClass);
    test::setTag(*dataset, DCM_SOPInstanceUID, c.instance);
    EXPECT_EQ(archive_storeDataset(backend, &request, dataset.get()), c.status);
  }
  EXPECT_EQ(backend.storeCalls, 0);
}

TEST(ArchiveStore, CallbackAnswersOnlyAtTheEndOfTheTransfer) {
  FakeArchiveBackend backend;
  // A failing result is needed here: a stored image would answer 0x0000, the same as the preset
  // status, and the end of the transfer could not be told from the steps before it.
  backend.storeOutcome = {ArchiveStoreResult::kWriteFailed, 5};
  T_DIMSE_C_StoreRQ request = requestFor(kCtImage, kInstance);
  auto owned = makeDataset({{DCM_SOPClassUID, kCtImage}, {DCM_SOPInstanceUID, kInstance}});
  // The callback takes the address of a dataset pointer, but the dataset still belongs to owned,
  // which frees it when the test ends.
  DcmDataset* dataset = owned.get();
  for (const T_DIMSE_StoreProgressState state : {DIMSE_StoreBegin, DIMSE_StoreProgressing, DIMSE_StoreEnd}) {
    T_DIMSE_StoreProgress progress{};
    progress.state = state;
    T_DIMSE_C_StoreRSP response{};
    // Preset in each round, so a status that is still success after the first two states shows
    // that the callback left the response alone.
    response.DimseStatus = kSuccess;
    DcmDataset* statusDetail = nullptr;
    archive_storeCallback(&backend, &progress, &request, nullptr, &dataset, &response, &statusDetail);
    EXPECT_EQ(response.DimseStatus, state == DIMSE_StoreEnd ? kOutOfResources : kSuccess);
    EXPECT_EQ(statusDetail, nullptr);
  }
  // Three callbacks make one store: the states before the end must not hand over a dataset that is
  // still arriving.
  EXPECT_EQ(backend.storeCalls, 1);
}

}  // namespace

}  // namespace korva
