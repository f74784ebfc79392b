// Queries over a store written by WriteDataset: study level through the
// catalogue, series and image levels through the index files, the handle's
// life and the release of abandoned queries.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TagValue;
using test::TempDir;
using test::makeDataset;
using test::setTag;

namespace {

using Keys = std::vector<TagValue>;
using Responses = std::vector<std::unique_ptr<DcmDataset>>;

// Differs from the empty string so that a test can tell an attribute missing from the response
// from one returned without a value.
const char kAbsent[] = "<absent>";

// Keys are applied in the order given, so when a tag occurs twice the later value stands.
// StudyKeysRestrictTheResult relies on this.
std::unique_ptr<DcmDataset> datasetOf(const Keys& keys) {
  auto dataset = makeDataset({});
  for (const TagValue& key : keys) setTag(*dataset, key.tag, key.value);
  return dataset;
}

// Has three outcomes: kAbsent when the element is not in the dataset, an empty string when it is
// there but DCMTK gives no string for it, and otherwise the stored value.
std::string valueOf(DcmDataset& dataset, const DcmTagKey& tag) {
  if (!dataset.tagExists(tag)) return kAbsent;
  const char* value = DCMTK_getTagString(&dataset, tag);
  return value ? value : "";
}

// Keeps the order of the responses and one entry per response, so comparing the result with a list
// checks count, order and values at once.
std::vector<std::string> valuesOf(const Responses& responses, const DcmTagKey& tag) {
  std::vector<std::string> values;
  for (const auto& response : responses) values.push_back(valueOf(*response, tag));
  return values;
}

// Counts the entries of /proc/self/fd, leaving out "." and "..". The descriptor that opendir
// itself holds is counted too, but equally in each call, so compare two results rather than read
// one as an exact number. Returns -1 if the directory cannot be opened.
int openDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  while (const dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
  // Without this each call would leave a descriptor open and raise the next count by one.
  closedir(fds);
  return count;
}

class FindDatasetTest : public ::testing::Test {
 protected:
  FindDatasetTest() : base_(dir_.file("store")), store_(base_.c_str()) {}

  // Stores one image under the given UIDs. The extra keys are set last and could therefore replace
  // a UID. A failed ASSERT here ends this helper but not the calling test, which goes on with a
  // store that lacks the image.
  void write(const char* study, const char* series, const char* image, const Keys& extra = {}) {
    auto dataset = datasetOf({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                              {DCM_StudyInstanceUID, study},
                              {DCM_SeriesInstanceUID, series},
                              {DCM_SOPInstanceUID, image}});
    for (const TagValue& key : extra) setTag(*dataset, key.tag, key.value);
    ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), kStoreOk) << image;
  }

  // Three studies, oldest first: 1.1 (two series: CT then MR), 1.2, 1.3.
  void writeThreeStudies() {
    // The patient and date keys of study 1.1 come with its first image alone; the two later writes
    // leave them out. Tests that find 1.1 by name or date so also check that later images do not
    // blank those values.
    write("1.1", "1.1.1", "1.1.1.1",
          {{DCM_PatientName, "SMITH^ANN"}, {DCM_PatientID, "P1"}, {DCM_StudyDate, "20040615"},
           {DCM_Modality, "CT"}, {DCM_SeriesDescription, "AXIAL"}, {DCM_InstanceNumber, "1"}});
    write("1.1", "1.1.1", "1.1.1.2",
          {{DCM_Modality, "CT"}, {DCM_SeriesDescription, "AXIAL"}, {DCM_InstanceNumber, "2"}});
    // Brings a second modality into study 1.1, which is what lets a search for MR find it and
    // makes its ModalitiesInStudy read CT\MR.
    write("1.1", "1.1.2", "1.1.2.1",
          {{DCM_Modality, "MR"}, {DCM_SeriesDescription, "SAGITTAL"}, {DCM_InstanceNumber, "3"}});
    write("1.2", "1.2.1", "1.2.1.1",
          {{DCM_PatientName, "JONES^BOB"}, {DCM_StudyDate, "20031231"}, {DCM_Modality, "MR"}});
    write("1.3", "1.3.1", "1.3.1.1",
          {{DCM_PatientName, "SMITHSON^CY"}, {DCM_StudyDate, "20050101"}, {DCM_Modality, "US"}});
  }

  // Runs a query to its end with a fresh response per call; expects the
  // handle to be null afterwards.
  Responses run(const Keys& keys, const char* level) {
    auto query = datasetOf(keys);
    Responses responses;
    void* handle = nullptr;
    // The limit turns a query that never ends into a failed test instead of a hang: after 100
    // responses the handle is still set and the check below the loop reports it.
    for (int calls = 0; calls < 100; ++calls) {
      // A null response makes FindDataset create a new dataset, which then belongs to the caller.
      // ReusedResponseKeepsOtherElements covers the other case, where the caller passes its own.
      DcmDataset* response = nullptr;
      const int result = store_.FindDataset(&handle, query.get(), &response, level);
      // 0 means a response was delivered, 1 that there are no more, and -1 that the query failed.
      // The end must not hand out a dataset.
      if (result != 0) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(response, nullptr);
        break;
      }
      EXPECT_NE(handle, nullptr);
      responses.emplace_back(response);
    }
    EXPECT_EQ(handle, nullptr);
    return responses;
  }

  // The first call's result (and its cause); the handle must be left null.
  int firstResult(const Keys& keys, const char* level, FindFailure* failure = nullptr) {
    auto query = datasetOf(keys);
    void* handle = nullptr;
    DcmDataset* response = nullptr;
    const int result = store_.FindDataset(&handle, query.get(), &response, level, failure);
    // Takes over a response that was delivered against expectation, so that it is freed even when
    // the test fails.
    std::unique_ptr<DcmDataset> owned(response);
    EXPECT_EQ(handle, nullptr);
    return result;
  }

  // The declaration order matters: base_ is built from dir_ and store_ from base_. Destruction
  // runs the other way, so the store goes before its directory.
  TempDir dir_;
  std::string base_;
  LocalStore store_;
};

