// Tests of the text parser library: readers, token reader and escaping.
#include "util/parse.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/files.h"

namespace korva {

namespace {

// A typed null: the readers accept both char** and const char** cursors, and a bare nullptr would
// not say which is meant.
char** kNullCursor = nullptr;

// A text with a cursor at its start; offset() tells how far a reader moved.
class Text {
 public:
  // Copies the text into writable storage of its own, terminator added, since the readers take a
  // char** and need a terminated text.
  explicit Text(const std::string& text) : bytes_(text.begin(), text.end()) {
    bytes_.push_back('\0');
    cursor = bytes_.data();
  }
  // A copy's cursor would still point into the bytes of the object it was copied from, and
  // offset() would then subtract unrelated pointers.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  long offset() const { return cursor - bytes_.data(); }

  // Public so that tests can pass its address to a reader, which moves it forward.
  char* cursor;

 private:
  std::vector<char> bytes_;
};

// ---------------------------------------------------------------------------
// Integer readers

using IntReader = int (*)(char**, int*);

struct IntCase {
  const char* text;
  int result;
  int value;   // expected when result is 0
  long offset; // cursor position afterwards
};

// Runs one reader over a table. The start value -12345 must survive a failed read, and the offset
// is checked in either case because failing readers may still have consumed blanks or a sign.
void runIntCases(IntReader reader, const std::vector<IntCase>& cases) {
  for (const IntCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    int value = -12345;
    EXPECT_EQ(reader(&text.cursor, &value), c.result);
    EXPECT_EQ(value, c.result == 0 ? c.value : -12345);
    EXPECT_EQ(text.offset(), c.offset);
  }
}

// Values wrap modulo 2^32 before they become int: 4294967295 gives -1 and 0x123456789 keeps
// 0x23456789. A "0x" without digits is read as zero with both characters consumed, while "00x5"
// stops at the "x". Signs are refused, and blanks before a missing number stay consumed.
TEST(ParseIntegers, Getuint) {
  runIntCases(parse_getuint, {
                                 {"  0x1F,", 0, 31, 6},
                                 {"0X", 0, 0, 2},
                                 {"0x", 0, 0, 2},
                                 {"00x5", 0, 0, 2},
                                 {"x5", -1, 0, 0},
                                 {"", -1, 0, 0},
                                 {"   ", -1, 0, 3},
                                 {"42 rest", 0, 42, 2},
                                 {"\t\n\v\f\r7", 0, 7, 6},
                                 {"0", 0, 0, 1},
                                 {"007", 0, 7, 3},
                                 {"0xfFg", 0, 255, 4},
                                 {"0xg", 0, 0, 2},
                                 {"12ab", 0, 12, 2},
                                 {"-5", -1, 0, 0},
                                 {"+5", -1, 0, 0},
                                 {"2147483647", 0, INT_MAX, 10},
                                 {"4294967295", 0, -1, 10},
                                 {"4294967296", 0, 0, 10},
                                 {"0xFFFFFFFF", 0, -1, 10},
                                 {"0x123456789", 0, 0x23456789, 11},
                             });
}

// The leading blank makes the read fail at offset 0, whereas parse_getuint would step over it.
TEST(ParseIntegers, GetintNwsDoesNotSkipWhitespace) {
  runIntCases(parse_getint_nws, {
                                    {" 5", -1, 0, 0},
                                    {"5 ", 0, 5, 1},
                                    {"0x10", 0, 16, 4},
                                    {"", -1, 0, 0},
                                });
}

// One plus may be followed by one minus, so "+-7" is -7. The opposite order and a doubled minus
// fail just after the first sign, and no blank may separate sign and digits. The magnitude wraps
// before it is negated: 4294967297 becomes 1, so the result is -1.
TEST(ParseIntegers, Getsint) {
  runIntCases(parse_getsint, {
                                 {"+-7", 0, -7, 3},
                                 {"-", -1, 0, 1},
                                 {" -12x", 0, -12, 4},
                                 {"+12", 0, 12, 3},
                                 {"--1", -1, 0, 1},
                                 {"-+1", -1, 0, 1},
                                 {"+ 1", -1, 0, 1},
                                 {"-0x10", 0, -16, 5},
                                 {"-2147483648", 0, INT_MIN, 11},
                                 {"2147483648", 0, INT_MIN, 10},
                                 {"-4294967297", 0, -1, 11},
                                 {"", -1, 0, 0},
                             });
}

// Hexadecimal digits are read without a prefix: "0x10" yields the single digit 0 and leaves the
// cursor on the "x".
TEST(ParseIntegers, Gethex) {
  runIntCases(parse_gethex, {
                                {"", -1, 0, 0},
                                {"  ", -1, 0, 2},
                                {" ff", 0, 255, 3},
                                {"0010,", 0, 16, 4},
                                {"DeadBeef", 0, static_cast<int>(0xDEADBEEFu), 8},
                                {"0x10", 0, 0, 1},
                                {"g", -1, 0, 0},
                                {"123456789", 0, 0x23456789, 9},
                            });
}

// Reference for the wrapping of integer syntax: value * base + digit mod 2^32.
int wrapped(const std::string& digits, uint32_t base) {
  // Unsigned arithmetic wraps by definition; the same steps in int would be undefined on overflow.
  uint32_t value = 0;
  // Setting bit 0x20 turns an upper case letter into lower case, so 'F' gives 'f' - 'a' + 10 = 15.
  for (char c : digits) value = value * base + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  return static_cast<int>(value);
}

// Runs digit strings far beyond 32 bits through each reader built on integer syntax. Forty
// hexadecimal F digits leave all 32 bits set, which reads as -1.
TEST(ParseIntegers, OverflowWrapsQuietly) {
  const std::string decimal(60, '9');
  const std::string hex(40, 'F');
  int value = 0;
  Text a(decimal);
  EXPECT_EQ(parse_getuint(&a.cursor, &value), 0);
  EXPECT_EQ(value, wrapped(decimal, 10));
  Text b("-" + decimal);
  EXPECT_EQ(parse_getsint(&b.cursor, &value), 0);
  // The expected negative is formed in unsigned arithmetic too, so that the expectation itself
  // cannot overflow.
  EXPECT_EQ(value, static_cast<int>(0u - static_cast<uint32_t>(wrapped(decimal, 10))));
  Text c("0x" + hex);
  EXPECT_EQ(parse_getuint(&c.cursor, &value), 0);
  EXPECT_EQ(value, -1);
  Text d(hex);
  EXPECT_EQ(parse_gethex(&d.cursor, &value), 0);
  EXPECT_EQ(value, -1);
  Text e("-2147483648");
  EXPECT_EQ(parse_getsint(&e.cursor, &value), 0);
  EXPECT_EQ(value, INT_MIN);

  int first = 0;
  int last = 0;
  Text range(decimal + "-" + decimal);
  EXPECT_EQ(parse_getintrange(&range.cursor, &first, &last), 0);
  EXPECT_EQ(first, wrapped(decimal, 10));
  EXPECT_EQ(last, first);
  int x = 0;
  int y = 0;
  int z = 0;
  Text vector("-" + decimal + " " + decimal + " -2147483648");
  EXPECT_EQ(parse_getintvector(&vector.cursor, &x, &y, &z), 0);
  EXPECT_EQ(z, INT_MIN);
  int list[16];
  Text ef("-" + decimal + "," + decimal);
  EXPECT_EQ(parse_get_ef_vector(&ef.cursor, list, 0), 0);
  EXPECT_EQ(list[1], wrapped(decimal, 10));
  int bits = 0;
  // The "~" applies to the whole list joined by "|", not to its first item. The list ORs to all
  // ones because of the hexadecimal item, the inversion gives 0, and 0 ^ 0 stays 0.
  Text expression("^~" + decimal + "|0x" + hex);
  EXPECT_EQ(parse_getbits(&expression.cursor, &bits), 0);
  EXPECT_EQ(bits, 0);
}

// A null target discards the value but still moves the cursor, so a caller can use a reader to
// step over a number.
TEST(ParseIntegers, NullOutPointerIsAllowed) {
  Text a("12");
  EXPECT_EQ(parse_getuint(&a.cursor, nullptr), 0);
  EXPECT_EQ(a.offset(), 2);
  Text b("12");
  EXPECT_EQ(parse_getint_nws(&b.cursor, nullptr), 0);
  Text c("ff");
  EXPECT_EQ(parse_gethex(&c.cursor, nullptr), 0);
  EXPECT_EQ(c.offset(), 2);
}

// A missing cursor or text is reported as 1, distinct from -1 for text that is no number, and the
// target stays untouched.
TEST(ParseIntegers, NullCursorOrTextGivesOne) {
  int value = 9;
  // The element type is spelled out because an overloaded function name has no type of its own
  // from which the list could be deduced.
  for (IntReader reader : std::initializer_list<IntReader>{parse_getint_nws, parse_getuint, parse_getsint, parse_gethex}) {
    EXPECT_EQ(reader(kNullCursor, &value), 1);
    char* nullText = nullptr;
    EXPECT_EQ(reader(&nullText, &value), 1);
  }
  EXPECT_EQ(value, 9);
}

// The second call goes on where the first stopped, so the two readers consume the text in turn up
// to its terminator.
TEST(ParseIntegers, ConstCursorOverload) {
  const char* p = " 17 -3";
  int a = 0;
  int b = 0;
  EXPECT_EQ(parse_getuint(&p, &a), 0);
  EXPECT_EQ(parse_getsint(&p, &b), 0);
  EXPECT_EQ(a, 17);
  EXPECT_EQ(b, -3);
  EXPECT_EQ(*p, '\0');
}

// ---------------------------------------------------------------------------
// Whitespace and character sets

TEST(ParseSkip, Whitespace) {
  Text text(" \t\n\v\f\rx ");
  EXPECT_EQ(parse_skipwhitespace(&text.cursor), 0);
  EXPECT_EQ(text.offset(), 6);
  // A second call at a non-blank succeeds without moving, so callers may skip blanks repeatedly.
  EXPECT_EQ(parse_skipwhitespace(&text.cursor), 0);
  EXPECT_EQ(text.offset(), 6);
  EXPECT_EQ(parse_skipwhitespace(kNullCursor), 1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_skipwhitespace(&nullText), 1);
}

TEST(ParseSkip, BytesAboveAsciiAreNotWhitespace) {
  // 0x85 and 0xA0 are blanks in some 8-bit locales; the reader ignores locales.
  Text text("\x85\xA0");
  EXPECT_EQ(parse_skipwhitespace(&text.cursor), 0);
  EXPECT_EQ(text.offset(), 0);
}

// Just the characters of the set are skipped, in whatever order they come: ",;,;" moves the cursor
// by 4. Blanks are not skipped implicitly, and finding nothing to skip still counts as success.
TEST(ParseSkip, AnyOf) {
  Text text(",;,;x,");
  EXPECT_EQ(parse_skip_anyof(&text.cursor, ",;"), 0);
  EXPECT_EQ(text.offset(), 4);
  Text none("abc");
  EXPECT_EQ(parse_skip_anyof(&none.cursor, ",;"), 0);
  EXPECT_EQ(none.offset(), 0);
  Text whitespaceNotSkipped(" ,");
  EXPECT_EQ(parse_skip_anyof(&whitespaceNotSkipped.cursor, ","), 0);
  EXPECT_EQ(whitespaceNotSkipped.offset(), 0);
  // The set's terminator never matches the text's.
  Text all(",,");
  EXPECT_EQ(parse_skip_anyof(&all.cursor, ","), 0);
  EXPECT_EQ(all.offset(), 2);
  EXPECT_EQ(*all.cursor, '\0');
  Text emptySet(",");
  EXPECT_EQ(parse_skip_anyof(&emptySet.cursor, ""), 0);
  EXPECT_EQ(emptySet.offset(), 0);
}

// ---------------------------------------------------------------------------
// Ranges

struct RangeCase {
  const char* text;
  int result;
  int first;
  int last;
  long offset;
};

// The bounds start at -7, a value no row expects, so the checks show that a failed read stores
// neither of them.
void runRangeCases(int (*reader)(char**, int*, int*), const std::vector<RangeCase>& cases) {
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    int first = -7;
    int last = -7;
    EXPECT_EQ(reader(&text.cursor, &first, &last), c.result);
    EXPECT_EQ(first, c.result == 0 ? c.first : -7);
    EXPECT_EQ(last, c.result == 0 ? c.last : -7);
    EXPECT_EQ(text.offset(), c.offset);
  }
}

// A missing first bound becomes 0 and a missing last one INT_MAX, so a lone "-" covers both. A
// blank ends the range: "5 -9" is 5 to 5 with the rest unread, and "5- 9" is open-ended. Bounds in
// falling order, as in "9-5", are returned as written, so callers must not assume that first is
// the smaller one.
TEST(ParseRange, Getintrange) {
  runRangeCases(parse_getintrange, {
                                       {"5", 0, 5, 5, 1},
                                       {"5-9", 0, 5, 9, 3},
                                       {"5-", 0, 5, INT_MAX, 2},
                                       {"-9", 0, 0, 9, 2},
                                       {"-", 0, 0, INT_MAX, 1},
                                       {"  9-5 x", 0, 9, 5, 5},
                                       {"0x10-0x20", 0, 16, 32, 9},
                                       {"5 -9", 0, 5, 5, 1},
                                       {"5- 9", 0, 5, INT_MAX, 2},
                                       {"x", -1, 0, 0, 0},
                                       {"", -1, 0, 0, 0},
                                       {"  ", -1, 0, 0, 2},
                                   });
}

// This form refuses leading blanks and otherwise gives the same defaults for missing bounds.
TEST(ParseRange, GetintrangeNws) {
  runRangeCases(parse_getintrange_nws, {
                                           {" 5", -1, 0, 0, 0},
                                           {"5-9", 0, 5, 9, 3},
                                           {"-", 0, 0, INT_MAX, 1},
                                       });
}

TEST(ParseRange, NullCursor) {
  int first = 0;
  int last = 0;
  EXPECT_EQ(parse_getintrange(kNullCursor, &first, &last), 1);
  EXPECT_EQ(parse_getintrange_nws(kNullCursor, &first, &last), 1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_getintrange(&nullText, &first, &last), 1);
}

// ---------------------------------------------------------------------------
// UID groups

TEST(ParseUid, Groups) {
  // The stored list holds the groups expected to be written before the reader stopped, because a
  // failed read keeps what it has already stored.
  struct Case {
    const char* text;
    int result;
    std::vector<int> stored;  // slots written, in order
    long offset;
  };
  // A group takes at most eight hexadecimal digits, so the ninth in "123456789" stands where a
  // colon is due and the result is 1 at offset 8. Text that ends or breaks off before a colon
  // gives 1; a group that cannot be read after a colon gives -1, as in "1::2". An empty text gives
  // 1, but "g" gives -1.
  const std::vector<Case> cases = {
      {"1:2:3:4", 1, {1, 2, 3, 4}, 7},
      {"1:2:3:4:5", 0, {1, 2, 3, 4, 5}, 9},
      {"1::2", -1, {1}, 2},
      {" a:bb:CCC:dddd:12345678:9", 0, {0xa, 0xbb, 0xccc, 0xdddd, 0x12345678}, 23},
      {"123456789:1:2:3:4", 1, {0x12345678}, 8},
      {"ffffffff:0:0:0:0", 0, {-1, 0, 0, 0, 0}, 16},
      {"", 1, {}, 0},
      {"   ", 1, {}, 3},
      {"g", -1, {}, 0},
      {"1 :2:3:4:5", 1, {1}, 1},
      {"1:2:3:4:", -1, {1, 2, 3, 4}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    // Five slots preset to -9 show which ones were written; success needs all five groups.
    int uid[5] = {-9, -9, -9, -9, -9};
    EXPECT_EQ(parse_getuid(&text.cursor, uid), c.result);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(uid[i], i < c.stored.size() ? c.stored[i] : -9) << "slot " << i;
    EXPECT_EQ(text.offset(), c.offset);
  }
  int uid[5];
  EXPECT_EQ(parse_getuid(kNullCursor, uid), 1);
}

// ---------------------------------------------------------------------------
// Identifiers

TEST(ParseIdentifier, Reads) {
  struct Case {
    const char* text;
    int size;
    int result;
    const char* buffer;
    long offset;
  };
  // The size includes the terminator: "abcdef" with size 4 yields "abc". That cut still returns 0,
  // with the cursor at the first character not stored, so a caller sees it just by looking at the
  // rest. The buffer is emptied when text is present but is no identifier. It stays untouched when
  // the text has run out or the size is not positive.
  const std::vector<Case> cases = {
      {"  _abc9 x", 16, 0, "_abc9", 7},
      {"abc-def", 16, 0, "abc", 3},
      {"abcdef", 4, 0, "abc", 3},
      {"ab", 2, 0, "a", 1},
      {"9abc", 16, 1, "", 0},
      {" -x", 16, 1, "", 1},
      {"", 16, 1, "untouched", 0},
      {"   ", 16, 1, "untouched", 3},
      {"abc", 1, 1, "", 0},
      {"abc", 0, 1, "untouched", 0},
      {"abc", -3, 1, "untouched", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" size " + std::to_string(c.size));
    Text text(c.text);
    char buffer[32] = "untouched";
    EXPECT_EQ(parse_getidentifier(&text.cursor, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.buffer);
    EXPECT_EQ(text.offset(), c.offset);
  }
  char buffer[8];
  EXPECT_EQ(parse_getidentifier(kNullCursor, buffer, sizeof buffer), 1);
}

// ---------------------------------------------------------------------------
// Floating point

TEST(ParseDouble, Reads) {
  // On failure value is ignored and the target must keep its start value of -99.
  struct Case {
    const char* text;
    int result;
    double value;
    long offset;
  };
  // A sign, an exponent and a missing integer part are accepted. When no number follows, the
  // blanks before it are consumed all the same.
  const std::vector<Case> cases = {
      {" 1.5 x", 0, 1.5, 4},
      {"-2e3,", 0, -2000.0, 4},
      {"+.25", 0, 0.25, 4},
      {"7", 0, 7.0, 1},
      {"x", -1, 0, 0},
      {"", -1, 0, 0},
      {"  ", -1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    double value = -99;
    EXPECT_EQ(parse_getdouble(&text.cursor, &value), c.result);
    EXPECT_DOUBLE_EQ(value, c.result == 0 ? c.value : -99);
    EXPECT_EQ(text.offset(), c.offset);
  }
  Text text("3");
  EXPECT_EQ(parse_getdouble(&text.cursor, nullptr), 0);
  EXPECT_EQ(parse_getdouble(kNullCursor, nullptr), 1);
}

// The three numbers are stored together or not at all: with "1 2 x" the first two are readable,
// yet the array keeps its nines. The successful read stops right after the third number, leaving "
// rest" for the next reader.
TEST(ParseDouble, Vector) {
  Text text(" 1 -2.5\t3e1 rest");
  double v[3] = {0, 0, 0};
  EXPECT_EQ(parse_getvector(&text.cursor, v), 0);
  EXPECT_DOUBLE_EQ(v[0], 1.0);
  EXPECT_DOUBLE_EQ(v[1], -2.5);
  EXPECT_DOUBLE_EQ(v[2], 30.0);
  EXPECT_EQ(text.offset(), 11);

  Text bad("1 2 x");
  double w[3] = {9, 9, 9};
  EXPECT_EQ(parse_getvector(&bad.cursor, w), -1);
  EXPECT_DOUBLE_EQ(w[0], 9);
  EXPECT_DOUBLE_EQ(w[1], 9);
  EXPECT_DOUBLE_EQ(w[2], 9);
  EXPECT_EQ(parse_getvector(kNullCursor, w), 1);
}

// ---------------------------------------------------------------------------
// Integer vectors and lists

TEST(ParseIntVector, Reads) {
  // Each component has the syntax of parse_getsint, so "+-2" and "+0x10" are allowed.
  Text text(" 1 +-2\t+0x10 x");
  int x = 0;
  int y = 0;
  int z = 0;
  EXPECT_EQ(parse_getintvector(&text.cursor, &x, &y, &z), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, -2);
  EXPECT_EQ(z, 16);
  EXPECT_EQ(text.offset(), 12);

  // The third component is a minus without digits. Nothing is stored, but the cursor stays behind
  // the minus at offset 5 instead of returning to the start.
  Text bad("1 2 -");
  x = y = z = 5;
  EXPECT_EQ(parse_getintvector(&bad.cursor, &x, &y, &z), -1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(z, 5);
  EXPECT_EQ(bad.offset(), 5);
  EXPECT_EQ(parse_getintvector(kNullCursor, &x, &y, &z), 1);
}

// Reads one list into sixteen slots preset to initial, checks result and offset, and returns the
// slots. A slot still holding initial was neither read nor filled.
std::vector<int> efVector(const char* text, int fill, int result, long offset, int initial = 99) {
  SCOPED_TRACE(std::string("text \"") + text + "\"");
  Text t(text);
  std::vector<int> v(16, initial);
  EXPECT_EQ(parse_get_ef_vector(&t.cursor, v.data(), fill), result);
  EXPECT_EQ(t.offset(), offset);
  return v;
}

// An asterisk is stored as -1, and blanks are allowed before an entry but not before a comma.
// Slots without an entry get the fill value, with -2 as the exception: it leaves them as they
// were. Other negative fills, such as -5, are stored like any number.
TEST(ParseEfVector, EntriesAndFill) {
  std::vector<int> expected(16, 7);
  expected[0] = 3;
  expected[1] = -1;
  expected[2] = -2;
  EXPECT_EQ(efVector("3, *,-2", 7, 0, 7), expected);

  // The blank after "3" ends the list at offset 1, so ",4" is not read, yet the remaining slots
  // are filled and the result is 0.
  std::vector<int> stopsAtBlank(16, 0);
  stopsAtBlank[0] = 3;
  EXPECT_EQ(efVector("3 ,4", 0, 0, 1), stopsAtBlank);

  std::vector<int> keep(16, 99);
  keep[0] = 1;
  keep[1] = 2;
  EXPECT_EQ(efVector("1,2", -2, 0, 3), keep);

  std::vector<int> signs(16, -5);
  signs[0] = 4;
  signs[1] = -16;
  signs[2] = 0;
  EXPECT_EQ(efVector("+4,+-0x10,0", -5, 0, 11), signs);
}

// Success is decided by the first entry. Without it the result is 1 and the array is untouched;
// once it is stored, a later unreadable entry just ends the list. In "5,x" the comma has been
// consumed by then, hence offset 2.
TEST(ParseEfVector, FailedEntries) {
  // The first entry cannot be read: nothing stored, nothing filled.
  EXPECT_EQ(efVector("x", 7, 1, 0), std::vector<int>(16, 99));
  EXPECT_EQ(efVector("", 7, 1, 0), std::vector<int>(16, 99));
  EXPECT_EQ(efVector("  -", 7, 1, 3), std::vector<int>(16, 99));
  // A later one stops the list, which is still filled.
  std::vector<int> expected(16, 0);
  expected[0] = 5;
  EXPECT_EQ(efVector("5,x", 0, 0, 2), expected);
  EXPECT_EQ(efVector("5,", 0, 0, 2), expected);

  int v[16];
  EXPECT_EQ(parse_get_ef_vector(kNullCursor, v, 0), 1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_get_ef_vector(&nullText, v, 0), 1);
}

// Offers 17 entries for 16 slots. A reader that went on would write past the array.
TEST(ParseEfVector, AtMostSixteenEntries) {
  std::string text;
  for (int i = 1; i <= 17; ++i) text += std::to_string(i) + (i < 17 ? "," : "");
  std::vector<int> expected;
  for (int i = 1; i <= 16; ++i) expected.push_back(i);
  // The comma after the sixteenth entry is left unread.
  const long afterSixteen = static_cast<long>(text.find(",17"));
  EXPECT_EQ(efVector(text.c_str(), 0, 0, afterSixteen), expected);
}

// ---------------------------------------------------------------------------
// Named values and bits

const parse_namedvalue kTable[] = {{"A", 1}, {"B", 2}, {"both", 3}, {"alias_a", 1}, {nullptr, 0}};

TEST(ParseNamed, Getnamedint) {
  struct Case {
    const char* text;
    const parse_namedvalue* table;
    int result;
    int value;
    long offset;
  };
  // Names match without regard to case, and numbers are accepted with or without a table. An
  // unknown name gives 1 with the cursor already behind it, so the caller cannot read it again
  // from there. "-1" is neither a name nor an unsigned number and leaves the cursor in place.
  const std::vector<Case> cases = {
      {" a", kTable, 0, 1, 2},
      {"BOTH,", kTable, 0, 3, 4},
      {"12", kTable, 0, 12, 2},
      {"0x12", nullptr, 0, 18, 4},
      {"c", kTable, 1, 0, 1},
      {"a", nullptr, 1, 0, 1},
      {"-1", kTable, 1, 0, 0},
      {"", kTable, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    int value = -3;
    EXPECT_EQ(parse_getnamedint(&text.cursor, &value, c.table), c.result);
    EXPECT_EQ(value, c.result == 0 ? c.value : -3);
    EXPECT_EQ(text.offset(), c.offset);
  }
  int value = 0;
  EXPECT_EQ(parse_getnamedint(kNullCursor, &value, kTable), 1);
}

// At most 127 characters of a name are read. The table entry of exactly that length is found
// although the text goes on, and "xyz" is left for the next reader.
TEST(ParseNamed, LongNamesAreCutForTheLookup) {
  const std::string name127(127, 'n');
  const parse_namedvalue table[] = {{name127.c_str(), 42}, {nullptr, 0}};
  Text text(name127 + "xyz");
  int value = 0;
  EXPECT_EQ(parse_getnamedint(&text.cursor, &value, table), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(text.offset(), 127);
  EXPECT_STREQ(text.cursor, "xyz");
}

// The value must equal an entry as a whole; 4 is not put together from several names. Two entries
// share the value 1, and the first in the table wins. A null table simply finds nothing.
TEST(ParseNamed, Int2bitname) {
  EXPECT_STREQ(int2bitname(1, kTable), "A");
  EXPECT_STREQ(int2bitname(3, kTable), "both");
  EXPECT_EQ(int2bitname(4, kTable), nullptr);
  EXPECT_EQ(int2bitname(1, nullptr), nullptr);
}

TEST(ParseBits, Expressions) {
  // The column before holds the bits on entry, because the operators combine the expression with
  // them; after holds the expected bits, equal to before when the call fails.
  struct Case {
    const char* text;
    int before;
    int result;
    int after;
    long offset;
  };
  // The leading operator says how the list joins the old bits, and without one the list replaces
  // them. An empty list counts as 0, so "&" clears 7 to 0, while "&~" inverts that 0 and keeps 7.
  // After a "|" an item must follow, so "A|" fails. In "|a|0x10|both" the items give 1 | 16 | 3 =
  // 0x13. A failed expression leaves the bits alone but not the cursor.
  const std::vector<Case> cases = {
      {"A|B", 0x10, 0, 3, 3},
      {"=b", 0x10, 0, 2, 2},
      {"|4", 1, 0, 5, 2},
      {"&~A", 7, 0, 6, 3},
      {"^B", 7, 0, 5, 2},
      {"^B", 5, 0, 7, 2},
      {"?A", 7, 1, 7, 0},
      {"A|C", 7, 1, 7, 3},
      {"&", 7, 0, 0, 1},
      {"&~", 7, 0, 7, 2},
      {"", 7, 0, 0, 0},
      {"~0", 0, 0, -1, 2},
      {"|a|0x10|both x", 0, 0, 0x13, 12},
      {"A, rest", 0, 0, 1, 1},
      {"A|", 7, 1, 7, 2},
      {"A|-", 7, 1, 7, 2},
      {"&$", 7, 1, 7, 1},
      {"  A", 0, 0, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    int bits = c.before;
    EXPECT_EQ(parse_getnamedbits(&text.cursor, &bits, kTable), c.result);
    EXPECT_EQ(bits, c.after);
    EXPECT_EQ(text.offset(), c.offset);
  }
}

TEST(ParseBits, NwsAndNumbersOnly) {
  Text blank(" A");
  int bits = 5;
  // With no whitespace skipped, no item follows the (absent) operator.
  EXPECT_EQ(parse_getnamedbits_nws(&blank.cursor, &bits, kTable), 0);
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(blank.offset(), 0);

  // The old 2 is kept by the leading "|": 2 | 0x10 | 1 = 0x13.
  Text numbers(" |0x10|1");
  bits = 2;
  EXPECT_EQ(parse_getbits(&numbers.cursor, &bits), 0);
  EXPECT_EQ(bits, 0x13);

  // parse_getbits knows no names, so a letter is an error and the bits stay as they were.
  Text name("A");
  bits = 2;
  EXPECT_EQ(parse_getbits(&name.cursor, &bits), 1);
  EXPECT_EQ(bits, 2);

  EXPECT_EQ(parse_getbits(kNullCursor, &bits), 1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_getnamedbits_nws(&nullText, &bits, kTable), 1);
  EXPECT_EQ(bits, 2);
}

// ---------------------------------------------------------------------------
// Options

TEST(ParseOpt, Options) {
  struct Case {
    const char* text;
    int result;
    long offset;
  };
  // A known letter is returned and the cursor moves behind it. An unknown one gives '?' with the
  // cursor on the dash, so the caller can still show the option; a lone dash does the same. "--"
  // ends the options and is consumed, even when text follows directly. Anything else gives -1,
  // with leading blanks skipped, and stays for the argument readers.
  const std::vector<Case> cases = {
      {"-a", 'a', 2},     {" -b x", 'b', 3}, {"-c", '?', 0},   {" -c", '?', 1}, {"--", -1, 2},
      {"--a", -1, 2},     {"x", -1, 0},      {"  x", -1, 2},   {"", -1, 0},     {"-", '?', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    Text text(c.text);
    EXPECT_EQ(parse_getopt(&text.cursor, "ab"), c.result);
    EXPECT_EQ(text.offset(), c.offset);
  }
  // Unlike the other readers, this one reports a null cursor as -1, its value for no further
  // option, so an option loop simply ends.
  EXPECT_EQ(parse_getopt(kNullCursor, "ab"), -1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_getopt(&nullText, "ab"), -1);
}

// ---------------------------------------------------------------------------
// Tokens

struct TokenCase {
  std::string text;
  int size;
  int result;
  std::string token;
  long offset;
};

void runTokenCases(const std::vector<TokenCase>& cases, int translate = 0) {
  for (const TokenCase& c : cases) {
    SCOPED_TRACE("text [" + c.text + "] size " + std::to_string(c.size));
    Text text(c.text);
    // All bytes start as 'U', so the comparison below relies on the terminator that the reader
    // writes. Sizes in the tables must not exceed 64.
    std::vector<char> buffer(64, 'U');
    EXPECT_EQ(parse_getstring(&text.cursor, buffer.data(), c.size, translate), c.result);
    if (c.result != 1) {
      EXPECT_EQ(std::string(buffer.data()), c.token);
    }
    EXPECT_EQ(text.offset(), c.offset);
  }
}

// The size includes the terminator, and reading stops once size - 1 bytes are stored. "abc def"
// with size 4 is whole because a blank follows; "abcd" is cut. A quoted "abc" counts as cut as
// well, since its closing quote has not been read by then, whereas a quoted "ab" fits. Outside
// quotes a backslash is an ordinary character.
TEST(ParseString, QuotingAndCutting) {
  runTokenCases({
      {"abc def", 4, 0, "abc", 3},
      {"abcd", 4, -1, "abc", 3},
      {"\"ab\"", 4, 0, "ab", 4},
      {"\"abc\"", 4, -1, "abc", 4},
      {"'a b'c", 16, 0, "a bc", 6},
      {"\"\\x41\\x4\"", 16, 0, "\x41\x04", 9},
      {"\"\\101\"", 16, 0, "A", 6},
      {"\"a\\qb\"", 16, 0, "aqb", 6},
      {"\\\"x", 16, 0, "\\x", 3},
      {"ab\"c d\"e", 16, 0, "abc de", 8},
      {"'abc d' x", 4, -1, "abc", 4},
      {"\"abc\tX\"", 4, -1, "abc", 4},
      {"\"ab\" x", 4, 0, "ab", 4},
  });
}

// Quoted and bare parts that touch form one token, and empty quotes are a token of length zero,
// unlike the end of the text. Single quotes keep backslashes and double quotes as they are. A
// missing closing quote is accepted, with the token running to the end of the text.
TEST(ParseString, Modes) {
  runTokenCases({
      {"", 16, 1, "", 0},
      {"  \t ", 16, 1, "", 4},
      {"  word  next", 16, 0, "word", 6},
      {"a\\b", 16, 0, "a\\b", 3},
      {"'a\\tb\"c'", 16, 0, "a\\tb\"c", 8},
      {"\"it's\"", 16, 0, "it's", 6},
      {"\"a\tb\nc\"", 16, 0, "a\tb\nc", 7},
      {"\"unterminated", 16, 0, "unterminated", 13},
      {"'open", 16, 0, "open", 5},
      {"\"\"", 16, 0, "", 2},
      {"''", 16, 0, "", 2},
      {"\"\" x", 16, 0, "", 2},
      {"a\"\"b", 16, 0, "ab", 4},
      {"\x80\xff\x01", 16, 0, "\x80\xff\x01", 3},
      {"abc", 1, -1, "", 0},
      {"abc\"\"", 4, -1, "abc", 3},
      // A cut inside quotes at a blank is a cut too, not the token's end.
      {"\"abc def\"", 4, -1, "abc", 4},
  });
}

// Escapes apply inside double quotes. "\x" takes up to two hexadecimal digits and octal up to
// three, so "\x414" is "A" followed by "4". Octal 777 keeps its low eight bits, 0xff. "\x" without
// digits stores nothing, an unknown escape gives the character itself, and a backslash at the end
// of the text is dropped.
TEST(ParseString, Escapes) {
  runTokenCases({
      {"\"\\\"\\'\\\\\"", 16, 0, "\"'\\", 8},
      {"\"\\n\\r\\t\"", 16, 0, "\n\r\t", 8},
      {"\"\\x\"", 16, 0, "", 4},
      {"\"\\xg\"", 16, 0, "g", 5},
      {"\"\\x414\"", 16, 0, "A4", 7},
      {"\"\\xfF\"", 16, 0, "\xff", 6},
      {"\"\\0\"", 16, 0, "", 4},
      // The NUL byte counts as stored: it fills a two-byte buffer.
      {"\"\\0\"", 2, -1, "", 3},
      {"\"\\1012\"", 16, 0, "A2", 7},
      {"\"\\777\"", 16, 0, "\xff", 6},
      {"\"\\18\"", 16, 0, "\x01" "8", 5},
      {"\"\\9\"", 16, 0, "9", 4},
      {"\"\\i\"", 16, 0, "i", 4},
      {"\"a\\", 16, 0, "a", 3},
      {"\"\\ b\"", 16, 0, " b", 5},
  });
}

// With translation on, "\i" is a mark just at the start of a quoted token, where it is removed,
// even when repeated. After other characters it is the plain letter, as in "aib". Without a
// catalogue entry the text itself is the result.
TEST(ParseString, TranslationMarkWithoutCatalogue) {
  runTokenCases(
      {
          {"\"\\ihello\"", 16, 0, "hello", 9},
          {"\"\\i\\ihello\"", 16, 0, "hello", 11},
          {"\"a\\ib\"", 16, 0, "aib", 6},
          {"x\"\\ib\"", 16, 0, "xib", 6},
      },
      1);
}

TEST(ParseString, NullArguments) {
  char buffer[8];
  EXPECT_EQ(parse_getstring(kNullCursor, buffer, sizeof buffer, 0), 1);
  char* nullText = nullptr;
  EXPECT_EQ(parse_getstring(&nullText, buffer, sizeof buffer, 0), 1);
  Text text("abc");
  // A missing buffer gives -1, unlike a missing cursor or text, which gives 1.
  EXPECT_EQ(parse_getstring(&text.cursor, nullptr, 8, 0), -1);
}

// Reads a line the way a caller would, field by field until the result is not 0. The last field is
// empty but still returns 0, so it is not taken for the end; the line feed after it is skipped as
// a blank.
TEST(ParseString, SuccessiveFields) {
  const char* p = "name \"AE TITLE\" 'host x' \"\"\n";
  char buffer[32];
  std::vector<std::string> fields;
  while (parse_getstring(&p, buffer, sizeof buffer, 0) == 0) fields.push_back(buffer);
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "AE TITLE", "host x", ""}));
  EXPECT_EQ(*p, '\0');
}

// Writes a message catalogue (.mo) holding the given pairs, sorted by msgid.
void writeCatalogue(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Layout: a header of seven 32-bit words, which is 28 bytes, then two tables with a length and
  // an offset per string, then the strings. For three pairs the tables start at 28 and 52 and the
  // strings at 76.
  const uint32_t count = static_cast<uint32_t>(pairs.size());
  const uint32_t originalsAt = 28;
  const uint32_t translationsAt = originalsAt + 8 * count;
  uint32_t stringsAt = translationsAt + 8 * count;
  // The last two words say that there is no hash table. gettext then finds messages by binary
  // search, which is why the pairs must come sorted. The words are stored in host byte order,
  // which gettext recognises from the first one.
  std::vector<uint32_t> header = {0x950412deu, 0, count, originalsAt, translationsAt, 0, 0};
  std::vector<uint32_t> originals;
  std::vector<uint32_t> translations;
  std::string strings;
  for (const auto& pair : pairs) {
    // The length leaves out the terminating NUL, though the byte is stored; offsets count from the
    // start of the file.
    originals.push_back(static_cast<uint32_t>(pair.first.size()));
    originals.push_back(stringsAt + static_cast<uint32_t>(strings.size()));
    strings += pair.first + '\0';
  }
  // The translations go into the same string area behind the originals, so the offsets simply
  // continue.
  for (const auto& pair : pairs) {
    translations.push_back(static_cast<uint32_t>(pair.second.size()));
    translations.push_back(stringsAt + static_cast<uint32_t>(strings.size()));
    strings += pair.second + '\0';
  }
  std::string content;
  for (const auto* table : {&header, &originals, &translations}) {
    content.append(reinterpret_cast<const char*>(table->data()), table->size() * sizeof(uint32_t));
  }
  content += strings;
  test::writeFile(path, content);
}

// Looks up marked strings in a catalogue made for the test. This needs a locale in which gettext
// translates at all, so several are tried, and the test is skipped when none works. Locale, text
// domain and LANGUAGE belong to the whole process and are restored before the end.
TEST(ParseString, TranslationThroughCatalogue) {
  test::TempDir dir;
  const std::string domain = "korva_parse_test";
  std::string messages = dir.path() + "/xx";
  ASSERT_EQ(system(("mkdir -p '" + messages + "/LC_MESSAGES'").c_str()), 0);
  // The entry with the empty msgid is the catalogue's own header, from which gettext takes the
  // character set.
  writeCatalogue(messages + "/LC_MESSAGES/" + domain + ".mo",
                 {{"", "Content-Type: text/plain; charset=UTF-8\n"},
                  {"hello", "bonjour"},
                  {"long", "a translation far too long"}});

  // Copied because a later setlocale call may overwrite the returned string.
  const std::string oldLocale = setlocale(LC_ALL, nullptr);
  const char* oldLanguage = getenv("LANGUAGE");
  // The value is copied for the same reason, as setenv may invalidate the pointer. The pointer
  // itself is later used just to tell an unset variable from a set one.
  const std::string savedLanguage = oldLanguage != nullptr ? oldLanguage : "";
  // LANGUAGE selects the catalogue folder "xx" regardless of the locale's own language, but
  // gettext ignores it in the plain C locale.
  setenv("LANGUAGE", "xx", 1);
  bindtextdomain(domain.c_str(), dir.path().c_str());
  textdomain(domain.c_str());
  bool catalogueActive = false;
  for (const char* locale : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (setlocale(LC_ALL, locale) == nullptr) continue;
    textdomain(domain.c_str());
    // A successful setlocale is not proof enough, so a known message is looked up before the
    // locale is accepted.
    if (std::strcmp(dcgettext(nullptr, "hello", LC_MESSAGES), "bonjour") == 0) {
      catalogueActive = true;
      break;
    }
  }

  if (catalogueActive) {
    // The translation is cut to the buffer without being reported: "a trans" fills size 8 with
    // result 0, because the source token was read to its closing quote. A message missing from the
    // catalogue comes back unchanged.
    runTokenCases(
        {
            {"\"\\ihello\" x", 16, 0, "bonjour", 9},
            {"\"\\ilong\"", 8, 0, "a trans", 8},
            {"\"\\iunknown\"", 16, 0, "unknown", 11},
        },
        1);
    // With translation off the mark is an ordinary escape, so the "i" stays and nothing is looked
    // up.
    runTokenCases({{"\"\\ihello\"", 16, 0, "ihello", 9}}, 0);
  }

  textdomain("messages");
  setlocale(LC_ALL, oldLocale.c_str());
  if (oldLanguage != nullptr) {
    setenv("LANGUAGE", savedLanguage.c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
  // Skipping returns from the test at once, so it has to come after the restoring steps.
  if (!catalogueActive) GTEST_SKIP() << "no locale in which the message catalogue is used";
}

// ---------------------------------------------------------------------------
// Escaping

std::string escaped(const std::string& text) {
  // The function allocates the result and the caller frees it. The check for null keeps a failed
  // call from crashing the test.
  char* out = nullptr;
  EXPECT_EQ(parse_string_makeescaped(text.c_str(), &out), 0);
  if (out == nullptr) return "<null>";
  std::string result(out);
  free(out);
  return result;
}

// Text is written bare when it reads back that way. The empty string needs quotes, since bare it
// would be no token. Byte 0x01 alone needs none, but once a tab forces quotes it is written as an
// escape.
TEST(ParseEscape, BareOrQuoted) {
  EXPECT_EQ(escaped("abc"), "abc");
  EXPECT_EQ(escaped(""), "\"\"");
  EXPECT_EQ(escaped("a b"), "\"a b\"");
  EXPECT_EQ(escaped("\t\x01"), "\"\\t\\x01\"");
  EXPECT_EQ(escaped("\x01"), "\x01");
}

// Bytes from 0x80 up stay raw in a bare word and become "\x" escapes inside quotes, while 0x7f
// stays raw in both. Tab, line feed and carriage return have short escapes; vertical tab and form
// feed use the hexadecimal form.
TEST(ParseEscape, Forms) {
  EXPECT_EQ(escaped("\x80\xff"), "\x80\xff");
  EXPECT_EQ(escaped("\\"), "\"\\\\\"");
  EXPECT_EQ(escaped("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(escaped("a\nb\rc"), "\"a\\nb\\rc\"");
  EXPECT_EQ(escaped("\v\f"), "\"\\x0b\\x0c\"");
  EXPECT_EQ(escaped(" \xe9\x7f"), "\" \\xe9\x7f\"");
  // The project quotes single quotes too, so that they read back.
  EXPECT_EQ(escaped("it's"), "\"it's\"");
  EXPECT_EQ(escaped("'"), "\"'\"");

  // A null text is written like an empty one, but a null target is refused with 1.
  char* out = nullptr;
  EXPECT_EQ(parse_string_makeescaped(nullptr, &out), 0);
  EXPECT_STREQ(out, "\"\"");
  free(out);
  EXPECT_EQ(parse_string_makeescaped("x", nullptr), 1);
}

// Returns 1 for whatever would not survive as a bare word: blanks, quotes, backslashes, and empty
// or null text. Control and high bytes alone do not require quotes.
TEST(ParseEscape, NeedsEscaping) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 1},   {"abc", 0},     {"a b", 1},        {"a\tb", 1},   {"\n", 1},     {"\r", 1},   {"\v", 1},
      {"\f", 1}, {"\"", 1},      {"\\", 1},         {"'", 1},      {"\x01", 0},   {"\xff", 0}, {"a-b_c.d", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_needs_escaping(c.first.c_str()), c.second) << "text [" << c.first << "]";
  }
  EXPECT_EQ(string_needs_escaping(nullptr), 1);
}

// Writes each value, reads it back and expects the same bytes, with " next" left unread to show
// that the token ended where it should. Values such as 0xff followed by "0 " check that a digit
// after a two-digit escape is not drawn into it.
TEST(ParseEscape, RoundTrip) {
  std::string everyByte;
  // Starts at 1 because NUL ends a C string and cannot be part of a value.
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::vector<std::string> values = {
      "",
      " ",
      "   ",
      "\t",
      "a\tb",
      "\"",
      "'",
      "it's",
      "'quoted'",
      "\"double\" and 'single'",
      "\\",
      "\\\\x41",
      "ends with \\",
      "\\i not a mark",
      "\n\r\v\f",
      "\x01\x02\x1f\x7f",
      "\x80\xa0\xff",
      "caf\xc3\xa9 \xe2\x82\xac",
      "\x01" "A",
      "\x01" "Af b",
      "\x7f" "f",
      "\xff" "0 ",
      "-a",
      "#comment",
      "plain",
      everyByte,
  };
  for (const std::string& value : values) {
    SCOPED_TRACE("value [" + value + "]");
    const std::string written = escaped(value);
    // Translation must make no difference: a backslash in the value is itself escaped, so text
    // starting with "\i" is not mistaken for a mark.
    for (int translate : {0, 1}) {
      const std::string line = written + " next";
      const char* p = line.c_str();
      // A quoted token needs one byte more than its length: reading stops once
      // size - 1 bytes are stored, before the closing quote.
      std::vector<char> buffer(value.size() + 2, 'U');
      EXPECT_EQ(parse_getstring(&p, buffer.data(), static_cast<int>(buffer.size()), translate), 0);
      EXPECT_EQ(std::string(buffer.data()), value);
      EXPECT_STREQ(p, " next");
    }
  }
}

TEST(ParseEscape, EscapedSizeIsExact) {
  // A value whose escaped form just fills a buffer: each byte kind counted.
  const std::string value = "\t\n\r\"\\\x01\x80 a'";
  const std::string written = escaped(value);
  // Five bytes take two-character escapes, 0x01 and 0x80 take four characters each, and the blank,
  // "a" and the single quote stay as they are. Two quotes and the terminator add 3, so 10 + 8 + 3
  // + 3 = 24.
  EXPECT_EQ(written.size() + 1, 2u * 5 + 4u * 2 + 1u * 3 + 3u);
}

}  // namespace

}  // namespace korva
