// The shipped profiles: the basic profile against the confidentiality
// table, and both profiles on a real sample file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "anon/day_number.h"
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcvrobow.h"
#include "support/anon_profile.h"
#include "support/confidentiality_table.h"
#include "support/files.h"

namespace korva {

namespace {

using namespace test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Applies the shipped profiles to made-up datasets and to sample files and judges the result
// against the rows of the confidentiality table. BasicProfile builds one small dataset per table
// attribute with insertSample(), applies the rules to a copy and lets checkTableOutcome() compare
// the two; an empty string from it means the outcome is right. SampleFile does the same with a
// real file, whose untouched dataset stays in original_ for comparison. A further test collects
// table values at every depth before and after, and the pseudonymise tests look at how old and new
// values relate. Several tests also demand a minimum count, so that they cannot pass by checking
// nothing.
DcmTag dictionaryTag(const DcmTagKey& key) {
  DcmTag tag(key);
  // Tags the dictionary does not know still occur in files, as text here.
  if (tag.error().bad() || tag.getEVR() == EVR_UNKNOWN) tag.setVR(DcmVR(EVR_LO));
  return tag;
}

// Puts an identifying-looking value of the tag's VR into dataset.
void insertSample(DcmItem& dataset, const DcmTagKey& key) {
  const DcmTag tag = dictionaryTag(key);
  const DcmEVR vr = tag.getEVR();
  // A sequence gets one item with a name in it, so that there is content to lose below the
  // sequence itself.
  if (vr == EVR_SQ) {
    DcmItem* item = nullptr;
    ASSERT_TRUE(dataset.findOrCreateSequenceItem(key, item, -2).good()) << key.toString();
    ASSERT_TRUE(item->putAndInsertString(DCM_PatientName, "Secret^Inner").good());
    return;
  }
  if (isBinaryVr(vr)) {
    const Uint8 bytes[4] = {'S', 'e', 'c', 'r'};
    DcmOtherByteOtherWord* element = new DcmOtherByteOtherWord(tag);
    ASSERT_TRUE(element->putUint8Array(bytes, sizeof bytes).good()) << key.toString();
    // The dataset takes ownership of the element once the insert succeeds.
    ASSERT_TRUE(dataset.insert(element, OFTrue).good()) << key.toString();
    return;
  }
  // Numeric, date and UID elements need text that is valid for their VR. A VR that is not listed,
  // such as LO or PN, gets the general text below.
  const struct {
    DcmEVR vr;
    const char* value;
  } samples[] = {{EVR_DA, "20070315"}, {EVR_TM, "101010"},   {EVR_DT, "20070315101010"},
                 {EVR_AS, "042Y"},     {EVR_DS, "1.5"},      {EVR_IS, "7"},
                 {EVR_US, "5"},        {EVR_SS, "5"},        {EVR_xs, "5"},
                 {EVR_UL, "5"},        {EVR_FD, "5"},        {EVR_CS, "SECRET"},
                 {EVR_UI, "1.2.826.0.1.3680043.2.1143.777"}};
  const char* value = "Secret^Value";
  for (const auto& sample : samples) {
    if (sample.vr == vr) value = sample.value;
  }
  // The tag is passed instead of the key because it carries the VR chosen by dictionaryTag(),
  // which matters for tags the dictionary does not know.
  ASSERT_TRUE(dataset.putAndInsertString(tag, value).good()) << key.toString() << " " << tag.getVRName();
}

class BasicProfile : public testing::Test {
 protected:
  // A message on standard error would mean that a line of the profile was not understood, so the
  // profile has to load silently. The row count guards against a table that was not read, with
  // which the loops over rows_ would pass without a check.
  void SetUp() override {
    CaptureStderr();
    ruleset_ = AnonymizeRuleset(shippedProfilePath("basic").c_str());
    ASSERT_EQ("", GetCapturedStderr());
    rows_ = readConfidentialityTable();
    ASSERT_GT(rows_.size(), 600u);
  }
  AnonymizeRuleset ruleset_;
  std::vector<TableRow> rows_;
};

TEST_F(BasicProfile, HandlesEveryTableAttributeAsTheTableSays) {
  for (const TableRow& row : rows_) {
    // The row for private attributes names no single tag; the test of private groups covers it.
    if (row.tag == kPrivateAttributesRow) continue;
    for (const DcmTagKey& key : concreteTags(row.tag)) {
      DcmDataset before;
      insertSample(before, key);
      // The copy is changed and the original kept, since the outcome is judged from both.
      DcmDataset after(before);
      ruleset_.apply(&after);
      EXPECT_EQ("", checkTableOutcome(row.code, before, after, key)) << row.tag << " as " << key.toString();
    }
  }
}

TEST_F(BasicProfile, RemovesPrivateGroupsAndRecordsTheDeidentification) {
  DcmDataset dataset;
  // Covers a private creator, an element of its block and a private element in a different group
  // that has no creator. The explicit VR is needed because the dictionary cannot supply one for
  // these tags. Modality must survive, which shows that the dataset was not simply emptied.
  ASSERT_TRUE(dataset.putAndInsertString(DcmTagKey(0x0009, 0x0010), "CREATOR").good());
  ASSERT_TRUE(dataset.putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "Secret").good());
  ASSERT_TRUE(dataset.putAndInsertString(DcmTag(0x7FE1, 0x1010, EVR_LO), "Secret").good());
  ASSERT_TRUE(dataset.putAndInsertString(DCM_Modality, "CT").good());
  ruleset_.apply(&dataset);
  const char* value = nullptr;
  ASSERT_TRUE(dataset.findAndGetString(DCM_PatientIdentityRemoved, value).good());
  EXPECT_STREQ("YES", value);
  ASSERT_TRUE(dataset.findAndGetString(DCM_DeidentificationMethod, value).good());
  EXPECT_NE(nullptr, strstr(value, "Basic Application Level Confidentiality Profile"));
  EXPECT_FALSE(dataset.tagExists(DcmTagKey(0x0009, 0x0010)));
  EXPECT_FALSE(dataset.tagExists(DcmTagKey(0x0009, 0x1001)));
  EXPECT_FALSE(dataset.tagExists(DcmTagKey(0x7FE1, 0x1010)));
  EXPECT_TRUE(dataset.tagExists(DCM_Modality));
}

class SampleFile : public testing::Test {
 protected:
  void SetUp() override { original_ = load(); }
  static DcmDataset load() {
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(sampleFile("CT_small.dcm").c_str()).good());
    // Returns a copy, because file and the dataset it owns are destroyed on return.
    return *file.getDataset();
  }
  static AnonymizeRuleset profile(const char* name) {
    CaptureStderr();
    AnonymizeRuleset ruleset(shippedProfilePath(name).c_str());
    EXPECT_EQ("", GetCapturedStderr());
    EXPECT_FALSE(ruleset.rules.empty());
    return ruleset;
  }
  // Joins all values of a multi-valued element. An absent tag and an empty element both give an
  // empty string, so callers that care use tagExists().
  static std::string text(DcmItem& item, const DcmTagKey& key) {
    OFString value;
    item.findAndGetOFStringArray(key, value);
    return value.c_str();
  }
  static void expectNoPrivateGroups(DcmItem& item) {
    // Starting from null gives the first element, and null again ends the loop. Private groups
    // have odd numbers. Only the level of item itself is looked at, not the items of its
    // sequences.
    for (DcmObject* object = nullptr; (object = item.nextInContainer(object)) != nullptr;) {
      EXPECT_EQ(0, object->getGTag() % 2) << object->getTag().toString();
    }
  }
  DcmDataset original_;
};

