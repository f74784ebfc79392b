// The four passes of apply, the snapshot, rule matching and the plain actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "anon/actions.h"
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcvrobow.h"
#include "support/anon_profile.h"

namespace korva {

namespace {

using test::rulesetOf;

// Tells a missing element from one that is present with an empty value, for which valueOf returns
// "".
const char* const kAbsent = "<absent>";

// The pointer stays null for an empty value and for a sequence, so both come back as "". That is
// enough for the tests that ask just whether the sequence is still there.
std::string valueOf(DcmItem& item, const DcmTagKey& tag) {
  if (!item.tagExists(tag)) return kAbsent;
  const char* value = nullptr;
  item.findAndGetString(tag, value);
  return value ? value : "";
}

// Gives the tests a dataset of nine top-level elements: eight strings of different VRs and a
// sequence whose item holds a Patient Name of its own. The card() checks count from these nine;
// the inner name is not part of that count.
class ApplyTest : public testing::Test {
 protected:
  // Tests also call this halfway through to restore what a first apply changed. It overwrites the
  // nine elements but does not clear the dataset, so a tag that a test added stays until it is
  // removed.
  void SetUp() override {
    put(DCM_SOPInstanceUID, "1.2.3.4");       // UI
    put(DCM_StudyDate, "20070101");           // DA
    put(DCM_AccessionNumber, "ACC1");         // SH
    put(DCM_RetrieveAETitle, "PACS");         // AE
    put(DCM_Modality, "CT");                  // CS
    put(DCM_PatientName, "Doe^John");         // PN
    put(DCM_PatientID, "12345");              // LO
    put(DCM_AdditionalPatientHistory, "hx");  // LT
    DcmItem* item = nullptr;
    // Item number -2 appends a new item, so a repeated SetUp without a clear makes the sequence
    // longer. innerItem reads item 0, the oldest one.
    ASSERT_TRUE(dataset_.findOrCreateSequenceItem(DCM_ReferencedStudySequence, item, -2).good());
    ASSERT_TRUE(item->putAndInsertString(DCM_PatientName, "Inner^Name").good());
  }
  void put(const DcmTagKey& tag, const char* value) {
    ASSERT_TRUE(dataset_.putAndInsertString(tag, value).good());
  }
  std::string value(const DcmTagKey& tag) { return valueOf(dataset_, tag); }
  DcmItem* innerItem() {
    DcmItem* item = nullptr;
    dataset_.findAndGetSequenceItem(DCM_ReferencedStudySequence, item, 0);
    return item;
  }
  // Parses a fresh ruleset for each call but works on the shared dataset_, so the effects of two
  // calls add up unless SetUp comes between them.
  void apply(std::initializer_list<const char*> lines) {
    AnonymizeRuleset ruleset = rulesetOf(lines);
    ruleset.apply(&dataset_);
  }

