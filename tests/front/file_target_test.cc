// korva-send writing real sample files to file:// targets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

constexpr char kExplicitLittle[] = "1.2.840.10008.1.2.1";

// Googletest accepts only letters, digits and underscores in parameter names, and they must be
// unique within a suite. The name is cut at the first dot and other characters become underscores,
// so "JPEG-lossy.dcm" gives "JPEG_lossy". Two samples that differ only after the first dot would
// clash.
std::string testNameOf(const char* sample) {
  std::string name = sample;
  name = name.substr(0, name.find('.'));
  // The cast is needed because isalnum is undefined for negative char values.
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
  // Two empty strings would compare equal, so without this check a sample that yields no canonical
  // form would pass as a correct conversion.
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

  // With -M dcmdump does not load very long values, which is enough here: only meta header lines
  // are searched.
  RunResult dump = runProgram({"dcmdump", "-M", output});
  // The input names implicit VR in its meta header; a copied header would still say so.
  EXPECT_NE(dump.standardOutput.find("(0002,0010) UI =LittleEndianExplicit"), std::string::npos)
      << dump.standardOutput;
  // The implementation class UID must be the toolkit's, not that of whoever wrote the sample. The
  // pattern has no closing bracket, so the version-dependent end of the UID does not matter.
  EXPECT_NE(dump.standardOutput.find("(0002,0012) UI [1.2.276.0.7230010.3"), std::string::npos);
}

// The UID serves twice: as the value expected in the output's meta header and as the syntax in
// which both datasets are made canonical for comparison.
struct CompressedCase {
  const char* sample;
  const char* transferSyntax;
};

// Both TEST_P bodies below run for each compressed sample, so two samples give four tests: refused
// without the option, kept with it.
class CompressedInput : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedInput, FailsToConvertWithoutKeepTransferSyntaxAndLeavesExistingFileAlone) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  // The file exists before the run, so the last check can tell an untouched target from one that
  // was emptied, removed or half written.
  writeFile(output, "earlier content");
  RunResult run = runSender({"file://" + output, sampleFile(GetParam().sample)}, home);
  EXPECT_EQ(run.exitStatus, 2);
  // The whole text is compared, so no "Reason:" line may follow here, unlike the write failures
  // further down that come from the operating system.
  EXPECT_EQ(run.standardError, "Write to file failed.\n");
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

// The option is not just for compressed data. The same sample comes out as explicit little endian
// in the conversion suite above, where the option is not given.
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
    // The output path is the same in every round, so a file left by one bad input would also fail
    // the rounds after it.
    const std::string output = home.file("out.dcm");
    RunResult run = runSender({"file://" + output, input}, home);
    EXPECT_EQ(run.exitStatus, 2);
    // A substring is enough because more text may follow: a missing file, for one, also gets a
    // "Reason:" line.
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
  // All three inputs go to one output path, so a later success replaces an earlier one. The
  // statuses combine as 0 | 2 | 0 = 2: the good last file does not hide the failure before it, and
  // finding MR_small in the output proves that the run went on after the missing file.
  RunResult run = runSender(
      {"file://" + output, sampleFile("CT_small.dcm"), home.file("missing.dcm"), sampleFile("MR_small.dcm")},
      home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(canonicalDataset(output), canonicalDataset(sampleFile("MR_small.dcm")));
}

