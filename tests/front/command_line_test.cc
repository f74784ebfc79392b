// korva-send's command line, run as a user runs it.
#include <gtest/gtest.h>

#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// Compared byte for byte with the start of the --help output, so even the space after "transfer
// syntax." counts. KORVA_SEND_PATH is joined in as a string literal; the usage line must therefore
// name the program by the very path the test was built with.
const std::string kUsage =
    "Usage: " KORVA_SEND_PATH " [options] [target] [files ...]\n"
    "Send DICOM files to [target].\n"
    "If no target is given, dcmstore://Local is assumed.\n"
    "[target] may be either dcmstore://[AE-Name] or file://filename\n"
    "If no files are given, a single file is read from stdin.\n"
    "\n"
    "Allowable options are:\n"
    "--timeout              - change connection timeout in s\n"
    "--anonymize profile    - apply the given anonymization profile before sending\n"
    "--input-pfl            - input file is a PFL list of DICOM files\n"
    "--keep-transfer-syntax - on file:// targets, keep the transfer syntax. \n"
    "                         Otherwise it tries to convert to LE explicit.\n"
    "To show advanced options, use --helpadvanced.\n";

// Unlike kUsage, this must be the whole of standard error. The doubled spaces before "repeatedly"
// and after some option names belong to the expected text.
const std::string kAdvancedUsage =
    "Advanced options (for testing purposes, only work for dcmstore-targets):\n"
    "--test-repeat-study  n - send each file as n studies repeatedly\n"
    "--test-repeat-series n - send each file as n series  repeatedly\n"
    "--test-repeat-image  n - send each file as n images  repeatedly\n"
    "--generate-names       - invent a new patient name for each study\n"
    "--verbose              - show sending progress\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CommandLine, HelpTextsGoToStandardErrorWithStatusOne) {
  SenderHome home;
  RunResult help = runSender({"--help"}, home);
  EXPECT_EQ(help.exitStatus, 1);
  // The original text stays unchanged in front; later options follow it.
  EXPECT_EQ(help.standardError.substr(0, kUsage.size()), kUsage);
  // Each option is searched for only behind kUsage, with a newline before it and a space after it.
  // It must therefore start a line and be spelled in full: "--associations n" is not satisfied by
  // the line for --association-per-file. As kUsage ends with its own newline, the added text needs
  // another one before its first option.
  for (const char* option : {"--version", "--aetitle name", "--scan-directories", "--recurse", "--summary",
                             "--decompress", "--acse-timeout n", "--dimse-timeout n", "--associations n",
                             "--association-per-file"})
    EXPECT_TRUE(contains(help.standardError.substr(kUsage.size()), std::string("\n") + option + " "))
        << option;
  EXPECT_EQ(help.standardOutput, "");

  // --verbose comes first to show that the help option is still honoured after another option and
  // that no progress text mixes into the output.
  RunResult advanced = runSender({"--verbose", "--helpadvanced"}, home);
  EXPECT_EQ(advanced.exitStatus, 1);
  EXPECT_EQ(advanced.standardError, kAdvancedUsage);
  // The length is that of kAdvancedUsage itself: 73 + 3 * 64 + 66 + 47 = 378. A change made to
  // both the program and the constant passes the comparison above but fails here.
  EXPECT_EQ(advanced.standardError.size(), 378u);
  EXPECT_EQ(advanced.standardOutput, "");
}

TEST(CommandLine, OptionMissingItsValueEndsWithStatusOne) {
  SenderHome home;
  // The option stands last on the command line, so nothing is left to serve as its value. Each of
  // these options must be refused in the same words.
  for (const char* option :
       {"--timeout", "--anonymize", "--test-repeat-study", "--test-repeat-series", "--test-repeat-image",
        "--aetitle", "--associations"}) {
    SCOPED_TRACE(option);
    // Standard input holds text that is not DICOM. A run that overlooked the missing value would
    // find input to read and fail differently, instead of ending with this message and status 1.
    RunResult run = runSender({"--verbose", option}, home, withStandardInput("unused"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, std::string("Option ") + option + " needs a value.\n");
    EXPECT_EQ(run.standardOutput, "");
  }
}

TEST(CommandLine, CallingAeTitleMustFitDicom) {
  SenderHome home;
  // One value for each way to break the rule: no characters at all, 17 characters where 16 is the
  // limit, and a backslash, which separates values in DICOM. The last is BACK\SLASH once the C++
  // escape is resolved, 10 characters long, so its length cannot be what is refused.
  for (const char* aeTitle : {"", "SEVENTEEN-LETTERS", "BACK\\SLASH"}) {
    SCOPED_TRACE(aeTitle);
    RunResult run = runSender({"--aetitle", aeTitle, "file:///dev/null"}, home, withStandardInput("unused"));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, "Option --aetitle needs an AE title of 1 to 16 characters without a backslash.\n");
  }
}

