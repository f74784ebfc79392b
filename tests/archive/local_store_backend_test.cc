// The archive's backend over a real store in a temporary directory: what it
// answers for each way a store write or query ends, and which images a
// retrieval identifier selects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/local_store_backend.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TagValue;
using test::TempDir;
using test::makeDataset;
using test::setTag;
using test::writeFile;

namespace {

using Keys = std::vector<TagValue>;

// Later keys are set on the same dataset one by one, so a test can describe a query, an identifier
// or an image with the same kind of list.
std::unique_ptr<DcmDataset> datasetOf(const Keys& keys) {
  auto dataset = makeDataset({});
  for (const TagValue& key : keys) setTag(*dataset, key.tag, key.value);
  return dataset;
}

// All images share patient P1, so patient-level queries see one patient however many studies are
// stored. Only the three UIDs vary.
std::unique_ptr<DcmDataset> image(const char* study, const char* series, const char* instance) {
  return datasetOf({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                    {DCM_PatientID, "P1"},
                    {DCM_StudyInstanceUID, study},
                    {DCM_SeriesInstanceUID, series},
                    {DCM_SOPInstanceUID, instance}});
}

// Each test gets its own fixture and with it an empty directory, so no test sees images stored by
// another.
class LocalStoreBackendTest : public ::testing::Test {
 protected:
  LocalStoreBackendTest() : base_(dir_.file("store")), store_(base_.c_str()), backend_(store_) {}

  // Returns void because ASSERT_EQ leaves the function it stands in. A failed store ends this
  // helper, not the test that called it.
  void storeImage(const char* study, const char* series, const char* instance) {
    auto dataset = image(study, series, instance);
    ASSERT_EQ(backend_.store(dataset.get()).result, ArchiveStoreResult::kStored) << instance;
  }

  // Study 1.1 with series 1.1.1 (two images) and 1.1.2 (one); study 1.2
  // with one image; all of patient P1.
  void storeTwoStudies() {
    storeImage("1.1", "1.1.1", "1.1.1.1");
    storeImage("1.1", "1.1.1", "1.1.1.2");
    storeImage("1.1", "1.1.2", "1.1.2.1");
    storeImage("1.2", "1.2.1", "1.2.1.1");
  }

  // How the query's first answer ends, after any matches.
  ArchiveFindResult endOf(const Keys& keys, const std::string& level, int* matches = nullptr) {
    // The query is declared before the running search and so outlives it, whether or not the
    // search keeps using the dataset.
    auto query = datasetOf(keys);
    auto running = backend_.find(query.get(), level);
    int count = 0;
    for (;;) {
      DcmDataset* match = nullptr;
      const ArchiveFindResult result = running->next(&match);
      // A match belongs to the caller, so it is freed here. The pointer starts as null in each
      // round, which makes the delete harmless when the last answer brings no match.
      delete match;
      if (result != ArchiveFindResult::kMatch) {
        if (matches) *matches = count;
        // The query is over: asking again must not start it anew.
        DcmDataset* again = nullptr;
        // This holds after a failure too: a search that first answered kNoStudyKey must then
        // answer kEnd, or a caller looping until the end would never finish.
        EXPECT_EQ(running->next(&again), ArchiveFindResult::kEnd);
        EXPECT_EQ(again, nullptr);
        return result;
      }
      ++count;
    }
  }

  // Returns the instance UIDs in sorted order, so tests need not rely on the order of selection
  // but must write their expected lists sorted. The expected result defaults to kSelected, which
  // also covers a selection that found no image.
  std::vector<std::string> selected(const Keys& keys, ArchiveSelectResult expected = ArchiveSelectResult::kSelected) {
    auto identifier = datasetOf(keys);
    std::vector<RetrievableImage> images;
    // An expectation rather than an assertion, so the list is still returned after a mismatch and
    // the caller can check it as well.
    EXPECT_EQ(backend_.selectImages(identifier.get(), images), expected);
    std::vector<std::string> instances;
    for (const RetrievableImage& one : images) {
      // A selected path must lead to a file that can be read now, not just to an entry in an
      // index.
      EXPECT_EQ(access(one.path.c_str(), R_OK), 0) << one.path;
      instances.push_back(one.instance);
    }
    std::sort(instances.begin(), instances.end());
    return instances;
  }

