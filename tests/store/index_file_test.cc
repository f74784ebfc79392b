// The owners of the index files and of the catalogue's two files: block
// reads from an offset, live records, slots, the file that replaced a moved
// one, paths, and the catalogue's entry operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/index_file.h"
#include "store/local_store.h"
#include "store/study_catalogue_files.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::readFile;
using test::writeFile;

namespace {

// A record of `size` bytes whose identity is uid (empty uid: an empty record).
std::string record(const std::string& uid, unsigned size) {
  std::string bytes(size, '\0');
  bytes.replace(0, uid.size(), uid);
  return bytes;
}

// Records "1.<i>" for i in [0, count), with every `emptyEvery`-th one empty.
std::string indexContent(int count, unsigned size, int emptyEvery = 0) {
  std::string content;
  for (int i = 0; i < count; ++i) {
    const bool empty = emptyEvery > 0 && i % emptyEvery == 0;
    content += record(empty ? "" : "1." + std::to_string(i), size);
  }
  return content;
}

class IndexFileTest : public ::testing::Test {
 protected:
  IndexFileTest() : store_(dir_.path().c_str()), path_(dir_.file("IMAGEINDEX.dat")) {}

  TempDir dir_;
  LocalStore store_;
  std::string path_;
};

// 200 image records fill three 64 KiB blocks (85 records each) and a partial
// record follows; reading must cross block boundaries and stop before it.
TEST_F(IndexFileTest, ReadsWholeRecordsAcrossBlocksFromAnOffset) {
  writeFile(path_, indexContent(200, kImageRecordSize) + std::string(100, 'x'));
  IndexFile index;
  ASSERT_TRUE(index.open(path_.c_str(), kImageRecordSize, IndexFile::Access::kRead));
  for (int first : {0, 1, 84, 85, 170, 199, 200}) {
    SCOPED_TRACE(first);
    index.rewind(static_cast<off_t>(first) * kImageRecordSize);
    int seen = 0;
    while (const char* stored = index.next()) {
      const int i = first + seen++;
      EXPECT_EQ(fixedFieldText(stored, kRecordIdentityWidth), "1." + std::to_string(i));
      EXPECT_EQ(index.offsetOfLast(), static_cast<off_t>(i) * kImageRecordSize);
    }
    EXPECT_EQ(seen, 200 - first);
    EXPECT_FALSE(index.readFailed());
  }
}

TEST_F(IndexFileTest, LiveRecordsSkipEmptyOnesAndKeepTheirOffsets) {
  writeFile(path_, indexContent(100, kSeriesRecordSize, 3));
  IndexFile index;
  ASSERT_TRUE(index.open(path_.c_str(), kSeriesRecordSize, IndexFile::Access::kWrite));
  std::vector<IndexRecord> live;
  ASSERT_TRUE(index.liveRecords(&live));
  ASSERT_EQ(live.size(), 66u);
  for (const IndexRecord& found : live) {
    const off_t i = found.offset / kSeriesRecordSize;
    EXPECT_NE(i % 3, 0);
    EXPECT_EQ(found.identity, "1." + std::to_string(i));
  }
  ASSERT_TRUE(index.emptyRecord(live[1].offset));
  EXPECT_EQ(readFile(path_).substr(live[1].offset, kSeriesRecordSize), record("", kSeriesRecordSize));
}

// A write looks for its record only where it put it: anything else there
// (an emptied record, another identity, nothing at all) means it is gone.
TEST_F(IndexFileTest, HoldsRecordOnlyWhereItNamesTheUid) {
  writeFile(path_, indexContent(100, kImageRecordSize, 3) + std::string(100, 'x'));
  IndexFile index;
  ASSERT_TRUE(index.open(path_.c_str(), kImageRecordSize, IndexFile::Access::kRead));
  const struct {
    off_t record;
    const char* uid;
    bool held;
  } cases[] = {
      {1, "1.1", true},    {98, "1.98", true}, {2, "1.1", false},  {1, "1.10", false},
      {1, "1.", false},    {3, "1.3", false},  {100, "1.100", false}, {-1, "1.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.record) + " " + c.uid);
    EXPECT_EQ(index.holdsRecordAt(c.record * kImageRecordSize, c.uid), c.held);
  }
  // Reading after the check starts from the first record again.
  const char* first = index.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(index.offsetOfLast(), 0);
}

TEST_F(IndexFileTest, SlotsFollowIdentityAndContent) {
  writeFile(path_, indexContent(90, kImageRecordSize) + std::string(10, 'x'));
  IndexFile index;
  ASSERT_TRUE(index.open(path_.c_str(), kImageRecordSize, IndexFile::Access::kWrite));
  struct Case {
    std::string record;
    IndexSlot::Kind kind;
    off_t offset;
  } cases[] = {
      {record("1.0", kImageRecordSize), IndexSlot::kUnchanged, 0},
      {record("1.86", kImageRecordSize), IndexSlot::kUnchanged, 86 * kImageRecordSize},
      {record("1.86", kImageRecordSize).replace(100, 1, "z"), IndexSlot::kReplace, 86 * kImageRecordSize},
      {record("2.0", kImageRecordSize), IndexSlot::kAppend, 90 * kImageRecordSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.c_str());
    IndexSlot slot;
    ASSERT_TRUE(index.findSlot(c.record.data(), &slot));
    EXPECT_EQ(slot.kind, c.kind);
    EXPECT_EQ(slot.offset, c.offset);
  }
}

// Slots come from this process's memory of the file once it has read it;
// what another process wrote since must show all the same: a record it
// emptied and wrote again at the end, and one it appended.
TEST_F(IndexFileTest, SlotsFollowOtherWritersAfterTheFileWasRemembered) {
  writeFile(path_, indexContent(90, kImageRecordSize));
  IndexFile index;
  ASSERT_TRUE(index.open(path_.c_str(), kImageRecordSize, IndexFile::Access::kWrite));
  const std::string ours = record("2.0", kImageRecordSize);
  IndexSlot slot;
  ASSERT_TRUE(index.findSlot(ours.data(), &slot));
  ASSERT_EQ(slot.kind, IndexSlot::kAppend);
  ASSERT_TRUE(index.put(slot.offset, ours.data()));

  UniqueFd other(::open(path_.c_str(), O_RDWR));
  ASSERT_TRUE(other.valid());
  const std::string empty = record("", kImageRecordSize);
  ASSERT_TRUE(writeFullAt(other.get(), empty.data(), kImageRecordSize, 5 * kImageRecordSize));
  const std::string added = record("1.5", kImageRecordSize) + record("3.0", kImageRecordSize);
  ASSERT_TRUE(writeFullAt(other.get(), added.data(), added.size(), 91 * kImageRecordSize));

  const struct {
    std::string record;
    IndexSlot::Kind kind;
    off_t offset;
  } cases[] = {
      {ours, IndexSlot::kUnchanged, 90 * kImageRecordSize},
      {record("1.4", kImageRecordSize), IndexSlot::kUnchanged, 4 * kImageRecordSize},
      {record("3.0", kImageRecordSize), IndexSlot::kUnchanged, 92 * kImageRecordSize},
      {record("1.5", kImageRecordSize), IndexSlot::kUnchanged, 91 * kImageRecordSize},
      {record("4.0", kImageRecordSize), IndexSlot::kAppend, 93 * kImageRecordSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.c_str());
    ASSERT_TRUE(index.findSlot(c.record.data(), &slot));
    EXPECT_EQ(slot.kind, c.kind);
    EXPECT_EQ(slot.offset, c.offset);
  }
}

// As a deletion does: the index is moved away and removed under its lock,
// and the next one at the path is a fresh file.
TEST_F(IndexFileTest, ExclusiveOpenTakesTheFileNowAtThePath) {
  writeFile(path_, record("old", kSeriesRecordSize));
  IndexFile first;
  ASSERT_TRUE(first.openExclusive(path_.c_str(), kSeriesRecordSize));
  ASSERT_EQ(rename(path_.c_str(), dir_.file("moved").c_str()), 0);
  EXPECT_TRUE(first.stillLinked());
  ASSERT_EQ(unlink(dir_.file("moved").c_str()), 0);
  writeFile(path_, record("new", kSeriesRecordSize));
  IndexFile second;
  ASSERT_TRUE(second.openExclusive(path_.c_str(), kSeriesRecordSize));
  std::vector<IndexRecord> live;
  ASSERT_TRUE(second.liveRecords(&live));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].identity, "new");
  EXPECT_FALSE(first.stillLinked());
  EXPECT_FALSE(IndexFile().openExclusive(dir_.file("missing").c_str(), kSeriesRecordSize));
}