using Uids = std::vector<std::string>;

TEST_F(FindDatasetTest, StudyLevelReturnsLiveStudiesNewestFirst) {
  writeThreeStudies();
  // With a null level argument the level is taken from the query's own QueryRetrieveLevel. As
  // nothing else is asked for, each response holds that one element.
  const Responses bare = run({{DCM_QueryRetrieveLevel, "STUDY"}}, nullptr);
  ASSERT_EQ(bare.size(), 3u);
  for (const auto& response : bare) {
    EXPECT_EQ(response->card(), 1u);
    EXPECT_EQ(valueOf(*response, DCM_QueryRetrieveLevel), "STUDY");
  }
  // Newest means last written, not latest study date: 1.2 is dated 20031231 and 1.1 is dated
  // 20040615, yet 1.2 comes first because it was stored later.
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, ""}}, "STUDY"), DCM_StudyInstanceUID),
            (Uids{"1.3", "1.2", "1.1"}));

  ASSERT_TRUE(store_.markStudyDeleted("1.2"));
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, ""}}, "STUDY"), DCM_StudyInstanceUID),
            (Uids{"1.3", "1.1"}));
}

TEST_F(FindDatasetTest, StudyKeysRestrictTheResult) {
  writeThreeStudies();
  struct Case {
    const char* name;
    Keys keys;
    Uids expected;
  };
  // Names and patient IDs match without regard to case, and * stands for any run of characters:
  // "*on*" finds JONES and SMITHSON. In a UID the * has no such meaning, so "1.*" finds nothing.
  // The range 20040101-20041231 takes in 20040615, and leaving out its end adds 20050101. MR finds
  // 1.1 although its first image is CT. Several keys must match together.
  const Case cases[] = {
      {"name prefix", {{DCM_PatientName, "smith*"}}, {"1.3", "1.1"}},
      {"exact name", {{DCM_PatientName, "SMITH^ANN"}}, {"1.1"}},
      {"name inside", {{DCM_PatientName, "*on*"}}, {"1.3", "1.2"}},
      {"uid", {{DCM_StudyInstanceUID, "1.2"}}, {"1.2"}},
      {"uid wildcard", {{DCM_StudyInstanceUID, "1.*"}}, {}},
      {"date range", {{DCM_StudyDate, "20040101-20041231"}}, {"1.1"}},
      {"open date range", {{DCM_StudyDate, "20040101-"}}, {"1.3", "1.1"}},
      {"modality of a later image", {{DCM_Modality, "MR"}}, {"1.2", "1.1"}},
      {"modality and name", {{DCM_Modality, "US"}, {DCM_PatientName, "SMITH*"}}, {"1.3"}},
      {"patient id", {{DCM_PatientID, "p1"}}, {"1.1"}},
  };
  for (const Case& c : cases) {
    Keys keys = {{DCM_StudyInstanceUID, ""}};  // asked for; a case's own UID key replaces it
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(valuesOf(run(keys, "STUDY"), DCM_StudyInstanceUID), c.expected) << c.name;
  }
}