  DcmDataset dataset_;
};

TEST_F(ApplyTest, FirstMatchingRuleWins) {
  // The name meets its keep rule first and the search ends there; the other eight elements fall
  // through to the delete rule. With the two rules swapped, the keep is not reached and nothing is
  // left.
  apply({"0010,0010 PN keep", "0000-FFFF,0000-FFFF * del"});
  EXPECT_EQ(1u, dataset_.card());
  EXPECT_EQ("Doe^John", value(DCM_PatientName));

  SetUp();
  apply({"0000-FFFF,0000-FFFF * del", "0010,0010 PN keep"});
  EXPECT_EQ(0u, dataset_.card());
}

TEST_F(ApplyTest, ContinueBitTriesLaterRules) {
  // The + after the VR lets the search go on after a match: the name becomes Doe^JohnX and is then
  // overwritten with Y. Without it the append ends the search and the set does not run.
  apply({"0010,0010 PN,+ append X", "0010,0010 PN set Y"});
  EXPECT_EQ("Y", value(DCM_PatientName));

  SetUp();
  apply({"0010,0010 PN append X", "0010,0010 PN set Y"});
  EXPECT_EQ("Doe^JohnX", value(DCM_PatientName));
}

TEST_F(ApplyTest, DeletionsKeepTheirPlaceInContinueChains) {
  // A deletion that a later rule of the chain follows happens before it; one
  // that ends the chain removes whatever the chain left, inside items too.
  struct Case {
    std::initializer_list<const char*> lines;
    // Applies the rules inside sequence items too. The third case is the one that sets it, and the
    // one in which the inner name disappears.
    bool nested;
    std::string patientName, accession, innerName;
    // Top-level elements left of the nine. The first case loses the accession number, since its
    // name is deleted and then set again; the second loses both; the third loses the name, while
    // its inner name does not count.
    unsigned long card;
  } cases[] = {
      {{"0010,0010 PN,+ del", "0010,0010 PN set Y", "0008,0050 * del"}, false, "Y", kAbsent, "Inner^Name", 8},
      {{"0010,0010 PN,+ set Y", "0010,0010 PN del", "0008,0050 SH,+ append Z", "0008,0050 * del"},
       false, kAbsent, kAbsent, "Inner^Name", 7},
      {{"0010,0010 PN,+ append X", "0010,0010 PN del", "0000-FFFF,0000-FFFF * keep"}, true, kAbsent, "ACC1",
       kAbsent, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.lines.begin());
    // Drops the item of the previous case. SetUp would otherwise append a second one, and
    // innerItem would go on reading the old one.
    dataset_.clear();
    SetUp();
    AnonymizeRuleset ruleset = rulesetOf(c.lines);
    ruleset.nested = c.nested;
    ruleset.apply(&dataset_);
    EXPECT_EQ(c.patientName, value(DCM_PatientName));
    EXPECT_EQ(c.accession, value(DCM_AccessionNumber));
    ASSERT_NE(nullptr, innerItem());
    EXPECT_EQ(c.innerName, valueOf(*innerItem(), DCM_PatientName));
    EXPECT_EQ(c.card, dataset_.card());
  }
}

TEST_F(ApplyTest, PassesRunInOrderWhateverTheFileOrder) {
  // The mark after the tag picks the pass: ^ runs first, - second, a VR or * in the scan, and $
  // last. The name therefore collects 1, 3 and 4 although the lines stand in the reverse order,
  // and the age, absent at first, grows from A to AB to ABD.
  apply({"0010,0010 $ append 4", "0010,1010 $ append D", "0010,0010 PN append 3", "0010,1010 - append B",
         "0010,0010 ^ append 1", "0010,1010 ^ set A"});
  EXPECT_EQ("Doe^John134", value(DCM_PatientName));
  // Pass 2 sees the value pass 1 wrote; pass 3 skips what the snapshot lacks.
  EXPECT_EQ("ABD", value(DCM_PatientAge));
}

TEST_F(ApplyTest, AfterPassSetsEvenWhatTheScanDeleted) {
  // Starts with the opposite value, so that YES can come from the $ rule alone. The scan deletes
  // all ten elements, and the last pass then inserts this one again.
  put(DCM_PatientIdentityRemoved, "NO");
  apply({"0012,0062 $ set YES", "0000-FFFF,0000-FFFF * del"});
  EXPECT_EQ("YES", value(DCM_PatientIdentityRemoved));
  EXPECT_EQ(1u, dataset_.card());

  // An empty dataset gives the scan nothing to visit, yet the $ rule must still insert its tag.
  DcmDataset fresh;
  AnonymizeRuleset ruleset = rulesetOf({"0012,0062 $ set YES"});
  ruleset.apply(&fresh);
  EXPECT_EQ("YES", valueOf(fresh, DCM_PatientIdentityRemoved));
}

TEST_F(ApplyTest, AbsentPassOnlyInsertsMissingTags) {
  apply({"0010,1010 - set 000Y"});
  EXPECT_EQ("000Y", value(DCM_PatientAge));

  SetUp();
  // Replaces the 000Y left by the first half with a different value, so that a rule running by
  // mistake would show.
  put(DCM_PatientAge, "042Y");
  apply({"0010,1010 - set 000Y"});
  EXPECT_EQ("042Y", value(DCM_PatientAge));
}

TEST_F(ApplyTest, SnapshotDecidesPresenceAndTheElementsScanned) {
  // Deleted in pass 1, yet present in the snapshot: pass 2 does not run,
  // and the scan still visits it.
  apply({"0010,0020 ^ del", "0010,0020 - set FROM_ABSENT"});
  EXPECT_EQ(kAbsent, value(DCM_PatientID));

  SetUp();
  // The set inserts the element again after pass 1 removed it. This works because the scan goes
  // through the tags of the snapshot and not through what is left at that moment.
  apply({"0010,0020 ^ del", "0010,0020 * set FROM_SCAN"});
  EXPECT_EQ("FROM_SCAN", value(DCM_PatientID));

  // Inserted in pass 1, absent from the snapshot: the scan skips it.
  SetUp();
  apply({"0010,1010 ^ set 001Y", "0010,1010 * set FROM_SCAN"});
  EXPECT_EQ("001Y", value(DCM_PatientAge));
}

TEST_F(ApplyTest, SequencesAreMatchedWholeAndNeverEntered) {
  // The range covers every tag, so the VR decides: the outer name matches, while the sequence is
  // no PN and its item is not searched.
  apply({"0000-FFFF,0000-FFFF PN set X"});
  EXPECT_EQ("X", value(DCM_PatientName));
  ASSERT_NE(nullptr, innerItem());
  EXPECT_EQ("Inner^Name", valueOf(*innerItem(), DCM_PatientName));

  // Matching the sequence by its own tag removes it together with its item, which leaves the eight
  // string elements.
  apply({"0008,1110 ? del"});
  EXPECT_EQ(kAbsent, value(DCM_ReferencedStudySequence));
  EXPECT_EQ(8u, dataset_.card());
}

TEST_F(ApplyTest, StepsSelectEveryNthTagAndZeroMeansOne) {
  apply({"0008,0000-00FF/16 * del"});  // 0x20, 0x50, 0x60 but not 0x18, 0x54
  EXPECT_EQ(kAbsent, value(DCM_StudyDate));
  EXPECT_EQ(kAbsent, value(DCM_AccessionNumber));
  EXPECT_EQ(kAbsent, value(DCM_Modality));
  EXPECT_EQ("1.2.3.4", value(DCM_SOPInstanceUID));
  EXPECT_EQ("PACS", value(DCM_RetrieveAETitle));

  SetUp();
  // With a step of 0 counted as 1, the tags 0x18 and 0x60 both go, and both 0012,0062 and
  // 0012,0063 are set. The sequence has element number 0x1110, beyond 00FF, and so survives.
  apply({"0008,0000-00FF/0 * del", "0012,0062-0063/0 ^ set ZERO"});
  EXPECT_EQ(kAbsent, value(DCM_SOPInstanceUID));
  EXPECT_EQ(kAbsent, value(DCM_Modality));
  EXPECT_NE(kAbsent, value(DCM_ReferencedStudySequence));
  EXPECT_EQ("ZERO", value(DCM_PatientIdentityRemoved));
  EXPECT_EQ("ZERO", value(DCM_DeidentificationMethod));
}

TEST_F(ApplyTest, GroupStepsCoverOddGroups) {
  put(DcmTagKey(0x0009, 0x0010), "CREATOR");
  // Counting from group 0001 in steps of 2 reaches the odd groups, which are the private ones.
  // Group 0009 is hit, and the nine fixture elements in even groups remain.
  apply({"0001-FFFF/2,0000-FFFF * del"});
  EXPECT_EQ(kAbsent, value(DcmTagKey(0x0009, 0x0010)));
  EXPECT_EQ(9u, dataset_.card());
}

// Rules over the whole tag space visit only the elements present when their
// action cannot insert; without that each would make 2^32 calls.
TEST_F(ApplyTest, WholeTagSpaceRulesWithoutInsertionTouchOnlyPresentTags) {
  put(DcmTagKey(0x0009, 0x0010), "CREATOR");
  // An append cannot insert, so after the first rule the tags present are still those of the
  // snapshot, and the - rule finds nothing to delete. The third rule then removes the one element
  // in an odd group.
  apply({"0000-FFFF,0000-FFFF ^ append +", "0000-FFFF,0000-FFFF - del", "0001-FFFF/2,0000-FFFF ^ del"});
  EXPECT_EQ("ACC1+", value(DCM_AccessionNumber));
  EXPECT_EQ("Doe^John+", value(DCM_PatientName));
  EXPECT_EQ(kAbsent, value(DcmTagKey(0x0009, 0x0010)));
  EXPECT_EQ(9u, dataset_.card());

  SetUp();
  // The last pass also has to find the present elements by itself: a full range with a deletion
  // empties the dataset.
  apply({"0000-FFFF,0000-FFFF $ del"});
  EXPECT_EQ(0u, dataset_.card());
}

// A later "^" rule sees what an earlier one inserted, and an "-" rule acts
// on tags inserted after the snapshot, exactly as a walk over every tag did.
TEST_F(ApplyTest, RangeWalksSeeElementsInsertedByEarlierRules) {
  apply({"0010,1010 ^ set 001Y", "0010,0000-FFFF ^ append D", "0010,0000-FFFF - prepend X"});
  // The age goes from 001Y to 001YD within pass 1 and gets its X in pass 2, as the snapshot lacks
  // it. The name was in the snapshot, so it gets the D but no X.
  EXPECT_EQ("X001YD", value(DCM_PatientAge));
  EXPECT_EQ("Doe^JohnD", value(DCM_PatientName));
}

// Which of the fixture's elements a rule with the given class bits deletes.
TEST_F(ApplyTest, VrClassesSelectElements) {
  const DcmTagKey all[] = {DCM_SOPInstanceUID, DCM_StudyDate,   DCM_AccessionNumber,
                           DCM_RetrieveAETitle, DCM_Modality,   DCM_PatientName,
                           DCM_PatientID,      DCM_AdditionalPatientHistory, DCM_ReferencedStudySequence};
  const struct {
    uint32_t bits;
    // AE and LO share the bit 0x10, and the date and the sequence, which have no bit of their own
    // here, fall together under 0x01000000.
    std::vector<DcmTagKey> deleted;
  } cases[] = {
      {0x1, {DCM_SOPInstanceUID}},
      {0x2, {DCM_PatientName}},
      {0x4, {DCM_Modality}},
      {0x10, {DCM_RetrieveAETitle, DCM_PatientID}},
      {0x20, {DCM_AccessionNumber}},
      {0x40, {DCM_AdditionalPatientHistory}},
      {0x01000000, {DCM_StudyDate, DCM_ReferencedStudySequence}},
      {0x00FFFF88, {}},  // bits that no VR maps to
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // Puts back what the previous case deleted. The sequence gains an item each time, which does
    // not matter here because only presence is compared.
    SetUp();
    AnonymizeRuleset ruleset = rulesetOf({"0000-FFFF,0000-FFFF * del"});
    // Replaces the bits that the * was parsed into, so that classes can be tested by number,
    // including bits for which no VR exists.
    ruleset.rules[0].matchBits = c.bits;
    ruleset.apply(&dataset_);
    for (const DcmTagKey& tag : all) {
      // Checks all nine tags in both directions: the listed ones must be gone and the others must
      // still be there.
      const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), tag) != c.deleted.end();
      EXPECT_EQ(deleted, value(tag) == kAbsent) << tag.toString();
    }
  }
}

