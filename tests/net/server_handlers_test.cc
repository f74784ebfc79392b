/*
 * Tests the handlers that answer echo, store and find requests by placing them in a small service
 * and driving it with the toolkit's command-line programs. `HandlerService` opens the port and
 * starts `serveOneAssociation` in a thread, which accepts one association and passes each command
 * to its handler. The callbacks record what they see in a shared `Observed`. Nothing locks it: the
 * thread must be joined before a test reads the results, and `run` does that.
 */
#include "net/server_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/diutil.h"
#include "net/association.h"
#include "net/toolkit_handles.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/sender.h"

namespace korva {

namespace {

using net::NetworkHandle;
using test::runProgram;
using test::sampleFile;
using test::TempDir;

// Limits each wait in the service, so a requester that never connects or falls silent cannot hang
// the test run.
constexpr int kWaitSeconds = 20;
// The number of entries is repeated as a literal in the call that accepts the contexts, so the two
// must change together.
const char* const kServedSyntaxes[] = {UID_VerificationSOPClass, UID_CTImageStorage, UID_MRImageStorage,
                                       UID_FINDStudyRootQueryRetrieveInformationModel};

// What the callbacks saw; written by the service thread, read after join.
struct Observed {
  int echoes = 0;
  int storeCalls = 0;
  int findCalls = 0;
  std::vector<std::string> storedFiles;  // the completed datasets, saved by the store callback
  // The exception to the direction of flow: the test sets it before the requester starts, and the
  // service thread only reads it.
  std::string savedDirectory;            // empty: the store callback keeps nothing
  std::string queryLevel;
};

void storeCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ*, char*,
                   DcmDataset** dataset, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail) {
  // Runs several times per transfer. Only the call in the end state has the complete dataset, so
  // the earlier ones are just counted.
  auto* observed = static_cast<Observed*>(callbackData);
  observed->storeCalls++;
  *statusDetail = nullptr;
  if (progress->state != DIMSE_StoreEnd) return;
  response->DimseStatus = STATUS_Success;
  if (observed->savedDirectory.empty()) return;
  // Files are numbered in order of arrival, "0.dcm" then "1.dcm", which lets a test pair them with
  // the files it sent. The number advances only after a successful save.
  const std::string path =
      observed->savedDirectory + "/" + std::to_string(observed->storedFiles.size()) + ".dcm";
  DcmFileFormat copy(*dataset);
  if (copy.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) observed->storedFiles.push_back(path);
}

// One match (a fixed patient), then success.
void findCallback(void* callbackData, OFBool, T_DIMSE_C_FindRQ*, DcmDataset* requestIdentifiers,
                  int responseCount, T_DIMSE_C_FindRSP* response, DcmDataset** responseIdentifiers,
                  DcmDataset** statusDetail) {
  auto* observed = static_cast<Observed*>(callbackData);
  observed->findCalls++;
  *statusDetail = nullptr;
  // The level is recorded on each call, and left as it was when the request has none.
  const char* level = nullptr;
  if (requestIdentifiers->findAndGetString(DCM_QueryRetrieveLevel, level).good() && level)
    observed->queryLevel = level;
  // The count starts at 1: the first call returns the match with a pending status, which makes the
  // handler ask again, and the second ends the search with success.
  if (responseCount > 1) {
    response->DimseStatus = STATUS_Success;
    *responseIdentifiers = nullptr;
    return;
  }
  // Handed out through the output argument and not deleted here, because it must outlive this call
  // for the response to be sent.
  auto* match = new DcmDataset;
  match->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
  match->putAndInsertString(DCM_PatientName, "Handler^Match");
  match->putAndInsertString(DCM_StudyInstanceUID, "1.2.3.4.5");
  *responseIdentifiers = match;
  response->DimseStatus = STATUS_Pending;
}

// A minimal service: accepts one association on the listening network,
// answers its commands with the handlers until the peer releases or
// aborts, every wait bounded.
void serveOneAssociation(T_ASC_Network* network, Observed* observed) {
  T_ASC_Association* association = nullptr;
  // If nobody connects within the limit, the function returns quietly and the test sees zero
  // counts.
  OFCondition condition =
      ASC_receiveAssociation(network, &association, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                             kWaitSeconds);
  net::AssociationHandle owner(association);
  if (condition.bad()) return;
  if (DCMTK_params_accept_std_PCs(association->params, kServedSyntaxes, 4).bad() ||
      ASC_acknowledgeAssociation(association).bad())
    return;
  for (;;) {
    T_DIMSE_Message message;
    T_ASC_PresentationContextID contextId = 0;
    // A release or an abort by the peer also arrives here as a condition that is not good, so the
    // loop needs no separate test for the end of the association.
    condition = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, kWaitSeconds, &contextId, &message, nullptr);
    if (condition.bad()) break;
    switch (message.CommandField) {
      case DIMSE_C_ECHO_RQ:
        observed->echoes++;
        condition = DCMTK_SCP_echo(association, &message, contextId);
        break;
      case DIMSE_C_STORE_RQ:
        condition = DCMTK_SCP_store(association, &message, contextId, storeCallback, observed);
        break;
      case DIMSE_C_FIND_RQ:
        condition = DCMTK_SCP_find(association, &message, contextId, findCallback, observed);
        break;
      default:
        // Has no handler; the bad condition leaves the loop and leads to an abort below.
        condition = DIMSE_BADCOMMANDTYPE;
    }
    if (condition.bad()) break;
  }
  // A release must be acknowledged, while an abort by the peer leaves nobody to answer. Every
  // other condition is a failure on this side, so the peer is told by an abort.
  if (condition == DUL_PEERREQUESTEDRELEASE)
    ASC_acknowledgeRelease(association);
  else if (condition != DUL_PEERABORTEDASSOCIATION)
    ASC_abortAssociation(association);
  ASC_dropSCPAssociation(association);
}

