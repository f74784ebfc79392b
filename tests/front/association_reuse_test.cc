// korva-send sharing associations between consecutive files and spreading
// files over concurrent associations, against real peers: the associations
// the peer sees, and each file's result and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/link_proxy.h"
#include "support/peers.h"
#include "support/sender.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr char kRefused[] = "Cannot associate with target storage.\nWrite to non-Local store failed.\n";
constexpr char kAborted[] = "Store operation failed.\nWrite to non-Local store failed.\n";

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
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
    const auto cts = pathsOf(writeStudyFiles(ctInputs_.path(), ct));
    const auto mrs = pathsOf(writeStudyFiles(mrInputs_.path(), mr));
    ASSERT_EQ(cts.size(), 6u);
    ASSERT_EQ(mrs.size(), 2u);
    files_ = {cts[0], cts[1], mrs[0], cts[2], mrs[1], cts[3], cts[4], cts[5]};
    isMr_ = {false, false, true, false, true, false, false, false};
    home_.setLocalStoreDir(home_.file("store"));
  }

  void target(const DicomPeer& peer, const std::string& address) {
    home_.writeAETitleMap(mapLine("PACS", peer.aeTitle(), address));
  }

  RunResult send(std::vector<std::string> options) {
    options.push_back("dcmstore://PACS");
    options.insert(options.end(), files_.begin(), files_.end());
    return runSender(options, home_);
  }

  // Accepted ones: the start-up check's connection is received too.
  static int associationsSeen(const DicomPeer& peer) { return count(peer.log(), "Association Acknowledged"); }

  TempDir ctInputs_;
  TempDir mrInputs_;
  SenderHome home_;
  std::vector<std::string> files_;
  std::vector<bool> isMr_;
};

TEST_F(AssociationReuse, PeerSeesOneAssociationPerRunPerFileOrPerProcess) {
  const struct {
    std::vector<std::string> options;
    int associations;
  } cases[] = {
      {{}, 1},  // both classes proposed up front
      {{"--association-per-file"}, 8},
      {{"--associations", "3"}, 3},
      {{"--associations", "3", "--association-per-file"}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    auto peer = startStoreScp("ARCHIVE");
    ASSERT_TRUE(peer);
    target(*peer, peer->address());
    RunResult run = send(c.options);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size());
    EXPECT_EQ(associationsSeen(*peer), c.associations) << peer->log();
  }
}

TEST_F(AssociationReuse, PflListsAndStandardInputShareAssociationsToo) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  target(*peer, peer->address());
  std::string list = "KORVA_PFL\n";
  for (const auto& file : files_) list += file + "\n";
  RunResult run = runSender({"--input-pfl", "dcmstore://PACS"}, home_, withStandardInput(list));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size());
  EXPECT_EQ(associationsSeen(*peer), 1) << peer->log();

  RunResult spread = runSender({"--associations", "2", "--input-pfl", "dcmstore://PACS"}, home_, withStandardInput(list));
  EXPECT_EQ(spread.exitStatus, 0) << spread.standardError;
  EXPECT_EQ(associationsSeen(*peer), 3) << peer->log();
}

// Every MR file fails exactly as it would on an association of its own; the
// CT files around them are delivered.
TEST_F(AssociationReuse, FilesOfARefusedClassFailOneByOne) {
  const struct {
    std::vector<std::string> options;
  } cases[] = {{{}}, {{"--association-per-file"}}, {{"--associations", "2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    TempDir configuration;
    writeFile(configuration.file("ct.cfg"), ctOnlyConfiguration());
    auto peer = startStoreScp("CTONLY", {"-xf", configuration.file("ct.cfg"), "CtOnly"});
    ASSERT_TRUE(peer);
    target(*peer, peer->address());
    RunResult run = send(c.options);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardError, std::string(kRefused) + kRefused);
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
  target(*peer, "127.0.0.1:" + std::to_string(proxy.port()));

  RunResult run = send({});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardError, kAborted);  // the third file only
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), files_.size() - 1);
}

TEST_F(AssociationReuse, LocalFallbackStillWorksPerFile) {
  TempDir configuration;
  writeFile(configuration.file("ct.cfg"), ctOnlyConfiguration());
  auto peer = startStoreScp("CTONLY", {"-xf", configuration.file("ct.cfg"), "CtOnly"});
  ASSERT_TRUE(peer);
  home_.writeAETitleMap(mapLine("Local", "CTONLY", peer->address()));
  std::vector<std::string> args = {"dcmstore://Local"};
  args.insert(args.end(), files_.begin(), files_.end());
  RunResult run = runSender(args, home_);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string fellBack =
      "Cannot associate with target storage.\nWriting to 'Local' store via network (recommended method) failed.\n";
  EXPECT_EQ(run.standardError, fellBack + fellBack);
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), 6u);
  EXPECT_FALSE(listFiles(home_.file("store/uid")).empty());
}

}  // namespace

}  // namespace korva
