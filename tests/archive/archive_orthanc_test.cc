// korva-storescp working with Orthanc, driven through Orthanc's REST API:
// Orthanc pushes a study into the archive, and Orthanc queries the archive
// and retrieves a study from it (the archive answers with C-MOVE
// sub-operations back to Orthanc).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/archive.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr int kSeriesPerStudy = 2;
constexpr int kImagesPerSeries = 2;

// The string value of "key" in a JSON text ("" when absent). Orthanc's
// answers here are small and flat enough for a plain search.
std::string jsonString(const std::string& json, const std::string& key) {
  const size_t keyAt = json.find("\"" + key + "\"");
  if (keyAt == std::string::npos) return "";
  const size_t open = json.find('"', json.find(':', keyAt) + 1);
  const size_t close = open == std::string::npos ? open : json.find('"', open + 1);
  return close == std::string::npos ? "" : json.substr(open + 1, close - open - 1);
}

// Every quoted string in a JSON array of strings, such as GET /instances.
std::vector<std::string> jsonStrings(const std::string& json) {
  std::vector<std::string> strings;
  for (size_t open = json.find('"'); open != std::string::npos; open = json.find('"', open + 1)) {
    const size_t close = json.find('"', open + 1);
    if (close == std::string::npos) break;
    strings.push_back(json.substr(open + 1, close - open - 1));
    open = close;
  }
  return strings;
}

std::set<std::string> canonicalDatasets(const std::vector<std::string>& paths) {
  std::set<std::string> datasets;
  for (const auto& path : paths) datasets.insert(canonicalDataset(path));
  return datasets;
}

// Orthanc with the archive as its modality "dest0", and the archive with
// Orthanc in its AE title map (so Orthanc may query it and receive moves).
class ArchiveWithOrthanc : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<ArchiveService>(ArchiveSetup{});
    orthanc = startOrthanc("ORTHANC", {{"KORVA", service->peer().port()}});
    ASSERT_TRUE(orthanc) << "Orthanc did not start";
    // The map is rewritten before the service starts: Orthanc's port is
    // known only now.
    service->home().writeAETitleMap(aeTitleMapLine("Local", "KORVA", service->peer().address()) +
                                    aeTitleMapLine("Orthanc", "ORTHANC", orthanc->address(), "FMS"));
    ASSERT_TRUE(service->start()) << "korva-storescp did not start";
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(orthanc->httpPort()) + path;
  }

  // One bounded curl call; the response body.
  RunResult curl(std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {"curl", "-s", "-S", "--fail", "--max-time", "60"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.timeout = std::chrono::seconds(70);
    return runProgram(argv, options);
  }
  RunResult get(const std::string& path) const { return curl({url(path)}); }
  RunResult post(const std::string& path, const std::string& body) const {
    return curl({"-X", "POST", url(path), "--data-binary", body});
  }

  // Images the archive holds below its UID tree.
  std::vector<std::string> storedImages() const {
    std::vector<std::string> images;
    for (const auto& path : listFiles(service->storeDirectory() + "/uid"))
      if (std::filesystem::path(path).extension() == ".dcm") images.push_back(path);
    return images;
  }

  std::unique_ptr<ArchiveService> service;
  std::unique_ptr<DicomPeer> orthanc;
  TempDir inputs;
};

TEST_F(ArchiveWithOrthanc, StudySentByOrthancArrivesWhole) {
  const auto files = writeStudyFiles(inputs.path(), {1, kSeriesPerStudy, kImagesPerSeries});
  ASSERT_EQ(files.size(), 4u);
  std::string studyId;
  for (const auto& file : files) {
    RunResult upload = curl({"-X", "POST", url("/instances"), "--data-binary", "@" + file.path});
    ASSERT_EQ(upload.exitStatus, 0) << upload.standardError;
    studyId = jsonString(upload.standardOutput, "ParentStudy");
  }
  ASSERT_FALSE(studyId.empty());

  RunResult store = post("/modalities/dest0/store", "{\"Resources\":[\"" + studyId + "\"],\"Synchronous\":true}");
  ASSERT_EQ(store.exitStatus, 0) << store.standardError << orthanc->log();
  EXPECT_NE(store.standardOutput.find("\"FailedInstancesCount\" : 0"), std::string::npos) << store.standardOutput;

  const auto stored = storedImages();
  ASSERT_EQ(stored.size(), files.size()) << service->log();
  EXPECT_TRUE(canonicalDatasets(stored) == canonicalDatasets(pathsOf(files)))
      << "the stored datasets differ from those Orthanc was given";
}

TEST_F(ArchiveWithOrthanc, OrthancQueriesTheArchiveAndRetrievesOneStudy) {
  const auto files = writeStudyFiles(inputs.path(), {2, kSeriesPerStudy, kImagesPerSeries});
  ASSERT_EQ(files.size(), 8u);
  ASSERT_TRUE(storeWithStoreScu(service->peer(), pathsOf(files)));
  ASSERT_EQ(storedImages().size(), files.size());

  const std::string study = files.back().study;
  RunResult query = post("/modalities/dest0/query",
                         "{\"Level\":\"Study\",\"Query\":{\"StudyInstanceUID\":\"" + study + "\"}}");
  ASSERT_EQ(query.exitStatus, 0) << query.standardError << service->log();
  const std::string queryId = jsonString(query.standardOutput, "ID");
  ASSERT_FALSE(queryId.empty()) << query.standardOutput;
  RunResult answers = get("/queries/" + queryId + "/answers");
  ASSERT_EQ(jsonStrings(answers.standardOutput), std::vector<std::string>{"0"}) << answers.standardOutput;

  // An empty body retrieves to Orthanc itself, synchronously.
  RunResult retrieve = post("/queries/" + queryId + "/retrieve", "");
  ASSERT_EQ(retrieve.exitStatus, 0) << retrieve.standardError << service->log();

  RunResult listed = get("/instances");
  ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
  std::vector<std::string> received;
  for (const auto& id : jsonStrings(listed.standardOutput)) {
    const std::string path = inputs.file("received-" + id + ".dcm");
    RunResult download = curl({"-o", path, url("/instances/" + id + "/file")});
    ASSERT_EQ(download.exitStatus, 0) << download.standardError;
    received.push_back(path);
  }
  std::vector<std::string> expected;
  for (const auto& file : files)
    if (file.study == study) expected.push_back(file.path);
  ASSERT_EQ(received.size(), expected.size()) << service->log();
  EXPECT_TRUE(canonicalDatasets(received) == canonicalDatasets(expected))
      << "Orthanc received datasets that differ from those stored";
  EXPECT_NE(get("/statistics").standardOutput.find("\"CountInstances\" : 4"), std::string::npos);
}

}  // namespace

}  // namespace korva