// Writers that do not know a tag store it as UN; a known text element must
// still be recognised by its real VR, or a name or UID passes in clear.
TEST_F(ApplyTest, UnknownVrElementsAreTakenByTheirDictionaryVr) {
  const struct {
    DcmTagKey tag;
    const char* bytes;
  } stored[] = {{DCM_PatientName, "Doe^John"}, {DCM_StudyInstanceUID, "1.2.3.4.5\0"}, {DCM_Rows, "\x10\0"},
                {DcmTagKey(0x0009, 0x1001), "Secret"}};
  for (const auto& element : stored) {
    // The explicit EVR_UN overrides the VR the dictionary has for the tag, as if the element had
    // been read from such a file.
    auto* un = new DcmOtherByteOtherWord(DcmTag(element.tag, EVR_UN));
    // DICOM values have an even length. Nine characters of the UID become (9 + 1) & ~1 = 10,
    // taking in the zero byte written in the literal; the eight of the name stay 8.
    const Uint32 evenLength = (strlen(element.bytes) + 1) & ~1u;
    ASSERT_TRUE(un->putUint8Array(reinterpret_cast<const Uint8*>(element.bytes), evenLength).good());
    // The dataset owns the element from here on, and OFTrue lets it replace the fixture's own
    // Patient Name.
    ASSERT_TRUE(dataset_.insert(un, OFTrue).good());
  }
  // The PN and UI rules can match only if the UN elements are classed by their dictionary VR. The
  // two keep rules show what the recognition itself does to the remaining elements.
  apply({"0010,0010 PN set Anon", "0020,000D UI set 9.9", "0028,0010 ? keep", "0009,1001 ? keep"});
  EXPECT_EQ("Anon", value(DCM_PatientName));
  EXPECT_EQ("9.9", value(DCM_StudyInstanceUID));
  DcmElement* element = nullptr;
  // Binary values and unknown tags stay UN.
  ASSERT_TRUE(dataset_.findAndGetElement(DCM_Rows, element).good());
  EXPECT_EQ(EVR_UN, element->getVR());
  ASSERT_TRUE(dataset_.findAndGetElement(DcmTagKey(0x0009, 0x1001), element).good());
  EXPECT_EQ(EVR_UN, element->getVR());
}