TEST_F(SampleFile, BasicProfileLeavesNoTableAttributeInClear) {
  DcmDataset dataset(original_);
  profile("basic").apply(&dataset);
  int checked = 0;
  for (const TableRow& row : readConfidentialityTable()) {
    // Rows with an X stand for a family of tags and are left out here, so the first concrete tag
    // is the whole row.
    if (row.tag == kPrivateAttributesRow || row.tag.find('X') != std::string::npos) continue;
    const DcmTagKey key = concreteTags(row.tag)[0];
    // An attribute that the file never had says nothing about the profile and is not counted.
    if (!original_.tagExists(key)) continue;
    ++checked;
    EXPECT_EQ("", checkTableOutcome(row.code, original_, dataset, key)) << row.tag;
  }
  EXPECT_GE(checked, 15);  // the sample holds that many identifying attributes
  expectNoPrivateGroups(dataset);
  EXPECT_EQ("YES", text(dataset, DCM_PatientIdentityRemoved));
  EXPECT_FALSE(dataset.tagExists(DCM_OtherPatientIDsSequence));
  // The class UID and the image size do not identify anybody, and the file would be of little use
  // without them.
  EXPECT_EQ(text(original_, DCM_SOPClassUID), text(dataset, DCM_SOPClassUID));
  EXPECT_EQ(text(original_, DCM_Rows), text(dataset, DCM_Rows));
}

