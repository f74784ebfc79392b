#include "dicom/charset_text.h"

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"

namespace korva {

namespace {

// An invented name is ISO 8859-1; it must arrive valid in the character set
// the dataset declares. Expected bytes written down by hand.
TEST(Latin1TextForDataset, FollowsTheDeclaredCharacterSet) {
  const std::string name = "Sch\xf6tz^Calie";  // ö in ISO 8859-1
  const struct {
    const char* characterSet;  // null: no (0008,0005)
    std::string expected;
  } cases[] = {
      {"ISO_IR 100", "Sch\xf6tz^Calie"},
      {"ISO 2022 IR 100", "Sch\xf6tz^Calie"},
      {"ISO_IR 192", "Sch\xc3\xb6tz^Calie"},
      {nullptr, "Schotz^Calie"},
      {"", "Schotz^Calie"},
      {"ISO_IR 101", "Schotz^Calie"},  // Latin-2: the byte would mean something else
      {"ISO_IR 144", "Schotz^Calie"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.characterSet ? c.characterSet : "(none)");
    DcmDataset dataset;
    if (c.characterSet) dataset.putAndInsertString(DCM_SpecificCharacterSet, c.characterSet);
    EXPECT_EQ(latin1TextForDataset(name, dataset), c.expected);
  }
}

TEST(Latin1TextForDataset, TransliteratesEveryLatin1Letter) {
  DcmDataset dataset;
  EXPECT_EQ(latin1TextForDataset("\xc4\xd6\xdc\xe4\xf6\xfc\xdf\xe9\xe8\xf1\xe7\xf8\xc5", dataset), "AOUaousseenco" "A");
  EXPECT_EQ(latin1TextForDataset("a\xa7z", dataset), "a?z");  // no letter: a placeholder
  EXPECT_EQ(latin1TextForDataset("Plain^Name", dataset), "Plain^Name");
}

}  // namespace

}  // namespace korva
