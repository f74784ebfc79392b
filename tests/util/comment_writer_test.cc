/*
 * Checks write_comment_maxlen by writing into a memory stream and comparing the return code and
 * the exact bytes. A table covers chunking and missing arguments, and a separate test passes no
 * stream at all. The result is 0 when something was written and 1 when nothing was.
 */
#include "util/comment_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace korva {

namespace {

struct Written {
  int result;
  std::string text;
};

Written write(int maxlen, const char* prefix, const char* name, const char* value) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  int result = write_comment_maxlen(stream, maxlen, prefix, name, value);
  // Closing flushes the stream and settles buffer and size, so it must come before both are read.
  // The buffer then belongs to the caller, who frees it.
  std::fclose(stream);
  Written written{result, std::string(buffer, size)};
  std::free(buffer);
  return written;
}

struct Case {
  const char* what;
  int maxlen;
  const char* prefix;
  const char* name;
  const char* value;
  int result;
  const char* text;
};

// Continuation lines repeat prefix and name with a "+" between them: "abcde" at maxlen 4 gives
// "abcd" and then "e". Lengths of exactly maxlen or a multiple leave no empty last line. Chunking
// needs both name and value; with either one null, the other is written whole.
TEST(WriteCommentMaxlen, WritesLinesAndChunks) {
  const Case cases[] = {
      {"short value", 10, "# ", "Remark", "abc", 0, "# Remark:\tabc\n"},
      {"value exactly maxlen is not chunked", 4, "# ", "Remark", "abcd", 0, "# Remark:\tabcd\n"},
      {"one over maxlen", 4, "# ", "Remark", "abcde", 0, "# Remark:\tabcd\n# +Remark:\te\n"},
      {"several chunks", 4, "# ", "Remark", "abcdefghij", 0,
       "# Remark:\tabcd\n# +Remark:\tefgh\n# +Remark:\tij\n"},
      {"exact multiple of maxlen", 2, "", "N", "abcd", 0, "N:\tab\n+N:\tcd\n"},
      {"maxlen of one", 1, "", "N", "ab", 0, "N:\ta\n+N:\tb\n"},
      {"empty value", 4, "# ", "Remark", "", 0, "# Remark:\t\n"},
      {"null name writes prefix and value", 2, "# ", nullptr, "abcdef", 0, "# abcdef\n"},
      {"null value writes prefix and name", 2, "# ", "Remark", nullptr, 0, "# Remark\n"},
      {"both null writes nothing", 4, "# ", nullptr, nullptr, 1, ""},
      {"null prefix is empty", 4, nullptr, "N", "v", 0, "N:\tv\n"},
      {"zero maxlen means no limit", 0, "", "N", "abcdef", 0, "N:\tabcdef\n"},
      {"negative maxlen means no limit", -5, "", "N", "abcdef", 0, "N:\tabcdef\n"},
  };
  for (const Case& c : cases) {
    Written written = write(c.maxlen, c.prefix, c.name, c.value);
    EXPECT_EQ(written.result, c.result) << c.what;
    EXPECT_EQ(written.text, c.text) << c.what;
  }
}

TEST(WriteCommentMaxlen, NullStreamWritesNothing) {
  EXPECT_EQ(write_comment_maxlen(nullptr, 4, "# ", "Remark", "abcdef"), 1);
}

}  // namespace

}  // namespace korva
