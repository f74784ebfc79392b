// Query speed of the local store: a catalogue of 100,000 studies built in a
// temporary directory, then a selective study query (PatientName prefix
// matching 0.1 %), a query that matches every study and a series-level query
// over a study with 10,000 series. Prints responses per second and the time
// to the first response (best and median of several runs).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/index_file.h"
#include "store/local_store.h"
#include "store/store_files.h"
#include "store/study_catalogue_files.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::makeDataset;
using test::setTag;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStudies = 100000;
constexpr int kRareEvery = 1000;  // one study in a thousand has the rare name
constexpr int kSeries = 10000;
// Odd, so that index kRuns / 2 of the sorted runs is the true middle one: 2 out of 0 to 4.
constexpr int kRuns = 5;

// None of these may start with QUIG: the selective query looks for that prefix, and its 100
// matches are to come from kRareName alone.
const char* const kSurnames[] = {
    "SMITH",  "JONES",  "TAYLOR", "BROWN",  "WILSON", "EVANS",  "THOMAS",   "ROBERTS",
    "JOHNSON", "WALKER", "WRIGHT", "WHITE", "HUGHES", "GREEN",  "HALL",     "MARTIN",
    "MULLER", "SCHMIDT", "MEYER", "WEBER",  "WAGNER", "BECKER", "SCHULZ",   "HOFFMANN",
    "ROSSI",  "RUSSO",  "FERRARI", "ESPOSITO", "BIANCHI", "ROMANO", "COLOMBO", "RICCI",
};
constexpr int kSurnameCount = sizeof kSurnames / sizeof kSurnames[0];
const char kRareName[] = "QUIGLEY";

// Creates the file or empties an existing one, then writes length bytes from offset 0; false when
// the open or the write fails.
bool writeAll(const std::string& path, const void* bytes, size_t length) {
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664));
  return file.valid() && writeFullAt(file.get(), bytes, length, 0);
}

// Both catalogue files, written in one go from records that the catalogue's
// own studyDataMake fills.
bool buildCatalogue(LocalStore& store) {
  // Slot i of both arrays belongs to study i. They are written out unchanged, so the filter file
  // and the data file hold the studies in the same order.
  std::vector<unsigned char> filter(static_cast<size_t>(kStudies) * kStudyHashSize);
  std::vector<studydata> data(kStudies);
  auto dataset = makeDataset({{DCM_PatientSex, "F"}, {DCM_StudyDescription, "CT HEAD"}});
  const char* modalities[] = {"CT", "MR", "US", "CR"};
  for (int i = 0; i < kStudies; ++i) {
    const std::string uid = "1.2.826.0.1.3680043.9.7777." + std::to_string(i + 1);
    // Study 1000 becomes QUIGLEY^PATIENT30 and study 1001 WALKER^PATIENT31, since 1001 % 32 is 9
    // and 1001 % 97 is 31.
    const std::string name = std::string(i % kRareEvery == 0 ? kRareName : kSurnames[i % kSurnameCount]) +
                             "^PATIENT" + std::to_string(i % 97);
    char date[9];
    // Days end at 28 so that every month, February included, gives a valid date; years run from
    // 1995 to 2024. Study 1000 gets 20050521.
    snprintf(date, sizeof date, "%04d%02d%02d", 1995 + i % 30, 1 + i % 12, 1 + i % 28);
    // One dataset serves all studies, so a tag that varies must be set again in each round or the
    // previous study's value carries over. Sex and description stay as set above.
    setTag(*dataset, DCM_StudyInstanceUID, uid.c_str());
    setTag(*dataset, DCM_PatientName, name.c_str());
    setTag(*dataset, DCM_PatientID, std::to_string(100000 + i).c_str());
    setTag(*dataset, DCM_StudyDate, date);
    setTag(*dataset, DCM_PatientBirthDate, "19600101");
    setTag(*dataset, DCM_Modality, modalities[i % 4]);
    studyhash hash = {};
    data[i] = studydata{};
    store.studyDataMake(dataset.get(), &hash, &data[i]);
    encodeStudyHash(hash, &filter[static_cast<size_t>(i) * kStudyHashSize]);
  }
  const StudyCatalogueFiles catalogue(store);
  // The order matters: the path is created before the files are opened, and updateStudyHash runs
  // once both are written. The first step that fails skips the rest.
  return store.CreateUidPath(nullptr, nullptr) == 0 &&
         writeAll(catalogue.dataPath().c_str(), data.data(), data.size() * sizeof(studydata)) &&
         writeAll(catalogue.filterPath().c_str(), filter.data(), filter.size()) && store.updateStudyHash() == 1;
}

