// PFL list input, run through korva-send, and the list reader's look ahead.
#include "front/pfl_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sender.h"
#include "util/unique_fd.h"

namespace korva {

using namespace test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One list text with its expected exit status. delivered says whether the output file must exist
// afterwards, which differs from the status: a list with nothing but a header succeeds without
// delivering.
struct HeaderCase {
  const char* name;
  std::string listText;  // "%s" stands for a readable sample file
  int expectedStatus;
  bool delivered;
};

std::string withSample(std::string text) {
  const std::string sample = sampleFile("CT_small.dcm");
  // The loop condition performs the search and sets at before the body uses it. Each search starts
  // again at the beginning, so the sample's path must not contain "%s" itself, or the loop would
  // not end.
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, sample);
  return text;
}

class PflHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PflHeader, DecidesWhetherTheListIsUsed) {
  SenderHome home;
  const std::string list = home.file("list.pfl");
  const std::string output = home.file("out.dcm");
  writeFile(list, withSample(GetParam().listText));

  RunResult run = runSender({"--input-pfl", "file://" + output, list}, home);

  EXPECT_EQ(run.exitStatus, GetParam().expectedStatus) << run.standardError;
  EXPECT_EQ(fileExists(output), GetParam().delivered);
  EXPECT_EQ(run.standardOutput, "");
  // Status 1 stands for a list that cannot be used, as opposed to 2 for a file that could not be
  // delivered.
  if (GetParam().expectedStatus == 1) {
    EXPECT_EQ(run.standardError, "");  // an unusable list says nothing
  }
}