TEST_F(FindDatasetTest, PatientLevelIsAStudyQuery) {
  writeThreeStudies();
  // The level PATIENT runs over the same studies in the same order, but the responses carry the
  // level as it was asked for.
  const Responses responses = run({{DCM_QueryRetrieveLevel, "PATIENT"}, {DCM_StudyInstanceUID, ""}}, nullptr);
  EXPECT_EQ(valuesOf(responses, DCM_StudyInstanceUID), (Uids{"1.3", "1.2", "1.1"}));
  EXPECT_EQ(valuesOf(responses, DCM_QueryRetrieveLevel), (Uids{"PATIENT", "PATIENT", "PATIENT"}));
  // Level names are compared exactly, including case and length. An unknown one ends the query
  // with 1, as if nothing matched, and is not reported as a failure.
  for (const char* level : {"patient", "SERIESX", ""}) {
    EXPECT_EQ(firstResult({{DCM_StudyInstanceUID, ""}}, level), 1) << level;
  }
  EXPECT_EQ(firstResult({{DCM_StudyInstanceUID, ""}}, nullptr), 1) << "no level at all";
}

TEST_F(FindDatasetTest, ResponsesCarryOnlyRequestedAttributes) {
  writeThreeStudies();
  const Responses responses =
      run({{DCM_StudyInstanceUID, "1.1"}, {DCM_PatientName, ""}, {DCM_StudyDate, ""},
           {DCM_ModalitiesInStudy, ""}, {DCM_AccessionNumber, ""}},
          "STUDY");
  // Stops the test here if the count is wrong, since the next line reads the first element.
  ASSERT_EQ(responses.size(), 1u);
  DcmDataset& study = *responses[0];
  EXPECT_EQ(valueOf(study, DCM_PatientName), "SMITH^ANN");
  EXPECT_EQ(valueOf(study, DCM_StudyDate), "20040615");
  EXPECT_EQ(valueOf(study, DCM_ModalitiesInStudy), "CT\\MR");
  // No image was written with an accession number. A requested attribute without a stored value is
  // still returned, but empty, whereas PatientID is stored but was not requested and so is absent.
  EXPECT_EQ(valueOf(study, DCM_AccessionNumber), "");
  EXPECT_EQ(valueOf(study, DCM_PatientID), kAbsent);
  // The five requested attributes and QueryRetrieveLevel, which is added from the level argument
  // although the query does not hold it.
  EXPECT_EQ(study.card(), 6u);

  // A ModalitiesInStudy value restricts nothing.
  EXPECT_EQ(valuesOf(run({{DCM_ModalitiesInStudy, "XA"}}, "STUDY"), DCM_ModalitiesInStudy),
            (Uids{"US", "MR", "CT\\MR"}));
}

TEST_F(FindDatasetTest, SeriesLevel) {
  writeThreeStudies();
  const Responses all = run({{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, ""},
                             {DCM_SeriesDescription, ""}, {DCM_Modality, ""}, {DCM_PatientName, ""}},
                            "SERIES");
  // Series come in the order they were first written, unlike studies, which come last written
  // first.
  EXPECT_EQ(valuesOf(all, DCM_SeriesInstanceUID), (Uids{"1.1.1", "1.1.2"}));
  EXPECT_EQ(valuesOf(all, DCM_SeriesDescription), (Uids{"AXIAL", "SAGITTAL"}));
  EXPECT_EQ(valuesOf(all, DCM_Modality), (Uids{"CT", "MR"}));
  EXPECT_EQ(valuesOf(all, DCM_PatientName), (Uids{kAbsent, kAbsent})) << "not a series attribute";
  EXPECT_EQ(valuesOf(all, DCM_QueryRetrieveLevel), (Uids{"SERIES", "SERIES"}));

  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1.2"}}, "SERIES"),
                     DCM_SeriesInstanceUID),
            (Uids{"1.1.2"}));
  // "1.1" is the beginning of both series UIDs but equals neither, so this guards against prefix
  // matching. A series that is not found is an empty result, not a failure.
  EXPECT_EQ(firstResult({{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1"}}, "SERIES"), 1);
}

TEST_F(FindDatasetTest, ImageLevel) {
  writeThreeStudies();
  const Keys oneSeries = {{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1.1"},
                          {DCM_SOPInstanceUID, ""}, {DCM_InstanceNumber, ""}};
  const Responses images = run(oneSeries, "IMAGE");
  EXPECT_EQ(valuesOf(images, DCM_SOPInstanceUID), (Uids{"1.1.1.1", "1.1.1.2"}));
  EXPECT_EQ(valuesOf(images, DCM_InstanceNumber), (Uids{"1", "2"}));
  EXPECT_EQ(valuesOf(images, DCM_SeriesInstanceUID), (Uids{"1.1.1", "1.1.1"}));

  Keys oneImage = oneSeries;
  // Position 2 is the SOPInstanceUID entry of oneSeries, so the order of that list must stay as it
  // is.
  oneImage[2].value = "1.1.1.2";
  EXPECT_EQ(valuesOf(run(oneImage, "IMAGE"), DCM_SOPInstanceUID), (Uids{"1.1.1.2"}));

  // Without a series every series of the study is read, in index order.
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, "1.1"}, {DCM_SOPInstanceUID, ""}}, "IMAGE"),
                     DCM_SOPInstanceUID),
            (Uids{"1.1.1.1", "1.1.1.2", "1.1.2.1"}));
  // The image lies in the second series. The first one has no match, and the query must go on to
  // the next series instead of ending there.
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, "1.1"}, {DCM_SOPInstanceUID, "1.1.2.1"}}, "IMAGE"),
                     DCM_SOPInstanceUID),
            (Uids{"1.1.2.1"}));
}

