// korva-storescp end to end: the real program on loopback, driven by the
// toolkit's requesters, korva-send and hand-made misbehaving peers.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/archive.h"
#include "support/dicom_fixtures.h"
#include "support/raw_peer.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

// Starts the real korva-storescp for each test and checks it from outside: exit statuses and
// messages of the requesters, the service's log, and the files and catalogue in its store. The
// fixture starts the service from a setup that derived fixtures change first, so one class stands
// for one configuration. Toolkit programs play the well-behaved clients, while RawPeer sends
// partial requests or stays silent. Store contents are read through a separate LocalStore object,
// which also works once the service has stopped. The last tests cover the command line, the log
// and the exit statuses.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether the stored file holds the input's dataset (compared re-encoded).
bool sameDataset(const std::string& stored, const std::string& input) {
  const std::string expected = canonicalDataset(input);
  // An input that gives no canonical form counts as different, so two unreadable files never pass
  // as equal.
  return !expected.empty() && canonicalDataset(stored) == expected;
}

// Called title, host and port in the order the toolkit's requesters take them; storescu expects
// its file names after these.
std::vector<std::string> toService(const ArchiveService& service, const std::string& calledAETitle = "KORVA") {
  return {"-aec", calledAETitle, "127.0.0.1", std::to_string(const_cast<ArchiveService&>(service).peer().port())};
}

// A called title other than the service's own lets a test provoke a refused association.
RunResult echo(ArchiveService& service, const std::string& calledAETitle = "KORVA") {
  std::vector<std::string> argv = {"echoscu", "-v"};
  for (const auto& argument : toService(service, calledAETitle)) argv.push_back(argument);
  return runTool(argv);
}

RunResult storeFiles(ArchiveService& service, const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"storescu", "-v"};
  for (const auto& argument : toService(service)) argv.push_back(argument);
  argv.insert(argv.end(), files.begin(), files.end());
  return runTool(argv);
}

// Polls until the service stops accepting connections or the time is up.
bool waitUntilClosed(int port) {
  // 200 attempts with pauses of 25 ms give the service at least 5 s to close its port.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Each probe is a real connection for as long as the service still listens, and it is closed
    // at the end of the pass.
    RawPeer probe(port);
    if (!probe.connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class ArchiveServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads setup as it stands now, so a derived fixture must fill it in before calling this
    // SetUp; later changes have no effect on the running service.
    service = startArchive(setup);
    ASSERT_TRUE(service) << "korva-storescp did not start";
  }

  // A store object on the service's store, its catalogue freshly loaded.
  std::unique_ptr<LocalStore> openStore() {
    // A new object on each call, so the result includes what the service has written since the
    // last one.
    auto store = std::make_unique<LocalStore>(service->storeDirectory().c_str());
    store->updateStudyHash();
    return store;
  }

  // Asks the store for the path instead of building it, which keeps the tests free of the
  // directory layout.
  std::string storedPath(const StudyFile& file) {
    return openStore()->GetUidPath(file.study.c_str(), file.series.c_str(), file.instance.c_str(), 1).c_str();
  }

  // Files the store holds below its UID tree (images only).
  size_t storedImageCount() {
    size_t count = 0;
    // Other files below the tree are skipped, so the count can be compared directly with the
    // number of images sent.
    for (const auto& path : listFiles(service->storeDirectory() + "/uid"))
      if (std::filesystem::path(path).extension() == ".dcm") count++;
    return count;
  }

  ArchiveSetup setup;
  // Null until SetUp has run; each test gets a service of its own and therefore starts with
  // nothing stored by another test.
  std::unique_ptr<ArchiveService> service;
  TempDir inputs;
};

TEST_F(ArchiveServiceTest, EchoSucceedsAndAnotherCalledAETitleIsRefused) {
  RunResult ok = echo(*service);
  EXPECT_EQ(ok.exitStatus, 0) << ok.standardError;
  EXPECT_TRUE(contains(ok.standardError, "Received Echo Response (Success)")) << ok.standardError;

  RunResult refused = echo(*service, "SOMEONE");
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_TRUE(contains(refused.standardError, "Called AE Title Not Recognized")) << refused.standardError;
  // Refusing one caller must not end the process.
  EXPECT_TRUE(service->peer().running());
}