TEST_F(ApplyTest, OffsetIsResetForEveryDataset) {
  AnonymizeRuleset ruleset = rulesetOf({"0010,0020 ^ dateoffset offset 3"});
  ruleset.baseDateOffset = 0;
  // Plays the part of an offset left over from an earlier dataset. The empty one has no Patient ID
  // to set a new offset, so the 0 afterwards can only come from baseDateOffset.
  ruleset.dateOffset = 99;
  DcmDataset empty;
  ruleset.apply(&empty);
  EXPECT_EQ(0, ruleset.dateOffset);
  ruleset.apply(&dataset_);
  EXPECT_EQ(3, ruleset.dateOffset);
}

// Calls a rule's action directly, without matching or passes, to check its return value: 0 when it
// did its work, 1 when it could not.
class PlainActionTest : public ApplyTest {
 protected:
  int run(const char* line, const DcmTagKey& tag) {
    AnonymizeRuleset ruleset = rulesetOf({line});
    const AnonymizeRule& rule = ruleset.rules[0];
    // The tag is passed in separately, so the tag and VR in the rule line need not fit the
    // element. Some tests make use of that.
    return rule.action(&ruleset, &rule, &dataset_, tag);
  }
};

TEST_F(PlainActionTest, KeepChangesNothing) {
  EXPECT_EQ(0, run("0010,0010 PN keep", DCM_PatientName));
  EXPECT_EQ(0, run("0010,0010 PN keep", DCM_PatientAge));
  EXPECT_EQ("Doe^John", value(DCM_PatientName));
  EXPECT_EQ(kAbsent, value(DCM_PatientAge));
}

