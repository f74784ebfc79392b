// Deleting images, series and studies: records emptied, files and
// directories removed, cascades up to the catalogue, refused calls that
// change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"
#include "support/store_check.h"

namespace korva {

using test::TempDir;
using test::fileExists;
using test::makeDataset;
using test::readFile;
using test::storeInconsistencies;
using test::writeFile;

namespace {

// Study 1.2.3 lives in the hash directories uid/E2/E7.
const char kStudy[] = "1.2.3";
const char kSeries[] = "1.2.3.4";
const char kOtherSeries[] = "1.2.3.7";
const char kImage[] = "1.2.3.4.5";
// One test stores this image under kOtherSeries although its number extends kSeries: the series is
// set by the dataset's series UID, not by the number's prefix.
const char kOtherImage[] = "1.2.3.4.6";

// Only the three UIDs vary; patient and modality are the same in every dataset, so tests tell
// images apart by their UIDs alone.
std::unique_ptr<DcmDataset> imageDataset(const char* study, const char* series, const char* image) {
  return makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                      {DCM_StudyInstanceUID, study},
                      {DCM_SeriesInstanceUID, series},
                      {DCM_SOPInstanceUID, image},
                      {DCM_PatientName, "TEST^PATIENT"},
                      {DCM_PatientID, "P1"},
                      {DCM_Modality, "CT"}});
}

// An empty string does not count as zeroed, so an index without any bytes cannot pass for an
// emptied record. The search takes '\0' as a character, since as a C string it would be an empty
// set.
bool allZero(const std::string& bytes) {
  return !bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos;
}

// Every file below dir with its content: a snapshot to show nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // Directories are entered with empty content, so one that appears or vanishes shows up in a
    // comparison just as a file does.
    files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "";
  }
  return files;
}

// Gives each test a fresh store in its own temporary directory. The order of the members matters:
// base_ is built from dir_ and store_ from base_, and destruction in reverse lets the store go
// before the directory it lives in.
class DeleteTest : public ::testing::Test {
 protected:
  DeleteTest() : base_(dir_.file("store")), store_(base_.c_str()) {}

  void SetUp() override {
    // The log lies beside the store and not in it, so snapshots of base_ are unaffected by what
    // the store logs.
    log_ = fopen(dir_.file("log").c_str(), "w");
    ASSERT_NE(log_, nullptr);
    store_.setLogfile(log_);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when log_ can still be null.
    if (log_) fclose(log_);
  }

  void store(const char* study, const char* series, const char* image) {
    // The temporary dataset lives until the end of the full expression, so the raw pointer stays
    // valid throughout the call.
    ASSERT_EQ(store_.WriteDataset(imageDataset(study, series, image).get(), 1), 0);
  }
  std::string logText() {
    // The log is written through a stdio buffer; without the flush, the file read back could lack
    // the latest lines.
    fflush(log_);
    return readFile(dir_.file("log"));
  }

  // Fixed for study 1.2.3, so this path and those built on it cannot be used for any other study.
  std::string hashDir() const { return base_ + "/uid/E2/E7"; }
  std::string studyDir() const { return hashDir() + "/study_1.2.3"; }
  std::string seriesDir(const char* series = kSeries) const { return studyDir() + "/series_" + series; }
  std::string imagePath(const char* image, const char* series = kSeries) const {
    return seriesDir(series) + "/image_" + image + ".dcm";
  }
  std::string imageIndex(const char* series = kSeries) const { return seriesDir(series) + "/IMAGEINDEX.dat"; }
  std::string seriesIndex() const { return studyDir() + "/SERIESINDEX.dat"; }
  std::string filter() const { return readFile(base_ + "/uid/STUDYINDEX.hash"); }
  std::string data() const { return readFile(base_ + "/uid/STUDYINDEX.dat"); }

  // The catalogue entry of study 1.2.3 is the first one, as read from disk.
  bool studyFlaggedOnDisk() const {
    // Read from the file and not from store_, so that a deletion noted only in memory does not
    // pass. It relies on the test having stored study 1.2.3 before any other.
    std::string bytes = filter();
    if (bytes.size() < kStudyHashSize) return false;
    return decodeStudyHash(reinterpret_cast<const unsigned char*>(bytes.data())).pnBits & kStudyDeletedFlag;
  }

