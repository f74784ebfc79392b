// Profiles that reach into the items of sequences ("nested yes"): the element
// scan at every depth with the same rule semantics, the passes that stay at
// the top level, and profiles without the line keeping to the top level.
#include <gtest/gtest.h>

#include <string>

#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/anon_profile.h"
#include "support/files.h"

namespace korva {

namespace {

using test::rulesetOf;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Applies rulesets with nested switched on to a dataset three levels deep and reads the same tags
// back at each level. The NestedApply fixture builds the dataset, applyNested() sets the flag by
// hand and runs the rules, and names() or valueOf() show the outcome. inner() and deep() look
// their items up afresh on each call, because a rule may have removed the sequence that held them.
// NestedHeaderLine covers the other half: how the flag gets its value from the text of a profile
// file.
const char* const kAbsent = "<absent>";
const DcmTagKey kPrivateCreator(0x0009, 0x0010);

// Keeps three outcomes apart: no item at this depth, an item without the tag, and an element that
// is there but empty. tagExists() looks at this item alone, so a tag found deeper does not count.
std::string valueOf(DcmItem* item, const DcmTagKey& tag) {
  if (item == nullptr) return "<no item>";
  if (!item->tagExists(tag)) return kAbsent;
  const char* value = nullptr;
  item->findAndGetString(tag, value);
  return value ? value : "";
}

// A name and a UID at three depths: the top level, an item of a sequence,
// and an item of a sequence inside that item (two items, the second deeper).
class NestedApply : public testing::Test {
 protected:
  // The clear() lets a test call this again to get the original names back. Item number -2 appends
  // a new item, so the two calls on the inner sequence make items 0 and 1, and deep ends up
  // pointing at item 1; item 0 stays empty.
  void SetUp() override {
    dataset_.clear();
    fill(&dataset_, "Top^Name");
    DcmItem* inner = nullptr;
    ASSERT_TRUE(dataset_.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, inner, -2).good());
    fill(inner, "Inner^Name");
    DcmItem* deep = nullptr;
    ASSERT_TRUE(inner->findOrCreateSequenceItem(DCM_ReferencedImageSequence, deep, -2).good());
    ASSERT_TRUE(inner->findOrCreateSequenceItem(DCM_ReferencedImageSequence, deep, -2).good());
    fill(deep, "Deep^Name");
  }
  // Returns void because the ASSERT macros leave the function with a plain return.
  static void fill(DcmItem* item, const char* name) {
    ASSERT_TRUE(item->putAndInsertString(DCM_PatientName, name).good());
    ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4").good());
    ASSERT_TRUE(item->putAndInsertString(kPrivateCreator, "CREATOR").good());
  }
  DcmItem* inner() {
    DcmItem* item = nullptr;
    dataset_.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, item, 0);
    return item;
  }
  // Stays null when the outer item is gone, which valueOf() reports as "<no item>". Index 1 is the
  // item that SetUp() filled.
  DcmItem* deep() {
    DcmItem* item = nullptr;
    if (inner() != nullptr) inner()->findAndGetSequenceItem(DCM_ReferencedImageSequence, item, 1);
    return item;
  }
  // The three names, top to deepest.
  std::string names() {
    return valueOf(&dataset_, DCM_PatientName) + " | " + valueOf(inner(), DCM_PatientName) + " | " +
           valueOf(deep(), DCM_PatientName);
  }
  void applyNested(std::initializer_list<const char*> lines) {
    AnonymizeRuleset ruleset = rulesetOf(lines);
    ruleset.nested = true;
    ruleset.apply(&dataset_);
  }

  DcmDataset dataset_;
};

// The first matching rule ends the work on an element unless its VR list holds +. Keep followed by
// a wildcard set therefore leaves "Top^Name", while the reverse order gives "Y". With + on the
// first append both run and give "Top^NameAB"; without it the second is never reached and the
// result is "Top^NameA".
TEST_F(NestedApply, RulesActAtEveryDepthWithFirstMatchAndContinue) {
  const struct {
    std::initializer_list<const char*> rules;
    const char* names;
  } cases[] = {
      {{"0010,0010 PN set X"}, "X | X | X"},
      {{"0010,0010 PN keep", "0000-FFFF,0000-FFFF PN set Y"}, "Top^Name | Inner^Name | Deep^Name"},
      {{"0000-FFFF,0000-FFFF PN set Y", "0010,0010 PN keep"}, "Y | Y | Y"},
      {{"0010,0010 PN,+ append A", "0010,0010 PN append B"}, "Top^NameAB | Inner^NameAB | Deep^NameAB"},
      {{"0010,0010 PN append A", "0010,0010 PN append B"}, "Top^NameA | Inner^NameA | Deep^NameA"},
  };
  for (const auto& c : cases) {
    // The previous case changed the names, so the dataset is built again before the next one.
    SetUp();
    applyNested(c.rules);
    EXPECT_EQ(c.names, names()) << *c.rules.begin();
  }
}

