// korva-send delivering to real DICOM storage services over loopback.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <algorithm>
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

std::string tagOf(const std::string& path, const DcmTagKey& tag) {
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

std::set<std::string> valuesIn(const std::vector<std::string>& files, const DcmTagKey& tag) {
  std::set<std::string> values;
  for (const auto& file : files) values.insert(tagOf(file, tag));
  return values;
}

std::string mapLine(const std::string& name, const std::string& aeTitle, const std::string& address) {
  return name + "\t" + aeTitle + "\t" + address + "\tFMS\n";
}

class StoreScpTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = startStoreScp("ARCHIVE1");
    ASSERT_TRUE(peer_) << "storescp did not start";
    home_.writeAETitleMap(mapLine("PACS", "ARCHIVE1", peer_->address()));
  }
  RunResult send(std::vector<std::string> args) { return runSender(args, home_); }
  std::vector<std::string> received() { return listFiles(peer_->storageDirectory()); }

  SenderHome home_;
  std::unique_ptr<DicomPeer> peer_;
};

TEST_F(StoreScpTarget, DeliversTheDatasetByEntryNameAndByAeTitle) {
  const std::string input = sampleFile("MR_small_implicit.dcm");
  for (const char* target : {"dcmstore://PACS", "dcmstore://ARCHIVE1"}) {
    SCOPED_TRACE(target);
    RunResult run = send({target, input});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.standardOutput, "");
  }
  ASSERT_EQ(received().size(), 1u);  // the same SOP instance twice
  EXPECT_EQ(canonicalDataset(received()[0]), canonicalDataset(input));
}

TEST_F(StoreScpTarget, RepetitionMakesNewStudiesSeriesAndImages) {
  const std::string input = sampleFile("CT_small.dcm");
  RunResult run = send({"--verbose", "--test-repeat-study", "2", "--test-repeat-series", "3",
                        "--test-repeat-image", "4", "dcmstore://PACS", input});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  const auto files = received();
  ASSERT_EQ(files.size(), 24u);
  const auto studies = valuesIn(files, DCM_StudyInstanceUID);
  const auto series = valuesIn(files, DCM_SeriesInstanceUID);
  EXPECT_EQ(studies.size(), 2u);
  EXPECT_EQ(series.size(), 6u);
  EXPECT_EQ(valuesIn(files, DCM_SOPInstanceUID).size(), 24u);
  // The first send carries the file's own UIDs; new ones lie under our root.
  EXPECT_EQ(studies.count(tagOf(input, DCM_StudyInstanceUID)), 1u);
  EXPECT_EQ(series.count(tagOf(input, DCM_SeriesInstanceUID)), 1u);
  const std::string studyRoot = std::string(oid_get_root()) + ".2.1.1.";
  EXPECT_EQ(std::count_if(studies.begin(), studies.end(),
                          [&](const std::string& uid) { return uid.rfind(studyRoot, 0) == 0; }),
            1);

  EXPECT_TRUE(contains(run.standardError, "Sending study      0 series      0 image      0.\r"));
  EXPECT_TRUE(contains(run.standardError, "Sending study      1 series      2 image      3.\r\n"));
  EXPECT_FALSE(contains(run.standardError, "Sending study      2"));
  EXPECT_EQ(run.standardOutput, "");
}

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

bool inList(int list, const std::string& name) {
  const char* const* entries = KVNamelistGetList(list);
  for (int i = 0; i < KVNamelistGetLen(list); ++i)
    if (name == entries[i]) return true;
  return false;
}