TEST_F(ArchiveServiceTest, ManyFilesOverSeveralAssociationsAtOnceArriveWhole) {
  // Four studies of 2 series with 5 images each make the 40 files checked below, one study per
  // sender.
  constexpr int kSenders = 4;
  const auto files = writeStudyFiles(inputs.path(), {kSenders, 2, 5});
  ASSERT_EQ(files.size(), 40u);
  // Sized before the threads start: each writes only its own element, and the vector is never
  // reallocated under them, so no lock is needed.
  std::vector<RunResult> results(kSenders);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Sender s sends study s: every association writes the shared catalogue.
    std::vector<std::string> mine;
    for (const auto& file : files)
      if (file.studyNumber == s) mine.push_back(file.path);
    // s and mine are copied because both end with this pass of the loop while the thread may still
    // be running; results and files outlive the threads through the joins below.
    senders.emplace_back([&, s, mine] { results[s] = storeFiles(*service, mine); });
  }
  // The results may be read only after every sender has been joined.
  for (auto& sender : senders) sender.join();
  for (const auto& result : results) EXPECT_EQ(result.exitStatus, 0) << result.standardError;

  for (const auto& file : files)
    EXPECT_TRUE(sameDataset(storedPath(file), file.path)) << file.instance;
  EXPECT_EQ(storedImageCount(), files.size());
  // One catalogue entry per study. If associations overwrote each other's updates, fewer than four
  // would remain even with all 40 files in place.
  EXPECT_EQ(openStore()->studyHashEntryCount(), kSenders);
}

struct BadDataset {
  const char* name;
  DcmTagKey tag;
  const char* value;  // null: the element is removed
};

TEST_F(ArchiveServiceTest, DatasetsThatCannotBeStoredGetAClearStatusAndLeaveTheStoreAlone) {
  // The last two values would lead out of the study's directory if they were used as parts of a
  // path; they have to be refused before anything is written.
  const BadDataset cases[] = {
      {"no study UID", DCM_StudyInstanceUID, nullptr},
      {"no series UID", DCM_SeriesInstanceUID, nullptr},
      {"study UID with a slash", DCM_StudyInstanceUID, "1.2.3/../../4"},
      {"series UID that is a parent directory", DCM_SeriesInstanceUID, ".."},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    auto file = loadDicomFile(sampleFile("CT_small.dcm"));
    ASSERT_TRUE(file);
    setTag(*file->getDataset(), bad.tag, bad.value);
    const std::string path = inputs.file(std::string(bad.name) + ".dcm");
    ASSERT_TRUE(file->saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
    RunResult run = storeFiles(*service, {path});
    // The test looks at the status the service returned, which storescu prints because storeFiles
    // passes -v.
    EXPECT_TRUE(contains(run.standardError, "Received Store Response (Error: CannotUnderstand")) << run.standardError;
  }
  // Checked once after all cases: neither an image nor a catalogue entry may be left from any of
  // them.
  EXPECT_EQ(storedImageCount(), 0u);
  EXPECT_EQ(openStore()->studyHashEntryCount(), 0);

  // The empty layout yields a single file. Storing it shows that the same service still accepts
  // valid data after the refusals.
  const auto good = writeStudyFiles(inputs.path(), {});
  RunResult run = storeFiles(*service, pathsOf(good));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_TRUE(sameDataset(storedPath(good[0]), good[0].path));
}

// A store whose base directory cannot be made: every write is refused.
class UnwritableArchive : public ArchiveServiceTest {
 protected:
  void SetUp() override {
    // A regular file stands where a parent directory is needed, so creating the store below it
    // fails whatever rights the test runs with.
    writeFile(blocker.file("file"), "not a directory\n");
    setup.storeDirectory = blocker.file("file/store");
    ArchiveServiceTest::SetUp();
  }
  TempDir blocker;
};

TEST_F(UnwritableArchive, StoreThatCannotWriteAnswersOutOfResources) {
  RunResult run = storeFiles(*service, {sampleFile("CT_small.dcm")});
  EXPECT_TRUE(contains(run.standardError, "Received Store Response (Refused: OutOfResources")) << run.standardError;
  // Failing to write is a matter for the single store request; the service itself must go on
  // answering.
  EXPECT_EQ(echo(*service).exitStatus, 0);
}

TEST_F(ArchiveServiceTest, PeersThatStopHalfWayThroughAPduLeaveTheServiceRunning) {
  const int port = service->peer().port();
  {
    // Half an association request, then gone.
    const std::string request = associateRequestPdu("KORVA", "RAW");
    // The block ends right after the send, and the peer's destruction there closes the connection
    // in the middle of the PDU.
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(request.substr(0, request.size() / 2)));
  }
  {
    // A whole association, then half a data PDU, then gone.
    RawPeer peer(port);
    ASSERT_TRUE(peer.send(associateRequestPdu("KORVA", "RAW")));
    // Waits for the acceptance so that the broken PDU falls into an established association and
    // not into the negotiation.
    ASSERT_EQ(peer.receivePdu(), kPduAssociateAccept);
    ASSERT_TRUE(peer.send(truncatedDataPdu(4000, 100)));
  }
  RunResult run = echo(*service);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError << service->log();
  const auto files = writeStudyFiles(inputs.path(), {});
  EXPECT_EQ(storeFiles(*service, pathsOf(files)).exitStatus, 0);
  // Exactly the one good image: the aborted transfer must not have left a file.
  EXPECT_EQ(storedImageCount(), 1u);
  // Has something to find only in a build with AddressSanitizer; in other builds it passes without
  // telling anything.
  EXPECT_FALSE(contains(service->log(), "ERROR: AddressSanitizer")) << service->log();
}