TEST_F(NestedApply, PrivateElementsGoAtEveryDepth) {
  // Starting at group 0001 with step 2 visits the odd groups, which are the private ones: 0001,
  // 0003, 0005, 0007, 0009 and so on. The surviving name shows that the items themselves were
  // kept.
  applyNested({"0001-FFFF/2,0000-FFFF * del"});
  EXPECT_EQ(kAbsent, valueOf(&dataset_, kPrivateCreator));
  EXPECT_EQ(kAbsent, valueOf(inner(), kPrivateCreator));
  EXPECT_EQ(kAbsent, valueOf(deep(), kPrivateCreator));
  EXPECT_EQ("Deep^Name", valueOf(deep(), DCM_PatientName));
}

TEST_F(NestedApply, BeforeAbsentAndAfterPassesStayAtTheTopLevel) {
  // The signs -, $ and ^ select the absent, after and before passes. None of the three tags is in
  // the dataset that SetUp() builds, so finding one at the top level proves that its pass ran, and
  // missing it in the items proves that the pass did not descend.
  applyNested({"0010,0020 - set ABSENT", "0012,0062 $ set YES", "0010,1000 ^ set BEFORE"});
  for (const DcmTagKey& tag : {DCM_PatientID, DCM_PatientIdentityRemoved, DCM_RETIRED_OtherPatientIDs}) {
    EXPECT_NE(kAbsent, valueOf(&dataset_, tag)) << tag.toString();
    EXPECT_EQ(kAbsent, valueOf(inner(), tag)) << tag.toString();
    EXPECT_EQ(kAbsent, valueOf(deep(), tag)) << tag.toString();
  }
}

TEST_F(NestedApply, ItemsOfASequenceThatItsRuleRemovedAreNotVisited) {
  // Group 0008 comes before 0010, so the sequence and its items are gone by the time the scan goes
  // on. The "X" at the top level shows that the scan survived the removal.
  applyNested({"0008,1115 ? del", "0010,0010 PN set X"});
  EXPECT_EQ(kAbsent, valueOf(&dataset_, DCM_ReferencedSeriesSequence));
  EXPECT_EQ("X", valueOf(&dataset_, DCM_PatientName));
}

TEST_F(NestedApply, InnerSequenceRemovedInsideAnItemLeavesTheRestScanned) {
  // The sequence is removed while the scan is inside the item that holds it. The name follows it
  // in tag order, so "X" there means the scan found its way to the next element.
  applyNested({"0008,1140 ? del", "0010,0010 PN set X"});
  EXPECT_EQ("X", valueOf(inner(), DCM_PatientName));
  EXPECT_EQ(kAbsent, valueOf(inner(), DCM_ReferencedImageSequence));
}

// A profile read from a file: the header line decides, and a profile without
// it acts on the top level only, exactly as before the line existed.
class NestedHeaderLine : public testing::Test {
 protected:
  // The rules part is the same for each header, so a differing rule count can only come from how
  // the header was read.
  AnonymizeRuleset load(const std::string& header) {
    const std::string path = dir_.file("profile.ano");
    test::writeFile(path, header + "RULES\n0010,0010 PN set X\n0008,1155 UI newuid\n");
    return AnonymizeRuleset(path.c_str());
  }
  test::TempDir dir_;
};

TEST_F(NestedHeaderLine, IsReadFromTheHeaderInAnyCase) {
  // A later line overrides an earlier one, and a word other than yes or no gives the same message
  // and result as a missing word.
  const struct {
    const char* header;
    bool nested;
    const char* message;
  } cases[] = {
      {"nested yes\n", true, ""},
      {"NESTED Yes\n", true, ""},
      {"nested no\n", false, ""},
      {"salt abc\n", false, ""},
      {"nested yes\nnested no\n", false, ""},
      {"nested maybe\n", false, "Profile line 'nested' wants yes or no; taken as no.\n"},
      {"nested\n", false, "Profile line 'nested' wants yes or no; taken as no.\n"},
  };
  for (const auto& c : cases) {
    // The messages are written while the profile is being read, so the capture has to start before
    // load().
    CaptureStderr();
    const AnonymizeRuleset ruleset = load(c.header);
    EXPECT_EQ(c.message, GetCapturedStderr()) << c.header;
    EXPECT_EQ(c.nested, ruleset.nested) << c.header;
    EXPECT_EQ(2u, ruleset.rules.size()) << c.header;
  }
}

TEST_F(NestedHeaderLine, WithoutItOnlyTheTopLevelChanges) {
  DcmDataset dataset;
  ASSERT_TRUE(dataset.putAndInsertString(DCM_PatientName, "Top^Name").good());
  ASSERT_TRUE(dataset.putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4").good());
  DcmItem* item = nullptr;
  ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, item, -2).good());
  ASSERT_TRUE(item->putAndInsertString(DCM_PatientName, "Inner^Name").good());
  ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4").good());

  // This header has no nested line, so the flag keeps its default. Both rules would match inside
  // the item too, and the item's values are therefore the real check.
  AnonymizeRuleset ruleset = load("salt abc\n");
  ruleset.apply(&dataset);
  EXPECT_EQ("X", valueOf(&dataset, DCM_PatientName));
  // The new UID is not predictable here, so the test asks only that the old one is gone.
  EXPECT_NE("1.2.3.4", valueOf(&dataset, DCM_ReferencedSOPInstanceUID));
  EXPECT_EQ("Inner^Name", valueOf(item, DCM_PatientName));
  EXPECT_EQ("1.2.3.4", valueOf(item, DCM_ReferencedSOPInstanceUID));
}

}  // namespace

}  // namespace korva
