/*
 * Checks three line readers that share the calling pattern of fgets but drop line ends and,
 * depending on the reader, comments and empty lines. A helper puts the input in a temporary file
 * and collects each returned line until the reader gives null. The tables vary the buffer size,
 * since a long line comes back in pieces and each piece is then judged like a line of its own.
 */
#include "util/line_reader.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korva {

namespace {

using Reader = char* (*)(char*, int, FILE*);

// Every line the reader returns for `input`, read with a buffer of `size`.
std::vector<std::string> readAll(Reader reader, const std::string& input, int size) {
  FILE* stream = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), stream);
  // Goes back to the start; C also requires a repositioning between writing and reading the same
  // stream.
  std::rewind(stream);
  std::vector<char> buffer(size);
  std::vector<std::string> lines;
  while (reader(buffer.data(), size, stream)) {
    lines.emplace_back(buffer.data());
    if (lines.size() > input.size() + 1) break;  // a reader that never ends
  }
  std::fclose(stream);
  return lines;
}

struct Case {
  const char* what;
  Reader reader;
  int size;
  std::string input;
  std::vector<std::string> lines;
};

const Reader kPlain = fgets_killcrnl;
const Reader kNoComment = fgets_nocomment_killcrnl;
const Reader kNoCommentNoEmpty = fgets_nocomment_noempty_killcrnl;

// A comment needs "#" as the very first character: " \t#y" is kept as text.
TEST(LineReaders, HandleLineEndsCommentsAndEmptyLines) {
  const Case cases[] = {
      {"CR inside a line cuts it", kPlain, 64, "ab\rcd\n", {"ab"}},
      {"LF, CR LF and a last line without end", kPlain, 64, "a\nb\r\nc", {"a", "b", "c"}},
      {"lone CR at the end", kPlain, 64, "x\r", {"x"}},
      {"empty lines kept", kPlain, 64, "\n\r\n\n", {"", "", ""}},
      {"comments kept", kPlain, 64, "#x\n", {"#x"}},
      {"empty input", kPlain, 64, "", {}},
      {"comments skipped, empty lines kept", kNoComment, 64, "#x\n\n \t#y\n#\nz\n", {"", " \t#y", "z"}},
      {"comment as last line", kNoComment, 64, "a\n#b", {"a"}},
      {"comments and empty lines skipped", kNoCommentNoEmpty, 64, "#x\n\n\r\n #y\nz\n", {" #y", "z"}},
      {"only skipped lines", kNoCommentNoEmpty, 64, "#a\n\n#b\r\n\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.reader, c.input, c.size), c.lines) << c.what;
}

// A buffer of 4 holds pieces of three characters. "a\rbcdef" is read as "a\rb", "cde" and "f", and
// the CR cuts the first to "a". "abc#de" gives "abc" and then "#de", which the comment reader
// drops.
TEST(LineReaders, SplitLongLinesIntoPieces) {
  const Case cases[] = {
      {"long line in pieces of size - 1", kPlain, 4, "abcdefg\nh\n", {"abc", "def", "g", "h"}},
      {"line of exactly size - 1 has no empty tail", kPlain, 4, "abc\ndef\r\nxy\n", {"abc", "def", "xy"}},
      {"exact line at end of file", kPlain, 4, "abc", {"abc"}},
      {"CR LF split across the boundary", kPlain, 4, "ab\r\ncd\n", {"ab", "cd"}},
      {"CR inside a long line cuts its first piece", kPlain, 4, "a\rbcdef\n", {"a", "cde", "f"}},
      {"piece starting with # is a comment", kNoComment, 4, "abc#de\nf\n", {"abc", "f"}},
      {"exact lines between skipped ones", kNoCommentNoEmpty, 4, "abc\n\n#de\ndef\r\n", {"abc", "def"}},
      {"smallest useful buffer", kPlain, 2, "ab\n\nc\n", {"a", "b", "", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.reader, c.input, c.size), c.lines) << c.what;
}

// One byte holds just the terminator, so a reader returning empty strings would make no visible
// progress; null is expected instead.
TEST(LineReaders, RejectBuffersWithoutRoomAndNullArguments) {
  for (Reader reader : {kPlain, kNoComment, kNoCommentNoEmpty}) {
    EXPECT_TRUE(readAll(reader, "a\n\n#b\n", 1).empty());
    EXPECT_TRUE(readAll(reader, "a\n", 0).empty());
    char buffer[8];
    EXPECT_EQ(reader(buffer, sizeof buffer, nullptr), nullptr);
  }
}

}  // namespace

}  // namespace korva
