// Series and image index records: layouts, field cutting, and the rule by
// which a record is put into an index file, also by several processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::fileExists;
using test::makeDataset;
using test::readFile;
using test::writeFile;

namespace {

// Checks fixed-width index records at three levels: the field tables, the bytes that putFixedField
// and fillRecord produce, and the index files that updateIndexRecord builds. The file tests share
// one flow: seriesRecord or imageRecord turns a UID and a text into a record, updateIndexRecord
// stores it, and the raw file bytes are compared at multiples of the record size. The UID in the
// first 64 bytes is the record's identity, so a record with a known UID replaces the stored one
// and a new UID adds a record.
struct ExpectedField {
  DcmTagKey tag;
  unsigned offset;
  unsigned width;
};

// Fields are compared by position, so a reordered table fails even if its offsets still add up.
void expectLayout(const RecordLayout& layout, const std::vector<ExpectedField>& expected,
                  unsigned size) {
  EXPECT_EQ(layout.recordSize, size);
  // The count is asserted because the loop indexes layout.fields by the expected size and would
  // read past a shorter table. A failed assertion leaves this helper, not the calling test, which
  // still runs its sizeof check.
  ASSERT_EQ(layout.fieldCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].tag.toString().c_str());
    EXPECT_EQ(layout.fields[i].tag, expected[i].tag);
    EXPECT_EQ(layout.fields[i].offset, expected[i].offset);
    EXPECT_EQ(layout.fields[i].width, expected[i].width);
  }
}

// Fields lie without gaps, so an offset is the sum of the widths before it: 270 + 12 = 282 for the
// body part. The last field ends at 302 + 2 = 304, which leaves 16 bytes up to the record size of
// 320.
TEST(IndexRecordsTest, SeriesRecordLayout) {
  expectLayout(kSeriesLayout,
               {{DCM_SeriesInstanceUID, 0, 64},
                {DCM_StudyInstanceUID, 64, 64},
                {DCM_SeriesDescription, 128, 64},
                {DCM_ProtocolName, 192, 64},
                {DCM_SeriesDate, 256, 8},
                {DCM_SeriesTime, 264, 6},
                {DCM_SeriesNumber, 270, 12},
                {DCM_BodyPartExamined, 282, 16},
                {DCM_PatientPosition, 298, 4},
                {DCM_Modality, 302, 2}},
               320);
  // Callers pass sizeof the record as the record size, so padding in the struct would shift the
  // later records of a file.
  EXPECT_EQ(sizeof(seriesdata), 320u);
}

// The last field ends at 760 + 6 = 766, and two more bytes round the record up to 768.
TEST(IndexRecordsTest, ImageRecordLayout) {
  expectLayout(kImageLayout,
               {{DCM_SOPInstanceUID, 0, 64},
                {DCM_SeriesInstanceUID, 64, 64},
                {DCM_StudyInstanceUID, 128, 64},
                {DCM_ImageType, 192, 64},
                {DCM_ImageComments, 256, 256},
                {DCM_PatientOrientation, 512, 32},
                {DCM_SliceLocation, 544, 16},
                {DCM_ImagePositionPatient, 560, 52},
                {DCM_ImageOrientationPatient, 612, 104},
                {DCM_AcquisitionNumber, 716, 12},
                {DCM_InstanceNumber, 728, 12},
                {DCM_ImagesInAcquisition, 740, 12},
                {DCM_AcquisitionDate, 752, 8},
                {DCM_AcquisitionTime, 760, 6}},
               768);
  EXPECT_EQ(sizeof(imagedata), 768u);
}

