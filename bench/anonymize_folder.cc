// Anonymising a folder of CT images into a folder: korva-send with the basic
// profile against gdcmanon (its default de-identification mode, which needs
// a certificate; a throwaway one is made with openssl), same files, same run.
//
// Usage: bench-anonymize-folder [rounds [counts ...]]   (defaults: 3; 300 3000)
// Each round writes into fresh folders; the best round of each program counts.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sender.h"
#include "support/study_files.h"

namespace korva {

namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

// Seconds that run takes; exits when it fails, since a failed run's time
// means nothing.
double timed(const char* what, const std::function<RunResult()>& run) {
  const Clock::time_point start = Clock::now();
  const RunResult result = run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.exitStatus != 0) {
    std::fprintf(stderr, "%s failed (%d): %s\n", what, result.exitStatus, result.standardError.c_str());
    std::exit(1);
  }
  return seconds;
}

RunOptions generous() {
  RunOptions options;
  options.timeout = std::chrono::minutes(30);
  return options;
}

void makeCertificate(const TempDir& dir) {
  timed("openssl", [&] {
    return runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=throwaway", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")});
  });
}

// Seconds korva-send and gdcmanon take for the files, each into a fresh folder.
struct RoundTimes {
  double korva;
  double gdcm;
};

// Output folders of earlier rounds, kept until the run ends: on a file
// system without a journal, creating files just after many were deleted
// costs a search past the freed inodes, which would charge one round's
// cleanup to the next round.
using KeptFolders = std::vector<std::unique_ptr<TempDir>>;

RoundTimes timeOneRound(const std::vector<StudyFile>& files, const TempDir& inputs, const TempDir& keys,
                        KeptFolders* kept) {
  const TempDir& korvaOut = *kept->emplace_back(std::make_unique<TempDir>());
  const TempDir& gdcmOut = *kept->emplace_back(std::make_unique<TempDir>());
  SenderHome home;
  std::vector<std::string> korvaArgs{"--anonymize", "basic", "file://" + korvaOut.path() + "/"};
  for (const std::string& path : pathsOf(files)) korvaArgs.push_back(path);
  RoundTimes times;
  times.korva = timed("korva-send", [&] { return runSender(korvaArgs, home, generous()); });
  times.gdcm = timed("gdcmanon", [&] {
    return runProgram({"gdcmanon", "-e", "-c", keys.file("cert.pem"), "-i", inputs.path(), "-o", gdcmOut.path(),
                       "--continue"},
                      generous());
  });
  return times;
}

void printTimes(const char* label, int count, const RoundTimes& times) {
  std::printf("%5d CT files, %-8s korva-send %7.2f s %8.0f files/s | gdcmanon %7.2f s %8.0f files/s | ratio %.2f\n",
              count, label, times.korva, count / times.korva, times.gdcm, count / times.gdcm,
              times.gdcm / times.korva);
  std::fflush(stdout);
}

void benchOneCount(int count, int rounds, const TempDir& keys, KeptFolders* kept) {
  TempDir inputs;
  StudyFilesLayout layout;
  layout.imagesPerSeries = count;
  const std::vector<StudyFile> files = writeStudyFiles(inputs.path(), layout);
  if (static_cast<int>(files.size()) != count) {
    std::fprintf(stderr, "cannot write %d input files\n", count);
    std::exit(1);
  }
  // On disk before the first round: a program that syncs its outputs must
  // not be charged for writing back the inputs.
  sync();
  RoundTimes best{0, 0};
  for (int round = 1; round <= rounds; ++round) {
    const RoundTimes times = timeOneRound(files, inputs, keys, kept);
    printTimes(("round " + std::to_string(round) + ":").c_str(), count, times);
    if (round == 1 || times.korva < best.korva) best.korva = times.korva;
    if (round == 1 || times.gdcm < best.gdcm) best.gdcm = times.gdcm;
  }
  printTimes("best:", count, best);
}

}  // namespace

int benchMain(int argc, char** argv) {
  const int rounds = argc > 1 && *argv[1] ? std::atoi(argv[1]) : 3;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {300, 3000};
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [rounds [counts ...]]\n", argv[0]);
    return 2;
  }
  TempDir keys;
  makeCertificate(keys);
  KeptFolders kept;
  for (int count : counts) benchOneCount(count, rounds, keys, &kept);
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
