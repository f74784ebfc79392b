// Writers killed at random points while they store into one series:
// korva-send writing into the local store when its network path fails, and
// korva-storescp receiving from storescu. Afterwards every image under its
// final name loads, repair leaves no problem, and every image whose sender
// was told it was stored is found.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "store/store_tree.h"
#include "store/stored_image.h"
#include "support/archive.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"
#include "support/process.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRounds = 24;
constexpr int kReceivedPerRound = 4;
// Large enough that a kill often lands while a file is being written.
constexpr size_t kPixelBytes = 1024 * 1024;
// Kill points are drawn up to this long after the writers start: about the
// time a round's writes take on an idle machine, so some writers finish and
// some do not.
constexpr int kLatestKillMilliseconds = 250;
constexpr auto kWriterEndTimeout = std::chrono::seconds(20);

const char kStudy[] = "1.2.826.0.1.3680043.9.7.1";
const char kSeries[] = "1.2.826.0.1.3680043.9.7.1.1";

std::string imageUid(int round, int number) {
  return std::string(kSeries) + "." + std::to_string(round) + "." + std::to_string(number);
}

// A CT image of the test's series with enough pixel data to take a while.
std::string writeInput(const std::string& directory, const std::string& sop) {
  auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.2"},
                              {DCM_StudyInstanceUID, kStudy},
                              {DCM_SeriesInstanceUID, kSeries},
                              {DCM_SOPInstanceUID, sop.c_str()},
                              {DCM_PatientName, "CRASH^TEST"},
                              {DCM_PatientID, "CRASH1"},
                              {DCM_Modality, "CT"}});
  addPixelData(*dataset, kPixelBytes);
  const std::string path = directory + "/" + sop + ".dcm";
  DcmFileFormat file(dataset.get());  // a copy: the original stays with its owner
  EXPECT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good()) << path;
  return path;
}

// Lets a killed writer end and returns its exit status (128 + 9 when the
// kill reached it first), killing it when it hangs.
int waitForEnd(BackgroundProcess& process) {
  const auto deadline = Clock::now() + kWriterEndTimeout;
  while (process.running() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  return process.stop();
}

// The number of storescu's requests answered with success; it sends its
// files one by one, in the order given.
size_t storedByStoreScu(const std::string& log) {
  size_t count = 0;
  for (size_t at = log.find("Received Store Response (Success)"); at != std::string::npos;
       at = log.find("Received Store Response (Success)", at + 1)) {
    ++count;
  }
  return count;
}

// Every file below the UID tree with an image's final name, with the UIDs
// of its place.
struct PlacedImage {
  std::string path;
  std::string study;
  std::string series;
  std::string image;
};

std::vector<PlacedImage> imagesUnderFinalNames(const std::string& base) {
  std::vector<PlacedImage> images;
  for (const std::string& path : listFiles(base + "/uid")) {
    const std::filesystem::path file(path);
    PlacedImage placed{path, "", "", ""};
    if (imageUidFromName(file.filename().string(), &placed.image) &&
        seriesUidFromName(file.parent_path().filename().string(), &placed.series) &&
        studyUidFromName(file.parent_path().parent_path().filename().string(), &placed.study)) {
      images.push_back(placed);
    }
  }
  return images;
}

class StoreCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's connection processes die with it; as their reaper this
    // test can tell when they are gone, which repair relies on to finish
    // what they left.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    home_.setLocalStoreDir(base_);
    // On a busy machine every writer may be killed before it made the store;
    // an empty store must still verify clean.
    ASSERT_TRUE(std::filesystem::create_directory(base_));
  }

  // One round: korva-send stores `sent` while storescu sends `received` to
  // the service; each side is killed at its own random point. Returns the
  // images the writers acknowledged.
  std::vector<std::string> runRound(const std::string& sent, const std::vector<std::string>& received,
                                    std::mt19937& random) {
    ArchiveSetup setup;
    setup.storeDirectory = base_;
    auto service = startArchive(setup);
    EXPECT_TRUE(service) << "korva-storescp did not start";
    if (!service) return {};
    const pid_t serviceGroup = service->peer().pid();

    RunOptions senderOptions;
    senderOptions.environment["HOME"] = home_.path();
    BackgroundProcess sender({KORVA_SEND_PATH, "dcmstore://Local", inputs_.file(sent + ".dcm")},
                             logs_.file("sender.log"), senderOptions);
    std::vector<std::string> scuArguments = {"storescu", "-v", "-aec", "KORVA", "127.0.0.1",
                                             std::to_string(service->peer().port())};
    for (const std::string& sop : received) scuArguments.push_back(inputs_.file(sop + ".dcm"));
    BackgroundProcess scu(scuArguments, logs_.file("storescu.log"), withoutNagle());

    std::uniform_int_distribution<int> killPoint(0, kLatestKillMilliseconds);
    const auto start = Clock::now();
    const auto senderKill = start + milliseconds(killPoint(random));
    const auto serviceKill = start + milliseconds(killPoint(random));
    std::this_thread::sleep_until(std::min(senderKill, serviceKill));
    kill(senderKill <= serviceKill ? -sender.pid() : -serviceGroup, SIGKILL);
    std::this_thread::sleep_until(std::max(senderKill, serviceKill));
    kill(senderKill <= serviceKill ? -serviceGroup : -sender.pid(), SIGKILL);

    std::vector<std::string> acknowledged;
    if (waitForEnd(sender) == 0) acknowledged.push_back(sent);
    waitForEnd(scu);
    const size_t stored = storedByStoreScu(readFile(logs_.file("storescu.log")));
    acknowledged.insert(acknowledged.end(), received.begin(), received.begin() + std::min(stored, received.size()));
    service->peer().stop();
    // Its connection processes are this test's children now.
    while (waitpid(-serviceGroup, nullptr, 0) > 0) {
    }
    return acknowledged;
  }

  void expectEveryFinalNameLoads(const std::string& when) {
    LocalStore store(base_.c_str());
    for (const PlacedImage& placed : imagesUnderFinalNames(base_)) {
      std::string why;
      EXPECT_TRUE(loadStoredImage(store, placed.study, placed.series, placed.image, &why))
          << when << ": " << placed.path << ": " << why;
    }
  }

  RunResult storeTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {KORVA_STORE_PATH, "--store", base_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
  }

  TempDir dir_;
  TempDir inputs_;
  TempDir logs_;
  SenderHome home_;  // no AE title map: korva-send falls back to writing directly
  std::string base_ = dir_.file("store");
};

