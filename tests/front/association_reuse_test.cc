// korva-send sharing associations between consecutive files and spreading
// files over concurrent associations, against real peers: the associations
// the peer sees, each file's result, messages and progress line, the run's
// summary and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"

#include "support/dicom_fixtures.h"
#include "support/link_proxy.h"
#include "support/peers.h"
#include "support/sender.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

// What an MR file gets from a peer that takes CT images only: the MR Image
// Storage class (PS3.4 B.5) offered in the syntaxes an explicit VR little
// endian file can be written in, in the order of the standard list
// (explicit little, explicit big, implicit little, deflated).
constexpr char kMrRefusalReason[] =
    "the peer accepted no presentation context for SOP class 1.2.840.10008.5.1.4.1.1.4 (MRImageStorage) in "
    "1.2.840.10008.1.2.1, 1.2.840.10008.1.2.2, 1.2.840.10008.1.2, 1.2.840.10008.1.2.1.99";
const std::string kMrRefused =
    std::string("Cannot associate with target storage.\nReason: ") + kMrRefusalReason + ".\n";
const std::string kNotDelivered = "Write to non-Local store failed.\n";

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string summaryOf(const std::string& standardError) {
  const size_t at = standardError.rfind("Summary: ");
  return at == std::string::npos ? "" : standardError.substr(at);
}

// The summary's counts, up to its byte count.
std::string counts(int sent, int failed, int skipped, int associations) {
  return "Summary: " + std::to_string(sent) + " sent, " + std::to_string(failed) +
         " failed, 0 written to the local store, 0 written to files, " + std::to_string(skipped) +
         " skipped as not DICOM; " + std::to_string(associations) + " associations, ";
}

// The calling AE title storescp noted in the meta header of a file it kept.
std::string callingAeTitleOf(const std::string& path) {
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, value);
  return value.c_str();
}

std::string mapLine(const std::string& name, const std::string& aeTitle, const std::string& address) {
  return name + "\t" + aeTitle + "\t" + address + "\tFMS\n";
}

// A storescp configuration accepting CT images (and verification) only.
std::string ctOnlyConfiguration() {
  return "[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LocalEndianExplicit\n"
         "TransferSyntax2 = OppositeEndianExplicit\nTransferSyntax3 = LittleEndianImplicit\n"
         "[[PresentationContexts]]\n[CtOnly]\nPresentationContext1 = VerificationSOPClass\\Uncompressed\n"
         "PresentationContext2 = CTImageStorage\\Uncompressed\n"
         "[[Profiles]]\n[CtOnly]\nPresentationContexts = CtOnly\n";
}

class AssociationReuse : public ::testing::Test {
 protected:
  // Distinct images in the order CT, CT, MR, CT, MR, CT, CT, CT: runs of
  // one class and switches between two.
  void SetUp() override {
    StudyFilesLayout ct, mr;
    ct.imagesPerSeries = 6;
    mr.imagesPerSeries = 2;
    mr.sample = "MR_small.dcm";
    cts_ = pathsOf(writeStudyFiles(ctInputs_.path(), ct));
    mrs_ = pathsOf(writeStudyFiles(mrInputs_.path(), mr));
    ASSERT_EQ(cts_.size(), 6u);
    ASSERT_EQ(mrs_.size(), 2u);
    files_ = {cts_[0], cts_[1], mrs_[0], cts_[2], mrs_[1], cts_[3], cts_[4], cts_[5]};
    home_.setLocalStoreDir(home_.file("store"));
  }

  std::unique_ptr<DicomPeer> startCtOnlyPeer() {
    writeFile(configuration_.file("ct.cfg"), ctOnlyConfiguration());
    return startStoreScp("CTONLY", {"-xf", configuration_.file("ct.cfg"), "CtOnly"});
  }

  RunResult send(std::vector<std::string> options, const std::string& target) {
    options.push_back(target);
    options.insert(options.end(), files_.begin(), files_.end());
    return runSender(options, home_);
  }

  static std::string direct(const DicomPeer& peer) { return "dcmstore://" + peer.aeTitle() + "@" + peer.address(); }