TEST_F(IndexFileTest, PathsOfTheIndexFiles) {
  const std::string base = dir_.path();
  EXPECT_EQ(std::string(indexFilePath(store_, nullptr, nullptr).c_str()), base + "/uid/STUDYINDEX.dat");
  EXPECT_EQ(std::string(indexFilePath(store_, "1.2.3", nullptr).c_str()),
            base + "/uid/E2/E7/study_1.2.3/SERIESINDEX.dat");
  EXPECT_EQ(std::string(indexFilePath(store_, "1.2.3", "4").c_str()),
            base + "/uid/E2/E7/study_1.2.3/series_4/IMAGEINDEX.dat");
  for (const char* refused : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(refused);
    EXPECT_TRUE(indexFilePath(store_, "1.2.3", refused).empty());
    EXPECT_TRUE(indexFilePath(store_, refused, nullptr).empty());
  }
  IndexFile index;
  EXPECT_FALSE(index.open(indexFilePath(store_, "a/b", nullptr), kSeriesRecordSize, IndexFile::Access::kCreate));
}

class StudyCatalogueFilesTest : public ::testing::Test {
 protected:
  StudyCatalogueFilesTest() : store_(dir_.path().c_str()), catalogue_(store_) {
    EXPECT_EQ(store_.CreateUidPath(nullptr, nullptr), 0);
  }