// A value longer than its field is cut with no room kept for a terminator; a shorter one is filled
// up with NUL bytes. A null value gives the same bytes as an empty one.
TEST(IndexRecordsTest, FieldsAreCutWithoutTerminator) {
  struct Case {
    const char* value;
    unsigned width;
    std::string expected;  // the field's bytes
  };
  const Case cases[] = {
      {"20040615", 8, "20040615"},
      {"101530.123", 6, "101530"},
      {"CT", 8, std::string("CT\0\0\0\0\0\0", 8)},
      {"", 4, std::string(4, '\0')},
      {nullptr, 3, std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The 0x55 pattern differs from both NUL padding and the test values, so an unwritten padding
    // byte or a write beyond the width shows up. The widest case is 8, so buffer[c.width] stays
    // inside the 16 bytes.
    memset(buffer, 0x55, sizeof buffer);
    putFixedField(buffer, c.width, c.value);
    EXPECT_EQ(std::string(buffer, c.width), c.expected);
    EXPECT_EQ(buffer[c.width], 0x55) << "wrote past the field";
    // Reading back stops at the first NUL or at the width, whichever comes first: the eight bytes
    // of "CT" give two characters, and a full "101530" gives six without any terminator.
    EXPECT_EQ(fixedFieldText(buffer, c.width), c.expected.substr(0, strnlen(c.expected.c_str(), c.width)));
  }
}

TEST(IndexRecordsTest, RecordsAreFilledFromTheDataset) {
  auto dataset = makeDataset({{DCM_SOPInstanceUID, "1.2.3.4.5"},
                              {DCM_SeriesInstanceUID, "1.2.3.4"},
                              {DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL"},
                              {DCM_AcquisitionTime, "101530.250"},
                              {DCM_InstanceNumber, "7"},
                              {DCM_Modality, "CTX"},
                              {DCM_SeriesTime, "0915"}});
  imagedata image;
  // Filling the record beforehand proves that fillRecord itself clears absent fields and the two
  // bytes behind the last field.
  memset(image.bytes, 0x55, sizeof image.bytes);
  fillRecord(kImageLayout, dataset.get(), image.bytes);
  const std::string bytes(image.bytes, sizeof image.bytes);
  EXPECT_EQ(fixedFieldText(image.bytes, 64), "1.2.3.4.5");
  EXPECT_EQ(fixedFieldText(image.bytes + 64, 64), "1.2.3.4");
  EXPECT_EQ(bytes.substr(128, 64), std::string(64, '\0'));  // absent StudyInstanceUID
  EXPECT_EQ(fixedFieldText(image.bytes + 192, 64), "ORIGINAL\\PRIMARY\\AXIAL");
  EXPECT_EQ(bytes.substr(760, 6), "101530");
  EXPECT_EQ(fixedFieldText(image.bytes + 728, 12), "7");
  EXPECT_EQ(bytes.substr(766, 2), std::string(2, '\0'));  // reserved

  seriesdata series;
  fillRecord(kSeriesLayout, dataset.get(), series.bytes);
  // The three characters "CTX" are cut to the two bytes of the modality field, and the four of the
  // series time below are padded to six.
  EXPECT_EQ(std::string(series.bytes + 302, 2), "CT");
  EXPECT_EQ(std::string(series.bytes + 264, 6), std::string("0915\0\0", 6));
  EXPECT_EQ(std::string(series.bytes + 304, 16), std::string(16, '\0'));
}

// The description serves as the changeable part of a record whose identity is the UID. Tags left
// out of the dataset become NUL fields, so two records built from the same arguments are equal
// byte for byte, which the rewrite tests depend on.
seriesdata seriesRecord(const char* uid, const char* description) {
  auto dataset = makeDataset({{DCM_SeriesInstanceUID, uid}, {DCM_SeriesDescription, description}});
  seriesdata record;
  fillRecord(kSeriesLayout, dataset.get(), record.bytes);
  return record;
}

imagedata imageRecord(const std::string& uid, const char* comment) {
  auto dataset = makeDataset({{DCM_SOPInstanceUID, uid.c_str()}, {DCM_ImageComments, comment}});
  imagedata record;
  fillRecord(kImageLayout, dataset.get(), record.bytes);
  return record;
}

struct timespec modificationTime(const std::string& path) {
  struct stat info = {};
  stat(path.c_str(), &info);
  return info.st_mtim;
}

// dir_ is declared before store_ and index_ because members are initialised in declaration order
// and both take their paths from it. The index file does not exist until a test writes it.
class UpdateIndexRecordTest : public ::testing::Test {
 protected:
  UpdateIndexRecordTest() : store_(dir_.path().c_str()), index_(dir_.file("SERIESINDEX.dat")) {}
  int put(const seriesdata& record) {
    return store_.updateIndexRecord(index_.c_str(), &record, sizeof record);
  }

  TempDir dir_;
  LocalStore store_;
  std::string index_;
};

TEST_F(UpdateIndexRecordTest, SameRecordTwiceIsWrittenOnce) {
  const seriesdata record = seriesRecord("1.2.3.4", "AXIAL");
  // With the mask cleared, the mode seen below is the one the store asked for. Under a common mask
  // of 022, 0664 would appear as 0644.
  const mode_t oldMask = umask(0);
  ASSERT_EQ(put(record), 0);
  umask(oldMask);
  struct stat info;
  ASSERT_EQ(stat(index_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u);
  const struct timespec written = modificationTime(index_);
  // Storing identical bytes succeeds without touching the file, which the unchanged modification
  // time shows; comparing content alone could not tell a skipped write from a repeated one.
  ASSERT_EQ(put(record), 0);
  const struct timespec again = modificationTime(index_);
  EXPECT_EQ(written.tv_sec, again.tv_sec);
  EXPECT_EQ(written.tv_nsec, again.tv_nsec);
  EXPECT_EQ(readFile(index_), std::string(record.bytes, sizeof record.bytes));
}

// The middle of three records is changed, so an append, a shift or an overrun into a neighbour
// would be seen. The record with UID 2.2 stays at bytes 320 to 639 and the third still starts at
// 640.
TEST_F(UpdateIndexRecordTest, ChangedRecordIsRewrittenInPlace) {
  ASSERT_EQ(put(seriesRecord("1.1", "FIRST")), 0);
  ASSERT_EQ(put(seriesRecord("2.2", "AXIAL")), 0);
  ASSERT_EQ(put(seriesRecord("3.3", "THIRD")), 0);
  const seriesdata changed = seriesRecord("2.2", "CORONAL");
  ASSERT_EQ(put(changed), 0);
  const std::string content = readFile(index_);
  ASSERT_EQ(content.size(), 3 * 320u);
  EXPECT_EQ(content.substr(320, 320), std::string(changed.bytes, 320));
  EXPECT_EQ(fixedFieldText(content.data() + 640, 64), "3.3");
}

// Three NUL records have no identity and are not treated as free slots. The new record goes behind
// them at offset 3 * 320 = 960.
TEST_F(UpdateIndexRecordTest, EmptyRecordsAreNotReused) {
  writeFile(index_, std::string(3 * 320, '\0'));
  const seriesdata record = seriesRecord("1.2", "X");
  ASSERT_EQ(put(record), 0);
  const std::string content = readFile(index_);
  ASSERT_EQ(content.size(), 4 * 320u);
  EXPECT_EQ(content.substr(960), std::string(record.bytes, 320));
}

// The file holds 420 bytes, one whole record and 100 stray ones. The new record starts at 320,
// over the stray bytes, because appending at 420 would put it and its successors off the 320-byte
// grid.
TEST_F(UpdateIndexRecordTest, PartialTrailingRecordIsReplacedAtTheRecordBoundary) {
  const seriesdata first = seriesRecord("1.1", "A");
  writeFile(index_, std::string(first.bytes, 320) + std::string(100, 'x'));
  const seriesdata second = seriesRecord("2.2", "B");
  ASSERT_EQ(put(second), 0);
  const std::string content = readFile(index_);
  ASSERT_EQ(content.size(), 640u);
  EXPECT_EQ(content.substr(320), std::string(second.bytes, 320));
}

TEST_F(UpdateIndexRecordTest, RecordsAreFoundAcrossScanBuffers) {
  // 200 image records span three 64 KiB scan buffers.
  const std::string index = dir_.file("IMAGEINDEX.dat");
  std::string content;
  for (int i = 0; i < 200; ++i) {
    imagedata record = imageRecord("1.2." + std::to_string(i), "old");
    content.append(record.bytes, sizeof record.bytes);
  }
  writeFile(index, content);
  // 65536 / 768 is 85.3, so record 85 starts at 65280 and crosses the first 64 KiB boundary; 84
  // and 86 are its neighbours, and 170 crosses the second. UIDs such as 1.2.17 stand before
  // 1.2.170, so a prefix comparison would change the wrong record.
  for (int position : {0, 84, 85, 86, 170, 199}) {
    SCOPED_TRACE(position);
    imagedata record = imageRecord("1.2." + std::to_string(position), "new");
    ASSERT_EQ(store_.updateIndexRecord(index.c_str(), &record, sizeof record), 0);
    // The expected content accumulates the earlier changes, so each comparison also covers the
    // records that should have stayed as they were.
    content.replace(static_cast<size_t>(position) * 768, 768, record.bytes, 768);
    EXPECT_EQ(readFile(index), content);
  }
  imagedata added = imageRecord("9.9", "added");
  ASSERT_EQ(store_.updateIndexRecord(index.c_str(), &added, sizeof added), 0);
  EXPECT_EQ(readFile(index).size(), 201u * 768);
}

// A missing parent directory is not created, and a record with an empty identity is refused before
// an index file comes into being. Both give -1.
TEST_F(UpdateIndexRecordTest, UnusableFilesAndRecordsAreSkipped) {
  const std::string missingDir = dir_.file("missing/SERIESINDEX.dat");
  const seriesdata record = seriesRecord("1.2", "X");
  EXPECT_EQ(store_.updateIndexRecord(missingDir.c_str(), &record, sizeof record), -1);
  EXPECT_FALSE(fileExists(dir_.file("missing")));
  seriesdata empty = {};
  EXPECT_EQ(put(empty), -1);
  EXPECT_FALSE(fileExists(index_));
}

// The children work on one file at the same time. A search and the write that follows it must act
// as one step, or two processes could both miss an identity and both append it.
TEST_F(UpdateIndexRecordTest, ProcessesWritingOneIndexLeaveEachIdentityOnce) {
  // Every child puts the shared identities and its own ones, many times, so
  // that shared-lock holders often ask for the upgrade at the same moment.
  constexpr int kChildren = 4;
  constexpr int kRounds = 40;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t child = fork();
    if (child == 0) {
      // The child builds its own store instead of using the copy of store_ inherited through fork.
      LocalStore store(dir_.path().c_str());
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        const std::string shared = "shared." + std::to_string(round % 5);
        const std::string own = "own." + std::to_string(c) + "." + std::to_string(round % 7);
        seriesdata a = seriesRecord(shared.c_str(), "S");
        seriesdata b = seriesRecord(own.c_str(), "O");
        failures += store.updateIndexRecord(index_.c_str(), &a, sizeof a) != 0;
        failures += store.updateIndexRecord(index_.c_str(), &b, sizeof b) != 0;
      }
      // _exit ends the child without returning into the test runner and without flushing the
      // output buffers copied from the parent. The exit status is how failures reach the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    // The parent waits for the children before reading, so the content below is the final state.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string content = readFile(index_);
  ASSERT_EQ(content.size() % 320, 0u);
  std::set<std::string> identities;
  for (size_t offset = 0; offset < content.size(); offset += 320) {
    // insert reports false for a UID that is already in the set, which is how a duplicated record
    // is detected.
    EXPECT_TRUE(identities.insert(fixedFieldText(content.data() + offset, 64)).second);
  }
  // Five shared identities plus seven for each of four children make 33. The 40 rounds run through
  // both remainders completely, so a smaller number means a lost record.
  EXPECT_EQ(identities.size(), 5u + kChildren * 7u);
}

}  // namespace

}  // namespace korva
