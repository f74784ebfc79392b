// korva-store end to end: the built program run on stores written by the
// tests, for each command, for damaged stores and for bad arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"
#include "support/process.h"
#include "support/sender.h"

namespace korva {

using test::RunOptions;
using test::RunResult;
using test::TempDir;
using test::fileExists;
using test::makeDataset;
using test::readFile;
using test::runProgram;
using test::setTag;
using test::writeFile;

namespace {

using Pairs = std::map<std::string, std::string>;

// Splits result lines at tabs and each pair at its first '='.
std::vector<Pairs> parseResults(const std::string& output) {
  std::vector<Pairs> lines;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line)) {
    // An output such as "removed=1\tentries=1\n" gives one map with two pairs. Empty output gives
    // no maps, so callers that use back() or index the result need at least one line.
    Pairs pairs;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      size_t equals = field.find('=');
      EXPECT_NE(equals, std::string::npos) << "not KEY=VALUE: " << field;
      // Text after the first '=' belongs to the value, further '=' included. Without any '=', npos
      // + 1 wraps to 0 and the whole field becomes both key and value; the failure is already
      // recorded and parsing goes on.
      pairs[field.substr(0, equals)] = field.substr(equals + 1);
    }
    lines.push_back(pairs);
  }
  return lines;
}

// The problem kinds of a verify report (its last line is the summary).
std::multiset<std::string> problemKinds(const std::string& output) {
  // A multiset ignores the order of the findings but keeps their number, so two images without a
  // record must appear as two entries. The summary line has the key "problems", not "problem", and
  // is passed over.
  std::multiset<std::string> kinds;
  for (const Pairs& line : parseResults(output)) {
    if (line.count("problem")) kinds.insert(line.at("problem"));
  }
  return kinds;
}

// ASSERT_EQ needs a function returning void, and its failure leaves this helper only, not the test
// that called it. Truncation keeps the leading bytes, so the records before the cut stay as
// written.
void truncateFile(const std::string& path, off_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

// Returns -1 when the file can't be examined, which no expected size equals.
off_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Two studies: 1.2.3 with series 1.2.3.4 (images .5 and .6) and 1.2.3.7
// (image .8); 2.5 with one image.
class StoreToolTest : public ::testing::Test {
 public:
  // The directory is created here because the tool treats a missing store directory as a failure,
  // while an existing empty one is a valid store.
  StoreToolTest() : base_(dir_.file("store")) { std::filesystem::create_directory(base_); }

  void writeImage(const char* study, const char* series, const char* image,
                  const char* patient = "DOE^JOHN", const char* date = "20040615",
                  const char* modality = "CT") {
    auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                                {DCM_StudyInstanceUID, study},
                                {DCM_SeriesInstanceUID, series},
                                {DCM_SOPInstanceUID, image},
                                {DCM_PatientName, patient},
                                {DCM_PatientID, "ID1"},
                                {DCM_StudyDate, date},
                                {DCM_Modality, modality},
                                {DCM_SeriesDescription, "AXIAL"}});
    // The store object lives for this one write, so the test process holds no store open when the
    // tool starts as a separate process.
    LocalStore store(base_.c_str());
    ASSERT_EQ(store.WriteDataset(dataset.get(), 1), kStoreOk);
  }

  // The order fixes the record positions that tests rely on: image 1.2.3.4.5 fills the first 768
  // bytes of its index, and study 1.2.3 comes first in the catalogue, before 2.5. All images share
  // the patient ID, while names and dates differ between the studies.
  void writeStandardStore() {
    writeImage("1.2.3", "1.2.3.4", "1.2.3.4.5");
    writeImage("1.2.3", "1.2.3.4", "1.2.3.4.6");
    writeImage("1.2.3", "1.2.3.7", "1.2.3.7.8", "DOE^JOHN", "20040615", "MR");
    writeImage("2.5", "2.5.1", "2.5.1.1", "ROE^JANE", "20051120", "CT");
  }

  RunResult run(std::vector<std::string> arguments) const {
    // The store option goes before the caller's arguments, so these may begin with further options
    // such as -d or directly with a command.
    arguments.insert(arguments.begin(), {KORVA_STORE_PATH, "--store", base_});
    return runProgram(arguments);
  }

  // The path helpers are public because the damage functions below are lambdas outside the class.
  // The result is copied into a std::string before the local store is destroyed.
  std::string studyDir(const char* study = "1.2.3") const {
    LocalStore store(base_.c_str());
    return store.GetUidPath(study, nullptr, nullptr, 1).c_str();
  }
  std::string seriesDir(const char* series = "1.2.3.4") const {
    return studyDir() + "/series_" + series;
  }
  std::string imagePath(const char* image = "1.2.3.4.5") const {
    return seriesDir() + "/image_" + image + ".dcm";
  }
  std::string catalogue(const char* extension) const { return base_ + "/uid/STUDYINDEX" + extension; }

 protected:
  // Runs verify without --repair, so that a remaining problem is reported instead of being mended
  // on the way. The output must consist of the summary line alone.
  void expectClean() const {
    RunResult result = run({"verify"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardOutput, "problems=0\n");
  }

  TempDir dir_;
  std::string base_;
};

