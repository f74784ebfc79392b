// korva-storescp answering C-FIND and C-MOVE from its store, driven by the
// toolkit's findscu and movescu, with storescp as move destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/archive.h"
#include "support/dicom_fixtures.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

// Runs a live archive against findscu and movescu and checks which identifiers come back, which
// datasets reach a move destination and which status ends a request. The costly part happens once
// per suite: study files are written, the destination and then the archive are started, and
// everything is stored. The tests share that state through static members and only query or
// retrieve, so they do not depend on each other's order. Expected values are taken from the
// generated file list by study number, not written out by hand. Query results are read from the
// response files findscu leaves behind, statuses from its verbose output.
constexpr int kStudies = 12;
constexpr int kSeriesPerStudy = 2;
// With the two counts above this makes 12 * 2 * 2 = 48 files. fileOf computes positions from the
// same constants that SetUpTestSuite passes to writeStudyFiles, so both must keep using them.
constexpr int kImagesPerSeries = 2;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives "" for a file that cannot be loaded or lacks the tag, so in find a response without the
// wanted value still counts as one entry.
std::string tagOf(const std::string& path, const DcmTagKey& tag) {
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

// One archive for the whole suite, holding kStudies studies stored through
// it; a storescp (DEST) as move destination. Both are in the AE title map,
// as are the calling AE titles of findscu and movescu.
class ArchiveQueries : public ::testing::Test {
 protected:
  // Runs once, before the first test. Failures are kept as null pointers or a false stored_, which
  // SetUp turns into a failure of each test.
  static void SetUpTestSuite() {
    inputs_ = new TempDir;
    files_ = new std::vector<StudyFile>(
        writeStudyFiles(inputs_->path(), {kStudies, kSeriesPerStudy, kImagesPerSeries}));
    // Must start before the archive, because its address goes into the AE title map that the
    // archive is started with.
    destination_ = startStoreScp("DEST").release();
    down_ = new ClosedPort;
    ArchiveSetup setup;
    // FINDSCU and MOVESCU are listed as callers; no test names them as a move destination. The
    // substitute address for a missing destination_ only keeps this expression valid, since SetUp
    // then fails every test.
    setup.aeTitleMap = aeTitleMapLine("Finder", "FINDSCU", "127.0.0.1:1", "F") +
                       aeTitleMapLine("Mover", "MOVESCU", "127.0.0.1:1", "M") +
                       aeTitleMapLine("Dest", "DEST", destination_ ? destination_->address() : "127.0.0.1:1") +
                       aeTitleMapLine("Down", "DOWN", down_->address());
    service_ = startArchive(setup).release();
    // Leaves stored_ false and avoids using the null service_ below.
    if (!service_) return;
    std::vector<std::string> argv = {"storescu", "-aec", "KORVA", "127.0.0.1",
                                     std::to_string(service_->peer().port())};
    // All 48 files go into one storescu command, so a single exit status covers the whole store.
    for (const auto& file : *files_) argv.push_back(file.path);
    stored_ = runTool(argv).exitStatus == 0;
  }
  // Deleting a null pointer does nothing, so this also works after a setup that stopped half way.
  static void TearDownTestSuite() {
    delete service_;
    delete destination_;
    delete down_;
    delete files_;
    delete inputs_;
  }
  // A fatal failure here makes GoogleTest skip the test body, so tests may use the static pointers
  // unchecked. The null check has to come first because the second message calls service_->log().
  void SetUp() override {
    ASSERT_TRUE(service_ && destination_) << "peers did not start";
    ASSERT_TRUE(stored_) << service_->log();
  }

  static std::vector<std::string> address() {
    return {"-aec", "KORVA", "127.0.0.1", std::to_string(service_->peer().port())};
  }

  // findscu with the given keys; the responses' values of `wanted`, sorted.
  struct FindResult {
    RunResult run;
    std::vector<std::string> values;
  };
  // The option -X makes findscu write each response as a file into its working directory, here a
  // fresh one, so only this query's answers are counted. The values are read before the directory
  // goes away on return. The option -v is needed for the status lines that tests look for in
  // standard error.
  static FindResult find(const std::vector<std::string>& keys, const DcmTagKey& wanted,
                         const std::string& model = "-S", const std::string& callingAETitle = "FINDSCU",
                         const std::vector<std::string>& extra = {}) {
    TempDir work;
    std::vector<std::string> argv = {"findscu", "-v", model, "-aet", callingAETitle, "-X"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const auto& key : keys) argv.insert(argv.end(), {"-k", key});
    for (const auto& part : address()) argv.push_back(part);
    FindResult result{runTool(argv, work.path()), {}};
    for (const auto& response : listFiles(work.path())) result.values.push_back(tagOf(response, wanted));
    // Sorted as text, the same order studyUidsOf gives, so the order in which responses arrive
    // does not matter.
    std::sort(result.values.begin(), result.values.end());
    return result;
  }

  // Images travel from the archive to the destination, not back to movescu. The result therefore
  // holds just the exit status and output; received files have to be looked up in the
  // destination's directory.
  static RunResult move(const std::string& destination, const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"movescu", "-v", "-S", "-aet", "MOVESCU", "-aem", destination};
    for (const auto& key : keys) argv.insert(argv.end(), {"-k", key});
    for (const auto& part : address()) argv.push_back(part);
    return runTool(argv);
  }

  // The set reduces the four files of a study to one UID and orders the UIDs as text: {1, 10, 11}
  // selects 12 files and returns 3 UIDs.
  static std::vector<std::string> studyUidsOf(std::initializer_list<int> numbers) {
    std::set<std::string> uids;
    for (const auto& file : *files_)
      if (std::find(numbers.begin(), numbers.end(), file.studyNumber) != numbers.end()) uids.insert(file.study);
    return {uids.begin(), uids.end()};
  }
  // Relies on the list running by study, then series, then image: fileOf(5, 1, 0) is entry (5 * 2
  // + 1) * 2 + 0 = 22. Indexes are not range-checked, and the reference is valid until
  // TearDownTestSuite.
  static const StudyFile& fileOf(int study, int seriesIndex, int image) {
    return (*files_)[(study * kSeriesPerStudy + seriesIndex) * kImagesPerSeries + image];
  }

  static TempDir* inputs_;
  static std::vector<StudyFile>* files_;
  static DicomPeer* destination_;
  static ClosedPort* down_;
  static ArchiveService* service_;
  // True only after storescu has ended with status 0 for the whole file list.
  static bool stored_;
};