class LimitedArchive : public ArchiveServiceTest {
 protected:
  void SetUp() override {
    // With a single place, one held association is enough to reach the limit.
    setup.extraArguments = {"--max-associations", "1"};
    ArchiveServiceTest::SetUp();
  }
};

TEST_F(LimitedArchive, RefusesBeyondTheLimitAndStopsOnlyAfterTheRunningAssociation) {
  RawPeer held(service->peer().port());
  ASSERT_TRUE(held.send(associateRequestPdu("KORVA", "RAW")));
  // The place counts as taken once the acceptance is here. Without this wait the echo below could
  // get in first.
  ASSERT_EQ(held.receivePdu(), kPduAssociateAccept);

  RunResult refused = echo(*service);
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_TRUE(contains(refused.standardError, "Local Limit Exceeded")) << refused.standardError << service->log();

  ASSERT_EQ(kill(service->peer().pid(), SIGTERM), 0);
  // After SIGTERM the port must close while the held association is still open. The next check,
  // that the process is still running, has meaning only in this order.
  EXPECT_TRUE(waitUntilClosed(service->peer().port()));
  EXPECT_TRUE(service->peer().running()) << "stopped before its association ended";
  ASSERT_TRUE(held.send(releaseRequestPdu()));
  // The remaining association gets a regular release reply, not a dropped connection.
  EXPECT_EQ(held.receivePdu(), kPduReleaseReply) << service->log();
  held.close();
  // Status 0 means that the service ended by itself in good order once its last association was
  // gone.
  EXPECT_EQ(service->peer().stop(), 0) << service->log();
}

// Connections that never send an association request, held open far longer
// than any wait of this test.
class PatientArchive : public ArchiveServiceTest {
 protected:
  void SetUp() override {
    setup.extraArguments = {"--request-timeout", "600"};
    ArchiveServiceTest::SetUp();
  }
  // n silent connections, from 127.0.0.<first> on (one address each) or
  // all from 127.0.0.<first>.
  std::vector<std::unique_ptr<RawPeer>> silentConnections(int n, int first, bool oneAddress) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < n; ++i) {
      const std::string from = "127.0.0." + std::to_string(oneAddress ? first : first + i);
      peers.push_back(std::make_unique<RawPeer>(service->peer().port(), from));
    }
    // The caller must keep the vector, because destroying a peer closes its connection.
    return peers;
  }
};