TEST(FileTarget, UnwritableOutputPathFails) {
  SenderHome home;
  // The input is good and only the parent directory is missing; the sender must report this as a
  // failed write, not create the directory.
  RunResult run = runSender({"file://" + home.file("no-such-dir/out.dcm"), sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.standardError.find("Write to file failed.\n"), std::string::npos) << run.standardError;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The toolkit's own listing of a file's dataset, without the meta header.
std::string dumpOf(const std::string& path) {
  // +L prints long values in full. Without it dcmdump shortens them, and a value damaged near its
  // end could still look equal.
  RunResult run = runProgram({"dcmdump", "-q", "+L", path});
  // EXPECT rather than ASSERT, since ASSERT macros work only in functions that return void.
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const size_t dataset = run.standardOutput.find("# Dicom-Data-Set");
  return dataset == std::string::npos ? run.standardOutput : run.standardOutput.substr(dataset);
}

// Names in the directory other than the ones given: leftovers of a write.
std::vector<std::string> otherFiles(const std::string& directory, const std::vector<std::string>& known) {
  // One level is listed, hidden names included, so callers must name ".korva" when they check the
  // home itself. Subdirectories count as well, and the order is unspecified.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// Values over 4096 bytes are read from the input while the output is
// written: the output must never be the file being read.
TEST(FileTarget, InputAsItsOwnOutputKeepsEveryValue) {
  for (const char* sample : {"MR_small.dcm", "CT_small.dcm"}) {
    SCOPED_TRACE(sample);
    // A new home for each sample, because copy_file and create_symlink fail when their target
    // exists.
    SenderHome home;
    const std::string file = home.file("image.dcm");
    std::filesystem::copy_file(sampleFile(sample), file);
    std::filesystem::create_symlink(file, home.file("link.dcm"));
    // The reference is an ordinary conversion of the untouched sample. The in-place result is
    // compared with it rather than with the sample, as conversion may change the encoding.
    ASSERT_EQ(runSender({"file://" + home.file("reference.dcm"), sampleFile(sample)}, home).exitStatus, 0);
    const std::string expected = dumpOf(home.file("reference.dcm"));
    // The first round writes over the file itself. The second writes through the link and reads
    // what the first produced, so converting twice must also change nothing.
    for (const std::string& output : {file, home.file("link.dcm")}) {
      SCOPED_TRACE(output);
      RunResult run = runSender({"file://" + output, file}, home);
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      // The dump is taken from the file even when the output was the link, which proves that the
      // write reached the link's target.
      EXPECT_EQ(dumpOf(file), expected);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(home.file("link.dcm")));  // the link stays, its file is replaced
    EXPECT_TRUE(otherFiles(home.path(), {".korva", "image.dcm", "link.dcm", "reference.dcm"}).empty());
  }
}

// A failed write leaves whatever was at the output path as it was.
TEST(FileTarget, WriteProtectedTargetIsLeftAloneForAnUnprivilegedUser) {
  // Root ignores file modes, so the refusal can be seen only when the sender runs as another user.
  if (!canRunSenderUnprivileged()) GTEST_SKIP() << "cannot run the sender as an unprivileged user here";
  SenderHome home;
  const std::string directory = home.file("out");
  std::filesystem::create_directory(directory);
  chmod(home.path().c_str(), 0755);
  // The other user may create and rename files here, so a plain rename over the 0444 file would
  // succeed. The expected refusal therefore shows that the sender respects the mode of the target
  // file itself.
  chmod(directory.c_str(), 0777);
  const std::string precious = directory + "/precious.dcm";
  writeFile(precious, "precious content");
  chmod(precious.c_str(), 0444);

  RunResult run = runSenderUnprivileged({"file://" + precious, sampleFile("MR_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Write to file failed.\nReason: Permission denied.\n"))
      << run.standardError;
  EXPECT_EQ(readFile(precious), "precious content");
  EXPECT_TRUE(otherFiles(directory, {"precious.dcm"}).empty());
}

// Beyond a file-size limit the write fails like any other: message, status
// 2, nothing partial left, the old file kept; the signal must not kill us.
TEST(FileTarget, FileSizeLimitFailsTheWriteAndLeavesNothingPartial) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  writeFile(output, "old");
  // The shell counts in blocks of 512 bytes, so the limit is 8 * 512 = 4096 bytes. The words after
  // the script become $0 and "$@", and exec puts the sender in the shell's place, so limit and
  // exit status are its own. Writing past the limit raises SIGXFSZ, which by default ends the
  // process; status 2 with "File too large" shows that it did not.
  RunResult run = runProgram({"sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"", KORVA_SEND_PATH,
                              "file://" + output, sampleFile("MR_small.dcm")});
  EXPECT_EQ(run.exitStatus, 2) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, "Write to file failed.\nReason: File too large.\n"))
      << run.standardError;
  EXPECT_EQ(readFile(output), "old");
  EXPECT_TRUE(otherFiles(home.path(), {".korva", "out.dcm"}).empty());
}

// Only regular files are inputs: anything else is refused at once with the
// reason, never read (a FIFO would block for ever).
TEST(FileTarget, InputsThatAreNotRegularFilesAreRefusedWithTheReason) {
  SenderHome home;
  const std::string fifo = home.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(home.file("dir"));
  const std::string unreadable = home.file("unreadable.dcm");
  std::filesystem::copy_file(sampleFile("CT_small.dcm"), unreadable);
  chmod(unreadable.c_str(), 0);
  // The unprivileged user must be able to pass through the home and into .korva, or the run would
  // fail for a reason other than the unreadable input.
  chmod(home.path().c_str(), 0755);
  chmod(home.file(".korva").c_str(), 0755);
  // The first three reasons are the sender's own words for the file type, the last two the
  // operating system's error text.
  const struct {
    std::string input;
    std::string reason;
    bool unprivileged;  // root may read anything
  } cases[] = {
      {home.file("dir"), "it is a directory", false},
      {fifo, "it is a FIFO", false},
      {"/dev/null", "it is a device", false},
      {home.file("missing.dcm"), "No such file or directory", false},
      {unreadable, "Permission denied", true},
  };
  const bool unprivilegedPossible = canRunSenderUnprivileged();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Only this case is left out, so the other four are still checked where user switching is not
    // possible.
    if (c.unprivileged && !unprivilegedPossible) continue;
    const std::string output = home.file("out.dcm");
    RunOptions options;
    // A sender that blocks on the FIFO shows up as a timeout after 20 seconds instead of hanging
    // the whole test program.
    options.timeout = std::chrono::milliseconds(20000);
    const std::vector<std::string> args = {"file://" + output, c.input};
    RunResult run = c.unprivileged ? runSenderUnprivileged(args, home, options) : runSender(args, home, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.standardError, "Cannot read file " + c.input +
                                     " as DICOM.\nFile not DICOM, defective or media error.\nReason: " + c.reason +
                                     ".\n");
    EXPECT_FALSE(fileExists(output));
  }
}

