/*
 * Checks logprintf by capturing its output in a memory stream. The tests cover the shape of the
 * prefix, the formatting of arguments, the time stamp, the flush after a call and a null stream.
 * The return value counts the prefix as well as the message, so it is compared with the length of
 * the whole captured text.
 */
#include "util/logprintf.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <regex.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korva {

namespace {

// Captures what one call writes, with the call's result.
struct Logged {
  int result;
  std::string text;
};

// Forwards the arguments by value to the variadic call. The stream is closed before the buffer is
// read, because closing is what completes the text and its size.
template <typename... Arguments>
Logged logTo(const char* format, Arguments... arguments) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  int result = logprintf(stream, format, arguments...);
  std::fclose(stream);
  Logged logged{result, std::string(buffer, size)};
  std::free(buffer);
  return logged;
}

// The match covers the whole text because the pattern passed in carries "^" and "$". A pattern
// that does not compile counts as no match.
bool matchesWholly(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool matches = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return matches;
}

TEST(Logprintf, WritesPrefixThenMessageWithoutBlank) {
  Logged logged = logTo("Check Del\n");
  const std::string line = "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[" + std::to_string(getpid()) +
                           "\\]:Check Del\n$";
  EXPECT_TRUE(matchesWholly(logged.text, line)) << logged.text;
  EXPECT_EQ(logged.result, static_cast<int>(logged.text.size()));
}

TEST(Logprintf, FormatsArguments) {
  // Width 5 with zero padding and one decimal turns 3.14159 into "003.1"; "%%" gives a single
  // percent sign.
  Logged logged = logTo("%s=%d %05.1f%%\n", "count", 42, 3.14159);
  EXPECT_NE(logged.text.find("]:count=42 003.1%\n"), std::string::npos) << logged.text;
  EXPECT_EQ(logged.result, static_cast<int>(logged.text.size()));
}

// The stamp is local time with a 1-based month and a four-digit year.
TEST(Logprintf, StampIsCurrentLocalTime) {
  // The stamp has whole seconds, so the call is bracketed by two clock readings instead of being
  // compared with one.
  std::time_t before = std::time(nullptr);
  Logged logged = logTo("x\n");
  std::time_t after = std::time(nullptr);
  struct tm stamp {};
  ASSERT_NE(strptime(logged.text.c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr) << logged.text;
  // Lets mktime find out whether daylight saving time applies; the zero from initialisation would
  // claim it does not and shift summer stamps.
  stamp.tm_isdst = -1;
  std::time_t logged_time = std::mktime(&stamp);
  EXPECT_LE(before, logged_time) << logged.text;
  EXPECT_LE(logged_time, after) << logged.text;
}

TEST(Logprintf, FlushesEachLine) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  int result = logprintf(stream, "first\n");
  // open_memstream updates size only on flush, so a non-zero size proves it.
  EXPECT_EQ(size, static_cast<size_t>(result));
  std::fclose(stream);
  std::free(buffer);
}

TEST(Logprintf, NullStreamWritesNothing) {
  EXPECT_EQ(logprintf(nullptr, "Check Del\n"), 0);
}

}  // namespace

}  // namespace korva