TEST_F(PatientArchive, SilentConnectionsDoNotKeepClientsOut) {
  // More silent connections than association places, each from its own
  // address so that no per-address cap closes them.
  const auto silent = silentConnections(50, 10, false);
  for (const auto& peer : silent) ASSERT_TRUE(peer->connected());

  // Each silent connection used to hold every later client for 20 s; the
  // clients' own bound (well below that) shows they were served at once.
  const RunOptions bounded = withoutNagle(std::chrono::seconds(15));
  const std::string port = std::to_string(service->peer().port());
  // Calls runProgram directly instead of the echo helper, which has no way to pass the time limit.
  RunResult echoed = runProgram({"echoscu", "-aec", "KORVA", "127.0.0.1", port}, bounded);
  EXPECT_EQ(echoed.exitStatus, 0) << echoed.standardError << service->log();
  const auto files = writeStudyFiles(inputs.path(), {1, 1, 3});
  std::vector<std::string> argv = {"storescu", "-aec", "KORVA", "127.0.0.1", port};
  for (const auto& file : files) argv.push_back(file.path);
  RunResult stored = runProgram(argv, bounded);
  EXPECT_EQ(stored.exitStatus, 0) << stored.standardError << service->log();
  // All three images must be in the store, so the clients were really served while the 50
  // connections stayed open.
  EXPECT_EQ(storedImageCount(), files.size());
  // The silent ones were not simply dropped to make room.
  for (const auto& peer : silent) EXPECT_FALSE(peer->closedByPeer(std::chrono::milliseconds(0)));
}

TEST_F(PatientArchive, OneAddressGetsOnlyItsShareOfConnections) {
  // The default share is 8 connections per address.
  const auto held = silentConnections(8, 2, true);
  for (const auto& peer : held) ASSERT_TRUE(peer->connected());
  RawPeer ninth(service->peer().port(), "127.0.0.2");
  // Connecting succeeds even over the limit, because the system completes the TCP handshake before
  // the service can look at the address. The refusal shows only as the close that follows.
  ASSERT_TRUE(ninth.connected());
  EXPECT_TRUE(ninth.closedByPeer()) << service->log();
  // The text holds both the address and the limit, so it fails if the default share is changed.
  EXPECT_TRUE(service->peer().waitForLog("connection from 127.0.0.2 closed: 8 connections open from this address"))
      << service->log();
  // A wait of zero only asks for the state at this moment: the ninth connection was closed, not
  // one of the first eight.
  for (const auto& peer : held) EXPECT_FALSE(peer->closedByPeer(std::chrono::milliseconds(0)));
  // Other addresses are not affected.
  EXPECT_EQ(echo(*service).exitStatus, 0) << service->log();
}

class HastyArchive : public ArchiveServiceTest {
 protected:
  void SetUp() override {
    // One second keeps the test short, while the peers below wait for the service to close them.
    setup.extraArguments = {"--request-timeout", "1"};
    ArchiveServiceTest::SetUp();
  }
};

TEST_F(HastyArchive, ConnectionsWithoutARequestAreClosedAfterTheRequestTimeout) {
  RawPeer silent(service->peer().port());
  RawPeer trickling(service->peer().port());
  // The first bytes of a request, the rest never comes.
  ASSERT_TRUE(trickling.send(associateRequestPdu("KORVA", "RAW").substr(0, 20)));
  // Both kinds must time out: a peer that sends nothing, and one whose first 20 bytes must not
  // count as a request.
  EXPECT_TRUE(silent.closedByPeer());
  EXPECT_TRUE(trickling.closedByPeer());
  // Matches just the beginning of the reason, so the rest of the message may differ between the
  // two connections.
  EXPECT_TRUE(service->peer().waitForLog("connection from 127.0.0.1 closed: no")) << service->log();
  EXPECT_EQ(echo(*service).exitStatus, 0) << service->log();
}