// A large file of zeros is given up at once, without a flood of warnings.
TEST(FileTarget, LargeFileOfZerosIsRefusedQuicklyAndQuietly) {
  SenderHome home;
  const std::string zeros = home.file("zeros.bin");
  writeFile(zeros, "");
  // Truncate needs an existing file, hence the empty one. Growing it to 64 << 20 = 67,108,864
  // bytes leaves a hole that reads as zeros without their being written.
  ASSERT_EQ(truncate(zeros.c_str(), 64 << 20), 0);
  RunOptions options;
  options.timeout = std::chrono::milliseconds(20000);
  RunResult run = runSender({"file://" + home.file("out.dcm"), zeros}, home, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2);
  // Exact equality is the check for quietness: a single toolkit warning would break it.
  EXPECT_EQ(run.standardError, "Cannot read file " + zeros + " as DICOM.\nFile not DICOM, defective or media error.\n");
}

// Damage the parser meets element by element is reported, but capped.
TEST(FileTarget, ToolkitWarningsAreCappedPerFile) {
  SenderHome home;
  const std::string damaged = home.file("damaged.dcm");
  // A plausible first element, then odd-numbered garbage the parser warns about again and again.
  std::string bytes("\x08\x00\x05\x00\x43\x53\x0a\x00ISO_IR 100", 18);
  // The explicit length of 8 matters, because a string built from the bare literal would stop at
  // its first zero byte. The loop adds 20000 * 8 = 160,000 bytes, enough to hit any sensible cap.
  for (int i = 0; i < 20000; ++i) bytes += std::string("\x09\x00\x10\x00\x00\x00\x00\x00", 8);
  writeFile(damaged, bytes);
  // The same file is given twice to show that the count of messages starts again for each input.
  RunResult run = runSender({"file://" + home.file("out.dcm"), damaged, damaged}, home);
  size_t lines = 0, summaries = 0;
  // Each match moves the position and ++at steps past it; find returns npos after the last one.
  // For "a\nb\n" the matches are at 1 and 3, giving two lines.
  for (size_t at = 0; (at = run.standardError.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = run.standardError.find("further toolkit messages suppressed.", at)) != std::string::npos; ++at)
    ++summaries;
  // The limit covers both inputs together. Just the first 2000 characters are shown, so that a
  // failing cap does not flood the test log.
  EXPECT_LT(lines, 100u) << run.standardError.substr(0, 2000);
  EXPECT_EQ(summaries, 2u) << run.standardError.substr(0, 2000);  // one per file
}

}  // namespace

}  // namespace korva
