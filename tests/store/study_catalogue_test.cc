// The study catalogue: summaries, records byte for byte, merging, deletion
// marks, compaction, change probes and several writing processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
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
using test::setTag;
using test::writeFile;

namespace {

// Checks the two files that list a store's studies: STUDYINDEX.hash with 28-byte filter entries
// and STUDYINDEX.dat with 512-byte text records, where entry k describes record k. The first tests
// cover the functions that reduce text, modality, date and entry to numbers and bytes. The
// fixture's tests then store images through WriteDataset and compare the files with the array the
// store holds in memory. Deleting marks an entry in place and compaction later removes it, so the
// tests check that both files and the array stay in step, also when several processes write at
// once.
uint32_t letters(const char* set) {
  uint32_t bits = 0;
  // A sets bit 1 and Z bit 26, leaving bit 0 unused: "ABC" gives 0xE.
  for (const char* p = set; *p; ++p) bits |= 1u << (*p - 'A' + 1);
  return bits;
}

TEST(StudyRecordsTest, TextSignatures) {
  const uint32_t punctuation = 0x20000000, digit = 0x40000000;
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // Case is folded and repeats add nothing, so "Zz" is bit 26 alone. One bit stands for listed
  // punctuation and one for digits; characters such as ^, =, * and bytes above 0x7F leave no
  // trace.
  const Case cases[] = {
      {"AB^C-1", letters("ABC") | punctuation | digit},
      {"ab^c-1", letters("ABC") | punctuation | digit},
      {"Zz", 1u << 26},
      {"!(),-./:;[]{}", punctuation},
      {" ^=*?\\\"'\x80\xff", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(textSignature(c.text), c.expected) << c.text;
  // The sentence holds every letter, so bits 1 to 26 are all set; the mask proves that bits 0, 27,
  // 28 and 31 stay clear.
  EXPECT_EQ(textSignature("the QUICK brown fox jumps over the lazy dog") & 0x98000001u, 0u);
}

TEST(StudyRecordsTest, ModalityBits) {
  // The match is exact and case-sensitive. A code without a bit of its own, such as SR, and a
  // multi-valued string both give 0.
  const struct {
    const char* code;
    uint32_t bit;
  } cases[] = {{"CT", 0x1},   {"MR", 0x2},   {"PT", 0x4},        {"ST", 0x8},   {"CR", 0x10},
               {"NM", 0x20},  {"US", 0x40},  {"RG", 0x80},       {"XA", 0x100}, {"OT", 0x10000000},
               {"SR", 0},     {"ct", 0},     {"CT\\MR", 0},      {"CTX", 0},    {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(modalityBit(c.code), c.bit) << c.code;
}

TEST(StudyRecordsTest, DateNumbers) {
  // The text must be exactly 8 characters long, or the result is 0. Within them, leading blanks
  // are skipped and reading stops at the first character that is not a digit, so "2004X615" gives
  // 2004.
  EXPECT_EQ(studyDateNumber("20040615"), 20040615u);
  EXPECT_EQ(studyDateNumber(" 2004061"), 2004061u);
  EXPECT_EQ(studyDateNumber("2004X615"), 2004u);
  EXPECT_EQ(studyDateNumber("1970.01.01"), 0u);
  EXPECT_EQ(studyDateNumber("2004061"), 0u);
  EXPECT_EQ(studyDateNumber(""), 0u);
  EXPECT_EQ(studyDateNumber(nullptr), 0u);
}

TEST(StudyRecordsTest, FilterEntriesAreLittleEndianInTheFile) {
  // Seven 32-bit words make the 28 bytes. Each is written lowest byte first whatever the host's
  // order: 0x89B6E7E2 becomes E2 E7 B6 89.
  const studyhash entry = {0x04030201, 0x08070605, 0x0C0B0A09, 20040615, 0, 0x10000003, 0x89B6E7E2};
  unsigned char bytes[28];
  encodeStudyHash(entry, bytes);
  const unsigned char expected[28] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                      20040615 & 0xFF, (20040615 >> 8) & 0xFF, (20040615 >> 16) & 0xFF, 20040615 >> 24,
                                      0, 0, 0, 0, 3, 0, 0, 0x10, 0xE2, 0xE7, 0xB6, 0x89};
  EXPECT_EQ(memcmp(bytes, expected, 28), 0);
  const studyhash back = decodeStudyHash(bytes);
  EXPECT_EQ(memcmp(&back, &entry, sizeof entry), 0);
}

class StudyCatalogueTest : public ::testing::Test {
 protected:
  // dir_, base_ and store_ are initialized in the order of their declaration, each from the one
  // before, so the members must not be reordered.
  StudyCatalogueTest() : base_(dir_.path()), store_(base_.c_str()) {}

  // Builds an image whose series is the study UID plus ".9" and whose own UID adds the number:
  // study 1.2.3, number 1 gives 1.2.3.9.1. Storing a new image of a study therefore needs a new
  // number. A null modality leaves the element out.
  std::unique_ptr<DcmDataset> image(const char* study, const char* modality, int number) {
    std::string sop = std::string(study) + ".9." + std::to_string(number);
    auto dataset = makeDataset({{DCM_StudyInstanceUID, study},
                                {DCM_SeriesInstanceUID, (std::string(study) + ".9").c_str()},
                                {DCM_SOPInstanceUID, sop.c_str()},
                                {DCM_PatientName, "AB^C-1"}});
    if (modality) setTag(*dataset, DCM_Modality, modality);
    return dataset;
  }
  int write(const char* study, const char* modality = "CT", int number = 1) {
    return store_.WriteDataset(image(study, modality, number).get(), 1);
  }
  // Reads the file anew at each call, so the result is what is on disk and not what the store has
  // cached.
  std::string filter() const { return readFile(base_ + "/uid/STUDYINDEX.hash"); }
  std::string data() const { return readFile(base_ + "/uid/STUDYINDEX.dat"); }
  // The 16 bytes are eight modality codes of two characters each. Entry 1 starts at byte 512 of
  // the data file.
  std::string slots(int entry = 0) const {
    return data().substr(entry * 512 + kStudyModalitySlotsOffset, 16);
  }

  TempDir dir_;
  std::string base_;
  LocalStore store_;
};

TEST_F(StudyCatalogueTest, StudyDataFieldsSitAtTheirOffsets) {
  auto dataset = makeDataset({{DCM_StudyInstanceUID, "1.2.3"},
                              {DCM_PatientName, "DOE^JOHN"},
                              {DCM_PatientID, "PID7"},
                              {DCM_StudyDescription, "CT HEAD"},
                              {DCM_ReferringPhysicianName, "WHO^DR"},
                              {DCM_ReferringPhysicianAddress, "Main Street 1"},
                              {DCM_Modality, "MR"},
                              {DCM_PatientBirthDate, "19700101"},
                              {DCM_StudyDate, "20040615"},
                              {DCM_StudyTime, "101530.5"},
                              {DCM_PatientSex, "F"},
                              {DCM_ClinicalTrialSiteName, "A site name that is too long"},
                              {DCM_ClinicalTrialSponsorName, "Sponsor"},
                              {DCM_ClinicalTrialProtocolName, "Protocol"},
                              {DCM_AccessionNumber, "ACC1"},
                              {DCM_StudyID, "S1"}});
  // Both start zeroed because studyDataMake merges into what they already hold.
  studyhash hash = {};
  studydata record = {};
  store_.studyDataMake(dataset.get(), &hash, &record);
  // The fields join without gaps and end at 496 + 16 = 512, the size of a record. Longer text is
  // cut to its field: "101530.5" keeps six characters.
  const struct {
    unsigned offset, width;
    std::string text;
  } fields[] = {{0, 64, "1.2.3"},          {64, 64, "DOE^JOHN"},       {128, 64, "PID7"},
                {192, 64, "CT HEAD"},      {256, 64, "WHO^DR"},        {320, 64, "Main Street 1"},
                {384, 16, "MR"},           {400, 8, "19700101"},       {408, 8, "20040615"},
                {416, 6, "101530"},        {422, 2, "F"},              {424, 24, "A site name that is too "},
                {448, 16, "Sponsor"},      {464, 16, "Protocol"},      {480, 16, "ACC1"},
                {496, 16, "S1"}};
  for (const auto& field : fields) {
    std::string expected = field.text;
    // Shorter text is filled up with NUL bytes. Text that fills its field, such as the 8-character
    // dates, has no terminator, so readers must go by the width.
    expected.resize(field.width, '\0');
    EXPECT_EQ(std::string(record.bytes + field.offset, field.width), expected) << field.offset;
  }
  EXPECT_EQ(hash.pnBits, textSignature("DOE^JOHN"));
  EXPECT_EQ(hash.descBits, textSignature("CT HEAD"));
  EXPECT_EQ(hash.rphyBits, textSignature("WHO^DR"));
  EXPECT_EQ(hash.birthDay, 19700101u);
  EXPECT_EQ(hash.studyDay, 20040615u);
  EXPECT_EQ(hash.modBits, 0x2u);
  EXPECT_EQ(hash.uidHash, 0x89B6E7E2u);

  // A merge keeps what the dataset does not carry and clears the deleted flag.
  hash.pnBits |= kStudyDeletedFlag;
  auto sparse = makeDataset({{DCM_PatientName, "ab^c-1"}, {DCM_PatientBirthDate, ""}});
  store_.studyDataMake(sparse.get(), &hash, nullptr);
  // The name's signature is replaced, not added to: the letters of DOE^JOHN are gone, and ABC with
  // punctuation and digit leaves 0x6000000E. The flag shares this word, so a new name clears it.
  EXPECT_EQ(hash.pnBits, letters("ABC") | 0x60000000u);
  // An empty birth date counts as not carried, so the earlier number stays.
  EXPECT_EQ(hash.birthDay, 19700101u);
}

TEST_F(StudyCatalogueTest, ImagesOfOneStudyShareOneEntry) {
  ASSERT_EQ(write("1.2.3", "CT", 1), 0);
  ASSERT_EQ(write("1.2.3", "MR", 2), 0);
  ASSERT_EQ(write("1.2.3", "CT", 3), 0);
  EXPECT_EQ(filter().size(), 28u);
  // The third image repeats CT, which takes no second slot; unused slots stay NUL.
  EXPECT_EQ(slots(), std::string("CTMR") + std::string(12, '\0'));
  ASSERT_EQ(store_.studyHashEntryCount(), 1);
  // CT is 0x1 and MR is 0x2; the images' bits are combined.
  EXPECT_EQ(store_.studyHashEntries()[0].modBits, 0x3u);
  const studyhash onDisk = decodeStudyHash(reinterpret_cast<const unsigned char*>(filter().data()));
  EXPECT_EQ(memcmp(&onDisk, &store_.studyHashEntries()[0], sizeof onDisk), 0);
}

TEST_F(StudyCatalogueTest, ModalitySlotsHoldEightCodes) {
  const char* codes[] = {"CT", "MR", "PT", "ST", "CR", "NM", "US", "RG", "XA"};
  for (int i = 0; i < 9; ++i) ASSERT_EQ(write("1.2.3", codes[i], i), 0);
  EXPECT_EQ(slots(), "CTMRPTSTCRNMUSRG");
  // XA, the ninth code, finds no free slot, but its bit 0x100 is still added, so the bits can say
  // more than the slots.
  EXPECT_EQ(store_.studyHashEntries()[0].modBits, 0x1FFu);

  ASSERT_EQ(write("4.5", "SR", 1), 0);
  ASSERT_EQ(write("4.5", "ct", 2), 0);
  ASSERT_EQ(write("4.5", "OT", 3), 0);
  ASSERT_EQ(write("4.5", "X", 4), 0);
  ASSERT_EQ(write("4.5", "SRX", 5), 0);  // the same code as SR by its first two characters
  // "X" takes a whole slot with a NUL as its second character. The slots keep codes as written, so
  // ct stands beside codes in capitals.
  EXPECT_EQ(slots(1), std::string("SRctOTX", 7) + std::string(9, '\0'));
  // Of this study's codes only OT has a bit; the others are found in the slots alone.
  EXPECT_EQ(store_.studyHashEntries()[1].modBits, 0x10000000u);
}

TEST_F(StudyCatalogueTest, LongStudyUidsMergeIntoTheirEntry) {
  // 64 characters fill the UID field with no room for a terminator, and the 72 characters of the
  // longer UID do not fit. Both must still be recognized at the second write, or it would append
  // another entry.
  const std::string exact(64, '1');
  const std::string longer = "1." + std::string(70, '2');
  for (const std::string& uid : {exact, longer}) {
    ASSERT_EQ(write(uid.c_str(), "CT", 1), 0);
    ASSERT_EQ(write(uid.c_str(), "MR", 2), 0);
  }
  ASSERT_EQ(store_.studyHashEntryCount(), 2);
  EXPECT_EQ(data().substr(0, 64), exact);
  EXPECT_EQ(data().substr(512, 64), longer.substr(0, 64));
  // The hash covers all 72 characters although the record keeps only the first 64.
  EXPECT_EQ(store_.studyHashEntries()[1].uidHash, studyUidHash(longer.c_str()));
  EXPECT_EQ(store_.studyHashEntries()[1].modBits, 0x3u);
}

TEST_F(StudyCatalogueTest, LoadingAndChangeProbes) {
  EXPECT_EQ(store_.updateStudyHash(), -1);  // no catalogue yet
  EXPECT_FALSE(store_.mustUpdateStudyHash());
  EXPECT_EQ(store_.HaveFileTime(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(write("1.2.3"), 0);
  ASSERT_EQ(write("4.5"), 0);

  // The constructor already loads the catalogue, so the entries are there before any call to
  // updateStudyHash.
  LocalStore reader(base_.c_str());
  EXPECT_EQ(reader.studyHashEntryCount(), 2);
  EXPECT_FALSE(reader.mustUpdateStudyHash());
  // The results are 0 when the array is current, 1 when it was loaded again and -1 when there is
  // no catalogue.
  EXPECT_EQ(reader.updateStudyHash(), 0);
  ASSERT_EQ(write("6.7"), 0);
  // The new entry grows the filter file from 56 to 84 bytes, so the change shows even within the
  // same second.
  EXPECT_TRUE(reader.mustUpdateStudyHash());
  EXPECT_EQ(reader.updateStudyHash(), 1);
  EXPECT_EQ(reader.studyHashEntryCount(), 3);
  EXPECT_EQ(memcmp(reader.studyHashEntries(), store_.studyHashEntries(), 3 * sizeof(studyhash)), 0);

  struct stat info;
  ASSERT_EQ(stat((base_ + "/uid/STUDYINDEX.dat").c_str(), &info), 0);
  // With no UIDs the time is that of the catalogue's data file. A missing file gives 0 here, and
  // -1 from HaveFileSize.
  EXPECT_EQ(reader.HaveFileTime(nullptr, nullptr, nullptr), info.st_mtime);
  EXPECT_GT(reader.HaveFileTime("1.2.3", nullptr, nullptr), 0);
  EXPECT_GT(reader.HaveFileTime("1.2.3", "1.2.3.9", "1.2.3.9.1"), 0);
  EXPECT_EQ(reader.HaveFileTime("1.2.3", "1.2.3.9", "missing"), 0);
  ASSERT_EQ(stat(reader.GetUidPath("1.2.3", "1.2.3.9", "1.2.3.9.1", 1).c_str(), &info), 0);
  EXPECT_EQ(reader.HaveFileSize("1.2.3", "1.2.3.9", "1.2.3.9.1"), info.st_size);
  EXPECT_EQ(reader.HaveFileSize("1.2.3", "1.2.3.9", "missing"), -1);
  EXPECT_EQ(reader.HaveFileSize("1.2.3", "1.2.3.9", "a/b"), -1);
}

TEST_F(StudyCatalogueTest, MarkStudyDeletedFlagsTheEntryAndZeroesItsData) {
  EXPECT_FALSE(store_.markStudyDeleted("1.2.3"));  // no catalogue
  ASSERT_EQ(write("1.2.3"), 0);
  ASSERT_EQ(write("4.5"), 0);
  const std::string logPath = dir_.file("log");
  FILE* log = fopen(logPath.c_str(), "w");
  store_.setLogfile(log);
  store_.setVerbosity(5);
  // A study that is not listed is logged but still counts as success; false came only from the
  // missing catalogue above.
  EXPECT_TRUE(store_.markStudyDeleted("9.9"));
  EXPECT_TRUE(store_.markStudyDeleted("1.2.3"));
  fclose(log);
  // store_ outlives this log file and must not keep a pointer to a closed one.
  store_.setLogfile(nullptr);
  EXPECT_NE(readFile(logPath).find("Del STUDY - not found!\n"), std::string::npos);

  // Both entries are still there: a deletion works in place, so 4.5 keeps its position and its
  // record at byte 512.
  ASSERT_EQ(filter().size(), 56u);
  EXPECT_EQ(data().substr(0, 512), std::string(512, '\0'));
  EXPECT_EQ(data().substr(512, 3), "4.5");
  const studyhash first = decodeStudyHash(reinterpret_cast<const unsigned char*>(filter().data()));
  EXPECT_EQ(first.pnBits & kStudyDeletedFlag, kStudyDeletedFlag);
  EXPECT_EQ(store_.studyHashEntries()[0].pnBits & kStudyDeletedFlag, kStudyDeletedFlag);
}

TEST_F(StudyCatalogueTest, StoringADeletedStudyAgainAppendsAndCompactionMovesItDown) {
  ASSERT_EQ(write("1.2.3", "CT"), 0);
  ASSERT_EQ(write("4.5", "CT"), 0);
  ASSERT_TRUE(store_.markStudyDeleted("1.2.3"));
  ASSERT_EQ(write("1.2.3", "MR"), 0);
  ASSERT_EQ(store_.studyHashEntryCount(), 3);
  EXPECT_EQ(store_.studyHashEntries()[2].modBits, 0x2u);  // a fresh entry, not the deleted one

  // Removes the flagged entry from both files and the array and keeps the order of the rest: 4.5
  // moves to place 0 and the new 1.2.3 to place 1, at filter byte 28 and data byte 512.
  EXPECT_EQ(store_.compactStudyHash(), 1);
  EXPECT_EQ(store_.studyHashEntryCount(), 2);
  ASSERT_EQ(filter().size(), 56u);
  ASSERT_EQ(data().size(), 1024u);
  EXPECT_EQ(fixedFieldText(data().data(), 64), "4.5");
  EXPECT_EQ(fixedFieldText(data().data() + 512, 64), "1.2.3");
  EXPECT_EQ(data().substr(512 + kStudyModalitySlotsOffset, 2), "MR");
  const studyhash moved = decodeStudyHash(reinterpret_cast<const unsigned char*>(filter().data() + 28));
  EXPECT_EQ(moved.uidHash, studyUidHash("1.2.3"));
  EXPECT_EQ(moved.modBits, 0x2u);
  EXPECT_EQ(memcmp(&moved, &store_.studyHashEntries()[1], sizeof moved), 0);

  // The moved entry keeps merging.
  ASSERT_EQ(write("1.2.3", "CT", 2), 0);
  EXPECT_EQ(store_.studyHashEntryCount(), 2);
  EXPECT_EQ(store_.studyHashEntries()[1].modBits, 0x3u);
}

TEST_F(StudyCatalogueTest, AStudyDeletedElsewhereIsRecordedAgainThoughTheFilterLooksUnchanged) {
  ASSERT_EQ(write("1.2.3", "CT", 1), 0);
  const std::string filterPath = base_ + "/uid/STUDYINDEX.hash";
  struct stat before;
  ASSERT_EQ(stat(filterPath.c_str(), &before), 0);
  LocalStore other(base_.c_str());
  // Goes through a second store so that the array of store_ still shows the study as present.
  ASSERT_TRUE(other.markStudyDeleted("1.2.3"));
  // Within one second of the file time, the deletion shows neither in the
  // filter file's size nor in its time: this store's array is stale.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, filterPath.c_str(), times, 0), 0);

  ASSERT_EQ(write("1.2.3", "CT", 2), 0);
  // Two entries, the deleted one and a new one. Had the write trusted its array, it would have
  // merged into the deleted entry and left 28 bytes.
  ASSERT_EQ(filter().size(), 56u);
  const studyhash again = decodeStudyHash(reinterpret_cast<const unsigned char*>(filter().data() + 28));
  EXPECT_EQ(again.pnBits & kStudyDeletedFlag, 0u);
  EXPECT_EQ(again.uidHash, studyUidHash("1.2.3"));
  EXPECT_EQ(fixedFieldText(data().data() + 512, 64), "1.2.3");
}

TEST_F(StudyCatalogueTest, CompactionWithoutDeletedEntriesChangesNothing) {
  ASSERT_EQ(write("1.2.3"), 0);
  ASSERT_EQ(write("4.5"), 0);
  const std::string filterBefore = filter(), dataBefore = data();
  // 0 means that there was nothing to remove, and both files keep their bytes.
  EXPECT_EQ(store_.compactStudyHash(), 0);
  EXPECT_EQ(filter(), filterBefore);
  EXPECT_EQ(data(), dataBefore);

  ASSERT_TRUE(store_.markStudyDeleted("1.2.3"));
  ASSERT_TRUE(store_.markStudyDeleted("4.5"));
  // With every entry deleted both files shrink to nothing, and the array is given up rather than
  // kept with a count of 0.
  EXPECT_EQ(store_.compactStudyHash(), 1);
  EXPECT_EQ(filter().size(), 0u);
  EXPECT_EQ(data().size(), 0u);
  EXPECT_EQ(store_.studyHashEntryCount(), 0);
  EXPECT_EQ(store_.studyHashEntries(), nullptr);
}

TEST_F(StudyCatalogueTest, ReallocStudyHash) {
  EXPECT_EQ(store_.reallocStudyHash(3), 0);
  EXPECT_EQ(store_.studyHashEntryCount(), 3);
  EXPECT_NE(store_.studyHashEntries(), nullptr);
  // A count of 0 is a valid request: it empties the array and leaves a null pointer.
  EXPECT_EQ(store_.reallocStudyHash(0), 0);
  EXPECT_EQ(store_.studyHashEntryCount(), 0);
  EXPECT_EQ(store_.studyHashEntries(), nullptr);
}

// Runs body in `count` children and expects each to exit with 0.
template <typename Body>
void inChildren(int count, Body body) {
  std::vector<pid_t> children;
  for (int c = 0; c < count; ++c) {
    pid_t child = fork();
    // A failed expectation in a child would not reach the parent's results, so the body reports
    // through its exit status. _exit also keeps the child from running the fixture's cleanup.
    if (child == 0) _exit(body(c));
    children.push_back(child);
  }
  // Waiting starts only after the last fork; waiting inside the first loop would run the children
  // one after another.
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Holds for a quiet store only, so the writers must have ended. The data file may be longer than
// the entries need, but not shorter. The hash is computed again from the 64-byte field, so this
// check suits only UIDs that fit it.
void expectConsistentCatalogue(const std::string& filter, const std::string& data) {
  ASSERT_EQ(filter.size() % 28, 0u);
  ASSERT_GE(data.size(), filter.size() / 28 * 512);
  for (size_t k = 0; k < filter.size() / 28; ++k) {
    const studyhash entry = decodeStudyHash(reinterpret_cast<const unsigned char*>(filter.data() + 28 * k));
    const std::string uid = fixedFieldText(data.data() + 512 * k, 64);
    if (entry.pnBits & kStudyDeletedFlag) {
      EXPECT_EQ(data.substr(512 * k, 512), std::string(512, '\0'));
    } else {
      EXPECT_EQ(entry.uidHash, studyUidHash(uid.c_str())) << k;
    }
  }
}

TEST_F(StudyCatalogueTest, TwoProcessesWritingTheSameStudiesLoseNothing) {
  // One process stores CT images, the other MR images, of the same studies.
  const char* modalities[] = {"CT", "MR"};
  inChildren(2, [&](int c) {
    // Each child opens a store of its own instead of using the inherited store_, as separate
    // programs would.
    LocalStore store(base_.c_str());
    for (int i = 0; i < 30; ++i) {
      std::string study = "1.2." + std::to_string(i % 6);
      // The children's numbers are 0 to 29 and 100 to 129, so no image is stored twice. Each child
      // sends five images to each of the six studies.
      auto dataset = image(study.c_str(), modalities[c], 100 * c + i);
      if (store.WriteDataset(dataset.get(), 1) != 0) return 1;
    }
    return 0;
  });
  const std::string filterBytes = filter(), dataBytes = data();
  expectConsistentCatalogue(filterBytes, dataBytes);
  // More than six entries would mean that both processes had appended the same study.
  ASSERT_EQ(filterBytes.size(), 6u * 28);
  for (int k = 0; k < 6; ++k) {
    const studyhash entry = decodeStudyHash(reinterpret_cast<const unsigned char*>(filterBytes.data() + 28 * k));
    // A merge that overwrote the other process's would leave only 0x1 or 0x2 here.
    EXPECT_EQ(entry.modBits, 0x3u) << k;
  }
  // store_ was built before the children wrote anything, so it has to load the catalogue now.
  EXPECT_EQ(store_.updateStudyHash(), 1);
  EXPECT_EQ(store_.studyHashEntryCount(), 6);
}

TEST_F(StudyCatalogueTest, TwoProcessesDeletingAtOnceBothSucceed) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(write(("1.3." + std::to_string(i)).c_str()), 0);
  inChildren(2, [&](int c) {
    LocalStore store(base_.c_str());
    // One child takes the even studies and the other the odd ones, so they keep changing
    // neighbouring entries of the same files.
    for (int i = c; i < 20; i += 2) {
      if (!store.markStudyDeleted(("1.3." + std::to_string(i)).c_str())) return 1;
    }
    return 0;
  });
  const std::string filterBytes = filter();
  expectConsistentCatalogue(filterBytes, data());
  // No entry has moved, so all 20 are still in place, and a flag lost to the other process would
  // show.
  for (size_t k = 0; k < 20; ++k) {
    const studyhash entry = decodeStudyHash(reinterpret_cast<const unsigned char*>(filterBytes.data() + 28 * k));
    EXPECT_EQ(entry.pnBits & kStudyDeletedFlag, kStudyDeletedFlag) << k;
  }
  EXPECT_EQ(store_.compactStudyHash(), 1);
  EXPECT_EQ(filter().size(), 0u);
}

}  // namespace

}  // namespace korva