  // The failures are not fatal, so a test reports all the problems found and not just the first.
  void expectConsistent() {
    for (const std::string& problem : storeInconsistencies(base_)) ADD_FAILURE() << problem;
  }

  TempDir dir_;
  std::string base_;
  LocalStore store_;
  FILE* log_ = nullptr;
};

TEST_F(DeleteTest, OneImageOfTwoLeavesTheSeries) {
  store(kStudy, kSeries, kImage);
  store(kStudy, kSeries, kOtherImage);
  // Kept to show that removing one of two images leaves the level above untouched.
  const std::string seriesRecords = readFile(seriesIndex());

  // In these tests 0 means the deletion ran to its end, 1 that the call was refused or found no
  // record, and -1 that a directory could not be removed.
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 0);
  const std::string images = readFile(imageIndex());
  ASSERT_EQ(images.size(), 2u * kImageRecordSize);  // index files never shrink
  EXPECT_TRUE(allZero(images.substr(0, kImageRecordSize)));
  // The second record starts at kImageRecordSize and has not moved up into the emptied place; its
  // first field holds the image's UID.
  EXPECT_EQ(fixedFieldText(images.data() + kImageRecordSize, kRecordIdentityWidth), kOtherImage);
  EXPECT_FALSE(fileExists(imagePath(kImage)));
  EXPECT_TRUE(fileExists(imagePath(kOtherImage)));
  EXPECT_EQ(readFile(seriesIndex()), seriesRecords);
  EXPECT_FALSE(studyFlaggedOnDisk());

  // The same image again: no record any more, nothing changes.
  const auto before = snapshot(base_);
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 1);
  EXPECT_EQ(snapshot(base_), before);
  expectConsistent();
}

TEST_F(DeleteTest, LastImageTakesSeriesAndStudyButKeepsHashDirectories) {
  store(kStudy, kSeries, kImage);
  ASSERT_EQ(filter().size(), kStudyHashSize);

  // One call climbs three levels: the image's record and file go, then the series left without
  // images, then the study left without series.
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 0);
  EXPECT_FALSE(fileExists(imagePath(kImage)));
  EXPECT_FALSE(fileExists(seriesDir()));
  EXPECT_FALSE(fileExists(studyDir()));
  EXPECT_TRUE(fileExists(hashDir()));
  EXPECT_TRUE(std::filesystem::is_empty(hashDir()));  // no holding file left behind
  EXPECT_EQ(filter().size(), kStudyHashSize);          // the entry keeps its place
  EXPECT_TRUE(studyFlaggedOnDisk());
  // The two catalogue files mark a deletion differently: the entry in STUDYINDEX.hash gets a flag,
  // while the record in STUDYINDEX.dat is overwritten with zeros.
  EXPECT_TRUE(allZero(data().substr(0, kStudyDataSize)));
  // The entries the open store holds in memory must agree with the disk: still one, and flagged.
  ASSERT_EQ(store_.studyHashEntryCount(), 1);
  EXPECT_TRUE(store_.studyHashEntries()[0].pnBits & kStudyDeletedFlag);
  expectConsistent();

  // Storing the study again appends a new live entry.
  store(kStudy, kSeries, kImage);
  // The flagged entry is not reused: one deleted and one live entry make twice kStudyHashSize.
  EXPECT_EQ(filter().size(), 2 * kStudyHashSize);
  expectConsistent();
}

TEST_F(DeleteTest, LastImageOfOneSeriesKeepsTheStudy) {
  store(kStudy, kSeries, kImage);
  store(kStudy, kOtherSeries, kOtherImage);
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 0);
  EXPECT_FALSE(fileExists(seriesDir()));
  // kSeries was stored first, so its record is the first one in the study's series index.
  EXPECT_TRUE(allZero(readFile(seriesIndex()).substr(0, kSeriesRecordSize)));
  EXPECT_TRUE(fileExists(imagePath(kOtherImage, kOtherSeries)));
  EXPECT_FALSE(studyFlaggedOnDisk());
  expectConsistent();
}