TEST_F(PlainActionTest, DeleteRemovesTopLevelElementOnly) {
  EXPECT_EQ(0, run("0010,0010 PN del", DCM_PatientName));
  EXPECT_EQ(kAbsent, value(DCM_PatientName));
  EXPECT_EQ("Inner^Name", valueOf(*innerItem(), DCM_PatientName));
  // The first call has already removed the element, so there is nothing left to delete and the
  // result is 1.
  EXPECT_EQ(1, run("0010,0010 PN del", DCM_PatientName));
}

TEST_F(PlainActionTest, SetReplacesOrInsertsWithTheDictionaryVr) {
  EXPECT_EQ(0, run("0010,0010 PN set Anon^Ymous", DCM_PatientName));
  EXPECT_EQ("Anon^Ymous", value(DCM_PatientName));
  // A set without an argument writes an empty value. The absent element is still created, with AS
  // taken from the dictionary.
  EXPECT_EQ(0, run("0010,1010 PN set", DCM_PatientAge));
  EXPECT_EQ("", value(DCM_PatientAge));
  DcmElement* element = nullptr;
  ASSERT_TRUE(dataset_.findAndGetElement(DCM_PatientAge, element).good());
  EXPECT_EQ(EVR_AS, element->getVR());
  // A tag the dictionary does not know cannot be written.
  EXPECT_EQ(1, run("0009,1001 * set X", DcmTagKey(0x0009, 0x1001)));
  EXPECT_EQ(kAbsent, value(DcmTagKey(0x0009, 0x1001)));
}