TEST_F(StoreCrashTest, KilledWritersLeaveAStoreThatRepairMakesWhole) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> acknowledged;
  int killedRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string sent = imageUid(round, 0);
    writeInput(inputs_.path(), sent);
    std::vector<std::string> received;
    for (int i = 1; i <= kReceivedPerRound; ++i) {
      received.push_back(imageUid(round, i));
      writeInput(inputs_.path(), received.back());
    }
    const std::vector<std::string> stored = runRound(sent, received, random);
    killedRounds += stored.size() < received.size() + 1;
    acknowledged.insert(acknowledged.end(), stored.begin(), stored.end());
  }
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
  RecordProperty("rounds_with_a_killed_write", killedRounds);

  expectEveryFinalNameLoads("after the kills");
  const RunResult repair = storeTool({"verify", "--repair"});
  RecordProperty("problems_found", static_cast<int>(std::count(repair.standardOutput.begin(),
                                                               repair.standardOutput.end(), '\n')) - 1);
  EXPECT_NE(repair.exitStatus, 2) << repair.standardOutput << repair.standardError;
  const RunResult verify = storeTool({"verify"});
  EXPECT_EQ(verify.exitStatus, 0) << repair.standardOutput << verify.standardOutput << verify.standardError;
  EXPECT_EQ(verify.standardOutput, "problems=0\n") << repair.standardOutput;
  expectEveryFinalNameLoads("after repair");

  LocalStore store(base_.c_str());
  for (const std::string& sop : acknowledged) {
    auto query = makeDataset({{DCM_QueryRetrieveLevel, "IMAGE"},
                              {DCM_StudyInstanceUID, kStudy},
                              {DCM_SeriesInstanceUID, kSeries},
                              {DCM_SOPInstanceUID, sop.c_str()}});
    void* handle = nullptr;
    DcmDataset* response = nullptr;
    EXPECT_EQ(store.FindDataset(&handle, query.get(), &response, "IMAGE"), 0) << sop << " was acknowledged";
    LocalStore::FindDatasetEnd(&handle);
    delete response;
    EXPECT_EQ(store.HaveFile(kStudy, kSeries, sop.c_str()), 0) << sop;
  }
}

}  // namespace

}  // namespace korva