TEST_F(ArchiveServiceTest, SenderDeliversToLocalThroughTheServiceAndFallsBackWhenItIsDown) {
  // Two studies of one image each: the first is sent with the service up, the second after it has
  // stopped.
  const auto files = writeStudyFiles(inputs.path(), {2, 1, 1});
  // No target: standard input goes to "Local".
  RunResult through = runSender({}, service->home(), withStandardInput(readFile(files[0].path)));
  EXPECT_EQ(through.exitStatus, 0) << through.standardError;
  // The fallback reports itself on standard error, so silence here means that the network route
  // worked.
  EXPECT_EQ(through.standardError, "");
  EXPECT_TRUE(service->peer().waitForLog("C-STORE of " + files[0].instance + " stored")) << service->log();
  EXPECT_TRUE(sameDataset(storedPath(files[0]), files[0].path));

  // Stopped before the second run, which uses the same home and so the same configuration, but
  // finds nobody listening.
  EXPECT_EQ(service->peer().stop(), 0);
  RunResult fallback = runSender({}, service->home(), withStandardInput(readFile(files[1].path)));
  EXPECT_EQ(fallback.exitStatus, 0) << fallback.standardError;
  EXPECT_TRUE(contains(fallback.standardError, "Writing to 'Local' store via network (recommended method) failed."))
      << fallback.standardError;
  // The lookup opens the store directory itself and needs no running service.
  EXPECT_TRUE(sameDataset(storedPath(files[1]), files[1].path));
  // Both routes must write to the same catalogue, one entry each.
  EXPECT_EQ(openStore()->studyHashEntryCount(), 2);
}

