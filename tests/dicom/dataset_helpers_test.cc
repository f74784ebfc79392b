/*
 * Exercises the helpers that read, set and remove dataset elements by tag. Most tests work on a
 * small dataset in memory that is rebuilt before each of them, so a test may change it freely. The
 * removal test builds a larger one and compares the result with a plain filter over the tags, and
 * the last test reads sample files. The expected values rest on two rules: reads look only at the
 * top level, and a failed call leaves the dataset and the caller's length as they were.
 */
#include "dicom/dataset_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "support/files.h"

namespace korva {

namespace {

// With 100 values of two bytes each, a length given in values cannot be mistaken for one in bytes.
constexpr int kOwValueCount = 100;

// A small dataset with a present name, an empty ID, a multi-valued string,
// a 16-bit OW lookup table, a US element, an OB element and a sequence
// that hides a tag from the top level.
class DatasetHelpers : public ::testing::Test {
 protected:
  // The dataset is filled here and not in a constructor because the ASSERT macros need a function
  // that returns void.
  void SetUp() override {
    dataset.reset(DCMTK_Dataset_Create());
    ASSERT_TRUE(dataset);
    ASSERT_TRUE(dataset->putAndInsertString(DCM_PatientName, "Doe^John").good());
    ASSERT_TRUE(dataset->putAndInsertString(DCM_PatientID, "").good());
    ASSERT_TRUE(dataset->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL").good());
    std::vector<Uint16> words(kOwValueCount);
    // The values run up to 297, beyond what one byte holds, so losing the upper half of a word
    // would show.
    for (int i = 0; i < kOwValueCount; ++i) words[i] = static_cast<Uint16>(i * 3);
    ASSERT_TRUE(dataset->putAndInsertUint16Array(DCM_RedPaletteColorLookupTableData, words.data(), kOwValueCount).good());
    ASSERT_TRUE(dataset->putAndInsertUint16(DCM_Rows, 512).good());
    const Uint8 bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(dataset->putAndInsertUint8Array(DCM_EncapsulatedDocument, bytes, sizeof bytes).good());
    DcmItem* item = nullptr;
    // Creates the sequence along with its first item. The item belongs to the dataset and must not
    // be freed here.
    ASSERT_TRUE(dataset->findOrCreateSequenceItem(DCM_ReferencedStudySequence, item).good());
    ASSERT_TRUE(item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3").good());
  }

  std::unique_ptr<DcmDataset> dataset;
};

TEST_F(DatasetHelpers, GetTagStringReadsWholeValueAndNullForAbsentEmptyOrNested) {
  EXPECT_STREQ(DCMTK_getTagString(dataset.get(), DCM_PatientName), "Doe^John");
  EXPECT_STREQ(DCMTK_getTagString(dataset.get(), DCM_ImageType), "ORIGINAL\\PRIMARY\\AXIAL");
  EXPECT_EQ(DCMTK_getTagString(dataset.get(), DCM_StudyDate), nullptr);                // absent
  EXPECT_EQ(DCMTK_getTagString(dataset.get(), DCM_PatientID), nullptr);                // empty
  EXPECT_EQ(DCMTK_getTagString(dataset.get(), DCM_ReferencedSOPInstanceUID), nullptr); // only in a sequence
  EXPECT_EQ(DCMTK_getTagString(nullptr, DCM_PatientName), nullptr);
}

TEST_F(DatasetHelpers, KeyAddReplacesAnExistingElement) {
  EXPECT_EQ(DCMTK_Key_Add(dataset.get(), 0x0010, 0x0010, "Roe^Jane"), 0);
  EXPECT_STREQ(DCMTK_getTagString(dataset.get(), DCM_PatientName), "Roe^Jane");
  // The setup puts seven elements at the top level, counting the sequence as one. An added
  // duplicate would make it eight.
  EXPECT_EQ(dataset->card(), 7ul) << "replaced, not added";
}

TEST_F(DatasetHelpers, KeyAddWithEmptyOrNullValueLeavesTheElementPresentAndEmpty) {
  // The cast gives both list entries the same type, without which the loop's list could not be
  // deduced.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    // A value is put back in each round, so the second one also starts from a filled element.
    ASSERT_EQ(DCMTK_Key_Add(dataset.get(), 0x0010, 0x0010, "Roe^Jane"), 0);
    EXPECT_EQ(DCMTK_Key_Add(dataset.get(), 0x0010, 0x0010, value), 0);
    DcmElement* element = nullptr;
    // The string helper gives null for absent and empty alike, so only a look at the element
    // itself proves that it is still there.
    ASSERT_TRUE(dataset->findAndGetElement(DCM_PatientName, element).good());
    EXPECT_EQ(element->getLength(), 0u);
    EXPECT_EQ(DCMTK_getTagString(dataset.get(), DCM_PatientName), nullptr);
  }
}

TEST_F(DatasetHelpers, KeyAddStoresMultiValuedText) {
  ASSERT_EQ(DCMTK_Key_Add(dataset.get(), 0x0008, 0x0008, "DERIVED\\SECONDARY"), 0);
  EXPECT_STREQ(DCMTK_getTagString(dataset.get(), DCM_ImageType), "DERIVED\\SECONDARY");
  DcmElement* element = nullptr;
  ASSERT_TRUE(dataset->findAndGetElement(DCM_ImageType, element).good());
  // Two values mean that the backslash was kept as a separator and not stored as part of one text.
  EXPECT_EQ(element->getVM(), 2ul);
}

struct KeyAddFailure {
  const char* what;
  bool withDataset;
  int group, element;
  const char* value;
  int expected;
};

// Combines the filled dataset with a parameter, so each failure runs as a test of its own on fresh
// data.
class KeyAddFailures : public DatasetHelpers, public ::testing::WithParamInterface<KeyAddFailure> {};

TEST_P(KeyAddFailures, ReportsItsCodeAndLeavesTheDatasetAlone) {
  const KeyAddFailure& c = GetParam();
  const unsigned long before = dataset->card();
  EXPECT_EQ(DCMTK_Key_Add(c.withDataset ? dataset.get() : nullptr, c.group, c.element, c.value), c.expected);
  // The count also catches a half-finished add: Columns (0028,0011) is absent at first, so an
  // element left behind after "wide" was rejected would raise it from 7 to 8.
  EXPECT_EQ(dataset->card(), before);
  EXPECT_EQ(DCMTK_getTagString(dataset.get(), DCM_PatientName), std::string("Doe^John"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAddFailures,
    ::testing::Values(KeyAddFailure{"no dataset", false, 0x0010, 0x0010, "X", -1},
                      KeyAddFailure{"unknown tag", true, 0x0009, 0x1234, "X", -2},
                      KeyAddFailure{"unknown standard tag", true, 0x0010, 0x0011, "X", -2},
                      KeyAddFailure{"not a number for US", true, 0x0028, 0x0011, "wide", -4}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "no dataset" becomes
      // "no_dataset". The descriptions must stay distinct after this change, since names must be
      // unique.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(DatasetHelpers, Unit16FieldGivesWordsAndLengthInBytes) {
  int length = -1;
  Uint16* words = DCMTK_getUnit16Field(dataset.get(), DCM_RedPaletteColorLookupTableData, &length);
  ASSERT_NE(words, nullptr);
  // 100 words give a length of 200. A caller that wants the number of values has to halve it.
  EXPECT_EQ(length, 2 * kOwValueCount);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[kOwValueCount - 1], 3 * (kOwValueCount - 1));
  // The same address comes back, so the result points into the dataset and is no copy to be freed.
  // A null length is allowed when the caller does not need it.
  EXPECT_EQ(DCMTK_getUnit16Field(dataset.get(), DCM_RedPaletteColorLookupTableData, nullptr), words);

  // A single US value can be read the same way as an array of words and has a length of 2.
  Uint16* rows = DCMTK_getUnit16Field(dataset.get(), DCM_Rows, &length);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(*rows, 512);
  EXPECT_EQ(length, 2);
}

TEST_F(DatasetHelpers, Unit8FieldGivesBytesAndLength) {
  int length = -1;
  Uint8* bytes = DCMTK_getUnit8Field(dataset.get(), DCM_EncapsulatedDocument, &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(bytes[5], 6);
}

TEST_F(DatasetHelpers, RawFieldsAreNullForAbsentOrWrongWidthAndKeepTheLength) {
  // No successful read gives -7, so finding it unchanged at the end shows that none of the five
  // calls wrote a length.
  int length = -7;
  // Columns was never set, unlike Rows, so this is the absent case for both widths.
  EXPECT_EQ(DCMTK_getUnit16Field(dataset.get(), DCM_Columns, &length), nullptr);
  EXPECT_EQ(DCMTK_getUnit8Field(dataset.get(), DCM_Columns, &length), nullptr);
  // These elements exist, but text is not 16-bit data and a US value is not byte data, so each
  // helper refuses them instead of reinterpreting the memory.
  EXPECT_EQ(DCMTK_getUnit16Field(dataset.get(), DCM_PatientName, &length), nullptr);
  EXPECT_EQ(DCMTK_getUnit8Field(dataset.get(), DCM_Rows, &length), nullptr);
  EXPECT_EQ(DCMTK_getUnit8Field(nullptr, DCM_Rows, &length), nullptr);
  EXPECT_EQ(length, -7);
}

// The tags of an item's top level, in its order.
std::vector<DcmTagKey> topLevelTags(DcmItem& item) {
  std::vector<DcmTagKey> tags;
  // Starting from null gives the first element, and each later call continues after the one passed
  // in. The walk does not enter sequences.
  for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object)) {
    tags.push_back(object->getTag());
  }
  return tags;
}

// removeElements takes one walk for many tags and searches for a few: both
// ways must remove exactly the tags named and keep the others in order.
TEST(RemoveElements, RemovesTheNamedTagsAndKeepsTheRestInOrder) {
  // Forty private elements (group 0009) between public ones.
  std::unique_ptr<DcmDataset> dataset(DCMTK_Dataset_Create());
  ASSERT_TRUE(dataset->putAndInsertString(DCM_PatientName, "Doe^John").good());
  ASSERT_TRUE(dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.3").good());
  ASSERT_TRUE(dataset->putAndInsertUint16(DCM_Rows, 512).good());
  std::vector<DcmTagKey> privateTags;
  // The bounds are hexadecimal: 0x1000 up to but not including 0x1028 makes 40 elements.
  for (Uint16 element = 0x1000; element < 0x1028; ++element) {
    privateTags.emplace_back(0x0009, element);
    ASSERT_TRUE(dataset->putAndInsertString(DcmTag(0x0009, element, EVR_LO), "x").good());
  }
  // Inserted last, but the dataset orders its elements by tag, so it comes before the private
  // elements it belongs to.
  ASSERT_TRUE(dataset->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "CREATOR").good());
  const std::vector<DcmTagKey> before = topLevelTags(*dataset);
  // Three public elements, forty private ones and the creator.
  ASSERT_EQ(44u, before.size());

  struct Case {
    const char* what;
    std::vector<DcmTagKey> removed;
  } cases[] = {
      {"one", {DCM_SOPInstanceUID}},
      {"absent ones passed over", {DcmTagKey(0x0008, 0x0001), DCM_Rows, DcmTagKey(0x7FE1, 0x0001)}},
      {"the private block and its creator", privateTags},
      {"all", before},
      {"none", {}},
  };
  // Completes the third case to 41 tags, which leaves just the three public elements. The index
  // depends on the order of the cases above.
  cases[2].removed.insert(cases[2].removed.begin(), DcmTagKey(0x0009, 0x0010));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A full copy for each case, so every removal starts from all 44 elements.
    DcmDataset copy(*dataset);
    removeElements(&copy, c.removed);
    std::vector<DcmTagKey> expected;
    for (const DcmTagKey& tag : before) {
      // Filtering the original list keeps its order, so the comparison below checks order as well
      // as content.
      if (std::find(c.removed.begin(), c.removed.end(), tag) == c.removed.end()) expected.push_back(tag);
    }
    EXPECT_EQ(expected, topLevelTags(copy));
    // Only the case that removes everything leaves nothing to read. The others all keep the name,
    // which must still have its value.
    if (!expected.empty()) {
      EXPECT_STREQ("Doe^John", DCMTK_getTagString(&copy, DCM_PatientName));
    }
  }
}

TEST(DatasetHelpersOnFiles, ReadsPixelDataAndTextOfRealFiles) {
  struct Case {
    const char* file;
    const char* modality;
    int pixelBytes;
  } cases[] = {{"CT_small.dcm", "CT", 128 * 128 * 2}, {"MR_small_implicit.dcm", "MR", 64 * 64 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(test::sampleFile(c.file).c_str()).good());
    // The dataset belongs to the file object, so this pointer is good only until the end of the
    // round.
    DcmDataset* dataset = file.getDataset();
    EXPECT_STREQ(DCMTK_getTagString(dataset, DCM_Modality), c.modality);
    int length = 0;
    EXPECT_NE(DCMTK_getUnit16Field(dataset, DCM_PixelData, &length), nullptr);
    // Two bytes per pixel: 128 by 128 gives 32768 and 64 by 64 gives 8192.
    EXPECT_EQ(length, c.pixelBytes);
  }
}

}  // namespace

}  // namespace korva
