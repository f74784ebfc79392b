// korva-send delivering to real DICOM storage services over loopback.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

#include "ident/namelist.h"
#include "ident/uid.h"
#include "support/dicom_fixtures.h"
#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An unreadable file and an absent tag both give an empty string. A caller comparing values then
// sees a mismatch, and one collecting them sees one extra value, instead of a crash.
std::string tagOf(const std::string& path, const DcmTagKey& tag) {
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

// Duplicates collapse in the set, so its size is the number of distinct values. Compared with the
// number of files, it shows whether files share a study, a series or an instance.
std::set<std::string> valuesIn(const std::vector<std::string>& files, const DcmTagKey& tag) {
  std::set<std::string> values;
  for (const auto& file : files) values.insert(tagOf(file, tag));
  return values;
}

// Whether text is well-formed UTF-8 (no stray ISO 8859-1 bytes).
bool isValidUtf8(const std::string& text) {
  // The loop header has no increment: i moves on by the length of the sequence just checked, so it
  // stands on a lead byte at the start of each round.
  for (size_t i = 0; i < text.size();) {
    // Plain char may be signed. Without the conversion a byte such as 0xFC would be negative, fall
    // below 0x80 and pass as ASCII.
    const unsigned char lead = text[i];
    // The high bits of the lead byte give the sequence length: 0x41 is 1, 0xC3 >> 5 is 0x6 and
    // gives 2, 0xE2 >> 4 is 0xe and gives 3, 0xF0 >> 3 is 0x1e and gives 4. A continuation byte
    // such as 0xA9 matches none of these and gives 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    // This test has to come before the inner loop, which reads text[i + length - 1] without a
    // bounds check of its own.
    if (length == 0 || i + length > text.size()) return false;
    // Continuation bytes have the form 10xxxxxx, so the top two bits must be 0x2. This catches a
    // Latin-1 0xE9 followed by a plain letter: the lead asks for three bytes, but 'r' >> 6 is 1.
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += length;
  }
  return true;
}

std::string mapLine(const std::string& name, const std::string& aeTitle, const std::string& address) {
  return name + "\t" + aeTitle + "\t" + address + "\tFMS\n";
}

// Runs korva-send against a storescp process. Google Test builds a new fixture object for each
// test, so received files and the map do not carry over from one test to the next; within a test,
// files from several sends pile up in the same directory.
class StoreScpTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer has to start first, because its address goes into the map. If it does not start,
    // the fatal failure in SetUp keeps the test body from running, so the tests use peer_ without
    // checking it.
    peer_ = startStoreScp("ARCHIVE1");
    ASSERT_TRUE(peer_) << "storescp did not start";
    home_.writeAETitleMap(mapLine("PACS", "ARCHIVE1", peer_->address()));
  }
  // Every send of a test uses the same home_, so a map rewritten in the middle of a test applies
  // to the sends after it.
  RunResult send(std::vector<std::string> args) { return runSender(args, home_); }
  // Reads the directory anew on each call and covers peer_ alone. A test that starts a second peer
  // must list that peer's directory itself.
  std::vector<std::string> received() { return listFiles(peer_->storageDirectory()); }

  SenderHome home_;
  std::unique_ptr<DicomPeer> peer_;
};

// PACS is the first field of the map entry and ARCHIVE1 its second. Both must resolve to the same
// peer.
TEST_F(StoreScpTarget, DeliversTheDatasetByEntryNameAndByAeTitle) {
  const std::string input = sampleFile("MR_small_implicit.dcm");
  for (const char* target : {"dcmstore://PACS", "dcmstore://ARCHIVE1"}) {
    SCOPED_TRACE(target);
    RunResult run = send({target, input});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.standardOutput, "");
  }
  // This is an ASSERT because the next line indexes the first file.
  ASSERT_EQ(received().size(), 1u);  // the same SOP instance twice
  // Canonical forms are compared, not file bytes: the receiver writes its own meta header and may
  // store the dataset in another transfer syntax than the input's.
  EXPECT_EQ(canonicalDataset(received()[0]), canonicalDataset(input));
}

