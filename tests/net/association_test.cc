/*
 * Exercises the association helpers from both ends of a connection. As requestor,
 * `NetworkTest::associate` builds a network, parameters and one proposed context, then connects to
 * a storescp process or a closed port, and the tests compare the result code with who still owns
 * the parameters and with what the peer logged. `DCMTK_dissociate` sets the association pointer to
 * null, so `TearDown` acts only on one that a test left open. As acceptor, the parameterised suite
 * listens in the test thread while a second thread runs echoscu, whose exit status must agree with
 * the context that was negotiated.
 */
#include "net/association.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dul.h"
#include "net/toolkit_handles.h"
#include "support/files.h"
#include "support/peers.h"

namespace korva {

namespace {

using net::NetworkHandle;
using net::ParametersHandle;
using test::DicomPeer;

constexpr unsigned long kMaxPdu = 131072;
// Not a SOP class any peer knows.
constexpr const char* kUnknownSopClass = "1.2.826.0.1.3680043.9.9999.1";

// Restores the process-wide connect timeout that a test changes.
class ConnectTimeoutGuard {
 public:
  // The fixture holds the guard as a member, so the value is saved before the test body runs and
  // put back even when an assertion ends the test early.
  ConnectTimeoutGuard() : saved_(dcmConnectionTimeout.get()) {}
  ~ConnectTimeoutGuard() { dcmConnectionTimeout.set(saved_); }

 private:
  Sint32 saved_;
};

class NetworkTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the variable is in place before a connection
  // opens; the last argument overwrites a value inherited from the environment.
  static void SetUpTestSuite() { setenv("TCP_NODELAY", "1", 1); }

  // Requests an association to peerAddress proposing abstractSyntax; the
  // parameters stay in params unless the association took them.
  int associate(const std::string& calledAE, const std::string& peerAddress, const char* abstractSyntax) {
    // Returns 1 when a step before the connection attempt fails; otherwise the helper's own code
    // is passed through.
    network.reset(DCMTK_net_init(10));
    if (!network) return 1;
    params.reset(DCMTK_params_init("KorvaStore", nullptr, calledAE.c_str(), peerAddress.c_str(), false, kMaxPdu));
    if (!params || DCMTK_params_add_std_PC(params.get(), 1, abstractSyntax).bad()) return 1;
    int result = DCMTK_associate(association, network.get(), params.get());
    // An established association owns its parameters and frees them with itself, so the handle
    // must let go here or they would be freed twice. After every other result the handle keeps
    // them.
    if (result == DCMTK_ASSOCIATED) params.release();
    return result;
  }

  void TearDown() override {
    // The peer-aborted condition makes the helper free the association without sending a release
    // or an abort, so cleanup does not depend on a peer that may already be gone.
    if (association) DCMTK_dissociate(association, DUL_PEERABORTEDASSOCIATION);
  }

  NetworkHandle network;
  ParametersHandle params;
  T_ASC_Association* association = nullptr;
  ConnectTimeoutGuard timeoutGuard;
};

TEST_F(NetworkTest, ParamsInitFillsDefaultTitlesAndHostName) {
  // The null arguments are the calling title, the local host and the called title; each must be
  // replaced by a default, while the peer address has to come through unchanged.
  params.reset(DCMTK_params_init(nullptr, nullptr, nullptr, "127.0.0.1:104", false, kMaxPdu));
  ASSERT_TRUE(params);
  char calling[64], called[64], responding[64];
  ASSERT_TRUE(ASC_getAPTitles(params.get(), calling, sizeof calling, called, sizeof called, responding,
                              sizeof responding).good());
  EXPECT_STREQ(calling, "DCMTK_LIB");
  EXPECT_STREQ(called, "ANY-SCP");

  // The zeroed array and the length of one less than its size keep the name terminated even if it
  // fills the buffer.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  char local[128], peer[128];
  ASSERT_TRUE(ASC_getPresentationAddresses(params.get(), local, sizeof local, peer, sizeof peer).good());
  // Only as many characters as the parameters kept are compared, because a long host name may have
  // been cut to fit.
  EXPECT_EQ(std::string(local), std::string(host).substr(0, std::string(local).size()));
  EXPECT_STREQ(peer, "127.0.0.1:104");
}

TEST_F(NetworkTest, ParamsInitCutsALongLocalHostAndRefusesANullPeer) {
  const std::string longHost(200, 'h');
  params.reset(DCMTK_params_init("A", longHost.c_str(), "B", "127.0.0.1:104", false, kMaxPdu));
  ASSERT_TRUE(params);
  // These buffers are larger than the 128 characters allowed below, so a cut seen in the result
  // was made by the helper and not by this read.
  char local[256], peer[256];
  ASSERT_TRUE(ASC_getPresentationAddresses(params.get(), local, sizeof local, peer, sizeof peer).good());
  EXPECT_GT(std::string(local).size(), 0u);
  EXPECT_LE(std::string(local).size(), 128u);
  // Zero means the stored name is a prefix of the 200-character one: shortened, but not altered.
  EXPECT_EQ(longHost.compare(0, std::string(local).size(), local), 0);

  EXPECT_EQ(DCMTK_params_init("A", nullptr, "B", nullptr, false, kMaxPdu), nullptr);
}

TEST_F(NetworkTest, ListeningNetworkRoleFollowsTheFlagAndSetsTheConnectTimeout) {
  // Starts from a value other than 10, so the check after the loop proves that opening a listening
  // network set the timeout.
  dcmConnectionTimeout.set(-1);
  for (int requestor : {0, 1}) {
    NetworkHandle listening(DCMTK_net_init_listen(test::freeLoopbackPort(), requestor));
    ASSERT_TRUE(listening);
    EXPECT_EQ(listening->role, requestor ? NET_ACCEPTORREQUESTOR : NET_ACCEPTOR);
    // `release` hands the raw pointer over, so the handle does not drop the same network a second
    // time at the end of the iteration.
    EXPECT_EQ(DCMTK_net_exit(listening.release()), 0);
  }
  EXPECT_EQ(dcmConnectionTimeout.get(), 10);
  EXPECT_EQ(DCMTK_net_exit(nullptr), 0);
}

TEST_F(NetworkTest, AssociatesWithStorescpAndReleasesCleanly) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  ASSERT_EQ(associate(peer->aeTitle(), peer->address(), UID_CTImageStorage), DCMTK_ASSOCIATED);
  ASSERT_NE(association, nullptr);
  // `EC_Normal` as the last condition selects an orderly release; the failure conditions used in
  // later tests lead to an abort.
  EXPECT_EQ(DCMTK_dissociate(association, EC_Normal), DCMTK_DISSOCIATED);
  EXPECT_EQ(association, nullptr);
  // The peer writes its log in its own process, so the line is waited for. Only then does the
  // absence of an abort line mean anything.
  EXPECT_TRUE(peer->waitForLog("Association Release"));
  EXPECT_EQ(peer->log().find("Association Aborted"), std::string::npos);
}

