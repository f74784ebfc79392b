/*
 * Checks bounded string copy, append and case-insensitive search with tables of small cases. The
 * copy and append functions take the full buffer size, terminator included, and return the buffer
 * when everything fitted or null when text was cut. The stored text is compared as well, because a
 * cut result must still be usable. The search results are compared as addresses, which pins down
 * the position of the match.
 */
#include "util/bounded_string.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace korva {

namespace {

TEST(VrStrncpy, ReportsCutAndZeroFills) {
  struct {
    const char* source;
    unsigned size;
    bool fits;
    const char* stored;
  } cases[] = {
      {"abc", 8, true, "abc"}, {"abc", 4, true, "abc"}, {"abcd", 4, false, "abc"},
      {"", 1, true, ""},       {"a", 1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.size));
    char buffer[8];
    // The filler shows both limits: bytes from the end of the text up to size must turn to zero,
    // those from size on must stay 'X'.
    std::memset(buffer, 'X', sizeof buffer);
    char* result = vr_strncpy(buffer, c.source, c.size);
    EXPECT_EQ(result, c.fits ? buffer : nullptr);
    EXPECT_STREQ(buffer, c.stored);
    for (unsigned i = std::strlen(c.stored); i < c.size; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    for (unsigned i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'X') << "byte " << i;
  }
}

// With size 8 there is room for seven characters: "ab" plus "cdefg" fits, "cdefgh" loses its last
// one.
TEST(VrStrncat, ReportsCutAndNothingAppended) {
  struct {
    const char* initial;
    const char* source;
    unsigned size;
    bool fits;
    const char* stored;
  } cases[] = {
      {"ab", "cd", 8, true, "abcd"},  {"ab", "cdefg", 8, true, "abcdefg"}, {"ab", "cdefgh", 8, false, "abcdefg"},
      {"abcdefg", "", 8, true, "abcdefg"}, {"abcdefg", "x", 8, false, "abcdefg"}, {"", "", 1, true, ""},
      {"", "x", 1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.initial) + " + " + c.source);
    char buffer[8] = {};
    std::strcpy(buffer, c.initial);
    EXPECT_EQ(vr_strncat(buffer, c.source, c.size), c.fits ? buffer : nullptr);
    EXPECT_STREQ(buffer, c.stored);
  }
}

TEST(VrStrncat, FullBufferWithoutTerminatorIsLeftUnchanged) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(vr_strncat(buffer, "x", sizeof buffer), nullptr);
  // The array has no terminator, so it is compared by length and not as a string.
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  EXPECT_EQ(vr_strncat(buffer, "x", 0), nullptr);
}

TEST(VrStrcasestr, FindsFirstMatchIgnoringCase) {
  const char* text = "Hello World, hello";
  struct {
    const char* needle;
    const char* expected;
  } cases[] = {
      {"", text},           {"hello", text},     {"WORLD", text + 6}, {"o w", text + 4},
      {", HELLO", text + 11}, {"hello!", nullptr}, {"xyz", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle);
    EXPECT_EQ(vr_strcasestr(text, c.needle), c.expected);
  }
  const char* empty = "";
  EXPECT_EQ(vr_strcasestr(empty, ""), empty);
  EXPECT_EQ(vr_strcasestr("", "a"), nullptr);
}

}  // namespace

}  // namespace korva