// One study with kSeries series records, written through the series layout.
bool buildSeriesIndex(LocalStore& store, const char* study) {
  if (store.CreateUidPath(study, nullptr) != 0) return false;
  std::vector<seriesdata> records(kSeries);
  auto dataset = makeDataset({{DCM_StudyInstanceUID, study}, {DCM_Modality, "CT"},
                              {DCM_SeriesDate, "20240101"}, {DCM_ProtocolName, "ROUTINE HEAD"}});
  for (int i = 0; i < kSeries; ++i) {
    // Series UIDs extend the study UID by a running number from 1 to 10000, which is also the
    // series number, so no two records are alike.
    setTag(*dataset, DCM_SeriesInstanceUID, (std::string(study) + "." + std::to_string(i + 1)).c_str());
    setTag(*dataset, DCM_SeriesNumber, std::to_string(i + 1).c_str());
    fillRecord(kSeriesLayout, dataset.get(), records[i].bytes);
  }
  return writeAll(indexFilePath(store, study, nullptr).c_str(), records.data(), records.size() * sizeof(seriesdata));
}

struct Measurement {
  int responses = 0;
  double firstMs = 0;
  double totalMs = 0;
};

// Runs one query to its end by calling FindDataset with the same handle until it returns something
// other than 0. The total includes that last call, which yields no response.
Measurement runQuery(LocalStore& store, DcmDataset* query, const char* level) {
  Measurement m;
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  const Clock::time_point start = Clock::now();
  while (store.FindDataset(&handle, query, &response, level) == 0) {
    if (++m.responses == 1) m.firstMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  m.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Without a response there is no first one to time, so the whole run stands in for it.
  if (m.responses == 0) m.firstMs = m.totalMs;
  // The same pointer went into every call and is freed once here, after the clock was read;
  // deleting null is harmless if nothing was returned.
  delete response;
  return m;
}

// Repeats the query kRuns times and ranks the runs by total time. The first-response time printed
// is that of the fastest run, not the smallest one seen. A rate of 100 responses in 2 ms prints as
// 50000 per second; a total of zero prints 0 instead of dividing.
void report(const char* name, LocalStore& store, DcmDataset* query, const char* level) {
  std::vector<Measurement> runs;
  for (int r = 0; r < kRuns; ++r) runs.push_back(runQuery(store, query, level));
  std::sort(runs.begin(), runs.end(),
            [](const Measurement& a, const Measurement& b) { return a.totalMs < b.totalMs; });
  const Measurement& best = runs.front();
  const Measurement& median = runs[kRuns / 2];
  printf("%-28s %7d responses  total %8.2f ms (median %8.2f)  first %7.3f ms  %10.0f responses/s\n",
         name, best.responses, best.totalMs, median.totalMs, best.firstMs,
         best.totalMs > 0 ? best.responses / (best.totalMs / 1000.0) : 0.0);
}

}  // namespace

int benchMain(int, char**) {
  // Declared before the store, so it is destroyed after it and the directory outlasts its user.
  TempDir dir;
  const std::string base = dir.file("store");
  LocalStore store(base.c_str());
  const Clock::time_point buildStart = Clock::now();
  // This UID is study 0 of the catalogue, and the series query below must name the same one to
  // find the 10,000 records.
  if (!buildCatalogue(store) || !buildSeriesIndex(store, "1.2.826.0.1.3680043.9.7777.1")) {
    fprintf(stderr, "cannot build the benchmark store in %s\n", base.c_str());
    return 2;
  }
  printf("catalogue of %d studies and a study of %d series built in %.0f ms\n", store.studyHashEntryCount(),
         kSeries, std::chrono::duration<double, std::milli>(Clock::now() - buildStart).count());

  // Empty values match anything and ask for the attribute back, so PatientName alone narrows the
  // result.
  auto selective = makeDataset({{DCM_StudyInstanceUID, ""}, {DCM_PatientName, "QUIG*"},
                                {DCM_PatientID, ""}, {DCM_StudyDate, ""}});
  studyhash_template filter = kEmptyStudyHashTemplate;
  store.studyDataMakeTemplate(selective.get(), &filter, nullptr);
  // A compare result of 0 means the entry passes. Exactly 100 studies match by name, so a higher
  // count shows entries that the in-memory filter lets through although their names do not match.
  int passing = 0;
  for (int i = 0; i < store.studyHashEntryCount(); ++i) passing += store.studyHashCompare(&store.studyHashEntries()[i], &filter) == 0;
  printf("selective query: %d of %d entries pass the in-memory filter\n", passing, store.studyHashEntryCount());

  // With every key empty nothing is filtered out, so this measures the cost of producing all
  // 100,000 responses.
  auto everything = makeDataset({{DCM_StudyInstanceUID, ""}, {DCM_PatientName, ""},
                                 {DCM_PatientID, ""}, {DCM_StudyDate, ""}});
  auto series = makeDataset({{DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.1"},
                             {DCM_SeriesInstanceUID, ""}, {DCM_SeriesNumber, ""}, {DCM_Modality, ""}});
  report("study, PatientName QUIG*", store, selective.get(), "STUDY");
  report("study, match all", store, everything.get(), "STUDY");
  report("series, 10000 series", store, series.get(), "SERIES");
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