// The three counts multiply: 2 studies of 3 series of 4 images make 2 * 3 * 4 = 24 files and 2 * 3
// = 6 series.
TEST_F(StoreScpTarget, RepetitionMakesNewStudiesSeriesAndImages) {
  const std::string input = sampleFile("CT_small.dcm");
  RunResult run = send({"--verbose", "--test-repeat-study", "2", "--test-repeat-series", "3",
                        "--test-repeat-image", "4", "dcmstore://PACS", input});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  const auto files = received();
  // The peer keeps one file per SOP instance, so a repeated instance UID would already show here
  // as fewer than 24 files.
  ASSERT_EQ(files.size(), 24u);
  const auto studies = valuesIn(files, DCM_StudyInstanceUID);
  const auto series = valuesIn(files, DCM_SeriesInstanceUID);
  EXPECT_EQ(studies.size(), 2u);
  EXPECT_EQ(series.size(), 6u);
  EXPECT_EQ(valuesIn(files, DCM_SOPInstanceUID).size(), 24u);
  // The first send carries the file's own UIDs; new ones lie under our root.
  EXPECT_EQ(studies.count(tagOf(input, DCM_StudyInstanceUID)), 1u);
  EXPECT_EQ(series.count(tagOf(input, DCM_SeriesInstanceUID)), 1u);
  // The trailing dot belongs to the prefix: without it, a UID whose next component merely begins
  // with 1, such as 10, would match too.
  const std::string studyRoot = std::string(oid_get_root()) + ".2.1.1.";
  // rfind with position 0 can match only at the start, which makes it a prefix test. Of the two
  // studies one keeps the input's UID, so exactly one lies under the root.
  EXPECT_EQ(std::count_if(studies.begin(), studies.end(),
                          [&](const std::string& uid) { return uid.rfind(studyRoot, 0) == 0; }),
            1);

  // The counters start at 0, so the last send of 2, 3 and 4 repetitions shows 1, 2 and 3. Progress
  // lines end in a bare carriage return so that the next one overwrites them; the last one adds a
  // newline.
  EXPECT_TRUE(contains(run.standardError, "Sending study      0 series      0 image      0.\r"));
  EXPECT_TRUE(contains(run.standardError, "Sending study      1 series      2 image      3.\r\n"));
  // A study number of 2 would mean a third round of studies.
  EXPECT_FALSE(contains(run.standardError, "Sending study      2"));
  EXPECT_EQ(run.standardOutput, "");
}

// With just the image count given, the study and series sets must equal the input's single UIDs.
// Among the three instance UIDs one is still the input's own.
TEST_F(StoreScpTarget, ImageRepetitionAloneKeepsStudyAndSeries) {
  const std::string input = sampleFile("CT_small.dcm");
  RunResult run = send({"--test-repeat-image", "3", "dcmstore://PACS", input});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const auto files = received();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(valuesIn(files, DCM_StudyInstanceUID), std::set<std::string>{tagOf(input, DCM_StudyInstanceUID)});
  EXPECT_EQ(valuesIn(files, DCM_SeriesInstanceUID), std::set<std::string>{tagOf(input, DCM_SeriesInstanceUID)});
  EXPECT_EQ(valuesIn(files, DCM_SOPInstanceUID).count(tagOf(input, DCM_SOPInstanceUID)), 1u);
}

// Compares whole strings, byte for byte, with the entries of the numbered list. The length comes
// from KVNamelistGetLen, so no end marker in the array is needed.
bool inList(int list, const std::string& name) {
  const char* const* entries = KVNamelistGetList(list);
  for (int i = 0; i < KVNamelistGetLen(list); ++i)
    if (name == entries[i]) return true;
  return false;
}

