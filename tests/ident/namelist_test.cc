/*
 * Checks the numbered name lists and the functions that pick from them by index, by initial and at
 * random. The initial-based tests rest on a property that the first data test establishes: entries
 * with the same initial, ignoring ASCII case, form one unbroken block. findBlock locates such a
 * block by a plain scan, and the tests compare picks with the table entries at those positions.
 * Random picks are in turn compared with indexed picks, so an indexing error can surface in both
 * groups.
 */
#include "ident/namelist.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace korva {

namespace {

// Sizes of the lists generated from data/names.
constexpr int kFirstnameCount = 8457;
constexpr int kSurnameCount = 1839;

bool isAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isFirstnameByte(unsigned char c) {
  // strchr also matches the terminator, so a zero byte would pass; the bytes tested come from C
  // strings and never include one.
  return isAsciiLetter(c) || std::strchr("-' ;", c) != nullptr;
}

// ISO 8859-1 letters lie at 0xC0..0xFF except the two signs 0xD7 and 0xF7;
// UTF-8 sequences always contain a continuation byte below 0xC0.
bool isSurnameByte(unsigned char c) {
  // In UTF-8 "ä" is C3 A4: C3 passes here, but A4 is below 0xC0 and fails the next line, so the
  // name is rejected.
  if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
  return isAsciiLetter(c) || std::strchr(" -.", c) != nullptr;
}

char upperInitial(const char *name) {
  char c = name[0];
  // Only ASCII letters are folded: 'v' gives 'V', while '\344' and the '\0' of an empty name come
  // back unchanged.
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

struct ListRules {
  int list;
  const char *label;
  size_t minLength;
  size_t maxLength;
  bool (*allowedByte)(unsigned char);
};

const ListRules kRules[] = {
    {1, "first names", 2, 15, isFirstnameByte},
    {2, "surnames", 3, 15, isSurnameByte},
};

// First position and length of the block of `initial` (upper case), found
// independently of the code under test.
struct Block {
  // Stays -1 when no entry has the initial; check length before using it as an array index.
  int start;
  int length;
};

// Counts all matching entries, adjacent or not, so start and length describe a real range only
// while the list keeps its blocks unbroken.
Block findBlock(int list, char initial) {
  const char *const *names = KVNamelistGetList(list);
  int count = KVNamelistGetLen(list);
  Block block{-1, 0};
  for (int i = 0; i < count; ++i) {
    if (upperInitial(names[i]) != initial) continue;
    if (block.start < 0) block.start = i;
    ++block.length;
  }
  return block;
}

TEST(NamelistData, EveryListKeepsTheLookupProperties) {
  for (const ListRules &rules : kRules) {
    SCOPED_TRACE(rules.label);
    const char *const *names = KVNamelistGetList(rules.list);
    int count = KVNamelistGetLen(rules.list);
    ASSERT_NE(names, nullptr);
    ASSERT_GT(count, 0);

    std::set<std::string> seen;
    // Gains a letter only when the initial changes: A, A, B gives "AB", but A, B, A gives "ABA".
    // Equality with the alphabet therefore proves that each letter occurs, in order and in a
    // single block.
    std::string blockOrder;
    for (int i = 0; i < count; ++i) {
      // Must stop the test here, since building a std::string from a null pointer is undefined.
      ASSERT_NE(names[i], nullptr) << "entry " << i;
      std::string name = names[i];
      SCOPED_TRACE(name);
      EXPECT_GE(name.size(), rules.minLength);
      EXPECT_LE(name.size(), rules.maxLength);
      EXPECT_TRUE(isAsciiLetter(name[0]));
      EXPECT_EQ(name.find_first_of("^\\"), std::string::npos);
      // The unsigned loop variable turns Latin-1 bytes into 0xC0 and above even where char is
      // signed; int(c) prints the byte as a number.
      for (unsigned char c : name) EXPECT_TRUE(rules.allowedByte(c)) << int(c);
      EXPECT_TRUE(seen.insert(name).second) << "duplicate";
      if (blockOrder.empty() || blockOrder.back() != upperInitial(names[i]))
        blockOrder += upperInitial(names[i]);
    }
    EXPECT_EQ(blockOrder, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  }
}

TEST(NamelistData, SurnamesHoldGermanLettersAsLatin1) {
  int germanNames = 0;
  // The octal escapes are the Latin-1 bytes of ä, ö, ü and ß. Their UTF-8 forms contain none of
  // these bytes, so a list converted to UTF-8 would count zero.
  for (int i = 0; i < KVNamelistGetLen(2); ++i)
    if (std::strpbrk(KVNamelistGetList(2)[i], "\344\366\374\337") != nullptr)
      ++germanNames;
  EXPECT_GT(germanNames, 100);
}

TEST(NamelistTables, ListsAndLengthsByNumber) {
  struct Case {
    int list;
    const char *const *names;
    int length;
  };
  const Case cases[] = {
      {1, KVNamelistFirstnames, kFirstnameCount},
      {2, KVNamelistSurnames, kSurnameCount},
      {0, nullptr, 0},
      {3, nullptr, 0},
      {-1, nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(KVNamelistGetList(c.list), c.names);
    EXPECT_EQ(KVNamelistGetLen(c.list), c.length);
  }
}

TEST(NamelistIndexed, IndexWrapsAroundTheList) {
  for (int list : {1, 2}) {
    SCOPED_TRACE(list);
    const char *const *names = KVNamelistGetList(list);
    int count = KVNamelistGetLen(list);
    // Comparing const char pointers with EXPECT_EQ checks addresses, so the result must be the
    // table's own entry, not a copy of its text.
    EXPECT_EQ(KVNamelistGetIndexed(list, 0), names[0]);
    EXPECT_EQ(KVNamelistGetIndexed(list, count - 1), names[count - 1]);
    EXPECT_EQ(KVNamelistGetIndexed(list, count), names[0]);
    EXPECT_EQ(KVNamelistGetIndexed(list, count + 7), names[7]);
    // With 1839 surnames, INT_MAX % 1839 is 592, so names[592] is expected.
    EXPECT_EQ(KVNamelistGetIndexed(list, INT_MAX), names[INT_MAX % count]);
  }
}

TEST(NamelistIndexed, NegativeIndexStaysInsideTheList) {
  for (int list : {1, 2}) {
    const char *const *names = KVNamelistGetList(list);
    int count = KVNamelistGetLen(list);
    // In C++ -1 % count is -1, and INT_MIN has no positive counterpart in int, so neither a bare
    // remainder nor a negation gives a valid position. Which entry results is left open; it only
    // has to belong to the list.
    for (int index : {-1, INT_MIN}) {
      const char *name = KVNamelistGetIndexed(list, index);
      bool found = false;
      for (int i = 0; i < count && !found; ++i) found = names[i] == name;
      EXPECT_TRUE(found) << "list " << list << " index " << index;
      const char *withInitial = KVNamelistGetIndexedWithInitial(list, index, 'M');
      EXPECT_EQ(withInitial[0], 'M') << "list " << list << " index " << index;
    }
  }
}

TEST(NamelistIndexed, InvalidListGivesEmptyString) {
  for (int list : {0, 3, -1}) {
    SCOPED_TRACE(list);
    const char *name = KVNamelistGetIndexed(list, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
    name = KVNamelistGetIndexedWithInitial(list, 0, 'A');
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
  }
}

TEST(NamelistWithInitial, PicksWithinTheBlockOfEitherCase) {
  for (int list : {1, 2}) {
    const char *const *names = KVNamelistGetList(list);
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
      SCOPED_TRACE(std::string("list ") + std::to_string(list) + " " + upper);
      char lower = upper - 'A' + 'a';
      Block block = findBlock(list, upper);
      // Guards the lines below: without a block, start is -1 and the lookups would leave the
      // array.
      ASSERT_GT(block.length, 0);
      const char *first = names[block.start];
      const char *last = names[block.start + block.length - 1];
      EXPECT_EQ(KVNamelistGetIndexedWithInitial(list, 0, upper), first);
      EXPECT_EQ(KVNamelistGetIndexedWithInitial(list, 0, lower), first);
      EXPECT_EQ(KVNamelistGetIndexedWithInitial(list, block.length - 1, lower),
                last);
      // The index wraps at the block's length, not the list's: in a block of 5, index 5 gives the
      // first entry again.
      EXPECT_EQ(KVNamelistGetIndexedWithInitial(list, block.length, upper),
                first);
      for (int index : {1, 12345, INT_MAX})
        EXPECT_EQ(KVNamelistGetIndexedWithInitial(list, index, lower),
                  KVNamelistGetIndexedWithInitial(list, index, upper));
    }
  }
}

TEST(NamelistWithInitial, InitialWithoutBlockGivesEmptyString) {
  for (int list : {1, 2}) {
    // '\0' would match a string terminator, and the last two values are negative where char is
    // signed, so they would break a lookup that used the initial directly as an offset.
    for (char initial : {'1', ' ', '^', '\0', '\344', '\377'}) {
      SCOPED_TRACE(int(static_cast<unsigned char>(initial)));
      const char *name = KVNamelistGetIndexedWithInitial(list, 3, initial);
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, "");
    }
  }
}

TEST(NamelistWithInitial, LowerCaseParticleIsFoundUnderItsUpperCaseInitial) {
  const char *const *names = KVNamelistGetList(2);
  int checked = 0;
  for (int i = 0; i < KVNamelistGetLen(2); ++i) {
    if (!(names[i][0] >= 'a' && names[i][0] <= 'z')) continue;
    char initial = upperInitial(names[i]);
    Block block = findBlock(2, initial);
    // Turns a list position into a block index: an entry at 105 in a block starting at 100 is
    // picked with index 5.
    EXPECT_EQ(KVNamelistGetIndexedWithInitial(2, i - block.start, initial),
              names[i]);
    ++checked;
  }
  // Reports a skip, because a loop that checked nothing would otherwise count as a pass.
  if (checked == 0) GTEST_SKIP() << "no surname starts with a particle";
}

// Each random pick must take exactly one number from random() and use it as
// the index, also when it cannot pick anything.
TEST(NamelistRandom, ConsumesExactlyOneDrawAndUsesItAsIndex) {
  // The lambdas capture nothing, which lets them convert to these plain function pointers.
  struct Case {
    const char *label;
    const char *(*pick)();
    const char *(*expected)(int index);
  };
  const Case cases[] = {
      {"first name", [] { return KVNamelistGetRandom(1); },
       [](int i) { return KVNamelistGetIndexed(1, i); }},
      {"surname", [] { return KVNamelistGetRandom(2); },
       [](int i) { return KVNamelistGetIndexed(2, i); }},
      {"list 0", [] { return KVNamelistGetRandom(0); },
       [](int) { return ""; }},
      {"list 3", [] { return KVNamelistGetRandom(3); },
       [](int) { return ""; }},
      {"surname with q", [] { return KVNamelistGetRandomWithInitial(2, 'q'); },
       [](int i) { return KVNamelistGetIndexedWithInitial(2, i, 'Q'); }},
      {"first name with K",
       [] { return KVNamelistGetRandomWithInitial(1, 'K'); },
       [](int i) { return KVNamelistGetIndexedWithInitial(1, i, 'K'); }},
      {"invalid list with initial",
       [] { return KVNamelistGetRandomWithInitial(0, 'A'); },
       [](int) { return ""; }},
      {"digit initial", [] { return KVNamelistGetRandomWithInitial(1, '7'); },
       [](int) { return ""; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    for (unsigned seed : {1u, 42u, 20240101u}) {
      srandom(seed);
      // random() returns at most 2^31 - 1, so the cast to int loses nothing.
      int firstDraw = static_cast<int>(random());
      long secondDraw = random();

      // Seeding again replays the same sequence, so the pick receives firstDraw.
      srandom(seed);
      const char *name = c.pick();
      ASSERT_NE(name, nullptr);
      // Compares text rather than addresses, since two empty strings need not share one.
      EXPECT_STREQ(name, c.expected(firstDraw));
      // Had the pick drawn nothing, this would return the first number again; had it drawn twice,
      // the third.
      EXPECT_EQ(random(), secondDraw);
    }
  }
}

}  // namespace

}  // namespace korva