  // Associations the peer accepted.
  static int associationsSeen(const DicomPeer& peer) { return count(peer.log(), "Association Acknowledged"); }

  TempDir ctInputs_;
  TempDir mrInputs_;
  TempDir configuration_;
  SenderHome home_;
  std::vector<std::string> cts_, mrs_, files_;
};

TEST_F(AssociationReuse, PeerSeesOneAssociationPerRunPerFileOrPerProcess) {
  const struct {
    std::vector<std::string> options;
    bool mapEntry;  // else the direct AETITLE@host:port form
    int associations;
  } cases[] = {
      {{}, true, 1},  // both classes proposed up front
      {{}, false, 1},
      {{"--association-per-file"}, true, 8},
      {{"--associations", "3"}, false, 3},
      {{"--associations", "3", "--association-per-file"}, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + (c.mapEntry ? " map entry" : " direct"));
    auto peer = startStoreScp("ARCHIVE");
    ASSERT_TRUE(peer);
    home_.writeAETitleMap(mapLine("PACS", peer->aeTitle(), peer->address()));
    std::vector<std::string> options = c.options;
    options.push_back("--summary");
    RunResult run = send(options, c.mapEntry ? "dcmstore://PACS" : direct(*peer));
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError.rfind(counts(8, 0, 0, c.associations), 0), 0u) << run.standardError;
    EXPECT_EQ(count(run.standardError, "\n"), 1) << run.standardError;
    EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size());
    EXPECT_EQ(associationsSeen(*peer), c.associations) << peer->log();
  }
}

TEST_F(AssociationReuse, PflListsAndStandardInputShareAssociationsToo) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  home_.writeAETitleMap(mapLine("PACS", peer->aeTitle(), peer->address()));
  std::string list = "KORVA_PFL\n";
  for (const auto& file : files_) list += file + "\n";
  RunResult run = runSender({"--input-pfl", "dcmstore://PACS"}, home_, withStandardInput(list));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size());
  EXPECT_EQ(associationsSeen(*peer), 1) << peer->log();

  RunResult spread = runSender({"--associations", "2", "--input-pfl", "dcmstore://PACS"}, home_, withStandardInput(list));
  EXPECT_EQ(spread.exitStatus, 0) << spread.standardError;
  EXPECT_EQ(associationsSeen(*peer), 3) << peer->log();

  // The association carries on from one list named on the command line
  // into the next.
  writeFile(home_.file("a.pfl"), "KORVA_PFL\n" + cts_[0] + "\n" + mrs_[0] + "\n");
  writeFile(home_.file("b.pfl"), "KORVA_PFL\n" + cts_[1] + "\n" + mrs_[1] + "\n");
  RunResult lists =
      runSender({"--input-pfl", "--summary", "dcmstore://PACS", home_.file("a.pfl"), home_.file("b.pfl")}, home_);
  EXPECT_EQ(lists.exitStatus, 0) << lists.standardError;
  EXPECT_TRUE(contains(lists.standardError, counts(4, 0, 0, 1))) << lists.standardError;
}

// A directory scan gives the sequence; a stray is skipped in the parent
// before any file is sent, and every file keeps its place and number.
TEST_F(AssociationReuse, ScannedDirectoriesAreSharedAndSpreadInNameOrder) {
  writeFile(ctInputs_.file("notes.txt"), "not DICOM\n");
  std::vector<std::string> scanned = cts_;
  std::sort(scanned.begin(), scanned.end());
  std::vector<std::string> sortedMrs = mrs_;
  std::sort(sortedMrs.begin(), sortedMrs.end());
  scanned.insert(scanned.end(), sortedMrs.begin(), sortedMrs.end());
  for (const char* associations : {"1", "3"}) {
    SCOPED_TRACE(associations);
    auto peer = startStoreScp("ARCHIVE");
    ASSERT_TRUE(peer);
    RunResult run = runSender({"--verbose", "--scan-directories", "--associations", associations, direct(*peer),
                               ctInputs_.path(), mrInputs_.path()},
                              home_);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    const std::string& log = run.standardError;
    EXPECT_EQ(log.find("Skipping " + ctInputs_.file("notes.txt") + ": not a DICOM file.\n"), 0u) << log;
    size_t previous = 0;
    for (size_t i = 0; i < scanned.size(); ++i) {
      const size_t at = log.find("[" + std::to_string(i + 1) + "/8] " + scanned[i] + ": sent\n");
      ASSERT_NE(at, std::string::npos) << i << "\n" << log;
      EXPECT_GT(at, previous);
      previous = at;
    }
    EXPECT_EQ(summaryOf(log).rfind(counts(8, 0, 1, std::stoi(associations)), 0), 0u) << log;
    EXPECT_EQ(associationsSeen(*peer), std::stoi(associations)) << peer->log();
  }
}

