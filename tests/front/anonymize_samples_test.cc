// korva-send --anonymize with the shipped profiles over real sample files:
// every output loads, the basic profile leaves no identifying attribute of
// its table in clear, and pseudonyms are stable and keep a patient together.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "anon/day_number.h"
#include "support/confidentiality_table.h"
#include "support/dicom_fixtures.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// Takes the .dcm files directly in the folder, without descending. Directory iteration has no
// fixed order, so sorting keeps the order of the test instances the same from run to run. A folder
// that cannot be opened throws.
std::vector<std::string> sampleFileNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(KORVA_SAMPLE_FILES_DIR)) {
    if (entry.path().extension() == ".dcm") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Test names may hold only letters, digits and underscores.
std::string testNameOf(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.rfind('.'));
  // JPEG-lossy.dcm becomes JPEG_lossy, for example. Two samples whose names differ only in
  // punctuation would get the same test name, which googletest rejects. The cast is needed because
  // isalnum is undefined for negative char values.
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// Reads all values of the element joined by backslashes, so a change in a later value counts too.
// An absent element reads as "".
std::string text(DcmItem& item, const DcmTagKey& key) {
  OFString value;
  item.findAndGetOFStringArray(key, value);
  return value.c_str();
}

// Sends input through the profile to a file; the output's dataset, or null
// after a failure that the test has already reported.
std::unique_ptr<DcmFileFormat> anonymize(const std::string& profile, const std::string& input,
                                         const std::string& output, bool keepTransferSyntax) {
  // Each call has a home of its own and a separate sender run, so equal results from two calls
  // cannot come from state kept in a shared home.
  SenderHome home;
  std::vector<std::string> args{"--anonymize", profile};
  if (keepTransferSyntax) args.push_back("--keep-transfer-syntax");
  args.push_back("file://" + output);
  args.push_back(input);
  const RunResult run = runSender(args, home);
  EXPECT_EQ(0, run.exitStatus) << run.standardError;
  std::unique_ptr<DcmFileFormat> file = loadDicomFile(output);
  EXPECT_NE(nullptr, file) << output << " does not load";
  // An output that loads is still withheld if the run failed, so callers need only assert on null.
  // The move is required because the conditional would otherwise copy a unique_ptr.
  return run.exitStatus == 0 ? std::move(file) : nullptr;
}

// Loads one sample per test as the reference for comparison and works out whether its transfer
// syntax must be kept. The sender gets the file itself, not this loaded copy.
class AnonymizeSample : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    input_ = sampleFile(GetParam());
    // Elements that a writer stored as UN are compared by their real value.
    dcmEnableUnknownVRConversion.set(OFTrue);
    // Must follow the switch above, which acts while a file is parsed. The switch is global to the
    // process, so outputs loaded later are converted in the same way.
    original_ = loadDicomFile(input_);
    // Skipping in SetUp also keeps the test body from running, so the tests may dereference
    // original_ unchecked.
    if (!original_) GTEST_SKIP() << "the toolkit cannot load " << GetParam();
    DcmDataset* dataset = original_->getDataset();
    // Without codecs compressed pixel data can only be written as it is.
    keepTransferSyntax_ = !dataset->canWriteXfer(EXS_LittleEndianExplicit, dataset->getOriginalXfer());
  }

  std::string input_;
  std::unique_ptr<DcmFileFormat> original_;
  bool keepTransferSyntax_ = false;
  TempDir out_;
};

// Walks the top level of the original, so each expectation concerns an attribute the input really
// had. Elements that exist only in the output are not looked at, apart from the marker at the end.
TEST_P(AnonymizeSample, BasicProfileLeavesNoTableAttributeInClear) {
  const auto output = anonymize("basic", input_, out_.file("out.dcm"), keepTransferSyntax_);
  ASSERT_NE(nullptr, output);
  DcmDataset& before = *original_->getDataset();
  DcmDataset& after = *output->getDataset();
  const std::vector<TableRow> rows = readConfidentialityTable();
  for (DcmObject* object = nullptr; (object = before.nextInContainer(object)) != nullptr;) {
    const DcmTagKey key = object->getTag();
    // Private elements must be gone whatever the table says, so they never reach the lookup.
    if (key.isPrivate()) {
      EXPECT_FALSE(after.tagExists(key)) << "private " << key.toString();
      continue;
    }
    const TableRow* row = tableRowFor(rows, key);
    // The table gives no outcome for this attribute, so keeping, changing or removing it are all
    // accepted.
    if (row == nullptr) continue;
    EXPECT_EQ("", checkTableOutcome(row->code, before, after, key)) << row->tag << " as " << key.toString();
  }
  EXPECT_EQ("YES", text(after, DCM_PatientIdentityRemoved));
}

