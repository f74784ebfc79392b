// The archive's C-FIND exchange over a fake backend: levels, pending
// matches, the final status of each way a query ends, and cancellation.
#include <gtest/gtest.h>

#include <memory>

#include "archive/archive_find.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "support/dicom_fixtures.h"
#include "support/fake_archive_backend.h"

namespace korva {

using test::FakeArchiveBackend;
using test::makeDataset;

namespace {

// C-FIND statuses, from the DICOM standard's query/retrieve service class.
constexpr Uint16 kSuccess = 0x0000;
constexpr Uint16 kPending = 0xFF00;
constexpr Uint16 kCancelled = 0xFE00;
constexpr Uint16 kOutOfResources = 0xA700;
constexpr Uint16 kDoesNotMatchSopClass = 0xA900;

// One answer of the exchange. The identifiers are owned here and are null when the answer carries
// no dataset, as with a final status.
struct Response {
  Uint16 status;
  std::unique_ptr<DcmDataset> identifiers;
};

// Makes one call the way the DIMSE provider's callback would: responseCount starts at 1 and rises
// by one for each answer to the same query. The raw dataset that the exchange hands out is taken
// over by the returned Response, so callers free nothing.
Response respond(ArchiveFindExchange& exchange, DcmDataset* query, int responseCount, bool cancelled = false) {
  T_DIMSE_C_FindRSP response{};
  response.DimseStatus = 0x1234;  // must be overwritten
  DcmDataset* identifiers = nullptr;
  exchange.respond(cancelled ? OFTrue : OFFalse, query, responseCount, &response, &identifiers);
  return {response.DimseStatus, std::unique_ptr<DcmDataset>(identifiers)};
}

TEST(ArchiveFind, EachWayAQueryEndsHasItsStatus) {
  const struct {
    const char* name;
    ArchiveFindResult end;
    Uint16 status;
  } cases[] = {
      {"all matches sent", ArchiveFindResult::kEnd, kSuccess},
      {"a UID nothing stored can have", ArchiveFindResult::kUnusableUid, kSuccess},
      {"a study or series the store lacks", ArchiveFindResult::kNothingStored, kSuccess},
      {"series or image level without a study", ArchiveFindResult::kNoStudyKey, kDoesNotMatchSopClass},
      {"a store that cannot be read", ArchiveFindResult::kUnreadable, kOutOfResources},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mapping is checked on its own first, then again through the exchange, so a failure shows
    // whether the table or its use is wrong.
    EXPECT_EQ(archive_findStatus(c.end), c.status);
    FakeArchiveBackend backend;
    // One match comes before the end under test, so answer 1 is pending with a dataset and answer
    // 2 carries the final status. This also shows that an error after a match is still reported.
    backend.findResults = {ArchiveFindResult::kMatch, c.end};
    ArchiveFindExchange exchange(backend);
    auto query = makeDataset({{DCM_QueryRetrieveLevel, "SERIES"}});
    Response first = respond(exchange, query.get(), 1);
    EXPECT_EQ(first.status, kPending);
    // Fatal because the next line dereferences the dataset.
    ASSERT_TRUE(first.identifiers);
    EXPECT_STREQ(DCMTK_getTagString(first.identifiers.get(), DCM_PatientID), "match 1");
    Response last = respond(exchange, query.get(), 2);
    EXPECT_EQ(last.status, c.status);
    EXPECT_FALSE(last.identifiers);
    EXPECT_EQ(backend.runningQueries, 0) << "the backend's query ends with the final status";
  }
}

TEST(ArchiveFind, EveryLevelIsAskedOfTheBackendOnce) {
  for (const char* level : {"PATIENT", "STUDY", "SERIES", "IMAGE"}) {
    SCOPED_TRACE(level);
    FakeArchiveBackend backend;
    // With two scripted matches, answers 1 and 2 are pending and the third finds nothing left,
    // which ends in success.
    backend.findResults = {ArchiveFindResult::kMatch, ArchiveFindResult::kMatch};
    ArchiveFindExchange exchange(backend);
    auto query = makeDataset({{DCM_QueryRetrieveLevel, level}});
    EXPECT_EQ(respond(exchange, query.get(), 1).status, kPending);
    EXPECT_EQ(respond(exchange, query.get(), 2).status, kPending);
    EXPECT_EQ(respond(exchange, query.get(), 3).status, kSuccess);
    // Three answers but a single entry: the level is put to the backend when the query starts, and
    // later answers continue that query.
    EXPECT_EQ(backend.levelsAsked, std::vector<std::string>{level});
  }
}

TEST(ArchiveFind, MissingOrUnknownLevelsAreRefusedWithoutAQuery) {
  // Lower-case "study" is refused, so levels are compared with case. The empty string is a level
  // that is present without a value, and the null pointer leaves the element out. The cast is
  // needed because a bare nullptr has another type than the strings and the list's element type
  // could not be deduced.
  for (const char* level : {"FOO", "study", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(level ? level : "(absent)");
    FakeArchiveBackend backend;
    ArchiveFindExchange exchange(backend);
    // Gives the query a key of its own, so that in the absent case it is only the level that is
    // missing and not the whole identifier.
    auto query = makeDataset({{DCM_PatientName, ""}});
    if (level) test::setTag(*query, DCM_QueryRetrieveLevel, level);
    Response response = respond(exchange, query.get(), 1);
    EXPECT_EQ(response.status, kDoesNotMatchSopClass);
    EXPECT_FALSE(response.identifiers);
    EXPECT_TRUE(backend.levelsAsked.empty());
  }
}

TEST(ArchiveFind, CancelOrAnAbandonedExchangeEndsTheBackendsQuery) {
  FakeArchiveBackend backend;
  // More matches than either exchange takes, so the backend's query is still open when it is
  // cancelled or abandoned and cannot have ended by running out.
  backend.findResults = {ArchiveFindResult::kMatch, ArchiveFindResult::kMatch, ArchiveFindResult::kMatch};
  auto query = makeDataset({{DCM_QueryRetrieveLevel, "IMAGE"}});
  {
    ArchiveFindExchange cancelled(backend);
    EXPECT_EQ(respond(cancelled, query.get(), 1).status, kPending);
    EXPECT_EQ(backend.runningQueries, 1);
    // A match is still waiting at this point, yet the cancel flag wins: the answer is the
    // cancelled status without a dataset.
    Response response = respond(cancelled, query.get(), 2, true);
    EXPECT_EQ(response.status, kCancelled);
    EXPECT_FALSE(response.identifiers);
    EXPECT_EQ(backend.runningQueries, 0);
  }
  {
    // No final answer is ever asked for here. The closing brace destroys the exchange, and its
    // destructor has to end the query before the count is read below.
    ArchiveFindExchange abandoned(backend);
    EXPECT_EQ(respond(abandoned, query.get(), 1).status, kPending);
    EXPECT_EQ(backend.runningQueries, 1);
  }
  EXPECT_EQ(backend.runningQueries, 0);
}

}  // namespace

}  // namespace korva