// The service on a free loopback port, running in a thread while a test
// drives it with the toolkit's command-line requesters.
class HandlerService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TCP_NODELAY", "1", 1); }

  void SetUp() override {
    port = test::freeLoopbackPort();
    // Listening starts before the thread does, so a requester can connect even if the thread has
    // not reached its accept call.
    network.reset(DCMTK_net_init_listen(port, 0));
    ASSERT_TRUE(network);
    // The thread works on raw pointers to the fixture's members, so it has to be joined before the
    // fixture is destroyed.
    service = std::thread(serveOneAssociation, network.get(), &observed);
  }
  void TearDown() override {
    // Covers a test that ended without calling `run`; the join can then last until the accept wait
    // expires.
    if (service.joinable()) service.join();
  }

  test::RunResult run(std::vector<std::string> argv, const std::string& workingDirectory = "") {
    argv.insert(argv.begin() + 1, {"-aec", "HANDLERS", "127.0.0.1", std::to_string(port)});
    test::RunOptions options;
    options.workingDirectory = workingDirectory;
    // Twice the service's own limit, so a single stalled wait ends in the service before the
    // program is stopped.
    options.timeout = std::chrono::seconds(kWaitSeconds * 2);
    auto result = runProgram(argv, options);
    // Makes the recorded results readable for the caller. It also means `run` works once per test,
    // since the service takes one association and a thread can be joined only once.
    service.join();
    return result;
  }

  int port = 0;
  NetworkHandle network;
  Observed observed;
  std::thread service;
};

TEST_F(HandlerService, EchoAnswersSuccessToEveryRequest) {
  auto result = run({"echoscu", "-v", "--repeat", "3"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(observed.echoes, 3);
  size_t successes = 0;
  // Each search resumes one character after the last hit, so three response lines give exactly
  // three.
  for (size_t at = 0; (at = result.standardError.find("Received Echo Response (Success)", at)) != std::string::npos;
       ++at)
    successes++;
  EXPECT_EQ(successes, 3u) << result.standardError;
}

TEST_F(HandlerService, StoredDatasetsArriveWholeInTheCallback) {
  TempDir received;
  observed.savedDirectory = received.path();
  const std::vector<std::string> files = {sampleFile("CT_small.dcm"), sampleFile("MR_small.dcm")};
  auto result = run({"storescu", files[0], files[1]});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  ASSERT_EQ(observed.storedFiles.size(), files.size());
  EXPECT_GE(observed.storeCalls, 2 * static_cast<int>(files.size()));  // progress calls, then the final one
  for (size_t i = 0; i < files.size(); ++i) {
    // The callback saves in explicit little endian whatever the source used, so the datasets are
    // compared in a canonical form instead of byte by byte.
    const std::string expected = test::canonicalDataset(files[i]);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::canonicalDataset(observed.storedFiles[i]), expected) << files[i];
  }
}

TEST_F(HandlerService, StoreCallbackThatKeepsNothingStillCompletesTheTransfer) {
  // With no directory set, the callback still reports success but saves nothing, and both
  // transfers must complete all the same.
  auto result = run({"storescu", "-v", sampleFile("CT_small.dcm"), sampleFile("MR_small.dcm")});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardError.find("Received Store Response (Success)"), std::string::npos)
      << result.standardError;
}

TEST_F(HandlerService, FindWithOneMatchGivesAPendingResponseThenSuccess) {
  // findscu writes its extracted responses to the working directory, so an empty one of its own
  // makes the file count reliable.
  TempDir work;
  auto result = run({"findscu", "-v", "-S", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientName", "-X"},
                    work.path());
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  // One call for the match and one for the final success, although only the first produces a file.
  EXPECT_EQ(observed.findCalls, 2);
  EXPECT_EQ(observed.queryLevel, "STUDY");
  EXPECT_NE(result.standardError.find("Received Final Find Response (Success)"), std::string::npos)
      << result.standardError;
  // -X keeps each pending response's identifiers, one file per response.
  const auto responses = test::listFiles(work.path());
  ASSERT_EQ(responses.size(), 1u);
  auto dump = runProgram({"dcmdump", responses[0]});
  EXPECT_NE(dump.standardOutput.find("Handler^Match"), std::string::npos) << dump.standardOutput;
  EXPECT_NE(dump.standardOutput.find("1.2.3.4.5"), std::string::npos) << dump.standardOutput;
}

}  // namespace

}  // namespace korva