TEST(ArchiveProgram, WritesStandardOutputOnlyForHelp) {
  RunResult help = runProgram({KORVA_STORESCP_PATH, "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  for (const char* option : {"--port", "--bind", "--aetitle", "--store", "--max-associations", "--max-peer-connections",
                             "--request-timeout", "--mapped-only", "--any-peer", "--quiet", "--verbose", "--debug",
                             "--log-level", "--log-file", "--verbosity", "--version"})
    EXPECT_TRUE(contains(help.standardOutput, option)) << option;
  EXPECT_EQ(help.standardError, "");
  RunResult version = runProgram({KORVA_STORESCP_PATH, "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_TRUE(contains(version.standardOutput, "korva-storescp ") && contains(version.standardOutput, "DCMTK "))
      << version.standardOutput;

  struct Bad {
    std::vector<std::string> arguments;
    const char* message;
  };
  // The title has 17 characters, one more than the 16 an AE title may have. "12x" begins with a
  // valid number, so the whole argument must be checked and not just its leading digits. An option
  // at the end without its value has a message of its own.
  const Bad cases[] = {{{"--port", "0"}, "bad port"},
                       {{"--port", "12x"}, "bad port"},
                       {{"--aetitle", "SEVENTEEN_LETTERS"}, "bad AE title"},
                       {{"--max-associations", "0"}, "bad association count"},
                       {{"--verbosity"}, "missing value"},
                       {{"--log-level", "loud"}, "bad log level"},
                       {{"--log-file"}, "missing value"},
                       {{"--request-timeout", "0"}, "bad request timeout"},
                       {{"--max-peer-connections", "x"}, "bad connection count"},
                       {{"--no-such-option"}, "unknown option"}};
  for (const auto& bad : cases) {
    std::vector<std::string> argv = {KORVA_STORESCP_PATH};
    argv.insert(argv.end(), bad.arguments.begin(), bad.arguments.end());
    RunResult run = runProgram(argv);
    // Bad arguments end with 1; a port that cannot be opened ends with 2, as the last test shows.
    EXPECT_EQ(run.exitStatus, 1) << bad.message;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(contains(run.standardError, bad.message)) << run.standardError;
  }
}

// Whether every line of log has the form "YYYY-MM-DD hh:mm:ss [pid]: L: text".
bool everyLineInLogFormat(const std::string& log) {
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[\d+\]:( [FEWIDT]: .*|.*))");
  std::istringstream lines(log);
  std::string one;
  while (std::getline(lines, one))
    if (!std::regex_match(one, line)) return false;
  // An empty log gets here too, so a caller must check separately that the expected lines are
  // present.
  return true;
}

TEST(ArchiveProgram, StoreBindAddressAndLogFileAreTheOnesGiven) {
  TempDir work;
  const std::string logFile = work.file("service.log");
  const std::string storeDirectory = work.file("store");
  ArchiveSetup setup;
  // The store given here differs from the one the service's home is configured with, so the checks
  // below can tell which of the two was used.
  setup.extraArguments = {"--store", storeDirectory, "--bind", "127.0.0.1", "--log-file", logFile};
  auto service = startArchive(setup);
  ASSERT_TRUE(service);
  const std::string port = std::to_string(service->peer().port());
  RunResult stored = runTool({"storescu", "-aec", "KORVA", "127.0.0.1", port, sampleFile("CT_small.dcm")});
  EXPECT_EQ(stored.exitStatus, 0) << stored.standardError;
  RunResult elsewhere = runTool({"echoscu", "-aec", "KORVA", "127.0.0.2", port});
  EXPECT_NE(elsewhere.exitStatus, 0) << "answered on an address it was not bound to";
  // Stopped before the log file is read, so that the log is complete.
  EXPECT_EQ(service->peer().stop(), 0);

  EXPECT_FALSE(listFiles(storeDirectory + "/uid").empty());
  // The configured directory must stay empty: the command line takes precedence over it.
  EXPECT_TRUE(listFiles(service->storeDirectory() + "/uid").empty()) << "stored where LocalStoreDir points";
  const std::string log = readFile(logFile);
  EXPECT_TRUE(contains(log, "I: store base directory: " + storeDirectory)) << log;
  EXPECT_TRUE(contains(log, "I: AE title map: " + service->home().path() + "/.korva/etc/AETitleMap")) << log;
  EXPECT_TRUE(contains(log, "I: listening on 127.0.0.1:" + port + " as KORVA")) << log;
  // The toolkit's own messages, in the same format and at the same level.
  EXPECT_TRUE(contains(log, "D: DUL: disabling Nagle algorithm")) << log;
  EXPECT_TRUE(everyLineInLogFormat(log)) << log;
  // With a log file given, nothing may appear in the output captured from the process.
  EXPECT_EQ(service->log(), "") << "the log went elsewhere too";
}

TEST(ArchiveProgram, LevelFiltersTheToolkitsMessagesToo) {
  TempDir work;
  const std::string logFile = work.file("service.log");
  ArchiveSetup setup;
  // The option -q raises the level so far that neither the normal messages nor the warning about
  // the refused caller is written.
  setup.extraArguments = {"--log-file", logFile, "-q"};
  auto service = startArchive(setup);
  ASSERT_TRUE(service);
  EXPECT_NE(echo(*service, "SOMEONE").exitStatus, 0);  // refused: a warning, filtered out
  EXPECT_EQ(echo(*service).exitStatus, 0);
  EXPECT_EQ(service->peer().stop(), 0);
  // Both associations really took place, so the empty file comes from filtering and not from a
  // lack of events.
  EXPECT_EQ(readFile(logFile), "");
}

TEST(ArchiveProgram, PortInUseGivesStatusTwo) {
  auto first = startArchive();
  ASSERT_TRUE(first);
  // The first service still holds the port, so the second cannot listen and must end by itself;
  // otherwise runProgram would be waiting for a running service.
  RunResult second = runProgram({KORVA_STORESCP_PATH, "--port", std::to_string(first->peer().port())});
  EXPECT_EQ(second.exitStatus, 2);
  EXPECT_TRUE(contains(second.standardError, "cannot listen on port")) << second.standardError;
  EXPECT_EQ(second.standardOutput, "");
}

}  // namespace

}  // namespace korva