TEST_F(StoreToolTest, VerifyFindsNothingWrongWithAWrittenStore) {
  writeStandardStore();
  expectClean();
}

TEST_F(StoreToolTest, VerifyOnAStoreNeverWrittenIsClean) { expectClean(); }

TEST_F(StoreToolTest, TheStoreComesFromTheUsersLocalStoreDirFile) {
  writeStandardStore();
  // The removed file makes this store recognisable: if the tool opened some other, empty store it
  // would report no problem and exit with 0.
  remove(imagePath().c_str());
  test::SenderHome home;
  home.setLocalStoreDir(base_);
  RunOptions options;
  // No --store is passed here, so the store can be found only through the home directory given to
  // the child process.
  options.environment["HOME"] = home.path();
  RunResult result = runProgram({KORVA_STORE_PATH, "verify"}, options);
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_EQ(problemKinds(result.standardOutput), std::multiset<std::string>{"image-record-without-file"});
}

// One way to damage the standard store. The name becomes part of the test's name, so it must
// consist of letters and digits; problems lists each expected finding as often as it should occur.
struct Damage {
  const char* name;
  std::function<void(const StoreToolTest&)> apply;
  std::multiset<std::string> problems;
};

// The parameter is an index into repairableDamage(), from which the test fetches its case.
class StoreToolDamageTest : public StoreToolTest, public ::testing::WithParamInterface<int> {};

// Damage that --repair mends by adding records and entries from the files.
const std::vector<Damage>& repairableDamage() {
  // A function-local static is built on first use. That matters because the suite below is
  // instantiated during static initialisation, when a namespace-level list in another file might
  // not exist yet.
  static const std::vector<Damage> damage = {
      {"ImageIndexDeleted",
       [](const StoreToolTest& t) { remove((t.seriesDir() + "/IMAGEINDEX.dat").c_str()); },
       {"image-without-record", "image-without-record"}},
      {"ImageIndexTruncated",
       [](const StoreToolTest& t) { truncateFile(t.seriesDir() + "/IMAGEINDEX.dat", 768 + 100); },
       {"index-truncated", "image-without-record"}},
      {"SeriesIndexDeleted",
       [](const StoreToolTest& t) { remove((t.studyDir() + "/SERIESINDEX.dat").c_str()); },
       {"series-without-record", "series-without-record"}},
      {"CatalogueDataTruncated",
       [](const StoreToolTest& t) { truncateFile(t.catalogue(".dat"), 512); },
       {"catalogue-entry-without-data", "study-without-catalogue-entry"}},
      {"CatalogueFilterDeleted", [](const StoreToolTest& t) { remove(t.catalogue(".hash").c_str()); },
       {"study-without-catalogue-entry", "study-without-catalogue-entry"}},
      {"CatalogueFilterPartialEntry",
       [](const StoreToolTest& t) { truncateFile(t.catalogue(".hash"), 28 + 13); },
       {"catalogue-damaged", "study-without-catalogue-entry"}},
  };
  return damage;
}