// Every MR file fails exactly as it would on an association of its own, with
// its reason; the CT files around them are delivered.
TEST_F(AssociationReuse, FilesOfARefusedClassFailOneByOne) {
  const struct {
    std::vector<std::string> options;
    int associations;  // counted by the sender: those the peer accepted
  } cases[] = {
      // The CT association, then one led by each MR file that carries the
      // CT files after it.
      {{}, 3},
      // One per CT file; the MR requests are accepted with no context and
      // aborted at once.
      {{"--association-per-file"}, 6},
      // Shares CT CT MR CT (two, as above) and MR CT CT CT (one).
      {{"--associations", "2"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto peer = startCtOnlyPeer();
    ASSERT_TRUE(peer);
    std::vector<std::string> options = c.options;
    options.push_back("--verbose");
    RunResult run = send(options, direct(*peer));
    EXPECT_EQ(run.exitStatus, 2);
    const std::string& log = run.standardError;
    for (const int mr : {3, 5}) {
      const std::string line =
          "[" + std::to_string(mr) + "/8] " + files_[mr - 1] + ": failed: " + kMrRefusalReason + "\n";
      EXPECT_TRUE(contains(log, kMrRefused + kNotDelivered + line)) << mr << "\n" << log;
    }
    EXPECT_EQ(count(log, ": sent\n"), 6) << log;
    EXPECT_EQ(count(log, "Cannot associate"), 2) << log;
    EXPECT_EQ(summaryOf(log).rfind(counts(6, 2, 0, c.associations), 0), 0u) << log;
    EXPECT_EQ(listFiles(peer->storageDirectory()).size(), 6u);
  }
}

TEST_F(AssociationReuse, PeerAbortFailsOneFileAndTheRestGoOverANewAssociation) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  LinkProxyOptions abortAfterTwo;
  abortAfterTwo.abortFirstAfterPeerDataPdus = 2;
  LinkProxy proxy(peer->port(), abortAfterTwo);
  ASSERT_TRUE(proxy.listening());

  RunResult run = send({"--summary"}, "dcmstore://ARCHIVE@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(run.exitStatus, 2);
  // The third file only.
  EXPECT_EQ(run.standardError.substr(0, run.standardError.find("Summary: ")),
            "Store operation failed.\nReason: the peer aborted the association.\n" + kNotDelivered);
  EXPECT_EQ(summaryOf(run.standardError).rfind(counts(7, 1, 0, 2), 0), 0u) << run.standardError;
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size() - 1);
}

TEST_F(AssociationReuse, LocalFallbackStillWorksPerFile) {
  auto peer = startCtOnlyPeer();
  ASSERT_TRUE(peer);
  home_.writeAETitleMap(mapLine("Local", "CTONLY", peer->address()));
  RunResult run = send({}, "dcmstore://Local");
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string fellBack = kMrRefused + "Writing to 'Local' store via network (recommended method) failed.\n";
  EXPECT_EQ(run.standardError, fellBack + fellBack);
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), 6u);
  EXPECT_FALSE(listFiles(home_.file("store/uid")).empty());
}