// The header must match in case and in full, but text may follow it on the line. Both line ends
// are accepted, and the last path needs none. In MissingHeader the sample's path stands where the
// header should be, so it is not sent.
INSTANTIATE_TEST_SUITE_P(
    Lists, PflHeader,
    ::testing::Values(HeaderCase{"Plain", "KORVA_PFL\n%s\n", 0, true},
                      HeaderCase{"TextAfterHeader", "KORVA_PFL version 2\n%s\n", 0, true},
                      HeaderCase{"CrLfLineEnds", "KORVA_PFL\r\n%s\r\n", 0, true},
                      HeaderCase{"NoFinalNewline", "KORVA_PFL\n%s", 0, true},
                      HeaderCase{"HeaderOnly", "KORVA_PFL\n", 0, false},
                      HeaderCase{"LowerCaseHeader", "korva_pfl\n%s\n", 1, false},
                      HeaderCase{"ShortHeader", "KORVA_PF\n%s\n", 1, false},
                      HeaderCase{"MissingHeader", "%s\n", 1, false},
                      HeaderCase{"EmptyFile", "", 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty line is tried as a file with an empty name, hence the two blanks in the expected
// message. It sets status 2, and the valid path after it is still delivered.
TEST(PflList, EmptyLineIsAnEmptyPathAndDoesNotStopTheList) {
  SenderHome home;
  const std::string list = home.file("list.pfl");
  const std::string output = home.file("out.dcm");
  writeFile(list, withSample("KORVA_PFL\n\n%s\n"));
  RunResult run = runSender({"--input-pfl", "file://" + output, list}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Cannot read file  as DICOM.\n")) << run.standardError;
  EXPECT_TRUE(fileExists(output));
}

// With --input-pfl, standard input holds the list and not a DICOM file. The output must therefore
// match the file that the list names.
TEST(PflList, ListFromStandardInputNamesFilesByPath) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult run = runSender({"--input-pfl", "file://" + output}, home,
                            withStandardInput(withSample("KORVA_PFL\r\n%s\r\n")));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(canonicalDataset(output), canonicalDataset(sampleFile("CT_small.dcm")));
}

// Empty input has no header line, so it is judged like an empty list file.
TEST(PflList, EmptyStandardInputIsAnUnusableList) {
  SenderHome home;
  RunResult run = runSender({"--input-pfl", "file://" + home.file("out.dcm")}, home,
                            withEmptyStandardInput());
  EXPECT_EQ(run.exitStatus, 1);
}

// The list without a header contributes 1 and the one with a missing file contributes 2; together
// they give 3. The unusable first list must not keep the second from being read.
TEST(PflList, ResultsOfSeveralListsAreCombined) {
  SenderHome home;
  const std::string headerless = home.file("a.pfl");
  const std::string failing = home.file("b.pfl");
  const std::string output = home.file("out.dcm");
  writeFile(headerless, withSample("%s\n"));
  writeFile(failing, withSample("KORVA_PFL\n%s\n" + home.file("missing.dcm") + "\n"));

  RunResult run = runSender({"--input-pfl", "file://" + output, headerless, failing}, home);

  EXPECT_EQ(run.exitStatus, 3) << run.standardError;
  EXPECT_TRUE(contains(run.standardError, "Cannot read file " + home.file("missing.dcm") + " as DICOM.\n"));
  EXPECT_TRUE(fileExists(output));  // the readable file of the second list was delivered
}

TEST(PflList, MissingListFileIsUnusable) {
  SenderHome home;
  RunResult run = runSender({"--input-pfl", "file://" + home.file("out.dcm"), home.file("nope.pfl")}, home);
  EXPECT_EQ(run.exitStatus, 1);
}

// A path holds at most 1023 characters, and the rest of the line is taken as the next path: 1500 =
// 1023 + 477. The words before and after the name in each message fix its exact length, although
// the name is all the same letter.
TEST(PflList, OverlongLineIsSplitIntoTwoPaths) {
  SenderHome home;
  const std::string list = home.file("list.pfl");
  const std::string longName(1500, 'x');
  writeFile(list, "KORVA_PFL\n" + longName + "\n");
  RunResult run = runSender({"--input-pfl", "file://" + home.file("out.dcm"), list}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(contains(run.standardError, "Cannot read file " + longName.substr(0, 1023) + " as DICOM.\n"));
  EXPECT_TRUE(contains(run.standardError, "Cannot read file " + longName.substr(0, 477) + " as DICOM.\n"));
}

// A list that a producer is still writing: looking ahead takes what has
// arrived and never waits for more, so the first file goes out at once.
TEST(PflListReader, PeeksOnlyAtLinesThatHaveArrived) {
  TempDir dir;
  const std::string path = dir.file("list");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Read and write: opening the reading end then finds a writer at once.
  UniqueFd producer(open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(producer.valid());
  // The lambda returns nothing because ASSERT macros need a void function; a failure leaves the
  // lambda, not the test. The texts are far smaller than a pipe's buffer, so write does not block.
  const auto produce = [&](const std::string& text) {
    ASSERT_EQ(write(producer.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // The header has to be in the pipe before the list is opened, since usable() depends on it and
  // no other thread could supply it later.
  produce("KORVA_PFL\na.dcm\nb.dcm\n");
  PflList list(path.c_str());
  ASSERT_TRUE(list.usable());
  std::string entry;
  ASSERT_TRUE(list.next(entry));
  EXPECT_EQ(entry, "a.dcm");
  // peek(0) shows the entry that the following next() will return, without consuming it.
  ASSERT_TRUE(list.peek(0, entry));
  EXPECT_EQ(entry, "b.dcm");
  EXPECT_FALSE(list.peek(1, entry));  // at once: nothing more is there yet

  produce("c.dcm\n");
  // The same index that failed before now succeeds: a failed peek means "not yet" and must not be
  // remembered as the end of the list.
  ASSERT_TRUE(list.peek(1, entry));
  EXPECT_EQ(entry, "c.dcm");
  // This closes the last writing end, and a reader of a pipe sees the end of input only then.
  // Without it the final next() would wait for more.
  producer.reset();  // the list ends
  // Entries already seen through peek are still handed out once each, in their original order.
  for (const char* expected : {"b.dcm", "c.dcm"}) {
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry, expected);
  }
  EXPECT_FALSE(list.next(entry));
}

}  // namespace

}  // namespace korva