TEST_F(FindDatasetTest, QueriesThatCannotRunSayWhy) {
  FindFailure failure = FindFailure::kNone;
  // Must run before the first write, because writing a study creates the catalogue whose absence
  // is tested here.
  EXPECT_EQ(firstResult({}, "STUDY", &failure), -1) << "store without catalogue";
  EXPECT_EQ(failure, FindFailure::kNoCatalogue);
  writeThreeStudies();
  // Linux file systems usually allow 255 bytes for one name, so opening this path fails with
  // another error than a plain missing file. It must still count as an unknown study.
  const std::string longUid(300, '1');
  struct Case {
    const char* name;
    Keys keys;
    const char* level;
    FindFailure cause;
  };
  // An unknown series fails at image level, since its own index file is opened directly. At series
  // level it merely matches nothing, as SeriesLevel shows. UIDs with a slash or made of dots are
  // refused before they can become part of a path, and a slash is refused at study level too.
  const Case cases[] = {
      {"series without study", {{DCM_SeriesInstanceUID, "1.1.1"}}, "SERIES", FindFailure::kNoStudyKey},
      {"series with empty study", {{DCM_StudyInstanceUID, ""}}, "SERIES", FindFailure::kNoStudyKey},
      {"image without study", {{DCM_SeriesInstanceUID, "1.1.1"}}, "IMAGE", FindFailure::kNoStudyKey},
      {"unknown study", {{DCM_StudyInstanceUID, "9.9"}}, "SERIES", FindFailure::kNoSuchStudy},
      {"images of an unknown study", {{DCM_StudyInstanceUID, "9.9"}}, "IMAGE", FindFailure::kNoSuchStudy},
      {"study UID longer than a file name", {{DCM_StudyInstanceUID, longUid.c_str()}}, "SERIES",
       FindFailure::kNoSuchStudy},
      {"missing image index", {{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "1.1.9"}}, "IMAGE",
       FindFailure::kNoSuchSeries},
      {"study uid with slash", {{DCM_StudyInstanceUID, "1.1/../1.2"}}, "SERIES", FindFailure::kUnusableUid},
      {"study uid dot-dot", {{DCM_StudyInstanceUID, ".."}}, "IMAGE", FindFailure::kUnusableUid},
      {"series uid with slash", {{DCM_StudyInstanceUID, "1.1"}, {DCM_SeriesInstanceUID, "a/b"}}, "IMAGE",
       FindFailure::kUnusableUid},
      {"image uid with slash", {{DCM_StudyInstanceUID, "1.1"}, {DCM_SOPInstanceUID, "a/b"}}, "IMAGE",
       FindFailure::kUnusableUid},
      {"study key with slash", {{DCM_StudyInstanceUID, "1/1"}}, "STUDY", FindFailure::kUnusableUid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so that a cause left by the case before cannot satisfy the check.
    failure = FindFailure::kNone;
    EXPECT_EQ(firstResult(c.keys, c.level, &failure), -1);
    EXPECT_EQ(failure, c.cause);
  }
}

// Files that are there but cannot be opened (a link to itself fails for
// every user, also for root).
TEST_F(FindDatasetTest, FilesThatCannotBeOpenedAreToldFromMissingOnes) {
  writeThreeStudies();
  const std::string seriesIndex = std::string(store_.GetUidIndexPath("1.1", nullptr).c_str()) + ".dat";
  const std::string imageIndex = std::string(store_.GetUidIndexPath("1.2", "1.2.1").c_str()) + ".dat";
  const std::string catalogue = base_ + "/uid/STUDYINDEX.dat";
  for (const std::string& path : {seriesIndex, imageIndex, catalogue}) {
    // The file has to go first, because symlink fails when the name already exists.
    ASSERT_EQ(unlink(path.c_str()), 0) << path;
    ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0) << path;
  }
  // The first two cases meet the same broken series index, since an image query without a series
  // reads it to find the series. The third names its series and goes straight to the broken image
  // index, and the last reads the catalogue.
  struct Case {
    Keys keys;
    const char* level;
  } const cases[] = {
      {{{DCM_StudyInstanceUID, "1.1"}}, "SERIES"},
      {{{DCM_StudyInstanceUID, "1.1"}}, "IMAGE"},
      {{{DCM_StudyInstanceUID, "1.2"}, {DCM_SeriesInstanceUID, "1.2.1"}}, "IMAGE"},
      {{}, "STUDY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    FindFailure failure = FindFailure::kNone;
    EXPECT_EQ(firstResult(c.keys, c.level, &failure), -1);
    EXPECT_EQ(failure, FindFailure::kUnreadableFile);
  }
  // A query that runs leaves no cause behind.
  auto query = datasetOf({{DCM_StudyInstanceUID, "1.3"}});
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  // Starts with a cause on purpose, so that the check below proves a successful call resets it.
  // The query also succeeds while the catalogue is unreadable, as the series level reads the
  // study's own index.
  FindFailure failure = FindFailure::kNoCatalogue;
  EXPECT_EQ(store_.FindDataset(&handle, query.get(), &response, "SERIES", &failure), 0);
  std::unique_ptr<DcmDataset> owned(response);
  EXPECT_EQ(failure, FindFailure::kNone);
  // The query was not run to its end, so its handle has to be released by hand.
  LocalStore::FindDatasetEnd(&handle);
}

TEST_F(FindDatasetTest, UnreadableRecordsAndIndexesAreSkipped) {
  writeThreeStudies();
  // The newest data record is cut short; the two below it are read together.
  ASSERT_EQ(truncate((base_ + "/uid/STUDYINDEX.dat").c_str(), 2 * 512 + 100), 0);
  // Of the 1124 bytes left, the first 1024 hold the records of 1.1 and 1.2, and 1.3 keeps just 100
  // of its 512. The query passes over it and goes on with the older ones.
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, ""}}, "STUDY"), DCM_StudyInstanceUID),
            (Uids{"1.2", "1.1"}));
  // A listed series whose image index is gone has no images to give.
  const std::string seriesDir = store_.GetUidPath("1.1", "1.1.1", nullptr, 1).c_str();
  ASSERT_EQ(unlink((seriesDir + "/IMAGEINDEX.dat").c_str()), 0);
  // While walking through a study a missing image index is passed over. The same gap is the
  // failure kNoSuchSeries when the query names the series itself.
  EXPECT_EQ(valuesOf(run({{DCM_StudyInstanceUID, "1.1"}, {DCM_SOPInstanceUID, ""}}, "IMAGE"),
                     DCM_SOPInstanceUID),
            (Uids{"1.1.2.1"}));
}

