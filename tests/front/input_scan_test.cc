// korva-send with directories among its inputs: scanned in name order with
// --scan-directories, descended into with --recurse, non-DICOM files
// skipped with a note; without the option a directory fails.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <filesystem>

#include "front/input_scan.h"
#include "support/dicom_fixtures.h"
#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// Checks how the sender treats directories among its inputs, by running it on a small tree of
// DICOM files and strays. The fixture builds the tree anew for each test, and its cases read the
// order of events from the log while a store peer's directory shows what arrived. Scanning comes
// before sending, so skip notes precede the first "sent" line and skipped files are not part of
// the [n/total] count. The last test calls looksLikeDicom directly, the check that tells DICOM
// files from strays.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string sopInstanceOf(const std::string& path) { return datasetValueOf(path, DCM_SOPInstanceUID); }

// A tree of DICOM files and strays:
//   b.dcm, notes.txt, sub/a.dcm, sub/deeper/c.dcm, sub/empty
class FolderTree : public ::testing::Test {
 protected:
  // The samples are copied under new names so that name order is known and differs from the order
  // of the copies' original names. Creating "sub/deeper" also creates the levels above it, so it
  // has to come first.
  void SetUp() override {
    std::filesystem::create_directories(tree("sub/deeper"));
    std::filesystem::copy_file(sampleFile("CT_small.dcm"), tree("b.dcm"));
    std::filesystem::copy_file(sampleFile("MR_small.dcm"), tree("sub/a.dcm"));
    std::filesystem::copy_file(sampleFile("rtplan.dcm"), tree("sub/deeper/c.dcm"));
    writeFile(tree("notes.txt"), "not a DICOM file, long enough to hold a preamble and more text than that; "
                                 "it must be skipped, never sent, and never fail the run.\n");
    writeFile(tree("sub/empty"), "");
  }
  // Without a name this asks for "tree/", slash included, which is how the directory is passed to
  // the sender. Expected messages are built through the same method so that paths match to the
  // character.
  std::string tree(const std::string& name = "") const { return home_.file("tree/" + name); }
  RunResult send(const std::vector<std::string>& args) { return runSender(args, home_); }

  SenderHome home_;
};

TEST_F(FolderTree, DirectoryWithoutTheOptionFailsAndNamesIt) {
  RunResult run = send({"file:///dev/null", tree()});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardError, "Cannot read file " + tree() + " as DICOM.\n"
                               "File not DICOM, defective or media error.\n"
                               "Reason: Is a directory.\n"
                               "Use --scan-directories to send the files in a directory.\n");
}

TEST_F(FolderTree, ScanSendsTheTopLevelInNameOrderAndSkipsStrays) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  RunResult run = send({"--verbose", "--scan-directories", "dcmstore://ARCHIVE@" + peer->address(), tree()});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // The text is cut before the summary, whose end is not fixed. If there were no summary, find
  // would return npos and the whole text would be compared. "[1/1]" shows that neither the stray
  // nor anything below sub was counted.
  EXPECT_EQ(run.standardError.substr(0, run.standardError.find("Summary: ")),
            "Skipping " + tree("notes.txt") + ": not a DICOM file.\n"
            "Sending study      0 series      0 image      0.\r\n"
            "[1/1] " + tree("b.dcm") + ": sent\n");
  const auto received = listFiles(peer->storageDirectory());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(sopInstanceOf(received[0]), sopInstanceOf(tree("b.dcm")));
}

TEST_F(FolderTree, RecurseDescendsInNameOrder) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  // Here --recurse stands alone: it must turn on scanning without --scan-directories.
  RunResult run = send({"--verbose", "--recurse", "dcmstore://ARCHIVE@" + peer->address(), tree()});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // b.dcm < notes.txt < sub/a.dcm < sub/deeper/c.dcm < sub/empty (byte order of names)
  const std::string& log = run.standardError;
  // The total is 3 although the tree holds five files, since the two strays are dropped before
  // counting.
  const size_t b = log.find("[1/3] " + tree("b.dcm") + ": sent\n");
  const size_t notes = log.find("Skipping " + tree("notes.txt") + ": not a DICOM file.\n");
  const size_t a = log.find("[2/3] " + tree("sub/a.dcm") + ": sent\n");
  const size_t c = log.find("[3/3] " + tree("sub/deeper/c.dcm") + ": sent\n");
  const size_t empty = log.find("Skipping " + tree("sub/empty") + ": not a DICOM file.\n");
  // These checks must come before the comparisons: npos is the largest size_t, so a missing later
  // line would satisfy EXPECT_LT.
  ASSERT_NE(b, std::string::npos) << log;
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(c, std::string::npos) << log;
  ASSERT_NE(notes, std::string::npos) << log;
  ASSERT_NE(empty, std::string::npos) << log;
  EXPECT_LT(b, a);  // the notes come before sending starts
  EXPECT_LT(a, c);
  EXPECT_LT(notes, empty);
  // The three files share one association.
  EXPECT_TRUE(contains(log, "Summary: 3 sent, 0 failed, 0 written to the local store, 0 written to files, "
                            "2 skipped as not DICOM; 1 associations, "))
      << log;
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), 3u);
}

TEST_F(FolderTree, FilesNamedDirectlyAreNeverSkipped) {
  // Only a scan skips strays: a file on the command line that is not DICOM fails.
  RunResult run = send({"--scan-directories", "file://" + home_.file("out.dcm"), tree("notes.txt")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Cannot read file " + tree("notes.txt") + " as DICOM.\n")) << run.standardError;
}

TEST(LooksLikeDicom, TellsDicomStartsFromOthers) {
  TempDir dir;
  const std::string withPreamble = sampleFile("CT_small.dcm");
  // The 128-byte preamble and the four letters "DICM" make up the 132 bytes cut off.
  std::string noPreamble = readFile(withPreamble).substr(132);  // starts with the (0002,xxxx) meta elements
  writeFile(dir.file("raw.dcm"), noPreamble);
  // At 200 bytes the text is long enough to have something at offset 128, so it must be turned
  // down for its content. "DICM" alone has the right letters, but at offset 0 rather than 128. A
  // missing file must simply give false.
  writeFile(dir.file("text"), std::string(200, 'x'));
  writeFile(dir.file("short"), "DICM");
  struct Case {
    std::string path;
    bool dicom;
  } cases[] = {{withPreamble, true}, {dir.file("raw.dcm"), true}, {dir.file("text"), false},
               {dir.file("short"), false}, {dir.file("missing"), false}};
  for (const Case& c : cases) EXPECT_EQ(looksLikeDicom(c.path), c.dicom) << c.path;
}

}  // namespace

}  // namespace korva
