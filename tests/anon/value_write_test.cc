// How an action's value lands in the dataset: always with the VR the data
// dictionary gives the tag, whatever VR the element had before, and never
// for a tag the dictionary cannot type.
#include "anon/value_write.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcvrobow.h"

namespace korva {

namespace {

// An element whose VR is not the dictionary's, as an implicit VR file
// without a dictionary entry, or a peer's explicit UN, would give it.
void insertUntyped(DcmDataset& dataset, const DcmTagKey& tag, DcmEVR vr, const char* bytes) {
  auto element = std::make_unique<DcmOtherByteOtherWord>(DcmTag(tag, vr));
  ASSERT_TRUE(element->putUint8Array(reinterpret_cast<const Uint8*>(bytes), std::string(bytes).size()).good());
  ASSERT_TRUE(dataset.insert(element.release(), OFTrue).good());
}

enum class Before { kAbsent, kTyped, kUntyped, kWithoutVr };

TEST(WriteValue, TheElementEndsWithTheDictionarysVrAndTheValue) {
  const DcmTagKey privateTag(0x0009, 0x1001);
  const struct {
    const char* name;
    DcmTagKey tag;
    Before before;
    const char* value;
    int result;
    DcmEVR vrAfter;     // EVR_UNKNOWN: no element afterwards
    const char* after;  // the value afterwards
  } cases[] = {
      {"absent", DCM_PatientName, Before::kAbsent, "Anon^A", 0, EVR_PN, "Anon^A"},
      {"typed", DCM_PatientName, Before::kTyped, "Anon^B", 0, EVR_PN, "Anon^B"},
      {"untyped", DCM_PatientName, Before::kUntyped, "Anon^C", 0, EVR_PN, "Anon^C"},
      {"typed, several values", DCM_ImageType, Before::kTyped, "DERIVED\\SECONDARY", 0, EVR_CS, "DERIVED\\SECONDARY"},
      {"empty value", DCM_PatientID, Before::kTyped, "", 0, EVR_LO, ""},
      {"unknown to the dictionary, untyped", privateTag, Before::kUntyped, "secret", 1, EVR_UN, "Doe"},
      {"unknown to the dictionary, without VR", privateTag, Before::kWithoutVr, "secret", 1, EVR_UNKNOWN, "Doe"},
      {"unknown to the dictionary, absent", privateTag, Before::kAbsent, "secret", 1, EVR_UNKNOWN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DcmDataset dataset;
    ASSERT_TRUE(dataset.putAndInsertString(DCM_Modality, "CT").good());
    if (c.before == Before::kTyped) {
      ASSERT_TRUE(dataset.putAndInsertString(c.tag, "Doe").good());
    }
    if (c.before == Before::kUntyped) insertUntyped(dataset, c.tag, EVR_UN, "Doe");
    if (c.before == Before::kWithoutVr) insertUntyped(dataset, c.tag, EVR_UNKNOWN, "Doe");
    ASSERT_TRUE(dataset.putAndInsertString(DCM_StudyInstanceUID, "1.2.3").good());

    EXPECT_EQ(c.result, anonymizeWriteValue(&dataset, c.tag, c.value));
    DcmElement* element = nullptr;
    if (c.before == Before::kAbsent && c.vrAfter == EVR_UNKNOWN) {
      EXPECT_TRUE(dataset.findAndGetElement(c.tag, element).bad());
      continue;
    }
    ASSERT_TRUE(dataset.findAndGetElement(c.tag, element).good());
    EXPECT_EQ(c.vrAfter, element->ident());
    if (c.result != 0) continue;  // left as it was: bytes, not text
    OFString value;
    EXPECT_TRUE(element->getOFStringArray(value).good());
    EXPECT_EQ(c.after, std::string(value.c_str()));
    EXPECT_EQ(3u, dataset.card());  // replaced, not added beside
  }
}

}  // namespace

}  // namespace korva