TEST(CommandLine, FirstNonOptionIsTheTargetAndInputComesFromStandardInput) {
  SenderHome home;
  // a.dcm is the target, not an input; the input arrives on standard input.
  RunResult run = runSender({"a.dcm"}, home, withStandardInput(readFile(sampleFile("CT_small.dcm"))));
  // Status 2 stands for a file that could not be sent, while status 1 is used when the command
  // line itself ends the run. The message quotes a.dcm, which proves that the argument was used as
  // the target.
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardError, "Target URI type is not supported: a.dcm\n");
  EXPECT_EQ(run.standardOutput, "");
}

TEST(CommandLine, UnknownOptionBecomesTheTarget) {
  SenderHome home;
  // With --foo taken as the target, both samples are inputs. The target is reported once for each
  // of them, so the same line is expected twice; a single line would mean that the run stopped
  // after the first file.
  RunResult run = runSender({"--foo", sampleFile("CT_small.dcm"), sampleFile("MR_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardError,
            "Target URI type is not supported: --foo\nTarget URI type is not supported: --foo\n");
}

TEST(CommandLine, OptionNamesAfterTheTargetAreInputFiles) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  // Option parsing stops at the target, so --help and --verbose are opened as files with those
  // names. The readable sample comes first, and status 2 shows that one success does not hide the
  // later failures.
  RunResult run = runSender({"file://" + output, sampleFile("CT_small.dcm"), "--help", "--verbose"}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Cannot read file --help as DICOM.\n")) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, "Cannot read file --verbose as DICOM.\n")) << run.standardError;
  // Had --help been taken as an option, the usage text would appear here and nothing would have
  // been sent.
  EXPECT_FALSE(contains(run.standardError, "Usage:"));
  EXPECT_EQ(canonicalDataset(output), canonicalDataset(sampleFile("CT_small.dcm")));
}

TEST(CommandLine, MissingAnonymizationProfileEndsTheRunBeforeSending) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run =
      runSender({"--anonymize", "no-such-profile", "file://" + output, sampleFile("CT_small.dcm")}, home);
  // The sample is readable and the target can be written, so only the profile can end this run.
  // Status 1 and the missing output show that it ends before the file is handled, and that the
  // file is not sent without anonymization instead.
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardError, "Anonymization profile not found.\n");
  EXPECT_FALSE(fileExists(output));
}

TEST(StandardInput, FileOnStandardInputIsSentAndTheTemporaryFileRemoved) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run = runSender({"file://" + output}, home,
                            withStandardInput(readFile(sampleFile("MR_small_implicit.dcm"))));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(canonicalDataset(output), canonicalDataset(sampleFile("MR_small_implicit.dcm")));
}

// The temporary file's name shows in the message about the empty input.
std::string temporaryFileNamedIn(const std::string& message) {
  const std::string before = "Cannot read file /tmp/korva_store_";
  const size_t at = message.find(before);
  // The name must be the prefix, six more characters and then the 11 characters of " as DICOM.\n".
  // Any other message gives an empty string, which callers must check before using the result as a
  // path.
  if (at == std::string::npos || message.compare(at + before.size() + 6, 11, " as DICOM.\n") != 0) return "";
  // "Cannot read file " is 17 characters long and the whole prefix 34. The path thus starts 17
  // characters into the match and has 34 - 17 + 6 = 23 characters: "/tmp/korva_store_" and the six
  // that vary.
  return message.substr(at + 17, before.size() - 17 + 6);
}

TEST(StandardInput, EmptyInputCannotBeReadAsDicom) {
  SenderHome home;
  // Three command lines without an input file: no arguments, an option alone, and a target alone.
  // The first element spells out its type because the bare braces after it give the compiler
  // nothing to deduce the list's type from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--verbose"}, {"file://" + home.file("out.dcm")}}) {
    RunResult run = runSender(args, home, withEmptyStandardInput());
    EXPECT_EQ(run.exitStatus, 2);
    const std::string temporaryFile = temporaryFileNamedIn(run.standardError);
    // Stops the test when no name was found. An empty path would make the check for the removed
    // file below pass without testing anything.
    ASSERT_NE(temporaryFile, "") << run.standardError;
    EXPECT_FALSE(fileExists(temporaryFile));
    EXPECT_EQ(run.standardOutput, "");
  }
}

TEST(StandardInput, ReadErrorIsReportedWithStatusTwo) {
  SenderHome home;
  // Reading a directory fails with EISDIR.
  RunResult run = runProgram({"sh", "-c", "exec \"$0\" \"$1\" < /", KORVA_SEND_PATH, "file://" + home.file("o.dcm")},
                             [&] {
                               // The redirection needs a shell, so the run does not go through
                               // runSender and HOME is set by hand to the test's own directory. In
                               // the shell command $0 is the sender and $1 the target; exec puts
                               // the sender in the shell's place, so the exit status is the
                               // sender's own.
                               RunOptions options;
                               options.environment["HOME"] = home.path();
                               return options;
                             }());
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Error reading standard input: ")) << run.standardError;
  // A failed read must not leave an output file behind, as it could be mistaken for a received
  // object.
  EXPECT_FALSE(fileExists(home.file("o.dcm")));
}

}  // namespace

}  // namespace korva