TEST_P(StoreToolDamageTest, VerifyReportsItAndRepairMendsIt) {
  const Damage& damage = repairableDamage()[GetParam()];
  SCOPED_TRACE(damage.name);
  writeStandardStore();
  // Damage is applied only after the full store is written, since it relies on the record
  // positions. Cutting the image index to 868 bytes keeps one whole record and 100 bytes of the
  // second, hence one truncated index and one image without a record. Cutting the catalogue filter
  // to 28 + 13 bytes keeps the entry of 1.2.3 and loses that of 2.5. Deleting an index loses both
  // of its records, hence two findings of one kind.
  damage.apply(*this);

  RunResult verify = run({"verify"});
  EXPECT_EQ(verify.exitStatus, 3) << verify.standardError;
  EXPECT_EQ(problemKinds(verify.standardOutput), damage.problems) << verify.standardOutput;
  // The summary is the last line, and its count must agree with the number of findings listed
  // before it.
  Pairs summary = parseResults(verify.standardOutput).back();
  EXPECT_EQ(summary["problems"], std::to_string(damage.problems.size()));

  RunResult repair = run({"verify", "--repair"});
  // Exit status 0 here means that each finding was mended; with problems left over, the tool exits
  // with 3 even under --repair.
  EXPECT_EQ(repair.exitStatus, 0) << repair.standardOutput << repair.standardError;
  for (const Pairs& line : parseResults(repair.standardOutput)) {
    if (line.count("problem")) {
      EXPECT_EQ(line.at("repaired"), "yes") << line.at("problem");
    }
  }
  expectClean();
  LocalStore store(base_.c_str());
  // A clean report would not show that images had been lost together with their records, so all
  // four are looked up through a newly opened store.
  for (const char* image : {"1.2.3.4.5", "1.2.3.4.6"}) {
    EXPECT_EQ(store.HaveFile("1.2.3", "1.2.3.4", image), 0) << image;
  }
  EXPECT_EQ(store.HaveFile("1.2.3", "1.2.3.7", "1.2.3.7.8"), 0);
  EXPECT_EQ(store.HaveFile("2.5", "2.5.1", "2.5.1.1"), 0);
}