// The part before the first caret must be an entry of list 2 and everything after it an entry of
// list 1. Swapping the two lists in the generator would fail here.
TEST_F(StoreScpTarget, GeneratedNamesComeFromTheNameLists) {
  RunResult run = send({"--generate-names", "--test-repeat-study", "3", "dcmstore://PACS", sampleFile("CT_small.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const auto files = received();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    const std::string name = tagOf(file, DCM_PatientName);
    const size_t caret = name.find('^');
    // Without a caret, find gives npos and caret + 1 wraps to 0, so the checks below would look up
    // the whole name in both lists. The test stops here instead.
    ASSERT_NE(caret, std::string::npos) << name;
    EXPECT_TRUE(inList(2, name.substr(0, caret))) << name;
    EXPECT_TRUE(inList(1, name.substr(caret + 1))) << name;
  }
}

// Unlike the UIDs, which the first send keeps, the patient name is already replaced on the first
// send. The option by itself adds no repetition.
TEST_F(StoreScpTarget, GeneratedNameWithoutRepetitionIsOneSend) {
  RunResult run = send({"--generate-names", "dcmstore://PACS", sampleFile("CT_small.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  ASSERT_EQ(received().size(), 1u);
  EXPECT_NE(tagOf(received()[0], DCM_PatientName), tagOf(sampleFile("CT_small.dcm"), DCM_PatientName));
}

// The same file and target name are sent twice, first to a peer that refuses the compressed syntax
// and then to one that accepts it. With no acceptable syntax the failure comes at association
// time, before any data are sent.
TEST_F(StoreScpTarget, CompressedDataIsOfferedOnlyInItsOwnTransferSyntax) {
  // storescp accepts only uncompressed transfer syntaxes unless told otherwise.
  RunResult refused = send({"dcmstore://PACS", sampleFile("JPEG-lossy.dcm")});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(refused.standardError), "Cannot associate with target storage.\nWrite to non-Local store failed.\n");

  // +xa makes storescp accept all the transfer syntaxes it supports.
  auto acceptingAll = startStoreScp("ARCHIVE2", {"+xa"});
  ASSERT_TRUE(acceptingAll);
  // Replacing the map points the unchanged name PACS at the second peer, so the two sends differ
  // in nothing but the receiver.
  home_.writeAETitleMap(mapLine("PACS", "ARCHIVE2", acceptingAll->address()));
  RunResult run = send({"dcmstore://PACS", sampleFile("JPEG-lossy.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  // received() would list the first peer's directory, which has nothing to do with this send.
  const auto files = listFiles(acceptingAll->storageDirectory());
  ASSERT_EQ(files.size(), 1u);
  // The syntax recorded in the stored file shows that the data arrived still compressed, not
  // decoded on the way.
  EXPECT_EQ(metaTransferSyntax(files[0]), "1.2.840.10008.1.2.4.51");
}

// One failing target. The name becomes part of the test's name, so it must be unique and use only
// letters, digits and underscores. The input file is added after the arguments, and expectedError
// must equal the whole error output once the reason lines are removed.
struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expectedError;
};

// The instantiated cases run under the suite name Targets/DeliveryFailure. The plain
// TEST(DeliveryFailure, ...) cases further down form a separate suite without this fixture, which
// is why they cannot call GetParam().
class DeliveryFailure : public ::testing::TestWithParam<FailureCase> {};

// All cases share one map and differ in the target named. Each must end with status 2 and leave
// the local store untouched.
TEST_P(DeliveryFailure, IsReportedAndNeverFallsBackForOtherNames) {
  SenderHome home;
  auto refusing = startStoreScp("REFUSER", {"--refuse"});
  ASSERT_TRUE(refusing);
  const ClosedPort closedPort;
  const std::string closed = closedPort.address();
  // Three entries for different failures: one peer that answers but refuses, and two names that
  // lead to a port where nothing listens. The lower-case entry is there so that its lookup
  // succeeds and the connection fails.
  home.writeAETitleMap(mapLine("REFUSING", "REFUSER", refusing->address()) + mapLine("CLOSED", "NOBODY", closed) +
                       mapLine("local", "NOBODY", closed));
  // A usable local store is configured on purpose. Without one, a wrong fallback could not leave
  // the file that the last check looks for.
  home.setLocalStoreDir(home.file("store"));

  // A copy, since GetParam() returns a const reference and the input file still has to be
  // appended.
  std::vector<std::string> args = GetParam().arguments;
  args.push_back(sampleFile("CT_small.dcm"));
  RunResult run = runSender(args, home);

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), GetParam().expectedError);
  EXPECT_EQ(run.standardOutput, "");
  // This file would appear if the sender had put the image into the local store.
  EXPECT_FALSE(fileExists(home.file("store/uid")));
}

// The first two cases fail at the map lookup, so the message quotes the name as given, even when
// it is empty. The other three pass the lookup and fail while associating. The entries for the
// closed port add --timeout 2 to bound the connection attempt.
INSTANTIATE_TEST_SUITE_P(
    Targets, DeliveryFailure,
    ::testing::Values(
        FailureCase{"EmptyAeName", {"dcmstore://"},
                    "Cannot find IP data for Target/AETitle ''.\nWrite to non-Local store failed.\n"},
        FailureCase{"UnknownAeName", {"dcmstore://NOWHERE"},
                    "Cannot find IP data for Target/AETitle 'NOWHERE'.\nWrite to non-Local store failed.\n"},
        FailureCase{"RefusedAssociation", {"dcmstore://REFUSING"},
                    "Cannot associate with target storage.\nWrite to non-Local store failed.\n"},
        FailureCase{"NothingListening", {"--timeout", "2", "dcmstore://CLOSED"},
                    "Cannot associate with target storage.\nWrite to non-Local store failed.\n"},
        FailureCase{"LowerCaseLocalIsNotLocal", {"--timeout", "2", "dcmstore://local"},
                    "Cannot associate with target storage.\nWrite to non-Local store failed.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address in the map is right and just the title is wrong. The connection therefore succeeds,
// and the failure comes from the peer's answer to the association request.
TEST(DeliveryFailure, WrongCalledAeTitleIsRejectedByThePeer) {
  auto archive = startDcmQrScp("QRSCP");  // rejects called AE titles it does not serve
  ASSERT_TRUE(archive);
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "NOT-QRSCP", archive->address()));
  RunResult run = runSender({"dcmstore://PACS", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Cannot associate with target storage.\nWrite to non-Local store failed.\n");
}

// --abort-after lets the association come up and the store request go out before the peer aborts.
// That is why the first line is about the store and not about associating.
TEST(DeliveryFailure, PeerThatAbortsIsReportedWithoutAnAbortOfOurOwn) {
  auto archive = startStoreScp("ABORTER", {"--abort-after"});
  ASSERT_TRUE(archive);
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ABORTER", archive->address()));
  RunResult run = runSender({"dcmstore://PACS", sampleFile("CT_small.dcm")}, home);
  // Comparing the full text, not searching in it, is what catches an extra line.
  EXPECT_EQ(run.exitStatus, 2);
  // The association is gone: it is freed without a release or abort, so no "Cannot dissociate."
  EXPECT_EQ(withoutReasonLines(run.standardError), "Store operation failed.\nWrite to non-Local store failed.\n");
}

// The dump holds a patient name and a SOP instance UID but no SOP class. No AE title map is
// written either, so the expected text also shows that the dataset is examined before the target
// name is looked up: otherwise "Cannot find IP data" would appear.
TEST(DeliveryFailure, DatasetWithoutSopClassIsReported) {
  SenderHome home;
  writeFile(home.file("no-sop-class.dump"), "(0010,0010) PN [Doe^Jane]\n(0008,0018) UI 1.2.3.4\n");
  // If the conversion failed, the send would fail for want of an input file and the test would
  // check the wrong error, so it stops here.
  ASSERT_EQ(runProgram({"dump2dcm", home.file("no-sop-class.dump"), home.file("no-sop-class.dcm")}).exitStatus, 0);
  RunResult run = runSender({"dcmstore://PACS", home.file("no-sop-class.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Cannot find SOP Class from dataset.\nWrite to non-Local store failed.\n");
}

// Two input files, each sent as 2 studies of 2 series of 2 images, give 2 * 2 = 4 studies, 4 * 2 =
// 8 series and 8 * 2 = 16 instances. The sum holds because the two samples belong to different
// studies.
TEST(OrthancTarget, RepeatedSendsArriveAsSeparateStudiesSeriesAndInstances) {
  auto orthanc = startOrthanc("ORTHANC");
  ASSERT_TRUE(orthanc) << "Orthanc did not start";
  SenderHome home;
  home.writeAETitleMap(mapLine("Archive", "ORTHANC", orthanc->address()));
  RunResult run = runSender({"--test-repeat-study", "2", "--test-repeat-series", "2", "--test-repeat-image", "2",
                             "--generate-names", "dcmstore://Archive", sampleFile("CT_small.dcm"),
                             sampleFile("MR_small.dcm")},
                            home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  // The counts come from the archive's own REST interface, so they show what it indexed and not
  // what the sender believes it sent.
  RunResult statistics =
      runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(orthanc->httpPort()) + "/statistics"});
  ASSERT_EQ(statistics.exitStatus, 0);
  // The searched text includes the blanks around the colon as Orthanc prints its JSON.
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountStudies\" : 4")) << statistics.standardOutput;
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountSeries\" : 8")) << statistics.standardOutput;
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountInstances\" : 16")) << statistics.standardOutput;
}

// Here the association is accepted and the store request is answered, so the status in that answer
// is the one sign of failure. The sender must turn it into exit status 2.
TEST(OrthancTarget, RefusalInTheStoreResponseCountsAsFailure) {
  // A failing filter makes the archive answer "Refused: Out of Resources".
  auto orthanc = startOrthanc("ORTHANC", {}, "function ReceivedInstanceFilter(dicom, origin, info)\n"
                                              "  error('refused by test')\nend\n");
  ASSERT_TRUE(orthanc) << "Orthanc did not start";
  SenderHome home;
  home.writeAETitleMap(mapLine("Archive", "ORTHANC", orthanc->address()));
  RunResult run = runSender({"dcmstore://Archive", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Store operation failed.\nWrite to non-Local store failed.\n");
}

// Two runs started together must not make the same UIDs: the archive would
// overwrite one run's images with the other's without a word.
TEST_F(StoreScpTarget, ConcurrentRepetitionRunsNeverShareAnInstance) {
  const std::string input = sampleFile("CT_small.dcm");
  const std::vector<std::string> args = {"--test-repeat-image", "20", "dcmstore://PACS", input};
  // launch::async starts the run at once on its own thread. With the default policy the call could
  // be deferred until get(), and the two runs would then follow each other without competing.
  auto first = std::async(std::launch::async, [&] { return send(args); });
  auto second = std::async(std::launch::async, [&] { return send(args); });
  // Both results are collected before anything is checked, so neither thread still uses args or
  // the fixture when the test ends.
  const RunResult one = first.get(), two = second.get();
  EXPECT_EQ(one.exitStatus, 0) << one.standardError;
  EXPECT_EQ(two.exitStatus, 0) << two.standardError;
  // The first send of each run carries the file's own UID; every other is new.
  EXPECT_EQ(valuesIn(received(), DCM_SOPInstanceUID).size(), 39u);
}

// A peer that would rather have a compressed syntax must only be offered
// what the sender can write: the data then arrives uncompressed.
class PreferringPeer : public ::testing::TestWithParam<const char*> {};

// The parameter is a storescp option that ranks one compressed syntax first. If the sender offered
// that syntax, the peer would choose it for a dataset the sender cannot write that way.
TEST_P(PreferringPeer, IsOfferedOnlySyntaxesTheSenderCanWrite) {
  auto peer = startStoreScp("ARCHIVE1", {GetParam()});
  ASSERT_TRUE(peer) << "storescp did not start";
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ARCHIVE1", peer->address()));
  const std::string input = sampleFile("CT_small.dcm");
  RunResult run = runSender({"dcmstore://PACS", input}, home);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  const auto files = listFiles(peer->storageDirectory());
  ASSERT_EQ(files.size(), 1u);
  // Equal canonical datasets show that the pixel data arrived as they were in the input.
  EXPECT_EQ(canonicalDataset(files[0]), canonicalDataset(input));
}

INSTANTIATE_TEST_SUITE_P(StoreScpPreferences, PreferringPeer,
                         testing::Values("--prefer-j2k-lossless", "--prefer-rle", "--prefer-jpeg8",
                                         "--prefer-lossless", "--prefer-deflated"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain hyphens. Skipping the two leading ones and
                           // replacing the rest turns "--prefer-rle" into "prefer_rle".
                           std::string name = info.param + 2;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Files whose every element is encoded as UN still name their SOP class
// and instance.
TEST(UnknownVrInput, IsSentWithItsUids) {
  // By default storescp takes only uncompressed syntaxes, so a compressed sample would be refused
  // before its UIDs mattered.
  auto peer = startStoreScp("ARCHIVE1", {"--accept-all"});
  ASSERT_TRUE(peer) << "storescp did not start";
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ARCHIVE1", peer->address()));
  for (const char* sample : {"rtdose_rle.dcm", "rtdose_rle_1frame.dcm"}) {
    SCOPED_TRACE(sample);
    RunResult run = runSender({"dcmstore://PACS", sampleFile(sample)}, home);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_FALSE(contains(run.standardError, "Cannot find SOP Class")) << run.standardError;
  }
  const auto files = listFiles(peer->storageDirectory());
  // With an empty list the loop below would check nothing and the test would pass.
  ASSERT_FALSE(files.empty());  // both samples may carry the same SOP instance
  // tagOf reads the dataset and not the meta header, so this checks the element that was sent.
  for (const auto& file : files) EXPECT_EQ(tagOf(file, DCM_SOPClassUID), "1.2.840.10008.5.1.4.1.1.481.2");
}

// A listener that completes TCP connections but never says a word.
class SilentListener {
 public:
  // Nothing calls accept: once listen has succeeded, the kernel completes incoming connections by
  // itself and queues them. A client therefore connects and then waits for an answer that does not
  // come. If a step fails, port_ stays 0.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces zero the structure, so the port is 0 and bind picks a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The || chain keeps the order and stops at the first failure. getsockname comes last because
    // it overwrites address with the port that bind chose.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  // 0 means that no listener could be set up; tests check for it before use.
  int port_ = 0;
};

// Every wait on a peer is bounded: association negotiation by --acse-timeout,
// each answer during a store by --dimse-timeout.
TEST(StalledPeer, SilentAssociationIsGivenUpAfterTheAcseTimeout) {
  // The connection itself succeeds, so the connect step cannot be what ends the run. The wait for
  // the association answer must.
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ARCHIVE1", "127.0.0.1:" + std::to_string(listener.port())));
  RunOptions options;
  // The runner's limit is far above the 2 seconds given to the sender. timedOut being false then
  // shows that the sender gave up by itself and was not stopped from outside.
  options.timeout = std::chrono::milliseconds(30000);
  RunResult run = runSender({"--acse-timeout", "2", "dcmstore://PACS", sampleFile("CT_small.dcm")}, home, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Cannot associate with target storage.\n")) << run.standardError;
}

TEST(StalledPeer, StoreWithoutAnswerIsGivenUpAfterTheDimseTimeout) {
  // The peer accepts the association and then sleeps for 120 seconds during the store, longer than
  // the runner's 50 second limit. A sender that waited for the answer would therefore set
  // timedOut.
  auto peer = startStoreScp("ARCHIVE1", {"--sleep-during", "120"});
  ASSERT_TRUE(peer) << "storescp did not start";
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ARCHIVE1", peer->address()));
  RunOptions options;
  // The abort that follows waits up to the ACSE timeout for the peer to close.
  options.timeout = std::chrono::milliseconds(50000);
  RunResult run = runSender({"--dimse-timeout", "2", "dcmstore://PACS", sampleFile("CT_small.dcm")}, home, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Store operation failed.\n")) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, "Write to non-Local store failed.\n")) << run.standardError;
}

// Invented names are written in the character set the dataset declares.
TEST_F(StoreScpTarget, InventedNamesAreValidInTheDatasetsCharacterSet) {
  auto dataset = loadDicomFile(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(dataset);
  const std::string input = home_.file("utf8.dcm");
  // This changes the declaration alone and converts no text already in the dataset.
  dataset->getDataset()->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
  ASSERT_TRUE(dataset->saveFile(input.c_str(), EXS_LittleEndianExplicit).good());
  // About one surname in twelve holds a letter beyond ASCII.
  RunResult run = send({"--generate-names", "--test-repeat-study", "60", "dcmstore://PACS", input});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  for (const std::string& name : valuesIn(received(), DCM_PatientName)) {
    EXPECT_TRUE(isValidUtf8(name)) << name;
  }
}

}  // namespace

}  // namespace korva
