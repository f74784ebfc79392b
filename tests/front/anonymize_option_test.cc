// --anonymize: profiles found through the search list and applied before delivery.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <filesystem>

#include "support/dicom_fixtures.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// A file that does not load and a tag that is absent or empty both read as "", so the tests assert
// the exit status before they compare values.
std::string tagOf(const std::string& path, const DcmTagKey& tag) {
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

// Checks the marker that basic sets, then three values that must differ from the input's. Both
// sides are read back from disk, so the comparison covers what was really written.
TEST(AnonymizeOption, ShippedBasicProfileRemovesIdentity) {
  SenderHome home;
  const std::string input = sampleFile("CT_small.dcm");
  const std::string output = home.file("out.dcm");
  RunResult run = runSender({"--anonymize", "basic", "file://" + output, input}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(tagOf(output, DCM_PatientIdentityRemoved), "YES");
  EXPECT_NE(tagOf(output, DCM_PatientName), tagOf(input, DCM_PatientName));
  EXPECT_NE(tagOf(output, DCM_StudyInstanceUID), tagOf(input, DCM_StudyInstanceUID));
  EXPECT_NE(tagOf(output, DCM_SOPInstanceUID), tagOf(input, DCM_SOPInstanceUID));
}

TEST(AnonymizeOption, UserProfileInHomeIsFoundAndTheLastOptionWins) {
  SenderHome home;
  // The profile goes below this test's own home, and its file name without .ano is what
  // --anonymize is given.
  const std::string profiles = home.file(".korva/share/config/dicom/anonymize");
  std::filesystem::create_directories(profiles);
  // The single rule touches only the patient name, so a PatientIdentityRemoved of YES in the
  // output could only come from basic.
  writeFile(profiles + "/mine.ano", "RULES\n0010,0010 * set Renamed^Patient\n");
  const std::string output = home.file("out.dcm");
  RunResult run = runSender(
      {"--anonymize", "basic", "--anonymize", "mine", "file://" + output, sampleFile("CT_small.dcm")}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(tagOf(output, DCM_PatientName), "Renamed^Patient");
  EXPECT_EQ(tagOf(output, DCM_PatientIdentityRemoved), "");  // basic was replaced, not combined
}

}  // namespace

}  // namespace korva
