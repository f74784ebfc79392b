// newuid: new UIDs, the same one for the same original throughout a run and
// a different one in another run.
#include <gtest/gtest.h>

#include <string>

#include "anon/actions.h"
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/anon_profile.h"
#include "support/confidentiality_table.h"

namespace korva {

namespace {

using test::rulesetOf;

// Joins several values into one string with backslashes between them. An element that is present
// but empty gives "", so "<absent>" is what tells a missing element from an emptied one.
std::string valueOf(DcmItem& item, const DcmTagKey& tag) {
  OFString value;
  if (item.findAndGetOFStringArray(tag, value).bad()) return "<absent>";
  return value.c_str();
}

// One dataset with a SOP Instance UID and a reference, both given.
DcmDataset datasetWith(const char* instance, const char* referenced) {
  DcmDataset dataset;
  // The checks are EXPECT and not ASSERT because a fatal assertion returns without a value, which
  // does not compile in a function that returns a dataset.
  EXPECT_TRUE(dataset.putAndInsertString(DCM_SOPInstanceUID, instance).good());
  EXPECT_TRUE(dataset.putAndInsertString(DCM_ReferencedSOPInstanceUID, referenced).good());
  return dataset;
}

TEST(NewUid, SameOriginalGivesTheSameNewUidWithinARun) {
  AnonymizeRuleset run = rulesetOf({"0008,0018 UI newuid", "0008,1155 UI newuid"});
  DcmDataset plan = datasetWith("1.2.3.1", "1.2.3.2");
  DcmDataset structureSet = datasetWith("1.2.3.2", "1.2.3.3");
  run.apply(&plan);
  run.apply(&structureSet);

  const std::string planUid = valueOf(plan, DCM_SOPInstanceUID);
  const std::string structureSetUid = valueOf(structureSet, DCM_SOPInstanceUID);
  EXPECT_EQ(structureSetUid, valueOf(plan, DCM_ReferencedSOPInstanceUID));
  EXPECT_NE(planUid, structureSetUid);
  EXPECT_NE(structureSetUid, valueOf(structureSet, DCM_ReferencedSOPInstanceUID));
  for (const std::string& uid : {planUid, structureSetUid}) {
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // that the UID starts with the prefix.
    EXPECT_EQ(0u, uid.rfind(test::replacementUidPrefix(), 0)) << uid;
    // 64 characters is the longest UID that DICOM allows.
    EXPECT_LE(uid.size(), 64u) << uid;
    EXPECT_EQ(std::string::npos, uid.find("1.2.3.")) << uid;
  }

  // Another run draws other UIDs for the same originals.
  AnonymizeRuleset otherRun = rulesetOf({"0008,0018 UI newuid"});
  DcmDataset again = datasetWith("1.2.3.1", "1.2.3.2");
  // The first ruleset is still alive here, so the difference must come from state held by each
  // ruleset and not from anything shared in the process.
  otherRun.apply(&again);
  EXPECT_NE(planUid, valueOf(again, DCM_SOPInstanceUID));
}

TEST(NewUid, ReplacesEachValueOfAMultiValuedElement) {
  AnonymizeRuleset run = rulesetOf({"0008,0018 UI newuid", "0008,1155 UI newuid"});
  // The C++ literal holds a single backslash, DICOM's value separator, so the reference has two
  // values. The second repeats the instance UID and the first does not, which lets the checks
  // below tell a replacement per value from one new UID for the whole string.
  DcmDataset dataset = datasetWith("1.2.3.1", "1.2.3.2\\1.2.3.1");
  run.apply(&dataset);
  const std::string references = valueOf(dataset, DCM_ReferencedSOPInstanceUID);
  const size_t separator = references.find('\\');
  ASSERT_NE(std::string::npos, separator) << references;
  EXPECT_EQ(valueOf(dataset, DCM_SOPInstanceUID), references.substr(separator + 1));
  EXPECT_NE(references.substr(0, separator), references.substr(separator + 1));
}

// Calls the action directly instead of through apply, so the tag passed in decides which element
// is tried, whatever tag the rule names. In all three cases the action returns 1 and the element
// stays as it was.
TEST(NewUid, LeavesOtherVrsEmptyAndAbsentElementsAlone) {
  AnonymizeRuleset ruleset = rulesetOf({"0010,0010 * newuid"});
  const AnonymizeRule& rule = ruleset.rules[0];
  DcmDataset dataset;
  // The value looks like a UID, but the element's VR is PN, so the VR and not the text has to keep
  // the action away.
  ASSERT_TRUE(dataset.putAndInsertString(DCM_PatientName, "1.2.3").good());
  ASSERT_TRUE(dataset.putAndInsertString(DCM_StudyInstanceUID, "").good());
  EXPECT_EQ(1, newUidAction(&ruleset, &rule, &dataset, DCM_PatientName));
  EXPECT_EQ("1.2.3", valueOf(dataset, DCM_PatientName));
  EXPECT_EQ(1, newUidAction(&ruleset, &rule, &dataset, DCM_StudyInstanceUID));
  EXPECT_EQ("", valueOf(dataset, DCM_StudyInstanceUID));
  EXPECT_EQ(1, newUidAction(&ruleset, &rule, &dataset, DCM_SeriesInstanceUID));
  EXPECT_EQ("<absent>", valueOf(dataset, DCM_SeriesInstanceUID));
}

}  // namespace

}  // namespace korva
