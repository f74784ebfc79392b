// Writing datasets into the store: new store, further images and series,
// overwriting, refused datasets, compressed data and failed saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "store/local_store.h"
#include "store/store_verify.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::fileExists;
using test::loadDicomFile;
using test::makeDataset;
using test::readFile;
using test::sampleFile;
using test::setTag;
using test::writeFile;

namespace {

// Tests build expected paths from these UIDs, and studyDir() spells out the directory of study
// 1.2.3 literally, so changing kStudy means changing that literal too.
const char kStudy[] = "1.2.3";
const char kSeries[] = "1.2.3.4";
const char kImage[] = "1.2.3.4.5";

// Each call builds a new dataset owned by the caller; only the three UIDs and the modality vary.
// In imageDataset(...).get() the temporary lives until the end of the full expression, so the raw
// pointer stays valid for the whole WriteDataset call.
std::unique_ptr<DcmDataset> imageDataset(const char* study, const char* series, const char* image,
                                         const char* modality = "CT") {
  return makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                      {DCM_StudyInstanceUID, study},
                      {DCM_SeriesInstanceUID, series},
                      {DCM_SOPInstanceUID, image},
                      {DCM_PatientName, "TEST^PATIENT"},
                      {DCM_Modality, modality},
                      {DCM_SeriesDescription, "AXIAL"}});
}

// A missing file gives -1 rather than 0, so an absent index can't be mistaken for an empty one.
off_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Lists directories as well as files, so a stray empty directory shows up too. The iterator throws
// if dir itself does not exist.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().string());
  }
  return names;
}

// Every test gets its own temporary directory. base_ is a path below it that nothing has created
// yet, which lets tests check that a refused write leaves not even the store's root behind.
class WriteDatasetTest : public ::testing::Test {
 protected:
  WriteDatasetTest() : base_(dir_.file("store")), store_(base_.c_str()) {}

  // The two directory levels above study_1.2.3 are fixed here, so this helper and those built on
  // it serve kStudy alone. For another study the tests ask GetUidPath().
  std::string studyDir() const { return base_ + "/uid/E2/E7/study_1.2.3"; }
  std::string seriesDir(const char* series = kSeries) const {
    return studyDir() + "/series_" + series;
  }
  std::string imagePath(const char* image = kImage) const {
    return seriesDir() + "/image_" + image + ".dcm";
  }
  std::string catalogue(const char* extension) const { return base_ + "/uid/STUDYINDEX" + extension; }

  // Declaration order matters: members are initialised from top to bottom, so base_ can use dir_
  // and store_ can take base_'s characters. Destruction runs the other way, so the store goes
  // before its path.
  TempDir dir_;
  std::string base_;
  LocalStore store_;
};