TempDir* ArchiveQueries::inputs_ = nullptr;
std::vector<StudyFile>* ArchiveQueries::files_ = nullptr;
ClosedPort* ArchiveQueries::down_ = nullptr;
DicomPeer* ArchiveQueries::destination_ = nullptr;
ArchiveService* ArchiveQueries::service_ = nullptr;
bool ArchiveQueries::stored_ = false;

TEST_F(ArchiveQueries, StudyQueriesMatchWildcardsDateRangesAndExactKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> expected;
  };
  // Must name every study from 0 to kStudies - 1, or the "match all" case fails.
  std::vector<std::string> all = studyUidsOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // Of the names Patient^0 to Patient^11 the wildcard fits 1, 10 and 11. A date range includes
  // both its ends, and one without a start reaches back to the earliest study. No match is a
  // success with zero responses, not an error.
  const Case cases[] = {
      {"match all", {}, all},
      {"name wildcard", {"PatientName=Patient^1*"}, studyUidsOf({1, 10, 11})},
      {"date range", {"StudyDate=" + studyDateOf(2) + "-" + studyDateOf(4)}, studyUidsOf({2, 3, 4})},
      {"open date range", {"StudyDate=-" + studyDateOf(1)}, studyUidsOf({0, 1})},
      {"patient ID", {"PatientID=PID7"}, studyUidsOf({7})},
      {"no match", {"PatientID=PID99"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys without a value match everything and ask for the value to be returned. The case's own
    // keys follow, so a PatientName with a wildcard replaces the empty one.
    std::vector<std::string> keys = {"QueryRetrieveLevel=STUDY", "StudyInstanceUID", "PatientName"};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    FindResult result = find(keys, DCM_StudyInstanceUID);
    EXPECT_EQ(result.run.exitStatus, 0) << result.run.standardError;
    EXPECT_TRUE(contains(result.run.standardError, "Received Final Find Response (Success)"))
        << result.run.standardError;
    EXPECT_EQ(result.values, c.expected);
  }
}

TEST_F(ArchiveQueries, PatientSeriesAndImageLevelsAnswerFromTheirIndexes) {
  // The first image of study 5's second series; its UIDs serve as parent keys for the narrower
  // levels below.
  const StudyFile& image = fileOf(5, 1, 0);
  // The patient root model is chosen with -P because the study root model has no PATIENT level.
  FindResult patient = find({"QueryRetrieveLevel=PATIENT", "PatientID=PID5", "PatientName"}, DCM_PatientName, "-P");
  EXPECT_EQ(patient.values, std::vector<std::string>{"Patient^5"}) << patient.run.standardError;

  FindResult series = find({"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + image.study, "SeriesInstanceUID"},
                           DCM_SeriesInstanceUID);
  // The result is sorted as text, so this list is right only while the UID of series 0 sorts
  // before that of series 1. The image list below depends on the same order.
  EXPECT_EQ(series.values, (std::vector<std::string>{fileOf(5, 0, 0).series, fileOf(5, 1, 0).series}));

  // The series key must narrow the study's four images to the two of this series.
  FindResult images = find({"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + image.study,
                            "SeriesInstanceUID=" + image.series, "SOPInstanceUID"},
                           DCM_SOPInstanceUID);
  EXPECT_EQ(images.values, (std::vector<std::string>{fileOf(5, 1, 0).instance, fileOf(5, 1, 1).instance}));

  FindResult one = find({"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + image.study,
                         "SeriesInstanceUID=" + image.series, "SOPInstanceUID=" + image.instance},
                        DCM_SOPInstanceUID);
  EXPECT_EQ(one.values, std::vector<std::string>{image.instance});
}

TEST_F(ArchiveQueries, QueriesThatCannotBeAnsweredGetAClearStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    const char* status;
  };
  // A level that is unknown, in the wrong case or lacking its parent's UID is an error in the
  // request. A study UID that fits nothing, even one with a slash in it, is a valid question with
  // an empty answer and ends in Success.
  const Case cases[] = {
      {"unknown level", {"QueryRetrieveLevel=FOO", "PatientName"}, "Error: DataSetDoesNotMatchSOPClass"},
      {"lower-case level", {"QueryRetrieveLevel=study", "PatientName"}, "Error: DataSetDoesNotMatchSOPClass"},
      {"series without study", {"QueryRetrieveLevel=SERIES", "SeriesInstanceUID"}, "Error: DataSetDoesNotMatchSOPClass"},
      {"study the store lacks", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=1.2.3.999", "SeriesInstanceUID"},
       "Final Find Response (Success)"},
      {"study UID with a slash", {"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=1.2/3", "SOPInstanceUID"},
       "Final Find Response (Success)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FindResult result = find(c.keys, DCM_SOPInstanceUID);
    EXPECT_TRUE(result.values.empty());
    EXPECT_TRUE(contains(result.run.standardError, c.status)) << result.run.standardError;
  }
  // A normal query afterwards shows that the refused ones did not stop the service from answering.
  FindResult after = find({"QueryRetrieveLevel=STUDY", "PatientName", "PatientID=PID3"}, DCM_PatientID);
  EXPECT_EQ(after.values, std::vector<std::string>{"PID3"});
}

TEST_F(ArchiveQueries, CancelledQueryEndsAndTheServiceGoesOn) {
  FindResult cancelled = find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID"}, DCM_StudyInstanceUID, "-S", "FINDSCU",
                              {"--cancel", "2"});
  // The cancel may arrive before the last match or after the final
  // response; either way the exchange and the association end cleanly.
  EXPECT_LE(cancelled.values.size(), static_cast<size_t>(kStudies));
  EXPECT_EQ(cancelled.run.exitStatus, 0) << cancelled.run.standardError;
  // The exit status alone would not name the step that failed; this looks for a failed release in
  // particular.
  EXPECT_FALSE(contains(cancelled.run.standardError, "Release Failed")) << cancelled.run.standardError;
  // The same query without a cancel must again give all 12 studies, so the cancel affected only
  // its own request.
  EXPECT_EQ(find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID"}, DCM_StudyInstanceUID).values.size(),
            static_cast<size_t>(kStudies));
}

TEST_F(ArchiveQueries, QueriesOnlyFromCallersInTheAETitleMap) {
  FindResult stranger = find({"QueryRetrieveLevel=STUDY", "StudyInstanceUID"}, DCM_StudyInstanceUID, "-S", "STRANGER");
  EXPECT_NE(stranger.run.exitStatus, 0);
  EXPECT_TRUE(stranger.values.empty());
  // Storing stays open to anyone.
  RunResult echo = runTool({"echoscu", "-aet", "STRANGER", "-aec", "KORVA", "127.0.0.1",
                            std::to_string(service_->peer().port())});
  // The same unlisted title gets its echo answered, so the refusal above is aimed at the query and
  // not at every association from that caller.
  EXPECT_EQ(echo.exitStatus, 0) << echo.standardError;
}

TEST_F(ArchiveQueries, MoveSendsTheSelectedImagesWholeToAMappedDestination) {
  const StudyFile& series = fileOf(3, 0, 0);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<const StudyFile*> expected;
  };
  // The three levels select 4, 2 and 1 images. The pointers stay valid because files_ is not
  // changed after the suite's setup.
  const Case cases[] = {
      {"study", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + fileOf(2, 0, 0).study},
       {&fileOf(2, 0, 0), &fileOf(2, 0, 1), &fileOf(2, 1, 0), &fileOf(2, 1, 1)}},
      {"series", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + series.study, "SeriesInstanceUID=" + series.series},
       {&fileOf(3, 0, 0), &fileOf(3, 0, 1)}},
      {"image",
       {"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + series.study, "SeriesInstanceUID=" + series.series,
        "SOPInstanceUID=" + fileOf(3, 0, 1).instance},
       {&fileOf(3, 0, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied before each case so that the count below covers this move alone, then made again for
    // the destination to write into.
    std::filesystem::remove_all(destination_->storageDirectory());
    std::filesystem::create_directories(destination_->storageDirectory());
    RunResult run = move("DEST", c.keys);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(contains(run.standardError, "Received Final Move Response (Success)")) << run.standardError;
    const auto received = listFiles(destination_->storageDirectory());
    // The count is compared first because the sets below would hide an image that was delivered
    // twice.
    ASSERT_EQ(received.size(), c.expected.size()) << service_->log();
    std::set<std::string> expected;
    for (const StudyFile* file : c.expected) expected.insert(canonicalDataset(file->path));
    std::set<std::string> got;
    for (const auto& path : received) got.insert(canonicalDataset(path));
    // Compared as sets of whole datasets, since file names and order of arrival need not match the
    // inputs. EXPECT_TRUE keeps the datasets themselves out of the failure message.
    EXPECT_TRUE(got == expected) << "the received datasets differ from those stored";
  }
}

// Three different reasons to refuse: a title the map lacks, a mapped title whose address does not
// answer, and a good destination with a SERIES request that names no series.
TEST_F(ArchiveQueries, MoveRefusesUnknownAndUnreachableDestinations) {
  const std::string study = "StudyInstanceUID=" + fileOf(1, 0, 0).study;
  RunResult unknown = move("NOWHERE", {"QueryRetrieveLevel=STUDY", study});
  EXPECT_TRUE(contains(unknown.standardError, "Refused: MoveDestinationUnknown")) << unknown.standardError;
  RunResult down = move("DOWN", {"QueryRetrieveLevel=STUDY", study});
  EXPECT_TRUE(contains(down.standardError, "Refused: OutOfResourcesSubOperations")) << down.standardError;
  RunResult badKeys = move("DEST", {"QueryRetrieveLevel=SERIES", study});
  EXPECT_TRUE(contains(badKeys.standardError, "Error: DataSetDoesNotMatchSOPClass")) << badKeys.standardError;
}

}  // namespace

}  // namespace korva