// Every value of an attribute of the table found at any depth of item, by
// tag; sequences of the table are recorded with an empty value. *inItems
// counts those found inside sequence items.
void collectTableValues(DcmItem& item, const std::vector<TableRow>& rows, bool isItem,
                        std::multimap<DcmTagKey, std::string>* values, int* inItems) {
  for (DcmObject* object = nullptr; (object = item.nextInContainer(object)) != nullptr;) {
    const DcmTagKey key = object->getTag();
    const bool inTable = tableRowFor(rows, key) != nullptr;
    // Set for recursive calls at any depth, so the counter covers items within items too.
    if (inTable && isItem) ++*inItems;
    if (object->ident() == EVR_SQ) {
      if (inTable) values->emplace(key, "");
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(object);
      for (unsigned long i = 0; i < sequence->card(); ++i) {
        // The descent does not depend on inTable, because a sequence outside the table can still
        // hold attributes that are in it.
        collectTableValues(*sequence->getItem(i), rows, true, values, inItems);
      }
    } else if (inTable) {
      OFString value;
      static_cast<DcmElement*>(object)->getOFStringArray(value);
      values->emplace(key, value.c_str());
    }
  }
}

// Across the samples, an attribute of the table that is still present
// anywhere holds none of the values it had anywhere in the original, and no
// sequence of the table survives (the profile removes those whole).
TEST(BasicProfileEverywhere, LeavesNoTableAttributeInClearAtAnyDepth) {
  // Lets DCMTK give elements stored as UN their dictionary VR on reading, so it has to be set
  // before the first file is loaded.
  dcmEnableUnknownVRConversion.set(OFTrue);
  const std::vector<TableRow> rows = readConfidentialityTable();
  int inItems = 0, unused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KORVA_SAMPLE_FILES_DIR)) {
    if (entry.path().extension() != ".dcm") continue;
    DcmFileFormat file;
    if (file.loadFile(entry.path().c_str()).bad()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    // apply() changes the dataset inside file, so the values to compare with are saved first.
    DcmDataset original(*file.getDataset());
    AnonymizeRuleset ruleset(shippedProfilePath("basic").c_str());
    // Without this flag the rules would stay at the top level and the check at depth would be
    // pointless.
    ASSERT_TRUE(ruleset.nested);
    ruleset.apply(file.getDataset());

    // Multimaps, because one tag can occur in many items of a file.
    std::multimap<DcmTagKey, std::string> before, after;
    collectTableValues(original, rows, false, &before, &inItems);
    collectTableValues(*file.getDataset(), rows, false, &after, &unused);
    for (const auto& value : after) {
      SCOPED_TRACE(value.first.toString() + " " + value.second);
      const DcmTag tag(value.first);
      EXPECT_NE(EVR_SQ, tag.getEVR());
      // An emptied attribute is a valid outcome, and it would wrongly equal an original that was
      // empty too.
      if (value.second.empty()) continue;
      const auto originals = before.equal_range(value.first);
      // Compares with the values from all places in the file, so an original value is found even
      // when it now stands in another item.
      for (auto it = originals.first; it != originals.second; ++it) EXPECT_NE(it->second, value.second);
    }
  }
  EXPECT_GT(inItems, 20);  // the samples hold that many inside sequences
}