// A write holds its study and series directories from its walk until its
// file is in place; a deletion that empties them meanwhile leaves them to
// the writers, and the last writer to give up removes them.
TEST_F(DeleteTest, DirectoriesAWriteHoldsStayUntilTheWritersLetGo) {
  store(kStudy, kSeries, kImage);
  UidTreePlace first;
  UidTreePlace second;
  // Both places are opened while the directories still exist, the way two writers in the middle of
  // their work would hold them.
  ASSERT_EQ(store_.openUidPlace(kStudy, kSeries, LocalStore::PlaceUse::kWrite, &first), kStoreOk);
  ASSERT_EQ(store_.openUidPlace(kStudy, kSeries, LocalStore::PlaceUse::kWrite, &second), kStoreOk);
  // The image's record and file go, but the held directories cannot be removed, hence -1 and not
  // 0.
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), -1);
  EXPECT_FALSE(fileExists(imagePath(kImage)));
  EXPECT_TRUE(std::filesystem::is_empty(seriesDir()));
  // The catalogue already counts the study as deleted although its directory is still on disk.
  EXPECT_TRUE(studyFlaggedOnDisk());

  // The refused call still gives up the first writer's hold, which is why the second writer's call
  // succeeds right after it. The series has to go before the study, as only an empty directory can
  // be removed.
  EXPECT_FALSE(first.removeIfUnused(UidTreePlace::kSeries));  // the second writer still holds it
  EXPECT_TRUE(second.removeIfUnused(UidTreePlace::kSeries));
  EXPECT_FALSE(fileExists(seriesDir()));
  // The same with the roles swapped: the second writer lets go of the study, and the first one
  // then removes it.
  EXPECT_FALSE(second.removeIfUnused(UidTreePlace::kStudy));  // the first writer still holds it
  EXPECT_TRUE(first.removeIfUnused(UidTreePlace::kStudy));
  EXPECT_FALSE(fileExists(studyDir()));
  expectConsistent();
}

TEST_F(DeleteTest, MissingImageOrSeriesChangesNothing) {
  store(kStudy, kSeries, kImage);
  store_.setVerbosity(3);
  // Taken once for all four calls: the comparison at the end shows that none of them changed
  // anything, not even the one that returns -1.
  const auto before = snapshot(base_);
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, "1.2.3.4.99"), 1);
  EXPECT_NE(logText().find("Del IMG - not found!\n"), std::string::npos);
  EXPECT_EQ(store_.DeleteFile(kStudy, "1.2.3.99", nullptr), 1);        // no image index
  EXPECT_EQ(store_.DeleteFile(kStudy, "1.2.3.99", "1.2.3.99.1"), 1);
  // A study level always runs to the removal of the directory, which fails.
  EXPECT_EQ(store_.DeleteFile("9.8.7", nullptr, nullptr), -1);
  EXPECT_EQ(snapshot(base_), before);
}

TEST_F(DeleteTest, NoUidOrRefusedUidsChangeNothing) {
  store(kStudy, kSeries, kImage);
  // A file beside the store that a path escaping the UID tree could reach.
  const std::string victim = dir_.file("victim.dcm");
  writeFile(victim, "keep");
  struct Case {
    const char* study;
    const char* series;
    const char* image;
  };
  // Levels can be left out only from the bottom up, with a null pointer: an image needs its series
  // and a series its study. An empty string is not the same as leaving a level out and is refused.
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {nullptr, kSeries, kImage},          // image without its study
      {kStudy, nullptr, kImage},           // image without its series
      {"", nullptr, nullptr},
      {".", nullptr, nullptr},
      {"..", nullptr, nullptr},
      {"../../../..", nullptr, nullptr},
      {kStudy, "../../../../..", nullptr},
      {kStudy, kSeries, "/../../../../../../victim"},
      {kStudy, kSeries, ".."},
      {kStudy, "", kImage},
  };
  // Covers all of dir_ and not just the store, so that a change beside the store would show as
  // well.
  const auto before = snapshot(dir_.path());
  for (const Case& c : cases) {
    // Null pointers are replaced for the trace, because a std::string must not be built from one.
    SCOPED_TRACE(std::string(c.study ? c.study : "(null)") + " " + (c.series ? c.series : "(null)") + " " +
                 (c.image ? c.image : "(null)"));
    EXPECT_EQ(store_.DeleteFile(c.study, c.series, c.image), 1);
  }
  auto after = snapshot(dir_.path());
  // The log is the one file allowed to change, since refusals are written to it, so it is taken
  // out of both sides.
  after.erase(dir_.file("log"));
  auto expected = before;
  expected.erase(dir_.file("log"));
  EXPECT_EQ(after, expected);
  EXPECT_NE(logText().find("Refusing UID '../../../..'"), std::string::npos);
}