TEST_F(PlainActionTest, AppendAndPrependJoinWithTheCurrentValue) {
  EXPECT_EQ(0, run("0010,0010 PN append ^Jr", DCM_PatientName));
  EXPECT_EQ(0, run("0010,0010 PN prepend Dr ", DCM_PatientName));
  EXPECT_EQ("Dr Doe^John^Jr", value(DCM_PatientName));
  put(DCM_OtherPatientNames, "A\\B");
  // The text is joined as it stands, so a backslash in the argument starts a further value: two
  // values become three.
  EXPECT_EQ(0, run("0010,1001 PN append \\C", DCM_OtherPatientNames));
  EXPECT_EQ("A\\B\\C", value(DCM_OtherPatientNames));
  // An append without an argument counts as done and leaves the value as it was.
  EXPECT_EQ(0, run("0010,0020 PN append", DCM_PatientID));
  EXPECT_EQ("12345", value(DCM_PatientID));
}

TEST_F(PlainActionTest, AppendNeedsAValue) {
  EXPECT_EQ(1, run("0010,1010 * append X", DCM_PatientAge));
  EXPECT_EQ(kAbsent, value(DCM_PatientAge));
  // An element that is present but empty is treated like a missing one: no text is written and the
  // result is 1.
  put(DCM_PatientAge, "");
  EXPECT_EQ(1, run("0010,1010 * prepend X", DCM_PatientAge));
  EXPECT_EQ("", value(DCM_PatientAge));
}

TEST_F(PlainActionTest, JoinedValuesAreLimited) {
  const std::string history(10000, 'h');
  const struct {
    size_t argumentLength;
    // With 10000 characters in place, 239 more give 10239 and are accepted, while 240 more are
    // refused. A refused append must leave the old value whole, not cut it to fit.
    int result;
  } cases[] = {{239, 0}, {240, 1}, {300, 1}};
  for (const auto& c : cases) {
    // Restores the 10000 characters, since a successful case has made the value longer.
    put(DCM_AdditionalPatientHistory, history.c_str());
    const std::string line = "0010,21B0 * append " + std::string(c.argumentLength, 'a');
    EXPECT_EQ(c.result, run(line.c_str(), DCM_AdditionalPatientHistory)) << c.argumentLength;
    EXPECT_EQ(c.result == 0 ? history.size() + c.argumentLength : history.size(),
              value(DCM_AdditionalPatientHistory).size());
  }
}

}  // namespace

}  // namespace korva