// Range excludes its upper bound, so the indexes run from 0 to size - 1. The cast makes both
// bounds int, the parameter type of the suite.
INSTANTIATE_TEST_SUITE_P(Damage, StoreToolDamageTest,
                         ::testing::Range(0, static_cast<int>(repairableDamage().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(repairableDamage()[info.param].name);
                         });

TEST_F(StoreToolTest, ARepairedImageIndexEqualsTheWrittenOne) {
  writeStandardStore();
  const std::string imageIndex = readFile(seriesDir() + "/IMAGEINDEX.dat");
  // The second record is cut to 100 bytes. For the result to equal the original, repair must drop
  // this remainder before adding the rebuilt record; otherwise that record would start at byte 868
  // instead of 768.
  truncateFile(seriesDir() + "/IMAGEINDEX.dat", 768 + 100);
  EXPECT_EQ(run({"verify", "--repair"}).exitStatus, 0);
  EXPECT_EQ(readFile(seriesDir() + "/IMAGEINDEX.dat"), imageIndex);
}

TEST_F(StoreToolTest, ARecordWhoseFileIsGoneIsDroppedByRepair) {
  writeStandardStore();
  ASSERT_EQ(remove(imagePath().c_str()), 0);

  RunResult repair = run({"verify", "--repair"});
  EXPECT_EQ(repair.exitStatus, 0);
  std::vector<Pairs> lines = parseResults(repair.standardOutput);
  // One finding and the summary, so the record of the other image must not be reported.
  ASSERT_EQ(lines.size(), 2u) << repair.standardOutput;
  EXPECT_EQ(lines[0]["problem"], "image-record-without-file");
  EXPECT_EQ(lines[0]["image"], "1.2.3.4.5");
  EXPECT_EQ(lines[0]["repaired"], "yes");
  // The other image of the series keeps its record; the lying one is empty.
  EXPECT_EQ(readFile(seriesDir() + "/IMAGEINDEX.dat").substr(0, 768), std::string(768, '\0'));
  EXPECT_TRUE(fileExists(imagePath("1.2.3.4.6")));
  // The zeroed record stays in the index as an empty slot, and verify must not count it as a
  // problem.
  expectClean();
}

// What a killed writer leaves: its complete file under the temporary name,
// with or without its records. Repair moves it into place and records it.
TEST_F(StoreToolTest, RepairFinishesAnInterruptedWrite) {
  for (bool recordsWritten : {true, false}) {
    SCOPED_TRACE(recordsWritten ? "records written" : "no records");
    // Each round starts from nothing; the first write creates the store directory again.
    std::filesystem::remove_all(base_);
    writeStandardStore();
    // The number sits where a writer puts its process id. It is above the largest id Linux can
    // assign, 4194304, so it can't belong to a running process.
    const std::string leftover = imagePath() + ".99999999.tmp";
    ASSERT_EQ(rename(imagePath().c_str(), leftover.c_str()), 0);
    if (!recordsWritten) {
      LocalStore store(base_.c_str());
      const std::string index = seriesDir() + "/IMAGEINDEX.dat";
      std::string records = readFile(index);
      // Clears the first 768 bytes, the record of the renamed image, and leaves the record of
      // 1.2.3.4.6 after it intact.
      std::fill(records.begin(), records.begin() + 768, '\0');
      writeFile(index, records);
    }
    RunResult repair = run({"verify", "--repair"});
    EXPECT_EQ(repair.exitStatus, 0) << repair.standardOutput;
    // Only this kind is counted, because the two rounds differ in whether the image's records
    // exist and so may differ in their other findings.
    EXPECT_EQ(problemKinds(repair.standardOutput).count("leftover-temporary-file"), 1u);
    EXPECT_FALSE(fileExists(leftover));
    EXPECT_TRUE(fileExists(imagePath()));
    expectClean();
    // Shows that the repaired record can also be found by a query, which the file's presence alone
    // would not prove.
    RunResult found = run({"find", "IMAGE", "StudyInstanceUID=1.2.3", "SeriesInstanceUID=1.2.3.4"});
    EXPECT_NE(found.standardOutput.find("1.2.3.4.5"), std::string::npos) << found.standardOutput;
  }
}

TEST_F(StoreToolTest, RepairLeavesFilesItCannotAccountFor) {
  writeStandardStore();
  const std::string notDicom = seriesDir() + "/image_1.2.3.4.9.dcm";
  writeFile(notDicom, "not a DICOM file");
  // A DICOM file stored under another image's name.
  const std::string misnamed = seriesDir() + "/image_1.2.3.4.10.dcm";
  // The copy is valid DICOM, but the SOP instance UID inside is 1.2.3.4.5 while the name says
  // 1.2.3.4.10, so repair must not record it under either.
  std::filesystem::copy_file(imagePath(), misnamed);
  const std::string stray = base_ + "/uid/notes.txt";
  writeFile(stray, "notes");
  const std::string leftover = imagePath("1.2.3.4.6") + ".99999999.tmp";
  writeFile(leftover, "partial");
  const std::string imageIndex = readFile(seriesDir() + "/IMAGEINDEX.dat");

  // The plain run comes first, because the run with --repair deletes the leftover file and both
  // must still find it. The status is 3 both times: three files remain that repair does not touch.
  for (const char* mode : {"", "--repair"}) {
    std::vector<std::string> arguments{"verify"};
    // An empty mode must not be passed on, as it would reach the tool as an empty argument.
    if (*mode) arguments.push_back(mode);
    RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 3) << mode;
    const std::multiset<std::string> expected = {"unaccounted-file", "unaccounted-file",
                                                  "unaccounted-file", "leftover-temporary-file"};
    EXPECT_EQ(problemKinds(result.standardOutput), expected) << result.standardOutput;
    std::set<std::string> paths;
    for (const Pairs& line : parseResults(result.standardOutput)) {
      if (line.count("path")) paths.insert(line.at("path"));
    }
    EXPECT_EQ(paths, (std::set<std::string>{notDicom, misnamed, stray, leftover}));
  }
  EXPECT_EQ(readFile(notDicom), "not a DICOM file");
  EXPECT_TRUE(fileExists(misnamed));
  EXPECT_TRUE(fileExists(stray));
  // An incomplete write was never acknowledged: its file goes.
  EXPECT_FALSE(fileExists(leftover));
  // Neither the text file nor the misnamed copy was given a record.
  EXPECT_EQ(readFile(seriesDir() + "/IMAGEINDEX.dat"), imageIndex);
}