TEST_F(FindDatasetTest, ReusedResponseKeepsOtherElements) {
  writeThreeStudies();
  auto query = datasetOf({{DCM_PatientName, ""}, {DCM_StudyInstanceUID, ""}});
  // PatientName is among the requested attributes and must be overwritten. PatientComments is not,
  // and must survive both calls.
  auto owned = datasetOf({{DCM_PatientName, "OLD^NAME"}, {DCM_PatientComments, "kept"}});
  DcmDataset* response = owned.get();
  void* handle = nullptr;
  ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 0);
  // The caller's dataset is filled in place and not exchanged for another, so owned remains its
  // owner throughout.
  EXPECT_EQ(response, owned.get());
  EXPECT_EQ(valueOf(*response, DCM_PatientName), "SMITHSON^CY");
  ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 0);
  EXPECT_EQ(valueOf(*response, DCM_PatientName), "JONES^BOB");
  EXPECT_EQ(valueOf(*response, DCM_StudyInstanceUID), "1.2");
  EXPECT_EQ(valueOf(*response, DCM_PatientComments), "kept");
  // PatientName, StudyInstanceUID, QueryRetrieveLevel and the kept PatientComments. The second
  // call replaced values and added no duplicates.
  EXPECT_EQ(response->card(), 4u);
  LocalStore::FindDatasetEnd(&handle);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FindDatasetTest, AbandonedQueriesAreReleased) {
  writeThreeStudies();
  const int before = openDescriptors();
  // Makes sure that the descriptors could be counted at all, as openDescriptors gives -1
  // otherwise.
  ASSERT_GT(before, 0);
  const struct {
    Keys keys;
    const char* level;
  } queries[] = {
      {{}, "STUDY"},
      {{{DCM_StudyInstanceUID, "1.1"}}, "SERIES"},
      {{{DCM_StudyInstanceUID, "1.1"}}, "IMAGE"},  // mid-way through the series walk
  };
  for (const auto& q : queries) {
    auto query = datasetOf(q.keys);
    void* handle = nullptr;
    DcmDataset* response = nullptr;
    ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, q.level), 0) << q.level;
    // FindDatasetEnd receives the handle alone, so the response remains the caller's to free.
    std::unique_ptr<DcmDataset> owned(response);
    // Shows that a running query holds a file open between calls at each of the three levels.
    // Without this, the equal count after the release would prove nothing.
    EXPECT_GT(openDescriptors(), before) << q.level;
    LocalStore::FindDatasetEnd(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(openDescriptors(), before) << q.level;
  }
  // Releasing a null handle, or passing no handle at all, must simply do nothing. There is no
  // result to check; the test passes if both calls return.
  void* empty = nullptr;
  LocalStore::FindDatasetEnd(&empty);
  LocalStore::FindDatasetEnd(nullptr);
}

