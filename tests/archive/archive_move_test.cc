// The start of the archive's C-MOVE exchange over a fake backend: the
// destination check, the backend's selection and what each outcome answers
// before any image is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive_retrieve.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/dicom_fixtures.h"
#include "support/fake_archive_backend.h"
#include "support/process.h"

namespace korva {

using test::FakeArchiveBackend;
using test::makeDataset;

namespace {

// C-MOVE statuses, from the DICOM standard's query/retrieve service class.
constexpr Uint16 kSuccess = 0x0000;
constexpr Uint16 kOutOfResourcesSubOperations = 0xA702;
constexpr Uint16 kDestinationUnknown = 0xA801;
constexpr Uint16 kDoesNotMatchSopClass = 0xA900;

// A context whose AE title map holds one destination, DOWN, at a loopback
// port nobody listens on.
class ArchiveMoveTest : public ::testing::Test {
 protected:
  // The context already holds the map's address when this body runs, since members are initialized
  // first. The map therefore has to be filled in place and not replaced by another object.
  ArchiveMoveTest() {
    AETitleMap_Create(&map);
    AETitleMap_Add(&map, "Down", "DOWN", down.address().c_str(), 0, nullptr);
  }
  ~ArchiveMoveTest() override { AETitleMap_Destroy(&map); }

  // The first response to a move of a STUDY identifier to destination.
  T_DIMSE_C_MoveRSP firstResponse(const char* destination, DcmDataset** identifiers) {
    // Lives only for this call, so the exchange must not be asked for a second answer that would
    // still need it.
    auto identifier = makeDataset({{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_StudyInstanceUID, "1.2.3"}});
    T_DIMSE_C_MoveRSP response{};
    *identifiers = nullptr;
    SubOperationCounts counts;
    counts.completed = counts.failed = counts.warning = -1;  // must be overwritten
    // Starts as true, so the exchange has to clear it itself for the check below to pass.
    bool withRemaining = true;
    response.DimseStatus =
        exchange.respond(OFFalse, destination, identifier.get(), 1, identifiers, &counts, &withRemaining);
    EXPECT_FALSE(withRemaining) << "a final response";
    // A count left at -1 would turn into 65535 in this unsigned 16-bit field, so the comparisons
    // with 0 and 2 in the tests would fail.
    response.NumberOfCompletedSubOperations = static_cast<DIC_US>(counts.completed);
    response.NumberOfFailedSubOperations = static_cast<DIC_US>(counts.failed);
    response.NumberOfWarningSubOperations = static_cast<DIC_US>(counts.warning);
    return response;
  }

  // The order of these members matters. The context stores the addresses of options, map and
  // backend, and the exchange is built from the context, so each must be declared after what it
  // uses; destruction then runs in reverse, with the exchange first.
  ArchiveOptions options;
  const test::ClosedPort down;
  AETitleMap map;
  FakeArchiveBackend backend;
  const ArchiveContext context{&options, &map, &backend};
  ArchiveRetrieveExchange exchange{context, nullptr};
};

TEST_F(ArchiveMoveTest, DestinationOutsideTheMapIsRefusedBeforeSelecting) {
  DcmDataset* identifiers = nullptr;
  const T_DIMSE_C_MoveRSP response = firstResponse("ELSEWHERE", &identifiers);
  EXPECT_EQ(response.DimseStatus, kDestinationUnknown);
  EXPECT_EQ(identifiers, nullptr);
  // Zero calls shows the order of the steps: the title is looked up before the backend is asked,
  // so an unknown destination costs no search of the store.
  EXPECT_EQ(backend.selectCalls, 0);
}

TEST_F(ArchiveMoveTest, IdentifierTheBackendCannotSelectByIsRefused) {
  // The destination is a known one here, so the request gets past the title check and the refusal
  // comes from the selection.
  backend.selectResult = ArchiveSelectResult::kKeysMissing;
  DcmDataset* identifiers = nullptr;
  const T_DIMSE_C_MoveRSP response = firstResponse("DOWN", &identifiers);
  EXPECT_EQ(response.DimseStatus, kDoesNotMatchSopClass);
  EXPECT_EQ(identifiers, nullptr);
  EXPECT_EQ(backend.selectCalls, 1);
  // The two fields are added as int, so the sum cannot wrap round to 0: two untouched counts would
  // give 131070.
  EXPECT_EQ(response.NumberOfCompletedSubOperations + response.NumberOfFailedSubOperations, 0);
}

// The backend is left as constructed, with no images to select. Nobody listens at DOWN, so a
// success can only mean that the exchange did not need a connection.
TEST_F(ArchiveMoveTest, NothingSelectedSucceedsAtOnceWithoutTheDestination) {
  DcmDataset* identifiers = nullptr;
  const T_DIMSE_C_MoveRSP response = firstResponse("DOWN", &identifiers);
  EXPECT_EQ(response.DimseStatus, kSuccess);
  EXPECT_EQ(identifiers, nullptr);
  EXPECT_EQ(response.NumberOfCompletedSubOperations, 0);
  EXPECT_EQ(response.NumberOfFailedSubOperations, 0);
  EXPECT_EQ(response.NumberOfWarningSubOperations, 0);
}

TEST_F(ArchiveMoveTest, UnreachableDestinationFailsEverySelectedImage) {
  // Two images make the count and the list distinguishable from a single failure for the whole
  // move. Both must be reported in the very first answer, as firstResponse accepts only a final
  // one.
  backend.selectedImages = {{"1.2.3.1", "/nonexistent/a.dcm"}, {"1.2.3.2", "/nonexistent/b.dcm"}};
  DcmDataset* identifiers = nullptr;
  const T_DIMSE_C_MoveRSP response = firstResponse("DOWN", &identifiers);
  // Fatal because the dataset is dereferenced next. This is the one outcome tested here that
  // returns identifiers: they name the images that were not sent.
  ASSERT_NE(identifiers, nullptr);
  OFString failedList;
  identifiers->findAndGetOFStringArray(DCM_FailedSOPInstanceUIDList, failedList);
  // The failed UIDs are the values of one element, joined by a backslash in the order in which the
  // backend selected them.
  EXPECT_EQ(failedList, "1.2.3.1\\1.2.3.2");
  // The exchange passes ownership of the dataset to its caller, so the test has to free it.
  delete identifiers;
  EXPECT_EQ(response.DimseStatus, kOutOfResourcesSubOperations);
  EXPECT_EQ(response.NumberOfFailedSubOperations, 2);
  EXPECT_EQ(response.NumberOfCompletedSubOperations, 0);
}

}  // namespace

}  // namespace korva
