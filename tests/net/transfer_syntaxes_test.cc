/*
 * Checks the transfer syntax list from get_STD_TS: its length, its order, whose first two places
 * depend on the byte order of the machine running the test, and that repeated calls return the
 * same pointer.
 */
#include "net/transfer_syntaxes.h"

#include <gtest/gtest.h>

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace korva {

namespace {

// Preference order after the machine's own explicit VR syntax and its opposite.
const char* const kExpectedTail[] = {
    "1.2.840.10008.1.2",      "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.90",
    "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.92", "1.2.840.10008.1.2.4.93", "1.2.840.10008.1.2.4.50",
    "1.2.840.10008.1.2.4.51",
};

TEST(StandardTransferSyntaxes, ListsElevenInPreferenceOrderWithOwnByteOrderFirst) {
  int count = -1;
  const char* const* list = get_STD_TS(count);
  ASSERT_EQ(count, 11);
  const bool little = gLocalByteOrder == EBO_LittleEndian;
  EXPECT_STREQ(list[0], little ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2");
  EXPECT_STREQ(list[1], little ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.1");
  // The tail starts at list[2]: index 2 is compared with kExpectedTail[0] and index 10 with
  // kExpectedTail[8]. The ASSERT on the count keeps the loop inside both arrays.
  for (int i = 2; i < count; ++i) EXPECT_STREQ(list[i], kExpectedTail[i - 2]) << "position " << i + 1;
}

TEST(StandardTransferSyntaxes, EveryCallHandsOutTheSameConstantList) {
  int first = 0, second = 0;
  EXPECT_EQ(get_STD_TS(first), get_STD_TS(second));
  EXPECT_EQ(first, second);
}

}  // namespace

}  // namespace korva