TEST_F(FindDatasetTest, HandleOfAnotherLevelIsRefused) {
  writeThreeStudies();
  const int before = openDescriptors();
  auto query = datasetOf({{DCM_StudyInstanceUID, "1.1"}});
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 0);
  std::unique_ptr<DcmDataset> owned(response);
  FindFailure failure = FindFailure::kNone;
  // The refusal also ends the study query behind the handle: the handle becomes null and its
  // descriptor is closed, so no FindDatasetEnd follows. The response still points to the dataset
  // that owned holds.
  EXPECT_EQ(store_.FindDataset(&handle, query.get(), &response, "SERIES", &failure), -1);
  EXPECT_EQ(failure, FindFailure::kOtherLevelHandle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FindDatasetTest, StudyCursorResumesFromTheEndOfAShrunkCatalogue) {
  writeThreeStudies();
  auto query = datasetOf({{DCM_StudyInstanceUID, ""}});
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 0);
  std::unique_ptr<DcmDataset> owned(response);
  // The catalogue holds 1.1, 1.2 and 1.3 as entries 0, 1 and 2. After this answer the cursor
  // stands below entry 2.
  EXPECT_EQ(valueOf(*response, DCM_StudyInstanceUID), "1.3");
  // Two studies go and compaction leaves one entry, below the cursor.
  ASSERT_TRUE(store_.markStudyDeleted("1.1"));
  ASSERT_TRUE(store_.markStudyDeleted("1.2"));
  ASSERT_EQ(store_.compactStudyHash(), 1);
  ASSERT_EQ(store_.studyHashEntryCount(), 1);
  // Only entry 0 is left, now holding 1.3, so the cursor lies beyond the end. The query resumes at
  // the last remaining entry and therefore returns 1.3 a second time before it ends.
  ASSERT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 0);
  EXPECT_EQ(valueOf(*response, DCM_StudyInstanceUID), "1.3");
  EXPECT_EQ(store_.FindDataset(&handle, query.get(), &response, "STUDY"), 1);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(FindDatasetTest, NullArguments) {
  writeThreeStudies();
  auto query = datasetOf({});
  DcmDataset* response = nullptr;
  void* handle = nullptr;
  // A missing handle, response or query pointer gives 1, like a query without results, and not -1.
  // The handle and the response stay null.
  EXPECT_EQ(store_.FindDataset(nullptr, query.get(), &response, "STUDY"), 1);
  EXPECT_EQ(store_.FindDataset(&handle, query.get(), nullptr, "STUDY"), 1);
  EXPECT_EQ(store_.FindDataset(&handle, nullptr, &response, "STUDY"), 1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(response, nullptr);
}

}  // namespace

}  // namespace korva