TEST_F(StoreScpTarget, GeneratedNamesComeFromTheNameLists) {
  RunResult run = send({"--generate-names", "--test-repeat-study", "3", "dcmstore://PACS", sampleFile("CT_small.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const auto files = received();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& file : files) {
    const std::string name = tagOf(file, DCM_PatientName);
    const size_t caret = name.find('^');
    ASSERT_NE(caret, std::string::npos) << name;
    EXPECT_TRUE(inList(2, name.substr(0, caret))) << name;
    EXPECT_TRUE(inList(1, name.substr(caret + 1))) << name;
  }
}

TEST_F(StoreScpTarget, GeneratedNameWithoutRepetitionIsOneSend) {
  RunResult run = send({"--generate-names", "dcmstore://PACS", sampleFile("CT_small.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  ASSERT_EQ(received().size(), 1u);
  EXPECT_NE(tagOf(received()[0], DCM_PatientName), tagOf(sampleFile("CT_small.dcm"), DCM_PatientName));
}

TEST_F(StoreScpTarget, CompressedDataIsOfferedOnlyInItsOwnTransferSyntax) {
  // storescp accepts only uncompressed transfer syntaxes unless told otherwise.
  RunResult refused = send({"dcmstore://PACS", sampleFile("JPEG-lossy.dcm")});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(refused.standardError), "Cannot associate with target storage.\nWrite to non-Local store failed.\n");

  auto acceptingAll = startStoreScp("ARCHIVE2", {"+xa"});
  ASSERT_TRUE(acceptingAll);
  home_.writeAETitleMap(mapLine("PACS", "ARCHIVE2", acceptingAll->address()));
  RunResult run = send({"dcmstore://PACS", sampleFile("JPEG-lossy.dcm")});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const auto files = listFiles(acceptingAll->storageDirectory());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(metaTransferSyntax(files[0]), "1.2.840.10008.1.2.4.51");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expectedError;
};

class DeliveryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DeliveryFailure, IsReportedAndNeverFallsBackForOtherNames) {
  SenderHome home;
  auto refusing = startStoreScp("REFUSER", {"--refuse"});
  ASSERT_TRUE(refusing);
  const std::string closed = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  home.writeAETitleMap(mapLine("REFUSING", "REFUSER", refusing->address()) + mapLine("CLOSED", "NOBODY", closed) +
                       mapLine("local", "NOBODY", closed));
  home.setLocalStoreDir(home.file("store"));

  std::vector<std::string> args = GetParam().arguments;
  args.push_back(sampleFile("CT_small.dcm"));
  RunResult run = runSender(args, home);

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), GetParam().expectedError);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_FALSE(fileExists(home.file("store/uid")));
}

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

TEST(DeliveryFailure, WrongCalledAeTitleIsRejectedByThePeer) {
  auto archive = startDcmQrScp("QRSCP");  // rejects called AE titles it does not serve
  ASSERT_TRUE(archive);
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "NOT-QRSCP", archive->address()));
  RunResult run = runSender({"dcmstore://PACS", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Cannot associate with target storage.\nWrite to non-Local store failed.\n");
}

TEST(DeliveryFailure, PeerThatAbortsIsReportedWithoutAnAbortOfOurOwn) {
  auto archive = startStoreScp("ABORTER", {"--abort-after"});
  ASSERT_TRUE(archive);
  SenderHome home;
  home.writeAETitleMap(mapLine("PACS", "ABORTER", archive->address()));
  RunResult run = runSender({"dcmstore://PACS", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  // The association is gone: it is freed without a release or abort, so no "Cannot dissociate."
  EXPECT_EQ(withoutReasonLines(run.standardError), "Store operation failed.\nWrite to non-Local store failed.\n");
}

TEST(DeliveryFailure, DatasetWithoutSopClassIsReported) {
  SenderHome home;
  writeFile(home.file("no-sop-class.dump"), "(0010,0010) PN [Doe^Jane]\n(0008,0018) UI 1.2.3.4\n");
  ASSERT_EQ(runProgram({"dump2dcm", home.file("no-sop-class.dump"), home.file("no-sop-class.dcm")}).exitStatus, 0);
  RunResult run = runSender({"dcmstore://PACS", home.file("no-sop-class.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Cannot find SOP Class from dataset.\nWrite to non-Local store failed.\n");
}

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

  RunResult statistics =
      runProgram({"curl", "-s", "http://127.0.0.1:" + std::to_string(orthanc->httpPort()) + "/statistics"});
  ASSERT_EQ(statistics.exitStatus, 0);
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountStudies\" : 4")) << statistics.standardOutput;
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountSeries\" : 8")) << statistics.standardOutput;
  EXPECT_TRUE(contains(statistics.standardOutput, "\"CountInstances\" : 16")) << statistics.standardOutput;
}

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

}  // namespace

}  // namespace korva