TEST_P(AnonymizeSample, PseudonymiseProfileGivesTheSameOutputTwice) {
  const auto first = anonymize("pseudonymise", input_, out_.file("first.dcm"), keepTransferSyntax_);
  const auto second = anonymize("pseudonymise", input_, out_.file("second.dcm"), keepTransferSyntax_);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  const std::string transferSyntax = keepTransferSyntax_ ? metaTransferSyntax(input_) : "";
  const std::string firstDataset = canonicalDataset(out_.file("first.dcm"), transferSyntax);
  // Two empty texts would compare equal, so the first must hold something before the comparison
  // means anything.
  EXPECT_FALSE(firstDataset.empty());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole datasets.
  EXPECT_TRUE(firstDataset == canonicalDataset(out_.file("second.dcm"), transferSyntax));
  const std::string patientName = text(*original_->getDataset(), DCM_PatientName);
  // With no name in the input there is nothing to replace, and "" could rightly equal "".
  if (!patientName.empty()) {
    EXPECT_NE(patientName, text(*first->getDataset(), DCM_PatientName));
  }
}

INSTANTIATE_TEST_SUITE_P(PydicomSamples, AnonymizeSample, testing::ValuesIn(sampleFileNames()), testNameOf);

// Two images of one study of one patient, written as files.
class OnePatient : public testing::Test {
 protected:
  // The images share study, patient and study date but differ in instance UID and content date:
  // image 0 has 20070315, the study date itself, and image 1 has 20070316, one day later.
  void SetUp() override {
    for (int image = 0; image < 2; ++image) {
      const std::string instance = "1.2.826.0.1.3680043.2.1143.9." + std::to_string(image);
      const char* date = image == 0 ? "20070315" : "20070316";
      auto dataset = makeDataset({{DCM_SOPClassUID, UID_SecondaryCaptureImageStorage},
                                  {DCM_SOPInstanceUID, instance.c_str()},
                                  {DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.7"},
                                  {DCM_PatientName, "Doe^Jane"},
                                  {DCM_PatientID, "PAT-0042"},
                                  {DCM_PatientBirthDate, "19700101"},
                                  {DCM_StudyDate, "20070315"},
                                  {DCM_ContentDate, date}});
      DcmFileFormat file(dataset.get());
      inputs_.push_back(dir_.file("in" + std::to_string(image) + ".dcm"));
      ASSERT_TRUE(file.saveFile(inputs_.back().c_str(), EXS_LittleEndianExplicit).good());
    }
  }

  TempDir dir_;
  std::vector<std::string> inputs_;
};

// Gives the shift in days, negative when the new date is earlier: 20070315 becoming 20070305 gives
// -10. Subtracting day numbers keeps this right across month and year ends. A date that cannot be
// read fails the test without stopping it.
int64_t shiftOf(DcmItem& before, DcmItem& after, const DcmTagKey& key) {
  int32_t oldDate = 0, newDate = 0;
  EXPECT_TRUE(readLeadingDate(text(before, key).c_str(), &oldDate)) << key.toString();
  EXPECT_TRUE(readLeadingDate(text(after, key).c_str(), &newDate)) << key.toString();
  return dayNumber(newDate) - dayNumber(oldDate);
}

// Each image goes through a run of its own, so matching pseudonyms must be reproducible from the
// input and cannot rest on a mapping held in memory during one run.
TEST_F(OnePatient, StaysOnePatientAfterPseudonymisation) {
  std::vector<std::unique_ptr<DcmFileFormat>> outputs;
  for (size_t i = 0; i < inputs_.size(); ++i) {
    outputs.push_back(anonymize("pseudonymise", inputs_[i], dir_.file("out" + std::to_string(i) + ".dcm"), false));
    ASSERT_NE(nullptr, outputs.back());
  }
  DcmDataset& first = *outputs[0]->getDataset();
  DcmDataset& second = *outputs[1]->getDataset();
  for (const DcmTagKey& key : {DCM_PatientName, DCM_PatientID, DCM_StudyInstanceUID, DCM_PatientBirthDate}) {
    EXPECT_EQ(text(first, key), text(second, key)) << key.toString();
  }
  EXPECT_NE("Doe^Jane", text(first, DCM_PatientName));
  EXPECT_NE("PAT-0042", text(first, DCM_PatientID));
  // Distinct images must stay distinct, or the pseudonymised study would hold two objects with one
  // UID.
  EXPECT_NE(text(first, DCM_SOPInstanceUID), text(second, DCM_SOPInstanceUID));

  // One date shift for the patient, so intervals between dates survive.
  auto before0 = loadDicomFile(inputs_[0]);
  auto before1 = loadDicomFile(inputs_[1]);
  const int64_t shift = shiftOf(*before0->getDataset(), first, DCM_StudyDate);
  // A shift of zero would satisfy the equalities below while leaving the real dates in place.
  EXPECT_NE(0, shift);
  EXPECT_EQ(shift, shiftOf(*before0->getDataset(), first, DCM_ContentDate));
  // This carries the shift over to the other file. With a shift of -10, the content dates become
  // 20070305 and 20070306, still one day apart.
  EXPECT_EQ(shift, shiftOf(*before1->getDataset(), second, DCM_ContentDate));
}

}  // namespace

}  // namespace korva