TEST_F(NetworkTest, RefusedAssociationGivesMinusOne) {
  auto peer = test::startStoreScp("STORESCP", {"--refuse"});
  ASSERT_TRUE(peer);
  EXPECT_EQ(associate(peer->aeTitle(), peer->address(), UID_CTImageStorage), DCMTK_ASSOCIATION_REJECTED);
  EXPECT_EQ(association, nullptr);
  EXPECT_TRUE(params) << "the caller keeps its parameters";
}

TEST_F(NetworkTest, ClosedPortGivesMinusTwo) {
  dcmConnectionTimeout.set(2);
  const test::ClosedPort closed;
  EXPECT_EQ(associate("NOBODY", closed.address(), UID_CTImageStorage), DCMTK_ASSOCIATION_FAILED);
  EXPECT_EQ(association, nullptr);
  EXPECT_TRUE(params);
}

TEST_F(NetworkTest, NoAcceptedContextAbortsTheAssociationForThePeer) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  // The peer is reachable here, but it accepts no context for the unknown class. The helper must
  // then end the connection itself, and the peer's log shows that it did so with an abort.
  EXPECT_EQ(associate(peer->aeTitle(), peer->address(), kUnknownSopClass), DCMTK_ASSOCIATION_NO_CONTEXT);
  EXPECT_EQ(association, nullptr);
  EXPECT_TRUE(params);
  EXPECT_TRUE(peer->waitForLog("Association Aborted"));
}

TEST_F(NetworkTest, DissociateAbortsAfterAFailedOperation) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  // Both a failed operation and a release requested by the peer must end in an abort; only
  // `EC_Normal` leads to a release.
  for (const OFCondition& last : {OFCondition(DIMSE_BADDATA), OFCondition(DUL_PEERREQUESTEDRELEASE)}) {
    SCOPED_TRACE(last.text());
    // Each round needs a peer with an empty log, otherwise the abort line of the first round would
    // satisfy the wait in the second.
    const size_t abortsBefore = peer->log().find("Association Aborted");
    ASSERT_EQ(abortsBefore, std::string::npos);
    ASSERT_EQ(associate(peer->aeTitle(), peer->address(), UID_CTImageStorage), DCMTK_ASSOCIATED);
    EXPECT_EQ(DCMTK_dissociate(association, last), DCMTK_DISSOCIATED);
    EXPECT_EQ(association, nullptr);
    EXPECT_TRUE(peer->waitForLog("Association Aborted"));
    peer = test::startStoreScp();
    ASSERT_TRUE(peer);
  }
}

TEST_F(NetworkTest, DissociateAfterPeerAbortOnlyFrees) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  ASSERT_EQ(associate(peer->aeTitle(), peer->address(), UID_CTImageStorage), DCMTK_ASSOCIATED);
  // The peer has not really aborted; the condition alone decides which way the helper ends the
  // association.
  EXPECT_EQ(DCMTK_dissociate(association, DUL_PEERABORTEDASSOCIATION), DCMTK_DISSOCIATED);
  EXPECT_EQ(association, nullptr);
  // A null association is reported as a failed free instead of being dereferenced.
  T_ASC_Association* none = nullptr;
  EXPECT_EQ(DCMTK_dissociate(none, EC_Normal), DCMTK_FREE_FAILED);
}