TEST_F(SampleFile, PseudonymiseProfileReplacesNamesIdsUidsAndDates) {
  DcmDataset dataset(original_);
  profile("pseudonymise").apply(&dataset);

  // Class UIDs name a kind of object and are the same for many patients; replacing them would
  // change what the file is.
  const std::set<DcmTagKey> classUids = {DCM_SOPClassUID};
  const std::set<DcmTagKey> ids = {DCM_PatientID, DCM_AccessionNumber, DCM_StudyID};
  int64_t shift = 0;
  int dates = 0;
  for (DcmObject* object = nullptr; (object = original_.nextInContainer(object)) != nullptr;) {
    const DcmTagKey key = object->getTag();
    const DcmEVR vr = object->getVR();
    const std::string before = text(original_, key), after = text(dataset, key);
    SCOPED_TRACE(key.toString() + " " + before + " -> " + after);
    if (vr == EVR_PN || ids.count(key)) {
      // An empty name or ID may stay empty, but one with a value has to change.
      EXPECT_TRUE(before.empty() || before != after);
    } else if (vr == EVR_UI && !classUids.count(key)) {
      // Searching backwards from position 0 can only match there, so this asks whether the new UID
      // starts with the prefix.
      EXPECT_EQ(0u, after.rfind(replacementUidPrefix(), 0));
    } else if (vr == EVR_DA && !before.empty()) {
      // One shift for every date of the patient, 1 to 1000 days back.
      int32_t oldDate = 0, newDate = 0;
      ASSERT_TRUE(readLeadingDate(before.c_str(), &oldDate));
      ASSERT_TRUE(readLeadingDate(after.c_str(), &newDate));
      const int64_t thisShift = dayNumber(newDate) - dayNumber(oldDate);
      // The first date sets the reference and later ones must agree with it, which keeps the
      // intervals between dates intact. For example, 20070315 becoming 20070314 is a shift of -1,
      // and then each other date has to move back one day as well.
      if (dates++ == 0) shift = thisShift;
      EXPECT_EQ(shift, thisShift);
      EXPECT_GE(thisShift, -1000);
      EXPECT_LE(thisShift, -1);
    }
  }
  EXPECT_GE(dates, 4);
  // A caret shows that the pseudonym still has the form of a name.
  EXPECT_NE(std::string::npos, text(dataset, DCM_PatientName).find('^'));
  EXPECT_EQ(text(original_, DCM_SOPClassUID), text(dataset, DCM_SOPClassUID));
  expectNoPrivateGroups(dataset);
}

TEST_F(SampleFile, PseudonymsRepeatForOneSaltAndDifferForAnother) {
  AnonymizeRuleset ruleset = profile("pseudonymise");
  // The second dataset is loaded from the file again, so equal results come from equal content and
  // salt and not from a shared object.
  DcmDataset first(original_), second(load()), otherSalt(original_);
  ruleset.apply(&first);
  ruleset.apply(&second);
  // The salt is replaced in the loaded ruleset, so apply() has to use the salt as it stands at the
  // time of the call.
  strcpy(ruleset.salt, "another secret salt");
  ruleset.apply(&otherSalt);
  for (const DcmTagKey& key : {DCM_PatientName, DCM_PatientID, DCM_StudyInstanceUID, DCM_SOPInstanceUID,
                               DCM_StudyDate, DCM_InstanceCreationDate}) {
    EXPECT_EQ(text(first, key), text(second, key)) << key.toString();
    EXPECT_NE(text(first, key), text(otherSalt, key)) << key.toString();
  }
}

// The built program finds its profiles below its own directory.
TEST(ShippedProfiles, AreCopiedBesideTheBuiltProgram) {
  std::string programDir = KORVA_SEND_PATH;
  // Cuts at the last slash, which leaves the directory of the program.
  programDir.erase(programDir.rfind('/'));
  for (const char* name : {"basic", "pseudonymise"}) {
    const std::string copy = programDir + "/share/korva/config/dicom/anonymize/" + name + ".ano";
    // Asserted before the comparison, so a missing copy is reported by its path and not as a
    // difference in content.
    ASSERT_TRUE(fileExists(copy)) << copy;
    EXPECT_EQ(readFile(shippedProfilePath(name)), readFile(copy)) << name;
  }
}

}  // namespace

}  // namespace korva
