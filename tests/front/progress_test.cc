// korva-send's per-file lines (--verbose) and the run's summary (--verbose,
// --summary), counted by hand for a run whose outcome is known.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each match, so overlapping matches count too. Counting
// "\n" gives the number of finished lines.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Provides a running peer, a configured local store, two readable samples and one path that is
// never created, so that each outcome in the summary can be provoked.
class ProgressRun : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = startStoreScp("ARCHIVE");
    ASSERT_TRUE(peer_);
    home_.setLocalStoreDir(home_.file("store"));
    ct_ = sampleFile("CT_small.dcm");
    mr_ = sampleFile("MR_small.dcm");
    missing_ = home_.file("missing.dcm");
  }
  // A function and not a constant, because the address is known only after SetUp has started the
  // peer.
  std::string target() const { return "dcmstore://ARCHIVE@" + peer_->address(); }

  SenderHome home_;
  std::unique_ptr<DicomPeer> peer_;
  std::string ct_, mr_, missing_;
};

TEST_F(ProgressRun, VerboseShowsEachFileAndTheCounts) {
  // The missing file stands in the middle so that the run has to go on after a failure. It counts
  // in the [n/3] numbering and makes the exit status 2.
  RunResult run = runSender({"--verbose", "--test-repeat-image", "2", target(), ct_, missing_, mr_}, home_);
  EXPECT_EQ(run.exitStatus, 2);
  const std::string& log = run.standardError;
  EXPECT_TRUE(contains(log, "[1/3] " + ct_ + ": sent\n")) << log;
  EXPECT_TRUE(contains(log, "[2/3] " + missing_ + ": failed: No such file or directory\n")) << log;
  EXPECT_TRUE(contains(log, "[3/3] " + mr_ + ": sent\n")) << log;
  // The repetition progress line stays, once per image sent.
  EXPECT_EQ(countOf(log, "Sending study      0 series      0 image      1.\r"), 2u) << log;
  // 2 files sent twice each: 4 images, each file's size twice; one
  // association, which the CT file opens with the MR file's context too.
  const auto bytes = 2 * (std::filesystem::file_size(ct_) + std::filesystem::file_size(mr_));
  // The compared text stops before the figures that follow the byte count, since they depend on
  // how fast the run was.
  EXPECT_TRUE(contains(log, "Summary: 2 sent, 1 failed, 0 written to the local store, 0 written to files, "
                            "0 skipped as not DICOM; 1 associations, " +
                                std::to_string(bytes) + " bytes, "))
      << log;
  EXPECT_EQ(listFiles(peer_->storageDirectory()).size(), 4u);
  // The summary is the last line.
  EXPECT_EQ(log.rfind("Summary: "), log.rfind('\n', log.size() - 2) + 1) << log;
  EXPECT_TRUE(contains(log.substr(log.rfind("Summary: ")), " images/s.\n")) << log;
}

TEST_F(ProgressRun, SummaryAloneHasNoPerFileLines) {
  RunResult run = runSender({"--summary", target(), ct_, mr_}, home_);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // A match at position 0 means that no text comes before the summary, and the newline count below
  // means that none comes after it.
  EXPECT_EQ(run.standardError.rfind("Summary: 2 sent, 0 failed, 0 written to the local store, 0 written to files, "
                                    "0 skipped as not DICOM; 1 associations, ",
                                    0),
            0u)
      << run.standardError;
  EXPECT_EQ(countOf(run.standardError, "\n"), 1u) << run.standardError;
}

// Each of the two runs raises a different counter, and "sent" stays 0 in both, as does the number
// of associations.
TEST_F(ProgressRun, LocalStoreAndFileTargetsAreCountedApart) {
  // "Local" is unreachable: the file goes into the local store.
  const ClosedPort closed;
  // The entry makes the lookup succeed, so it is the failed connection that sends the file to the
  // local store. This counts as success with status 0 and not as a failed file.
  home_.writeAETitleMap("Local\tKORVA\t" + closed.address() + "\tFMS\n");
  RunResult local = runSender({"--verbose", "--timeout", "2", "dcmstore://Local", ct_}, home_);
  EXPECT_EQ(local.exitStatus, 0) << local.standardError;
  EXPECT_TRUE(contains(local.standardError, "[1/1] " + ct_ + ": written to the local store\n")) << local.standardError;
  EXPECT_TRUE(contains(local.standardError, "Summary: 0 sent, 0 failed, 1 written to the local store, 0 written to "
                                            "files, 0 skipped as not DICOM; 0 associations, "))
      << local.standardError;

  // No input file is named, so the sender reads the DICOM data from standard input.
  RunResult file = runSender({"--summary", "file://" + home_.file("out.dcm")}, home_, withStandardInput(readFile(mr_)));
  EXPECT_EQ(file.exitStatus, 0) << file.standardError;
  EXPECT_TRUE(contains(file.standardError, "Summary: 0 sent, 0 failed, 0 written to the local store, 1 written to "
                                           "files, 0 skipped as not DICOM; 0 associations, "))
      << file.standardError;
}

TEST_F(ProgressRun, WithoutTheOptionsNothingIsAdded) {
  RunResult run = runSender({target(), ct_}, home_);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardError, "");
}

TEST(StandardInputAtATerminal, SaysWhatItWaitsFor) {
  SenderHome home;
  // script gives the sender a terminal; its own empty input ends it at once.
  RunOptions options;
  // The sender is started through script and not through runSender, so HOME has to be passed by
  // hand.
  options.environment.emplace("HOME", home.path());
  // script runs the command on a terminal of its own and copies what appears there to standard
  // output, including the sender's error output. The terminal turns "\n" into "\r\n", which is why
  // the expected text ends that way.
  RunResult run = runProgram({"script", "-qec", std::string(KORVA_SEND_PATH) + " file:///dev/null", "/dev/null"},
                             options);
  EXPECT_TRUE(contains(run.standardOutput, "Reading a DICOM file from standard input (end it with Ctrl-D).\r\n"))
      << run.standardOutput;

  // Not at a terminal: nothing is added.
  RunResult piped = runSender({"file://" + home.file("out.dcm")}, home,
                              withStandardInput(readFile(sampleFile("CT_small.dcm"))));
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_EQ(piped.standardError, "");
}

}  // namespace

}  // namespace korva