  // The order of these members matters. Each is built from the one before it: the path from the
  // directory, the store from the path, the backend from the store. Destruction runs backwards, so
  // the backend goes before the store it refers to and the directory goes last.
  TempDir dir_;
  std::string base_;
  LocalStore store_;
  LocalStoreBackend backend_;
};

using Uids = std::vector<std::string>;

TEST_F(LocalStoreBackendTest, StoreResults) {
  auto good = image("1.1", "1.1.1", "1.1.1.1");
  EXPECT_EQ(backend_.store(good.get()).result, ArchiveStoreResult::kStored);
  // The same dataset has the same instance UID, so this meets the existing image and must count as
  // a normal store.
  EXPECT_EQ(backend_.store(good.get()).result, ArchiveStoreResult::kStored) << "stored again, replacing";
  auto noSeries = image("1.1", "1.1.1", "1.1.1.2");
  // A null value takes the series UID out again, which leaves an image that cannot be filed under
  // a series.
  setTag(*noSeries, DCM_SeriesInstanceUID, nullptr);
  const ArchiveStoreOutcome bad = backend_.store(noSeries.get());
  EXPECT_EQ(bad.result, ArchiveStoreResult::kBadDataset);
  EXPECT_EQ(bad.storeCode, kStoreBadDataset);

  // A base directory below a plain file cannot be made.
  writeFile(dir_.file("file"), "not a directory\n");
  // The parent of this path is a regular file, so creating the directory fails for every user.
  // Taking away write permission would not stop a test run as root.
  const std::string blocked = dir_.file("file/store");
  LocalStore unwritable(blocked.c_str());
  LocalStoreBackend refused(unwritable);
  const ArchiveStoreOutcome failed = refused.store(good.get());
  EXPECT_EQ(failed.result, ArchiveStoreResult::kWriteFailed);
  EXPECT_EQ(failed.storeCode, kStoreNoDirectory);
}

// The study UID as a peer's C-STORE carries it: read from the wire, where the
// toolkit takes a value starting with '=' as it stands.
std::unique_ptr<DcmDataset> imageWithStudyUidAsRead(const std::string& study) {
  // Putting the UID in as text would not do, since the toolkit then takes what follows a leading
  // '=' as the name of a UID to look up. The element is therefore encoded by hand and parsed.
  auto dataset = image("1.1", "1.1.1", "1.1.1.1");
  // Tag (0020,000D) in little endian, then the VR. The length 6 is given because the zero bytes
  // would otherwise end the string early.
  std::string bytes = std::string("\x20\x00\x0d\x00UI", 6);
  // DICOM values have even length and UIDs are padded with a zero byte: the 15 characters of
  // "=CTImageStorage" become 16.
  std::string value = study.size() % 2 ? study + '\0' : study;
  // The length field has two bytes and the upper one is written as zero, so this works for values
  // below 256 bytes.
  bytes += static_cast<char>(value.size());
  bytes += '\0';
  bytes += value;
  DcmInputBufferStream stream;
  stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  // Marks the buffer as all there is. Without it the parser would wait for more data instead of
  // finishing.
  stream.setEos();
  DcmDataset read;
  read.transferInit();
  EXPECT_TRUE(read.read(stream, EXS_LittleEndianExplicit).good());
  read.transferEnd();
  DcmElement* element = nullptr;
  // The last argument asks for a copy. The original belongs to the local dataset and is destroyed
  // with it on return.
  EXPECT_TRUE(read.findAndGetElement(DCM_StudyInstanceUID, element, OFFalse, OFTrue).good());
  // The image already has a study UID, so the insert must be allowed to replace it. The dataset
  // then owns the copy.
  dataset->insert(element, true);
  return dataset;
}

// Every image the store acknowledges must be selectable by its UIDs; one
// whose UID could not be put into a query is refused instead.
TEST_F(LocalStoreBackendTest, ImagesWhoseUidsNoQueryCouldNameAreRefused) {
  for (const std::string& study : {std::string("=2.3"), std::string("=CTImageStorage"), std::string("1.2\x08"),
                                  std::string("\x1b[2J1.2")}) {
    SCOPED_TRACE(study);
    auto dataset = imageWithStudyUidAsRead(study);
    // Makes sure the odd value survived the parsing, so that the refusal below is about this UID
    // and not about a changed one.
    ASSERT_STREQ(DCMTK_getTagString(dataset.get(), DCM_StudyInstanceUID), study.c_str());
    const ArchiveStoreOutcome outcome = backend_.store(dataset.get());
    EXPECT_EQ(outcome.result, ArchiveStoreResult::kBadDataset);
    EXPECT_EQ(outcome.storeCode, kStoreBadDataset);
  }
  // None of the refused images may have left a trace under their common patient. The selection
  // itself still succeeds, with an empty list.
  EXPECT_TRUE(selected({{DCM_QueryRetrieveLevel, "PATIENT"}, {DCM_PatientID, "P1"}}).empty());
}

TEST_F(LocalStoreBackendTest, EachWayAQueryEnds) {
  // An empty store is told apart from a search without matches, which would end with kEnd.
  EXPECT_EQ(endOf({}, "STUDY"), ArchiveFindResult::kNothingStored) << "no catalogue yet";
  storeTwoStudies();
  int matches = 0;
  // An empty key matches any value, so both studies answer.
  EXPECT_EQ(endOf({{DCM_StudyInstanceUID, ""}}, "STUDY", &matches), ArchiveFindResult::kEnd);
  EXPECT_EQ(matches, 2);
  EXPECT_EQ(endOf({{DCM_PatientID, "P1"}}, "PATIENT", &matches), ArchiveFindResult::kEnd);
  EXPECT_EQ(matches, 1) << "one answer per patient";
  // Series 1.1.1 gives two images and 1.1.2 gives one. The query names no series, so all series of
  // the study are searched.
  EXPECT_EQ(endOf({{DCM_StudyInstanceUID, "1.1"}}, "IMAGE", &matches), ArchiveFindResult::kEnd);
  EXPECT_EQ(matches, 3);
  const struct {
    const char* name;
    Keys keys;
    const char* level;
    ArchiveFindResult end;
  } cases[] = {
      {"series without study", {{DCM_SeriesInstanceUID, ""}}, "SERIES", ArchiveFindResult::kNoStudyKey},
      {"unknown study", {{DCM_StudyInstanceUID, "9.9"}}, "SERIES", ArchiveFindResult::kNothingStored},
      {"unknown series", {{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1.9"}}, "IMAGE",
       ArchiveFindResult::kNothingStored},
      {"study UID with a slash", {{DCM_StudyInstanceUID, "1.2/3"}}, "IMAGE", ArchiveFindResult::kUnusableUid},
      {"study key with a slash", {{DCM_StudyInstanceUID, "1/1"}}, "STUDY", ArchiveFindResult::kUnusableUid},
  };
  for (const auto& c : cases) EXPECT_EQ(endOf(c.keys, c.level), c.end) << c.name;

  // An index that is there but cannot be opened (a link to itself).
  const std::string seriesIndex = std::string(store_.GetUidIndexPath("1.2", nullptr).c_str()) + ".dat";
  // The unlink must succeed, which proves that the index was at this path. The link that replaces
  // it fails to open for any user, yet the name still exists, so the answer must be kUnreadable
  // and not kNothingStored.
  ASSERT_EQ(unlink(seriesIndex.c_str()), 0);
  ASSERT_EQ(symlink(seriesIndex.c_str(), seriesIndex.c_str()), 0);
  EXPECT_EQ(endOf({{DCM_StudyInstanceUID, "1.2"}}, "SERIES"), ArchiveFindResult::kUnreadable);
}

// The first query gives the backend the chance to keep an open catalogue or old results. The
// second must still find what was written in between.
TEST_F(LocalStoreBackendTest, StudyQueriesSeeImagesStoredByOthersSinceTheLastQuery) {
  storeImage("1.1", "1.1.1", "1.1.1.1");
  int matches = 0;
  EXPECT_EQ(endOf({{DCM_StudyInstanceUID, ""}}, "STUDY", &matches), ArchiveFindResult::kEnd);
  EXPECT_EQ(matches, 1);
  {
    // A second store on the same directory stands for another writer. The block closes it before
    // the next query.
    LocalStore other(base_.c_str());
    auto dataset = image("1.2", "1.2.1", "1.2.1.1");
    ASSERT_EQ(other.WriteDataset(dataset.get(), kStoreOverwrite), kStoreOk);
  }
  EXPECT_EQ(endOf({{DCM_StudyInstanceUID, ""}}, "STUDY", &matches), ArchiveFindResult::kEnd);
  EXPECT_EQ(matches, 2);
}

TEST_F(LocalStoreBackendTest, RetrievalSelectsTheImagesOfEachLevel) {
  storeTwoStudies();
  const struct {
    const char* name;
    Keys keys;
    Uids instances;
  } cases[] = {
      {"studies", {{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_StudyInstanceUID, "1.1\\1.2"}},
       {"1.1.1.1", "1.1.1.2", "1.1.2.1", "1.2.1.1"}},
      {"patient by ID", {{DCM_QueryRetrieveLevel, "PATIENT"}, {DCM_PatientID, "P1"}},
       {"1.1.1.1", "1.1.1.2", "1.1.2.1", "1.2.1.1"}},
      {"patient of another ID", {{DCM_QueryRetrieveLevel, "PATIENT"}, {DCM_PatientID, "P2"}}, {}},
      {"one series",
       {{DCM_QueryRetrieveLevel, "SERIES"}, {DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1.1"}},
       {"1.1.1.1", "1.1.1.2"}},
      {"images",
       {{DCM_QueryRetrieveLevel, "IMAGE"},
        {DCM_StudyInstanceUID, "1.1"},
        {DCM_SeriesInstanceUID, "1.1.1"},
        {DCM_SOPInstanceUID, "1.1.1.2\\1.1.1.9"}},
       {"1.1.1.2"}},
      {"a study the store lacks", {{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_StudyInstanceUID, "9.9"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(selected(c.keys), c.instances) << c.name;
}

// An identifier that lacks a key is an error, unlike one that names something not stored. Levels
// below the study need a single parent at each level above, so two studies or two series there are
// refused even though the images exist.
TEST_F(LocalStoreBackendTest, RetrievalWithoutTheKeysOfItsLevelSelectsNothing) {
  storeTwoStudies();
  const struct {
    const char* name;
    Keys keys;
  } cases[] = {
      {"study level without a study", {{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientID, "P1"}}},
      {"patient level without ID or study", {{DCM_QueryRetrieveLevel, "PATIENT"}}},
      {"series of two studies",
       {{DCM_QueryRetrieveLevel, "SERIES"}, {DCM_StudyInstanceUID, "1.1\\1.2"}, {DCM_SeriesInstanceUID, "1.1.1"}}},
      {"images of two series",
       {{DCM_QueryRetrieveLevel, "IMAGE"},
        {DCM_StudyInstanceUID, "1.1"},
        {DCM_SeriesInstanceUID, "1.1.1\\1.1.2"},
        {DCM_SOPInstanceUID, "1.1.1.1"}}},
      {"unknown level", {{DCM_QueryRetrieveLevel, "FRAME"}, {DCM_StudyInstanceUID, "1.1"}}},
      {"no level", {{DCM_StudyInstanceUID, "1.1"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selected(c.keys, ArchiveSelectResult::kKeysMissing), Uids{}) << c.name;
}

}  // namespace

}  // namespace korva
