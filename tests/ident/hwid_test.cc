/*
 * Checks the list of hardware identifiers, which holds network addresses as twelve hex digits and
 * file digests as twelve digits plus "-IDE". The list is shared by the whole process: tests
 * replace or rebuild it, add to it, and read it back by index through chhwad until it returns
 * null. Results that depend on the machine are checked against sha1sum or /sys.
 */
#include "ident/hwid.h"

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ident/hwid_testing.h"
#include "support/files.h"
#include "support/process.h"

namespace korva {

namespace {

using test::TempDir;

// Every test starts from an empty list that chhwad will not rebuild.
class HwidTest : public ::testing::Test {
 protected:
  void SetUp() override { hwid_replace_list_for_testing(nullptr, 0); }

  // Relies on the list having no gaps, since the first null ends the loop.
  static std::vector<std::string> listed() {
    std::vector<std::string> entries;
    for (unsigned i = 0; chhwad(i); ++i) entries.push_back(chhwad(i));
    return entries;
  }

  // Computes the expected value independently: the first 12 characters of sha1sum's output are the
  // first six digest bytes in hex.
  static std::string sha1Identifier(const std::string& path) {
    test::RunResult r = test::runProgram({"sha1sum", path});
    EXPECT_EQ(0, r.exitStatus) << r.standardError;
    return r.standardOutput.substr(0, 12) + "-IDE";
  }
};

bool isHexAddress(const std::string& s) {
  if (s.size() != 12) return false;
  for (char c : s) {
    if (!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

TEST_F(HwidTest, FileDigestIsTheFirstSixSha1BytesWithSuffix) {
  TempDir dir;
  test::writeFile(dir.file("abc"), "abc");
  std::string large;  // spans several read chunks
  // The pattern repeats every 53 bytes, so blocks of a power-of-two size differ from their
  // neighbours, and a chunk read twice or left out would change the digest.
  for (int i = 0; i < 5000; ++i) large += static_cast<char>('A' + i % 53);
  test::writeFile(dir.file("large"), large);
  test::writeFile(dir.file("empty"), "");

  EXPECT_EQ(0, hwid_add_file_digest(dir.file("abc").c_str()));
  EXPECT_EQ(0, hwid_add_file_digest(dir.file("large").c_str()));
  EXPECT_EQ(0, hwid_add_file_digest(dir.file("empty").c_str()));
  const std::vector<std::string> expected = {
      "a9993e364706-IDE",  // SHA-1 of "abc"
      sha1Identifier(dir.file("large")),
      "da39a3ee5e6b-IDE",  // SHA-1 of nothing
  };
  EXPECT_EQ(expected, listed());
}

// Duplicates are recognized by identifier, not by path: "same" is another file with equal content
// and is refused like "one" itself.
TEST_F(HwidTest, FileDigestRejectsUnreadableAndDuplicateFiles) {
  TempDir dir;
  test::writeFile(dir.file("one"), "abc");
  test::writeFile(dir.file("same"), "abc");
  EXPECT_EQ(0, hwid_add_file_digest(dir.file("one").c_str()));
  EXPECT_EQ(1, hwid_add_file_digest(dir.file("one").c_str()));
  EXPECT_EQ(1, hwid_add_file_digest(dir.file("same").c_str()));
  EXPECT_EQ(1, hwid_add_file_digest(dir.file("missing").c_str()));
  // A directory opens but cannot be read: no digest of nothing.
  EXPECT_EQ(1, hwid_add_file_digest(dir.path().c_str()));
  EXPECT_EQ(1, hwid_add_file_digest(nullptr));
  EXPECT_EQ(std::vector<std::string>{"a9993e364706-IDE"}, listed());
}

TEST_F(HwidTest, ListHoldsAtMost64Entries) {
  std::vector<std::string> texts;
  // Twelve digits each, the length of a real address; the entries run from 100000000000 to
  // 100000000063.
  for (int i = 0; i < 64; ++i) texts.push_back(std::to_string(100000000000 + i));
  std::vector<const char*> entries;
  // The pointers are collected after texts is complete, because a growing vector could move its
  // strings.
  for (const std::string& t : texts) entries.push_back(t.c_str());
  hwid_replace_list_for_testing(entries.data(), static_cast<unsigned>(entries.size()));

  EXPECT_STREQ("100000000063", chhwad(63));
  EXPECT_EQ(nullptr, chhwad(64));
  EXPECT_EQ(nullptr, chhwad(1000));
  TempDir dir;
  test::writeFile(dir.file("f"), "abc");
  // The digest is new to the list, so the refusal comes from the list being full.
  EXPECT_EQ(1, hwid_add_file_digest(dir.file("f").c_str()));
  EXPECT_EQ(64u, listed().size());
}

TEST_F(HwidTest, InterfaceWithoutUsableAddressIsNotListed) {
  struct Case {
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"lo", 3},                        // all-zero address
      {"nosuchif0", 2},                 // no such interface
      {"", 2},                          //
      {"abcdefghijklmnop", 2},          // 16 characters: longer than any interface name
      {"eth0-with-a-very-long-name-that-overflows", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, hwid_add_interface(c.name)) << c.name;
  }
  EXPECT_EQ(2, hwid_add_interface(nullptr));
  EXPECT_TRUE(listed().empty());
}

TEST_F(HwidTest, ScanListsEachNonZeroInterfaceAddressOnce) {
  ASSERT_EQ(0, hwid_scan_interfaces());
  const std::vector<std::string> first = listed();
  for (const std::string& entry : first) {
    EXPECT_TRUE(isHexAddress(entry)) << entry;
    EXPECT_NE("000000000000", entry);
  }
  EXPECT_EQ(first.size(), std::set<std::string>(first.begin(), first.end()).size());

  // A second scan meets the same addresses and must neither add them again nor change their order.
  ASSERT_EQ(0, hwid_scan_interfaces());
  EXPECT_EQ(first, listed());
}

TEST_F(HwidTest, BuiltListStartsWithEth0WhenItHasAnAddress) {
  hwid_rebuild_list_for_testing();
  const std::vector<std::string> entries = listed();
  for (const std::string& entry : entries) {
    EXPECT_TRUE(isHexAddress(entry) || (entry.size() == 16 && isHexAddress(entry.substr(0, 12)) &&
                                        entry.substr(12) == "-IDE"))
        << entry;
  }
  // The kernel shows the address as 00:1a:2b:3c:4d:5e.
  std::string address = test::fileExists("/sys/class/net/eth0/address")
                            ? test::readFile("/sys/class/net/eth0/address")
                            : "";
  // Keeps just the hex digits, dropping colons and the line end: 00:1a:2b:3c:4d:5e becomes
  // 001a2b3c4d5e.
  std::string digits;
  for (char c : address) {
    if (isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() != 12 || digits == "000000000000") {
    GTEST_SKIP() << "no eth0 with a hardware address here";
  }
  // Checked after the skip, because a machine without a usable eth0 may have an empty list.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(digits, entries[0]);
}

}  // namespace

}  // namespace korva