TEST_F(StoreToolTest, CompactRemovesDeletedCatalogueEntries) {
  writeStandardStore();
  {
    LocalStore store(base_.c_str());
    // The enclosing block ends the store object before the tool runs on the same files.
    ASSERT_TRUE(store.markStudyDeleted("1.2.3"));
  }
  RunResult first = run({"compact"});
  EXPECT_EQ(first.exitStatus, 0) << first.standardError;
  EXPECT_EQ(first.standardOutput, "removed=1\tentries=1\n");
  // Of two 28-byte entries one remains. The record of 2.5 was second in the data file and must now
  // be first, so compacting moves records and not just the entries.
  EXPECT_EQ(fileSize(catalogue(".hash")), 28);
  EXPECT_EQ(readFile(catalogue(".dat")).substr(0, 3), "2.5");

  // A second run finds nothing more to remove and leaves the remaining entry alone.
  RunResult again = run({"compact"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.standardOutput, "removed=0\tentries=1\n");
}

TEST_F(StoreToolTest, CompactRefusesADamagedCatalogue) {
  writeStandardStore();
  {
    LocalStore store(base_.c_str());
    ASSERT_TRUE(store.markStudyDeleted("1.2.3"));
  }
  // Leaves 41 bytes, one whole entry and a part of the next. Compacting from this would lose study
  // 2.5, so the tool must point to repair and keep both files byte for byte.
  truncateFile(catalogue(".hash"), 28 + 13);
  const std::string filter = readFile(catalogue(".hash"));
  const std::string data = readFile(catalogue(".dat"));
  RunResult result = run({"compact"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("verify --repair"), std::string::npos) << result.standardError;
  EXPECT_EQ(readFile(catalogue(".hash")), filter);
  EXPECT_EQ(readFile(catalogue(".dat")), data);
}

TEST_F(StoreToolTest, CompactOnAStoreWithoutCatalogue) {
  RunResult result = run({"compact"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "removed=0\tentries=0\n");
}

TEST_F(StoreToolTest, AMissingStoreDirectoryIsAFailure) {
  // Calls the program directly, since run() would pass the directory that the fixture has created.
  RunResult result = runProgram({KORVA_STORE_PATH, "--store", dir_.file("absent"), "verify"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("does not exist"), std::string::npos);
}

// The values of one attribute over all result lines, in output order.
std::vector<std::string> column(const std::string& output, const std::string& key) {
  std::vector<std::string> values;
  // The marker keeps a line without the attribute apart from one that shows it empty.
  for (const Pairs& line : parseResults(output)) values.push_back(line.count(key) ? line.at(key) : "<absent>");
  return values;
}

TEST_F(StoreToolTest, FindStudiesByKeys) {
  writeStandardStore();
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> studies;
  };
  // Names match without regard to case, and a pattern without '*' must match the whole name:
  // "doe*" finds DOE^JOHN, "DOE" finds nothing. Either end of a date range may be open. A modality
  // matches if one series of the study has it, so 1.2.3 is found by both CT and MR. An empty value
  // restricts nothing. Of two matches, 2.5 comes first because 20051120 is later than 20040615.
  const Case cases[] = {
      {{}, {"2.5", "1.2.3"}},  // newest first
      {{"PatientName=doe*"}, {"1.2.3"}},
      {{"PatientName=*JANE"}, {"2.5"}},
      {{"PatientName=DOE"}, {}},
      {{"StudyDate=20040101-20041231"}, {"1.2.3"}},
      {{"StudyDate=20050101-"}, {"2.5"}},
      {{"Modality=MR"}, {"1.2.3"}},
      {{"Modality=CT", "PatientID=ID1"}, {"2.5", "1.2.3"}},
      {{"StudyInstanceUID=2.5"}, {"2.5"}},
      {{"PatientName="}, {"2.5", "1.2.3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"find", "study"};
    arguments.insert(arguments.end(), c.keys.begin(), c.keys.end());
    RunResult result = run(arguments);
    const std::string shown = c.keys.empty() ? "(no keys)" : c.keys[0];
    EXPECT_EQ(result.exitStatus, 0) << shown << result.standardError;
    EXPECT_EQ(column(result.standardOutput, "StudyInstanceUID"), c.studies) << shown;
  }
}

TEST_F(StoreToolTest, FindStudyShowsEveryStudyAttribute) {
  writeStandardStore();
  RunResult result = run({"find", "STUDY", "PatientName=DOE*"});
  std::vector<Pairs> lines = parseResults(result.standardOutput);
  // Must stop the test on failure, as the checks below index the first line.
  ASSERT_EQ(lines.size(), 1u) << result.standardOutput;
  EXPECT_EQ(lines[0]["PatientName"], "DOE^JOHN");
  EXPECT_EQ(lines[0]["PatientID"], "ID1");
  EXPECT_EQ(lines[0]["StudyDate"], "20040615");
  // The C++ escape stands for one backslash, the separator DICOM uses between multiple values. The
  // two values come from the study's two series.
  EXPECT_EQ(lines[0]["ModalitiesInStudy"], "CT\\MR");
  // Absent attributes are shown empty, so every line has the same keys.
  EXPECT_EQ(lines[0]["AccessionNumber"], "");
  EXPECT_EQ(lines[0].size(), 16u);
}

TEST_F(StoreToolTest, FindSeriesAndImages) {
  writeStandardStore();
  RunResult series = run({"find", "series", "StudyInstanceUID=1.2.3"});
  EXPECT_EQ(series.exitStatus, 0);
  EXPECT_EQ(column(series.standardOutput, "SeriesInstanceUID"),
            (std::vector<std::string>{"1.2.3.4", "1.2.3.7"}));
  EXPECT_EQ(column(series.standardOutput, "Modality"), (std::vector<std::string>{"CT", "MR"}));
  EXPECT_EQ(column(series.standardOutput, "SeriesDescription"), (std::vector<std::string>{"AXIAL", "AXIAL"}));

  RunResult images = run({"find", "image", "StudyInstanceUID=1.2.3", "SeriesInstanceUID=1.2.3.4"});
  EXPECT_EQ(column(images.standardOutput, "SOPInstanceUID"),
            (std::vector<std::string>{"1.2.3.4.5", "1.2.3.4.6"}));
  // Without a series UID the SOP instance UID is looked for in all series of the study, and the
  // line tells which one holds it.
  RunResult one = run({"find", "image", "StudyInstanceUID=1.2.3", "SOPInstanceUID=1.2.3.7.8"});
  EXPECT_EQ(column(one.standardOutput, "SeriesInstanceUID"), std::vector<std::string>{"1.2.3.7"});

  // A study or series that is not stored has no matches; that is no failure.
  RunResult none = run({"find", "series", "StudyInstanceUID=9.9"});
  EXPECT_EQ(none.exitStatus, 0) << none.standardError;
  EXPECT_EQ(none.standardOutput, "");
}

TEST_F(StoreToolTest, FindOnAnEmptyStoreHasNoMatches) {
  RunResult result = run({"find", "study"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "");
}

TEST_F(StoreToolTest, FindEscapesControlCharactersInValues) {
  auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                              {DCM_StudyInstanceUID, "3.1"},
                              {DCM_SeriesInstanceUID, "3.1.1"},
                              {DCM_SOPInstanceUID, "3.1.1.1"},
                              {DCM_StudyDescription, "50%\tHEAD\nNECK"}});
  LocalStore store(base_.c_str());
  ASSERT_EQ(store.WriteDataset(dataset.get(), 1), kStoreOk);
  // Tabs separate pairs and newlines separate results, so raw ones in a value would break the
  // output apart. The percent sign is escaped too; otherwise a stored "%09" could not be told from
  // an escaped tab.
  RunResult result = run({"find", "study"});
  EXPECT_EQ(column(result.standardOutput, "StudyDescription"),
            std::vector<std::string>{"50%25%09HEAD%0ANECK"});
}

TEST_F(StoreToolTest, DeleteCascadesUpwardsAndLeavesAConsistentStore) {
  writeStandardStore();
  // One image of two is deleted, so the series and its index must remain and still list the other.
  EXPECT_EQ(run({"delete", "image", "1.2.3", "1.2.3.4", "1.2.3.4.5"}).exitStatus, 0);
  EXPECT_FALSE(fileExists(imagePath()));
  EXPECT_EQ(column(run({"find", "image", "StudyInstanceUID=1.2.3", "SeriesInstanceUID=1.2.3.4"}).standardOutput,
                   "SOPInstanceUID"),
            std::vector<std::string>{"1.2.3.4.6"});

  // The last image of a series takes the series with it.
  EXPECT_EQ(run({"delete", "image", "1.2.3", "1.2.3.4", "1.2.3.4.6"}).exitStatus, 0);
  // The directory itself is gone, and the query below shows that the series record went with it.
  EXPECT_FALSE(fileExists(seriesDir()));
  EXPECT_EQ(column(run({"find", "series", "StudyInstanceUID=1.2.3"}).standardOutput, "SeriesInstanceUID"),
            std::vector<std::string>{"1.2.3.7"});

  RunResult study = run({"delete", "study", "2.5"});
  EXPECT_EQ(study.exitStatus, 0) << study.standardError;
  EXPECT_EQ(study.standardOutput, "");
  EXPECT_EQ(column(run({"find", "study"}).standardOutput, "StudyInstanceUID"),
            std::vector<std::string>{"1.2.3"});
  expectClean();
  // Deleting study 2.5 left its catalogue entry in place, marked as deleted; compact now removes
  // it, and the entry of 1.2.3 remains.
  EXPECT_EQ(run({"compact"}).standardOutput, "removed=1\tentries=1\n");
}

TEST_F(StoreToolTest, DeleteASeriesOfAStudy) {
  writeStandardStore();
  RunResult result = run({"delete", "series", "1.2.3", "1.2.3.4"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_FALSE(fileExists(seriesDir()));
  // The other series of the study keeps its directory, so the deletion does not spread to its
  // siblings.
  EXPECT_TRUE(fileExists(seriesDir("1.2.3.7")));
  EXPECT_EQ(column(run({"find", "series", "StudyInstanceUID=1.2.3"}).standardOutput, "SeriesInstanceUID"),
            std::vector<std::string>{"1.2.3.7"});
  expectClean();
}

TEST_F(StoreToolTest, DeletingWhatIsNotStoredChangesNothing) {
  writeStandardStore();
  const std::string imageIndex = readFile(seriesDir() + "/IMAGEINDEX.dat");
  const std::string seriesIndex = readFile(studyDir() + "/SERIESINDEX.dat");
  const std::vector<std::vector<std::string>> cases = {
      {"delete", "image", "1.2.3", "1.2.3.4", "9.9"},
      {"delete", "image", "1.2.3", "9.9", "1.2.3.4.5"},
      {"delete", "series", "1.2.3", "9.9"},
  };
  // In the second case the image exists, but in another series: it must not be deleted by its own
  // UID alone. Each failure exits with 2 and leaves both indexes byte for byte as they were.
  for (const std::vector<std::string>& arguments : cases) {
    RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 2) << arguments[1];
    EXPECT_NE(result.standardError.find("nothing deleted"), std::string::npos) << result.standardError;
  }
  EXPECT_EQ(readFile(seriesDir() + "/IMAGEINDEX.dat"), imageIndex);
  EXPECT_EQ(readFile(studyDir() + "/SERIESINDEX.dat"), seriesIndex);
  expectClean();
}

TEST_F(StoreToolTest, DeleteDropsARecordWhoseFileIsGone) {
  writeStandardStore();
  ASSERT_EQ(remove(imagePath().c_str()), 0);
  RunResult result = run({"delete", "image", "1.2.3", "1.2.3.4", "1.2.3.4.5"});
  // Unlike an image that was never stored, one with a record but no file can be deleted: the
  // record goes, a message mentions the missing file and the command succeeds.
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardError.find("already missing"), std::string::npos);
  expectClean();
}

TEST_F(StoreToolTest, LogLevelAndLogFileGovernTheStoresDiagnostics) {
  // Quiet by default and with -q; the store's traces from -d on, in the log's form.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"find", "study"},
                                                     std::vector<std::string>{"-q", "find", "study"}}) {
    RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "") << arguments[0];
  }
  RunResult debug = run({"-d", "find", "study", "PatientName=DOE*"});
  EXPECT_EQ(debug.exitStatus, 0) << debug.standardError;
  EXPECT_NE(debug.standardError.find("]:GetUidPath() returning"), std::string::npos) << debug.standardError;

  const std::string logFile = dir_.file("store.log");
  // With a log file the same trace must go there, and standard error must stay empty.
  RunResult logged = run({"--debug", "--log-file", logFile, "find", "study"});
  EXPECT_EQ(logged.exitStatus, 0);
  EXPECT_EQ(logged.standardError, "");
  EXPECT_NE(readFile(logFile).find("]:GetUidPath() returning"), std::string::npos);
}

TEST(StoreToolCommandLineTest, HelpPrintsTheUsageAndSucceeds) {
  for (std::vector<std::string> arguments : {std::vector<std::string>{"--help"},
                                             std::vector<std::string>{"verify", "--help"}}) {
    // No store is given, so the usage must be printed before a store is looked for.
    arguments.insert(arguments.begin(), KORVA_STORE_PATH);
    RunResult result = runProgram(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // output.
    EXPECT_EQ(result.standardOutput.rfind("Usage: korva-store", 0), 0u);
    EXPECT_EQ(result.standardError, "");
  }
}

TEST(StoreToolCommandLineTest, BadArgumentsShowTheUsage) {
  TempDir dir;
  // Each entry is wrong in one respect: unknown commands or options, missing values, surplus
  // words, keys the level does not list, repeated keys, malformed patterns or dates, or UIDs unfit
  // for a path. The empty entry becomes a call with a store but no command.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--bogus", "verify"},
      {"--store"},
      {"--store", "", "verify"},
      {"verify", "--fix"},
      {"compact", "now"},
      {"find"},
      {"find", "patient"},
      {"find", "study", "Nonsense=1"},
      {"find", "study", "SeriesDescription=AXIAL"},
      {"find", "study", "PatientName"},
      {"find", "study", "PatientName=A*B"},
      {"find", "study", "PatientName=A?"},
      {"find", "study", "PatientID=1", "PatientID=2"},
      {"find", "study", "StudyDate=2004"},
      {"find", "study", "StudyDate=20040101-20041231-"},
      {"find", "study", "Modality=SR"},
      {"find", "study", "StudyInstanceUID=1.2*"},
      {"find", "series"},
      {"find", "series", "SeriesInstanceUID=1.2.3.4"},
      {"find", "image", "StudyInstanceUID=1.2.3", "PatientName=X"},
      {"delete"},
      {"delete", "patient", "1.2.3"},
      {"delete", "image", "1.2.3", "1.2.3.4"},
      {"delete", "study", "1.2.3", "1.2.3.4"},
      {"delete", "study", ".."},
      {"delete", "series", "1.2.3", "a/b"},
      {"--log-level", "chatty", "verify"},
      {"--log-level"},
      {"--log-file", "", "verify"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::vector<std::string> argv{KORVA_STORE_PATH};
    // A store that exists, so that only the arguments can be wrong.
    if (arguments.empty() || arguments[0] != "--store") argv.insert(argv.end(), {"--store", dir.path()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunResult result = runProgram(argv);
    std::string shown;
    for (const std::string& argument : arguments) shown += argument + " ";
    // Status 1 is kept for bad arguments, apart from 2 for a command that fails and 3 for problems
    // that verify leaves behind.
    EXPECT_EQ(result.exitStatus, 1) << shown;
    EXPECT_EQ(result.standardOutput, "") << shown;
    EXPECT_EQ(result.standardError.rfind("korva-store: ", 0), 0u) << shown << result.standardError;
    EXPECT_NE(result.standardError.find("Usage: korva-store"), std::string::npos) << shown;
  }
}

}  // namespace

}  // namespace korva