TEST_F(WriteDatasetTest, NewStoreGetsTreeIndexesAndFile) {
  auto dataset = imageDataset(kStudy, kSeries, kImage);
  ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), 0);
  // One image in an empty store makes one record in each index: 28 and 512 bytes in the catalogue
  // pair, 320 for the series, 768 for the image. Exact sizes would also expose a record written
  // twice.
  EXPECT_EQ(fileSize(catalogue(".hash")), 28);
  EXPECT_EQ(fileSize(catalogue(".dat")), 512);
  EXPECT_EQ(fileSize(studyDir() + "/SERIESINDEX.dat"), 320);
  EXPECT_EQ(fileSize(seriesDir() + "/IMAGEINDEX.dat"), 768);
  EXPECT_EQ(store_.studyHashEntryCount(), 1);
  EXPECT_EQ(store_.HaveDataset(dataset.get()), 0);

  auto stored = loadDicomFile(imagePath());
  ASSERT_NE(stored, nullptr);
  const char* sop = nullptr;
  stored->getDataset()->findAndGetString(DCM_SOPInstanceUID, sop);
  EXPECT_STREQ(sop, kImage);
  const char* xfer = nullptr;
  stored->getMetaInfo()->findAndGetString(DCM_TransferSyntaxUID, xfer);
  EXPECT_STREQ(xfer, UID_LittleEndianExplicitTransferSyntax);
  // The search covers the whole path, directories included, so no temporary name may remain at any
  // level.
  for (const std::string& name : filesBelow(base_)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(WriteDatasetTest, FurtherImagesAndSeriesAddOnlyTheirRecords) {
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, kImage).get(), 1), 0);
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, "1.2.3.4.6").get(), 1), 0);
  // The second image adds one 768-byte record, giving 1536 bytes, while the series index stays at
  // 320 because its series is already recorded.
  EXPECT_EQ(fileSize(seriesDir() + "/IMAGEINDEX.dat"), 2 * 768);
  EXPECT_EQ(fileSize(studyDir() + "/SERIESINDEX.dat"), 320);

  // A new series in the same study adds a second series record and starts an image index of its
  // own; the catalogue still has one entry for the study.
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, "1.2.3.7", "1.2.3.7.1", "MR").get(), 1), 0);
  EXPECT_EQ(fileSize(studyDir() + "/SERIESINDEX.dat"), 2 * 320);
  EXPECT_EQ(fileSize(seriesDir("1.2.3.7") + "/IMAGEINDEX.dat"), 768);
  ASSERT_EQ(store_.studyHashEntryCount(), 1);
  // Writing CT and then MR leaves two bits set in the one entry. The data record holds the same
  // pair as adjacent two-character codes, checked below.
  EXPECT_EQ(store_.studyHashEntries()[0].modBits, 0x3u);
  std::string data = readFile(catalogue(".dat"));
  EXPECT_EQ(data.substr(kStudyModalitySlotsOffset, 4), "CTMR");
}

TEST_F(WriteDatasetTest, OverwriteReplacesTheFileAndAppendsNothing) {
  auto dataset = imageDataset(kStudy, kSeries, kImage);
  ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), 0);
  const std::string indexesBefore = readFile(catalogue(".hash")) + readFile(catalogue(".dat")) +
                                    readFile(studyDir() + "/SERIESINDEX.dat") +
                                    readFile(seriesDir() + "/IMAGEINDEX.dat");
  struct stat first;
  ASSERT_EQ(stat(imagePath().c_str(), &first), 0);

  ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), 0);
  struct stat second;
  ASSERT_EQ(stat(imagePath().c_str(), &second), 0);
  // The old file keeps its inode while the new one is being written, so the numbers must differ.
  // Writing into the existing file would keep the inode and expose a half-written image to
  // readers.
  EXPECT_NE(first.st_ino, second.st_ino);  // a new file was moved into place
  EXPECT_EQ(readFile(catalogue(".hash")) + readFile(catalogue(".dat")) +
                readFile(studyDir() + "/SERIESINDEX.dat") + readFile(seriesDir() + "/IMAGEINDEX.dat"),
            indexesBefore);
}

TEST_F(WriteDatasetTest, WithoutOverwriteAnExistingFileStaysUntouched) {
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, kImage).get(), 1), 0);
  const std::string before = readFile(imagePath());
  struct stat first;
  ASSERT_EQ(stat(imagePath().c_str(), &first), 0);
  auto changed = imageDataset(kStudy, kSeries, kImage);
  // The text has seven characters, as many as the bytes at offset 256 of the image record that the
  // last check expects to be zero still.
  setTag(*changed, DCM_ImageComments, "changed");
  // With 0 as the second argument an existing image yields 1, and the checks below compare bytes,
  // inode and modification time to show that the file was not rewritten.
  EXPECT_EQ(store_.WriteDataset(changed.get(), 0), 1);
  struct stat second;
  ASSERT_EQ(stat(imagePath().c_str(), &second), 0);
  EXPECT_EQ(readFile(imagePath()), before);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
  // The record keeps describing the file that stayed.
  EXPECT_EQ(readFile(seriesDir() + "/IMAGEINDEX.dat").substr(256, 7), std::string(7, '\0'));
}

