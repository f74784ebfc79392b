// The patient link tree: names, fallbacks, cleaning and link targets.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "store/patient_links.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::fileExists;
using test::makeDataset;
using test::setTag;
using test::writeFile;

namespace {

// Checks how dataset attributes become the directory and link names under /patient and where the
// links point. The name tests call the cleaning, number and length functions directly; the fixture
// tests run WriteSymlinks in a temporary store and read the result back with linkTarget. A link
// path has four directory levels (patient tree, patient, study, series), and its target climbs the
// same four before it descends into the uid tree. That target is computed from the UIDs, so a link
// can be made before the image is stored.
std::string linkTarget(const std::string& path) {
  char target[PATH_MAX];
  // readlink adds no terminator, so the returned length bounds the string. A missing link gives an
  // empty string and thereby fails a comparison with an expected target.
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// Blanks, slashes, backslashes, hyphens and non-ASCII bytes become underscores, while dots and
// carets stay. Replacement works by byte, so the two UTF-8 bytes of one letter give two
// underscores. Time values end at their first dot, and values from 2048 bytes on are replaced as a
// whole by TooLong.
TEST(PatientLinkNamesTest, Cleaning) {
  struct Case {
    std::string value;
    bool isTime;
    std::string expected;
  };
  const Case cases[] = {
      {"TEST^PATIENT", false, "TEST^PATIENT"},
      {"CT HEAD/NECK\\2-x", false, "CT_HEAD_NECK_2_x"},
      {"a.b..", false, "a.b.."},
      {"M\xc3\xbcller", false, "M__ller"},
      {"101530.5", true, "101530"},
      {"10.15.30", true, "10"},
      {"101530", true, "101530"},
      {std::string(2047, 'x'), false, std::string(2047, 'x')},
      {std::string(2048, 'x'), false, "TooLong"},
      {std::string(2048, '1') + ".5", true, "TooLong"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeLinkName(c.value.c_str(), c.isTime), c.expected);
}

// The leading integer counts and the rest is ignored: "7.9" gives 7 and "abc" gives 0. It is
// padded to four characters including the sign, so -3 becomes -003, longer numbers keep their
// digits, and values too big for an int stop at 2147483647.
TEST(PatientLinkNamesTest, InstanceNumbers) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {{"7", "0007"},    {"12345", "12345"}, {"-3", "-003"}, {"abc", "0000"},
               {" +5", "0005"}, {"7.9", "0007"},    {"0000", "0000"}, {"99999999999", "2147483647"}};
  for (const auto& c : cases) EXPECT_EQ(linkInstanceNumber(c.text), c.expected) << c.text;
}

// base_ must precede store_, whose constructor takes its path from it.
class PatientLinksTest : public ::testing::Test {
 protected:
  PatientLinksTest() : base_(dir_.path()), store_(base_.c_str()) {}
  TempDir dir_;
  std::string base_;
  LocalStore store_;
};

TEST_F(PatientLinksTest, ExampleLinkResolvesToTheStoredFile) {
  auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                              {DCM_PatientName, "TEST^PATIENT"},
                              {DCM_PatientBirthDate, "19700101"},
                              {DCM_PatientID, "123"},
                              {DCM_StudyDate, "20040615"},
                              {DCM_StudyTime, "101530.5"},
                              {DCM_StudyDescription, "CT HEAD"},
                              {DCM_SeriesDate, "20040615"},
                              {DCM_SeriesTime, "101600"},
                              {DCM_BodyPartExamined, "HEAD"},
                              {DCM_SeriesDescription, "AXIAL 5MM"},
                              {DCM_InstanceNumber, "7"},
                              {DCM_StudyInstanceUID, "1.2.3"},
                              {DCM_SeriesInstanceUID, "1.2.3.4"},
                              {DCM_SOPInstanceUID, "1.2.3.4.5"}});
  // The image is stored first so that the link has an existing file to resolve to further down.
  ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), 0);
  ASSERT_EQ(store_.WriteSymlinks(dataset.get()), 0);
  const std::string link = base_ +
                           "/patient/TEST^PATIENT_19700101_123/20040615_101530_CT_HEAD/"
                           "20040615_101600_HEAD_AXIAL_5MM/z_0007.dcm";
  // The target is relative, so the links stay valid when the whole base directory moves. E2 and E7
  // are the two lowest bytes of 0x89B6E7E2, the hash that the query templates hold for the same
  // study UID.
  EXPECT_EQ(linkTarget(link), "../../../../uid/E2/E7/study_1.2.3/series_1.2.3.4/image_1.2.3.4.5.dcm");
  // equivalent follows the link and compares the files themselves, which confirms that the number
  // of climbing steps is right.
  EXPECT_TRUE(std::filesystem::equivalent(link, store_.GetUidPath(dataset.get(), 1).c_str()));
  // A second call leaves the one link as it is.
  EXPECT_EQ(store_.WriteSymlinks(dataset.get()), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(link).parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

// An empty patient name is handled like an absent one. No image has been written here, so the link
// dangles; linkTarget can still check it because readlink does not follow it.
TEST_F(PatientLinksTest, MissingAttributesUseTheirFallbacks) {
  auto dataset = makeDataset({{DCM_StudyInstanceUID, "1.2.3"},
                              {DCM_SeriesInstanceUID, "1.2.3.4"},
                              {DCM_SOPInstanceUID, "1.2.3.4.5"},
                              {DCM_PatientName, ""}});
  ASSERT_EQ(store_.WriteSymlinks(dataset.get()), 0);
  EXPECT_EQ(linkTarget(base_ +
                       "/patient/NoName_19000101_NoID/19000101_000000_NoDesc/"
                       "19000101_000000_NoBPE_NoDesc/z_0000.dcm"),
            "../../../../uid/E2/E7/study_1.2.3/series_1.2.3.4/image_1.2.3.4.5.dcm");
}

// The dots of "../../etc" survive but its slashes become underscores, which leaves the single
// harmless name part .._.._etc. The 3000-character description collapses to TooLong, so the
// expected path has the usual four levels.
TEST_F(PatientLinksTest, SlashesAndLongValuesNeverMakeDeeperDirectories) {
  auto dataset = makeDataset({{DCM_StudyInstanceUID, "1.2.3"},
                              {DCM_SeriesInstanceUID, "1.2.3.4"},
                              {DCM_SOPInstanceUID, "1.2.3.4.5"},
                              {DCM_PatientID, "../../etc"},
                              {DCM_InstanceNumber, "-3"}});
  setTag(*dataset, DCM_StudyDescription, std::string(3000, 'D').c_str());
  ASSERT_EQ(store_.WriteSymlinks(dataset.get()), 0);
  EXPECT_FALSE(linkTarget(base_ +
                          "/patient/NoName_19000101_.._.._etc/19000101_000000_TooLong/"
                          "19000101_000000_NoBPE_NoDesc/z_-003.dcm")
                   .empty());
}

// 255 bytes is the usual limit for one directory entry. A longer name keeps its first 246 bytes
// and gets nine others at the end. The two 301-byte names differ in their last character, so that
// ending has to depend on the whole name, and on nothing else, since repeated calls must agree.
TEST(PatientLinkNamesTest, LongNamesFitOneDirectoryEntryAndStayDistinct) {
  const std::string shortName(255, 'A');
  EXPECT_EQ(fitLinkName(shortName), shortName);
  const std::string first = std::string(300, 'A') + "1";
  const std::string second = std::string(300, 'A') + "2";
  EXPECT_EQ(fitLinkName(first).size(), 255u);
  EXPECT_EQ(fitLinkName(first).substr(0, 246), std::string(246, 'A'));
  EXPECT_NE(fitLinkName(first), fitLinkName(second));
  EXPECT_EQ(fitLinkName(first), fitLinkName(first));
}

// Neither image has an instance number, so both want z_0000.dcm. The second call reports success
// and leaves the link on the first image.
TEST_F(PatientLinksTest, FirstImageKeepsASharedLinkName) {
  auto first = makeDataset({{DCM_StudyInstanceUID, "1.2.3"},
                            {DCM_SeriesInstanceUID, "1.2.3.4"},
                            {DCM_SOPInstanceUID, "1.2.3.4.5"}});
  auto second = makeDataset({{DCM_StudyInstanceUID, "1.2.3"},
                             {DCM_SeriesInstanceUID, "1.2.3.4"},
                             {DCM_SOPInstanceUID, "1.2.3.4.6"}});
  EXPECT_EQ(store_.WriteSymlinks(first.get()), 0);
  EXPECT_EQ(store_.WriteSymlinks(second.get()), 0);
  EXPECT_EQ(linkTarget(base_ +
                       "/patient/NoName_19000101_NoID/19000101_000000_NoDesc/"
                       "19000101_000000_NoBPE_NoDesc/z_0000.dcm"),
            "../../../../uid/E2/E7/study_1.2.3/series_1.2.3.4/image_1.2.3.4.5.dcm");
}

TEST_F(PatientLinksTest, DirectoryThatCannotBeMadeGivesFive) {
  // A regular file occupies the name of the link tree's top directory, so creating that directory
  // fails whatever the permissions of the test user.
  writeFile(base_ + "/patient", "a file");
  auto dataset = makeDataset({{DCM_StudyInstanceUID, "1.2.3"}});
  const std::string logPath = dir_.file("log");
  FILE* log = fopen(logPath.c_str(), "w");
  store_.setLogfile(log);
  store_.setVerbosity(3);
  EXPECT_EQ(store_.WriteSymlinks(dataset.get()), 5);
  // Closing the stream flushes it, so the message is in the file before it is read.
  fclose(log);
  EXPECT_NE(test::readFile(logPath).find("Cannot create patient link base directory.\n"),
            std::string::npos);
}

}  // namespace

}  // namespace korva
