// korva-send writing real sample files to file:// targets.
#include <gtest/gtest.h>

#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

constexpr char kExplicitLittle[] = "1.2.840.10008.1.2.1";

std::string testNameOf(const char* sample) {
  std::string name = sample;
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ConvertToExplicitLittleEndian : public ::testing::TestWithParam<const char*> {};

TEST_P(ConvertToExplicitLittleEndian, WritesSameDatasetWithFreshMetaHeader) {
  SenderHome home;
  const std::string input = sampleFile(GetParam());
  const std::string output = home.file("out.dcm");

  RunResult run = runSender({"file://" + output, input}, home);

  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(metaTransferSyntax(output), kExplicitLittle);
  const std::string expected = canonicalDataset(input);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(canonicalDataset(output), expected);
}

// Implicit VR, explicit big endian, deflated, two without meta header, and
// explicit little endian.
INSTANTIATE_TEST_SUITE_P(Samples, ConvertToExplicitLittleEndian,
                         ::testing::Values("MR_small_implicit.dcm", "MR_small_bigendian.dcm", "image_dfl.dcm",
                                           "ExplVR_LitEndNoMeta.dcm", "ExplVR_BigEndNoMeta.dcm", "CT_small.dcm"),
                         [](const auto& info) { return testNameOf(info.param); });

TEST(FileTarget, MetaHeaderIsMadeAfreshNotCopied) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run = runSender({"file://" + output, sampleFile("MR_small_implicit.dcm")}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;

  RunResult dump = runProgram({"dcmdump", "-M", output});
  // The input names implicit VR in its meta header; a copied header would still say so.
  EXPECT_NE(dump.standardOutput.find("(0002,0010) UI =LittleEndianExplicit"), std::string::npos)
      << dump.standardOutput;
  EXPECT_NE(dump.standardOutput.find("(0002,0012) UI [1.2.276.0.7230010.3"), std::string::npos);
}

struct CompressedCase {
  const char* sample;
  const char* transferSyntax;
};

class CompressedInput : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedInput, FailsToConvertWithoutKeepTransferSyntaxAndLeavesExistingFileAlone) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  writeFile(output, "earlier content");
  RunResult run = runSender({"file://" + output, sampleFile(GetParam().sample)}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError), "Write to file failed.\n");
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(readFile(output), "earlier content");
}

TEST_P(CompressedInput, KeepsItsOwnTransferSyntaxOnRequest) {
  SenderHome home;
  const std::string input = sampleFile(GetParam().sample);
  const std::string output = home.file("out.dcm");
  RunResult run = runSender({"--keep-transfer-syntax", "file://" + output, input}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(metaTransferSyntax(output), GetParam().transferSyntax);
  const std::string expected = canonicalDataset(input, GetParam().transferSyntax);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(canonicalDataset(output, GetParam().transferSyntax), expected);
}

INSTANTIATE_TEST_SUITE_P(Samples, CompressedInput,
                         ::testing::Values(CompressedCase{"JPEG-lossy.dcm", "1.2.840.10008.1.2.4.51"},
                                           CompressedCase{"MR_small_RLE.dcm", "1.2.840.10008.1.2.5"}),
                         [](const auto& info) { return testNameOf(info.param.sample); });

TEST(FileTarget, KeepTransferSyntaxKeepsUncompressedBigEndian) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run =
      runSender({"--keep-transfer-syntax", "file://" + output, sampleFile("MR_small_bigendian.dcm")}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(metaTransferSyntax(output), "1.2.840.10008.1.2.2");
}

TEST(FileTarget, UnreadableInputsAreReportedAndNothingIsWritten) {
  SenderHome home;
  writeFile(home.file("notes.txt"), "this is a text file, not DICOM\n");
  const std::string inputs[] = {sampleFile("MR_truncated.dcm"), home.file("notes.txt"),
                                home.file("does-not-exist.dcm")};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string output = home.file("out.dcm");
    RunResult run = runSender({"file://" + output, input}, home);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.standardError.find("Cannot read file " + input +
                                     " as DICOM.\nFile not DICOM, defective or media error.\n"),
              std::string::npos)
        << run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_FALSE(fileExists(output));
  }
}

TEST(FileTarget, ExitStatusIsTheOrOfAllFilesAndLaterFilesStillGo) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run = runSender(
      {"file://" + output, sampleFile("CT_small.dcm"), home.file("missing.dcm"), sampleFile("MR_small.dcm")},
      home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(canonicalDataset(output), canonicalDataset(sampleFile("MR_small.dcm")));
}

TEST(FileTarget, UnwritableOutputPathFails) {
  SenderHome home;
  RunResult run = runSender({"file://" + home.file("no-such-dir/out.dcm"), sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.standardError.find("Write to file failed.\n"), std::string::npos) << run.standardError;
}

}  // namespace

}  // namespace korva