TEST_F(WriteDatasetTest, MissingUidsCreateNothing) {
  const DcmTagKey required[] = {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_SOPInstanceUID};
  for (const DcmTagKey& tag : required) {
    SCOPED_TRACE(tag.toString().c_str());
    // A new dataset per tag ensures that exactly one UID is missing at a time.
    auto dataset = imageDataset(kStudy, kSeries, kImage);
    setTag(*dataset, tag, nullptr);
    EXPECT_EQ(store_.WriteDataset(dataset.get(), 1), 6);
    setTag(*dataset, tag, "");  // present but empty counts as missing
    EXPECT_EQ(store_.WriteDataset(dataset.get(), 1), 6);
  }
  EXPECT_EQ(store_.WriteDataset(nullptr, 1), 6);
  // After seven refused writes, two for each of three tags and one for null, the root is still
  // absent: the UIDs are checked before any directory is made.
  EXPECT_FALSE(fileExists(base_));
}

TEST_F(WriteDatasetTest, UidsWithSlashesAreRefusedAndNothingIsWritten) {
  const std::string logPath = dir_.file("log");
  FILE* log = fopen(logPath.c_str(), "w");
  ASSERT_NE(log, nullptr);
  store_.setLogfile(log);
  auto escapeStudy = imageDataset("../../../../escape", kSeries, kImage);
  auto escapeSeries = imageDataset(kStudy, "../../escape", kImage);
  auto escapeImage = imageDataset(kStudy, kSeries, "../../../../../escape");
  // This UID has no slash, yet a name made of dots alone is refused as well.
  auto dotSeries = imageDataset(kStudy, "..", kImage);
  for (DcmDataset* dataset : {escapeStudy.get(), escapeSeries.get(), escapeImage.get(), dotSeries.get()}) {
    EXPECT_EQ(store_.WriteDataset(dataset, 1), 6);
    EXPECT_EQ(store_.WriteSymlinks(dataset), 6);
  }
  // Closing the stream flushes it, so readFile() below sees the complete log. The test makes no
  // store call after this.
  fclose(log);
  EXPECT_FALSE(fileExists(base_));
  EXPECT_EQ(filesBelow(dir_.path()), std::vector<std::string>{logPath});
  EXPECT_NE(readFile(logPath).find("Refusing UID '../../escape'"), std::string::npos);
}

TEST_F(WriteDatasetTest, CompressedDataKeepsItsTransferSyntax) {
  auto sample = loadDicomFile(sampleFile("JPEG-lossy.dcm"));
  ASSERT_NE(sample, nullptr);
  DcmDataset* dataset = sample->getDataset();
  ASSERT_EQ(store_.WriteDataset(dataset, 1), 0);
  auto stored = loadDicomFile(store_.GetUidPath(dataset, 1).c_str());
  ASSERT_NE(stored, nullptr);
  const char* xfer = nullptr;
  stored->getMetaInfo()->findAndGetString(DCM_TransferSyntaxUID, xfer);
  ASSERT_NE(xfer, nullptr);
  EXPECT_STREQ(xfer, DcmXfer(dataset->getOriginalXfer()).getXferID());
  // Guards the comparison above: with an uncompressed sample it would pass without proving that
  // compressed data is kept.
  EXPECT_STRNE(xfer, UID_LittleEndianExplicitTransferSyntax);
  EXPECT_EQ(stored->getDataset()->getOriginalXfer(), dataset->getOriginalXfer());
}

TEST_F(WriteDatasetTest, LeftoverTemporaryNameIsNeverFollowed) {
  // Creates the series directory without writing an image, so the link below has a place to go.
  ASSERT_EQ(store_.CreateUidPath(kStudy, kSeries), 0);
  const std::string outside = dir_.file("outside");
  writeFile(outside, "precious");
  // Must equal the name WriteDataset uses: the final path, the process id and ".tmp". The store
  // runs in this process, so getpid() gives the same id.
  const std::string leftover = imagePath() + "." + std::to_string(getpid()) + ".tmp";
  ASSERT_EQ(symlink(outside.c_str(), leftover.c_str()), 0);
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, kImage).get(), 1), 0);
  EXPECT_EQ(readFile(outside), "precious");
  // The link's target still exists, so a link left behind would count as existing here.
  EXPECT_FALSE(fileExists(leftover));
  EXPECT_NE(loadDicomFile(imagePath()), nullptr);
}