  TempDir dir_;
  LocalStore store_;
  StudyCatalogueFiles catalogue_;
};

TEST_F(StudyCatalogueFilesTest, EntryCountsOfFilterSizes) {
  const struct {
    off_t bytes;
    off_t entries;
  } cases[] = {{0, 0}, {28, 1}, {280, 10}, {29, -1}, {27, -1}, {28 + 13, -1}};
  for (const auto& c : cases) EXPECT_EQ(StudyCatalogueFiles::entryCount(c.bytes), c.entries) << c.bytes;
}

TEST_F(StudyCatalogueFilesTest, FlagsAndCutsWithoutTouchingOtherEntries) {
  ASSERT_TRUE(catalogue_.openFilter(StudyCatalogueFiles::Access::kCreate));
  ASSERT_EQ(catalogue_.lockExclusive(), 0);
  ASSERT_TRUE(catalogue_.openData(StudyCatalogueFiles::Access::kCreate));
  studyhash entries[3] = {{0x10, 1, 2, 3, 4, 5, 6}, {0x20, 7, 8, 9, 10, 11, 12}, {0x40, 0, 0, 0, 0, 0, 13}};
  ASSERT_TRUE(catalogue_.writeEntries(entries, 3));
  const std::string filter = readFile(catalogue_.filterPath().c_str());
  ASSERT_EQ(filter.size(), 3u * kStudyHashSize);

  studyhash middle;
  ASSERT_TRUE(catalogue_.readEntry(1, &middle));
  ASSERT_TRUE(catalogue_.flagDeleted(1, &middle));
  EXPECT_EQ(middle.pnBits, 0x21u);
  std::string expected = filter;
  expected[kStudyHashSize] = 0x21;  // the low byte of pnBits, little-endian
  EXPECT_EQ(readFile(catalogue_.filterPath().c_str()), expected);

  ASSERT_EQ(pwrite(catalogue_.filterFd(), "partial", 7, 3 * kStudyHashSize), 7);
  ASSERT_TRUE(catalogue_.cutPartialEntry());
  EXPECT_EQ(readFile(catalogue_.filterPath().c_str()), expected);

  studydata record = {};
  record.bytes[0] = '1';
  ASSERT_TRUE(catalogue_.writeData(2, record));
  studydata block[4];
  EXPECT_EQ(catalogue_.readDataBlock(1, 4, block), 2);
  EXPECT_EQ(block[1].bytes[0], '1');
  ASSERT_TRUE(catalogue_.cutEntries(1));
  ASSERT_TRUE(catalogue_.cutData(1));
  EXPECT_EQ(readFile(catalogue_.filterPath().c_str()), filter.substr(0, kStudyHashSize));
  EXPECT_EQ(readFile(catalogue_.dataPath().c_str()).size(), kStudyDataSize);
}

}  // namespace

}  // namespace korva
