// Writers and deleters in separate processes on one store at once: series
// and studies empty and refill all the time, so cascading deletions race
// with writes into the same series, study and hash directory. Afterwards the
// tree, the index files and the catalogue must agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"
#include "support/store_check.h"

namespace korva {

using test::TempDir;
using test::makeDataset;
using test::storeInconsistencies;

namespace {

constexpr int kProcesses = 4;
constexpr int kRoundsPerProcess = 40;
const char* const kSeriesSuffix[] = {".1", ".2"};
// Two studies in one hash directory, so that their deletions also share it;
// filled before the workers start.
std::string studies[2];

// A study UID whose CRC-32 has the same two lowest bytes as uid's.
std::string studySharingHashDirectory(const std::string& uid) {
  const uint32_t wanted = studyUidHash(uid.c_str()) & 0xFFFF;
  for (unsigned n = 1;; ++n) {
    const std::string candidate = uid + "." + std::to_string(n);
    if ((studyUidHash(candidate.c_str()) & 0xFFFF) == wanted) return candidate;
  }
}

// Exit codes of a worker.
enum { kWorkerOk = 0, kWorkerWriteFailed = 10, kWorkerDeleteFailed = 11 };

struct ImageUids {
  std::string study;
  std::string series;
  std::string image;
};

ImageUids uidsFor(int worker, int round) {
  ImageUids uids;
  uids.study = studies[(worker + round) % 2];
  uids.series = uids.study + kSeriesSuffix[(round / 2) % 2];
  uids.image = uids.series + "." + std::to_string(worker) + "." + std::to_string(round);
  return uids;
}

// Each worker writes an image, then deletes the image it wrote the round
// before: its own images are always complete when it deletes them, while
// the other workers write into and empty the same series.
int runWorker(const std::string& base, int worker) {
  LocalStore store(base.c_str());
  for (int round = 0; round < kRoundsPerProcess; ++round) {
    const ImageUids uids = uidsFor(worker, round);
    auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                                {DCM_StudyInstanceUID, uids.study.c_str()},
                                {DCM_SeriesInstanceUID, uids.series.c_str()},
                                {DCM_SOPInstanceUID, uids.image.c_str()},
                                {DCM_PatientName, "RACE^TEST"},
                                {DCM_Modality, "MR"}});
    if (store.WriteDataset(dataset.get(), 1) != 0) return kWorkerWriteFailed;
    if (round == 0) continue;
    const ImageUids previous = uidsFor(worker, round - 1);
    // 0 or -1: a directory may stay because another worker writes into it;
    // 1 would mean the image's record was lost.
    if (store.DeleteFile(previous.study.c_str(), previous.series.c_str(), previous.image.c_str()) == 1) {
      return kWorkerDeleteFailed;
    }
  }
  return kWorkerOk;
}

// Waits for a child, killing it when it has not finished in time.
int waitBounded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DeleteConcurrencyTest, WritersAndDeletersLeaveAConsistentStore) {
  TempDir dir;
  const std::string base = dir.file("store");
  LocalStore parent(base.c_str());  // fills the CRC table
  studies[0] = "1.2.3";
  studies[1] = studySharingHashDirectory(studies[0]);
  ASSERT_EQ(parent.GetUidBasePath(studies[0].c_str()), parent.GetUidBasePath(studies[1].c_str()));
  std::vector<pid_t> workers;
  for (int worker = 0; worker < kProcesses; ++worker) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(runWorker(base, worker));
    workers.push_back(pid);
  }
  for (pid_t pid : workers) EXPECT_EQ(waitBounded(pid, std::chrono::seconds(120)), kWorkerOk);

  for (const std::string& problem : storeInconsistencies(base)) ADD_FAILURE() << problem;
  // Every worker's last image is still stored.
  for (int worker = 0; worker < kProcesses; ++worker) {
    const ImageUids last = uidsFor(worker, kRoundsPerProcess - 1);
    EXPECT_EQ(parent.HaveFile(last.study.c_str(), last.series.c_str(), last.image.c_str()), 0);
  }

  // Deleting those empties the store down to its catalogue and the hash
  // directories.
  for (int worker = 0; worker < kProcesses; ++worker) {
    const ImageUids last = uidsFor(worker, kRoundsPerProcess - 1);
    EXPECT_NE(parent.DeleteFile(last.study.c_str(), last.series.c_str(), last.image.c_str()), 1);
  }
  for (const std::string& problem : storeInconsistencies(base)) ADD_FAILURE() << problem;
  for (const std::string& study : studies) {
    EXPECT_FALSE(test::fileExists(parent.GetUidPath(study.c_str(), nullptr, nullptr, 1).c_str()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(parent.GetUidBasePath(studies[0].c_str()).c_str()));
}

}  // namespace

}  // namespace korva