// One echoscu run against an acceptor built on the accepting helpers.
struct AcceptCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  const char* what;
  std::vector<std::string> echoscuOptions;
  std::vector<const char*> acceptedAbstractSyntaxes;
  const char* expectedTransferSyntax;  // null: the context is refused
};

class AcceptingHelpers : public NetworkTest, public ::testing::WithParamInterface<AcceptCase> {};

// Answers one C-ECHO and the release that follows, each wait bounded.
void serveEchoAndRelease(T_ASC_Association* association) {
  // The peer's release is not a command: the second receive reports it as a condition, which is
  // compared directly. If the first receive fails, the second wait still runs, so the function can
  // take about 20 seconds.
  T_ASC_PresentationContextID contextId = 0;
  T_DIMSE_Message message;
  if (DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 10, &contextId, &message, nullptr).good() &&
      message.CommandField == DIMSE_C_ECHO_RQ)
    DIMSE_sendEchoResponse(association, contextId, &message.msg.CEchoRQ, STATUS_Success, nullptr);
  if (DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 10, &contextId, &message, nullptr) ==
      DUL_PEERREQUESTEDRELEASE)
    ASC_acknowledgeRelease(association);
}

TEST_P(AcceptingHelpers, AcceptFirstStandardTransferSyntaxTheRequesterProposed) {
  const AcceptCase& c = GetParam();
  const int port = test::freeLoopbackPort();
  // The port is opened before echoscu starts, so its connection attempt cannot arrive too early.
  NetworkHandle listening(DCMTK_net_init_listen(port, 0));
  ASSERT_TRUE(listening);

  std::vector<std::string> argv = {"echoscu", "-aec", "ANY-SCP"};
  argv.insert(argv.end(), c.echoscuOptions.begin(), c.echoscuOptions.end());
  argv.insert(argv.end(), {"127.0.0.1", std::to_string(port)});
  test::RunOptions options;
  options.timeout = std::chrono::seconds(30);
  // Written by the requester thread and read only after `join`, which is what makes the unlocked
  // access valid.
  test::RunResult echo;
  std::thread requester([&] { echo = test::runProgram(argv, options); });

  T_ASC_Association* received = nullptr;
  const OFCondition receivedCondition =
      ASC_receiveAssociation(listening.get(), &received, ASC_DEFAULTMAXPDU, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 20);
  // Takes ownership before the condition is looked at, so an association handed back by a failed
  // receive is released too.
  net::AssociationHandle incoming(received);
  if (receivedCondition.good()) {
    EXPECT_TRUE(DCMTK_params_accept_std_PCs(incoming->params, c.acceptedAbstractSyntaxes.data(),
                                            static_cast<int>(c.acceptedAbstractSyntaxes.size()))
                    .good());
    // An id of 0 means that no context was accepted for verification; valid ids are odd numbers
    // from 1.
    const T_ASC_PresentationContextID id =
        ASC_findAcceptedPresentationContextID(incoming.get(), UID_VerificationSOPClass);
    if (c.expectedTransferSyntax) {
      T_ASC_PresentationContext context;
      ASSERT_NE(id, 0);
      ASSERT_TRUE(ASC_findAcceptedPresentationContext(incoming->params, id, &context).good());
      EXPECT_STREQ(context.acceptedTransferSyntax, c.expectedTransferSyntax);
    } else {
      EXPECT_EQ(id, 0);
    }
    if (ASC_acknowledgeAssociation(incoming.get()).good()) serveEchoAndRelease(incoming.get());
  }
  requester.join();
  ASSERT_TRUE(receivedCondition.good()) << receivedCondition.text();
  EXPECT_EQ(echo.exitStatus == 0, c.expectedTransferSyntax != nullptr) << echo.standardError;
}

// With "-pts 3" echoscu proposes several transfer syntaxes and explicit little endian must win;
// without it only implicit little endian is on offer. In the third case the acceptor allows just
// CT storage, so the verification id is 0 and echoscu must exit with a non-zero status.
INSTANTIATE_TEST_SUITE_P(
    Echoscu, AcceptingHelpers,
    ::testing::Values(
        AcceptCase{"ExplicitPreferred", {"-pts", "3"}, {UID_VerificationSOPClass}, UID_LittleEndianExplicitTransferSyntax},
        AcceptCase{"OnlyImplicitProposed", {}, {UID_CTImageStorage, UID_VerificationSOPClass},
                   UID_LittleEndianImplicitTransferSyntax},
        AcceptCase{"OtherAbstractSyntaxRefused", {"-pts", "3"}, {UID_CTImageStorage}, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace

}  // namespace korva