TEST_F(DeleteTest, SeriesWithImagesLosesThemFirst) {
  store(kStudy, kSeries, kImage);
  store(kStudy, kSeries, kOtherImage);
  store(kStudy, kOtherSeries, "1.2.3.7.1");
  // A null image UID asks for the whole series: both images go, then the series itself, while the
  // study stays because kOtherSeries is still in it.
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, nullptr), 0);
  EXPECT_FALSE(fileExists(seriesDir()));
  EXPECT_TRUE(allZero(readFile(seriesIndex()).substr(0, kSeriesRecordSize)));
  EXPECT_TRUE(fileExists(imagePath("1.2.3.7.1", kOtherSeries)));
  EXPECT_FALSE(studyFlaggedOnDisk());
  expectConsistent();

  // The last series of the study takes the study with it.
  EXPECT_EQ(store_.DeleteFile(kStudy, kOtherSeries, nullptr), 0);
  EXPECT_FALSE(fileExists(studyDir()));
  EXPECT_TRUE(studyFlaggedOnDisk());
  expectConsistent();
}

TEST_F(DeleteTest, StudyWithSeriesLosesThemFirst) {
  store(kStudy, kSeries, kImage);
  store(kStudy, kSeries, kOtherImage);
  store(kStudy, kOtherSeries, "1.2.3.7.1");
  // Shows that the deletion stops at its own study: this image must still be found afterwards.
  // Stored last, it also leaves the first catalogue entry to study 1.2.3.
  store("1.2.840.10008.1.2", "1.2.5", "1.2.5.1");  // another study stays
  EXPECT_EQ(store_.DeleteFile(kStudy, nullptr, nullptr), 0);
  EXPECT_FALSE(fileExists(studyDir()));
  EXPECT_TRUE(fileExists(hashDir()));
  EXPECT_TRUE(studyFlaggedOnDisk());
  EXPECT_TRUE(allZero(data().substr(0, kStudyDataSize)));
  EXPECT_EQ(store_.HaveFile("1.2.840.10008.1.2", "1.2.5", "1.2.5.1"), 0);
  expectConsistent();
  EXPECT_EQ(store_.DeleteFile(kStudy, nullptr, nullptr), -1);  // no directory left to remove
}

TEST_F(DeleteTest, PatientLinkIsLeftDangling) {
  // Kept in a variable because writing the image and writing its links are two separate calls that
  // need the same dataset.
  auto dataset = imageDataset(kStudy, kSeries, kImage);
  ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), 0);
  ASSERT_EQ(store_.WriteSymlinks(dataset.get()), 0);
  std::string link;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base_ + "/patient")) {
    if (entry.is_symlink()) link = entry.path().string();
  }
  ASSERT_FALSE(link.empty());
  ASSERT_TRUE(fileExists(link));

  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 0);
  struct stat info;
  // lstat looks at the link itself and stat at what it points to; the two together tell a dangling
  // link from one that was removed.
  EXPECT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(stat(link.c_str(), &info), 0);  // its target is gone
}

TEST_F(DeleteTest, TracesNameEveryStepAboveLevelFour) {
  store(kStudy, kSeries, kImage);
  // Raised only after the image is stored, so that the write adds no traces of this level to the
  // log.
  store_.setVerbosity(5);
  EXPECT_EQ(store_.DeleteFile(kStudy, kSeries, kImage), 0);
  const std::string text = logText();
  // The name ends in the process ID, so with ID 4711 it is DELETEME.4711. The store runs inside
  // the test's own process, so getpid() gives the number it uses.
  const std::string holding = hashDir() + "/DELETEME." + std::to_string(getpid());
  for (const std::string& expected :
       {std::string("Del IMG\n"), "Del IMG - unlink(" + imagePath(kImage) + ")\n",
        "Del SER in " + seriesIndex() + "\n", "Del SERIES - movedown(" + imageIndex() + ")\n",
        "SERIES movehelp is " + hashDir() + "\n", "Del SER rmdir(" + seriesDir() + ")\n",
        "Del STUDY - movedown(" + seriesIndex() + ")\n", "Del SER rmdir(" + studyDir() + ")\n"}) {
    // Each line is searched for on its own; the order of the lines in the log is not checked.
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(text.find("not found"), std::string::npos);
  EXPECT_FALSE(fileExists(holding));
}

}  // namespace

}  // namespace korva