// Results come back in the files' order whichever process sent them: a
// missing file in the middle fails in its place, the others are counted
// over all processes, and the status is that of one association.
TEST_F(AssociationReuse, ConcurrentAssociationsReportEveryFileInItsPlace) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  const std::string missing = home_.file("missing.dcm");
  files_.insert(files_.begin() + 4, missing);
  RunResult run = send({"--verbose", "--associations", "3", "--aetitle", "SPREADER"}, direct(*peer));
  EXPECT_EQ(run.exitStatus, 2);
  const std::string& log = run.standardError;
  size_t previous = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    const std::string outcome = files_[i] == missing ? "failed: No such file or directory" : "sent";
    const size_t at = log.find("[" + std::to_string(i + 1) + "/9] " + files_[i] + ": " + outcome + "\n");
    ASSERT_NE(at, std::string::npos) << i << "\n" << log;
    EXPECT_GT(at, previous);
    previous = at;
  }
  const std::string missingMessages = "Cannot read file " + missing +
                                      " as DICOM.\nFile not DICOM, defective or media error.\n"
                                      "Reason: No such file or directory.\n[5/9] " +
                                      missing + ": failed";
  EXPECT_TRUE(contains(log, missingMessages)) << log;
  uintmax_t bytes = 0;
  for (const auto& file : files_)
    if (file != missing) bytes += std::filesystem::file_size(file);
  EXPECT_EQ(summaryOf(log).rfind(counts(8, 1, 0, 3) + std::to_string(bytes) + " bytes, ", 0), 0u) << log;
  const auto received = listFiles(peer->storageDirectory());
  EXPECT_EQ(received.size(), 8u);
  for (const auto& file : received) EXPECT_EQ(callingAeTitleOf(file), "SPREADER") << file;
}

// Processes forked for concurrent associations make UIDs in the same
// seconds; each must make its own.
TEST_F(AssociationReuse, ConcurrentRepetitionsMakeDistinctUids) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  RunResult run = send({"--associations", "4", "--test-repeat-series", "2", "--test-repeat-image", "3"}, direct(*peer));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  std::set<std::string> instances, series;
  const auto received = listFiles(peer->storageDirectory());
  for (const auto& file : received) {
    instances.insert(datasetValueOf(file, DCM_SOPInstanceUID));
    series.insert(datasetValueOf(file, DCM_SeriesInstanceUID));
  }
  EXPECT_EQ(received.size(), 48u);
  EXPECT_EQ(instances.size(), 48u);
  // Each file's first series keeps its UID (the CT files share one, the MR
  // files another); each second series is new.
  EXPECT_EQ(series.size(), 2u + 8u);
}

// With --decompress, compressed files are proposed in the uncompressed
// syntaxes as well, so a peer that takes only those gets every file over
// the first association.
TEST(AssociationReuseDecompress, LookAheadOffersDecodedSyntaxes) {
  TempDir configuration;
  writeFile(configuration.file("explicit.cfg"),
            "[[TransferSyntaxes]]\n[ExplicitLittle]\nTransferSyntax1 = LittleEndianExplicit\n"
            "[[PresentationContexts]]\n[ExplicitOnly]\n"
            "PresentationContext1 = SecondaryCaptureImageStorage\\ExplicitLittle\n"
            "PresentationContext2 = MRImageStorage\\ExplicitLittle\n"
            "PresentationContext3 = CTImageStorage\\ExplicitLittle\n"
            "[[Profiles]]\n[ExplicitOnly]\nPresentationContexts = ExplicitOnly\n");
  auto peer = startStoreScp("PLAIN", {"-xf", configuration.file("explicit.cfg"), "ExplicitOnly"});
  ASSERT_TRUE(peer);
  SenderHome home;
  RunResult run = runSender({"--decompress", "--summary", "dcmstore://PLAIN@" + peer->address(),
                             sampleFile("MR_small.dcm"), sampleFile("JPEG-lossy.dcm"), sampleFile("MR_small_RLE.dcm"),
                             sampleFile("MR_small_jpeg_ls_lossless.dcm")},
                            home);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, counts(4, 0, 0, 1))) << run.standardError;
  EXPECT_EQ(count(peer->log(), "Association Acknowledged"), 1) << peer->log();
}

}  // namespace

}  // namespace korva