// Stores the dataset in a child process that may write at most `limit` bytes
// into any file, as on a full disk; returns WriteDataset's result.
int writeWithFileSizeLimit(LocalStore& store, DcmDataset* dataset, rlim_t limit) {
  // A child process confines the limit: a lowered hard limit can't be raised again by an
  // unprivileged process and would hamper later tests.
  pid_t child = fork();
  if (child == 0) {
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error that
    // WriteDataset can handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit skips exit handlers, static destructors and the flushing of buffers copied from the
    // parent. The result travels as an exit status, which holds 0 to 255.
    _exit(store.WriteDataset(dataset, 1));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WriteDatasetTest, FailedSaveLeavesNoTemporaryFileAndKeepsTheOldOne) {
  ASSERT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, kImage).get(), 1), 0);
  const std::string before = readFile(imagePath());
  auto large = imageDataset(kStudy, kSeries, kImage);
  // 256 KiB of pixels exceeds the 64 KiB limit, while the small index files stay far below it, so
  // it is the image file that fails.
  test::addPixelData(*large, 256 * 1024);
  EXPECT_EQ(writeWithFileSizeLimit(store_, large.get(), 64 * 1024), 3);
  EXPECT_EQ(readFile(imagePath()), before);

  auto fresh = imageDataset(kStudy, kSeries, "1.2.3.4.9");
  test::addPixelData(*fresh, 256 * 1024);
  EXPECT_EQ(writeWithFileSizeLimit(store_, fresh.get(), 64 * 1024), 3);
  EXPECT_FALSE(fileExists(imagePath("1.2.3.4.9")));
  // A study not stored before also needs a catalogue entry and directories; none of them may
  // outlive the failed write.
  auto otherStudy = imageDataset("9.8.7", "9.8.7.6", "9.8.7.6.5");
  test::addPixelData(*otherStudy, 256 * 1024);
  EXPECT_EQ(writeWithFileSizeLimit(store_, otherStudy.get(), 64 * 1024), 3);
  EXPECT_FALSE(fileExists(store_.GetUidPath("9.8.7", nullptr, nullptr, 1).c_str()));
  for (const std::string& name : filesBelow(base_)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  // No record of a failed write: one image record, one catalogue entry.
  EXPECT_EQ(fileSize(seriesDir() + "/IMAGEINDEX.dat"), 768);
  EXPECT_EQ(fileSize(catalogue(".hash")), 28);
  std::vector<StoreFinding> findings;
  std::string error;
  ASSERT_TRUE(verifyStore(store_, &findings, &error)) << error;
  for (const StoreFinding& finding : findings) ADD_FAILURE() << storeProblemName(finding.problem) << " " << finding.path;
}

TEST_F(WriteDatasetTest, DamagedCatalogueFailsTheWrite) {
  ASSERT_EQ(store_.CreateUidPath(nullptr, nullptr), 0);
  // 29 bytes is one 28-byte entry and one byte over, so the file can't be a whole number of
  // entries.
  writeFile(catalogue(".hash"), std::string(29, 'x'));
  EXPECT_EQ(store_.updateStudyHash(), -1);
  // No update is pending after the failed load, yet the next write must still fail and leave the
  // damaged file at 29 bytes, neither extended nor replaced.
  EXPECT_FALSE(store_.mustUpdateStudyHash());
  EXPECT_EQ(store_.WriteDataset(imageDataset(kStudy, kSeries, kImage).get(), 1), 3);
  EXPECT_EQ(fileSize(catalogue(".hash")), 29);
  EXPECT_FALSE(fileExists(studyDir() + "/SERIESINDEX.dat"));
  EXPECT_FALSE(fileExists(imagePath()));
}

}  // namespace

}  // namespace korva
