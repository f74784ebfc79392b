// Images per second that korva-storescp takes in, against dcmqrscp and a
// storescp writing plain files: storescu sends the same distinct files to
// each over one association, on loopback.
//
//   bench-archive-ingest [count [sample [rounds]]]
//
// Defaults (also for an empty argument): 2000 images (one study, 4 series),
// made from a minimal CT header without pixel data (sample "": a few
// hundred bytes each, so the per-image cost shows) or from the named pydicom
// sample; 3 rounds. Every round starts each receiver afresh with an empty
// store and times the whole storescu run; the best round of each counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "support/archive.h"
#include "support/peers.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr int kSeries = 4;

// Seconds storescu took to send the directory to the peer; negative when it
// failed.
double sendAll(const DicomPeer& peer, const std::string& directory) {
  RunOptions options;
  options.environment["TCP_NODELAY"] = "1";
  options.timeout = std::chrono::minutes(10);
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = runProgram(
      {"storescu", "-aet", "STORESCU", "-aec", peer.aeTitle(), "+sd", "127.0.0.1", std::to_string(peer.port()),
       directory},
      options);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitStatus != 0 || result.timedOut) {
    std::fprintf(stderr, "storescu to %s failed (status %d):\n%s", peer.aeTitle().c_str(), result.exitStatus,
                 result.standardError.c_str());
    return -1;
  }
  return elapsed.count();
}

struct Receiver {
  const char* name;
  // Starts a fresh receiver, sends, and returns the seconds (negative: failed).
  std::function<double(const std::string&)> run;
  double best = 0;  // images per second
};

}  // namespace

int benchMain(int argc, char** argv) {
  const int count = argc > 1 && *argv[1] ? std::atoi(argv[1]) : 2000;
  const std::string sample = argc > 2 ? argv[2] : "";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (count < kSeries || rounds < 1) {
    std::fprintf(stderr, "usage: %s [count [sample [rounds]]]\n", argv[0]);
    return 2;
  }
  TempDir inputs;
  StudyFilesLayout layout{1, kSeries, count / kSeries, sample};
  const auto files = writeStudyFiles(inputs.path(), layout);
  if (files.empty()) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }

  Receiver receivers[] = {
      {"korva-storescp",
       [](const std::string& directory) {
         ArchiveSetup setup;
         setup.extraArguments = {"--verbosity", "2"};  // its default, not the tests' 4
         auto service = startArchive(setup);
         return service ? sendAll(service->peer(), directory) : -1;
       }},
      {"dcmqrscp",
       [](const std::string& directory) {
         auto peer = startDcmQrScp("QRSCP", {}, 10);
         return peer ? sendAll(*peer, directory) : -1;
       }},
      {"storescp (plain files)",
       [](const std::string& directory) {
         DicomPeer peer("STORESCP", freeLoopbackPort());
         if (!peer.launch({"storescp", "--aetitle", "STORESCP", "--output-directory", peer.storageDirectory(),
                           std::to_string(peer.port())},
                          {peer.port()}, {{"TCP_NODELAY", "1"}}))
           return -1.0;
         return sendAll(peer, directory);
       }},
  };

  const int sent = static_cast<int>(files.size());
  std::printf("archive-ingest: %d images (%s) over one association, %d rounds\n", sent,
              sample.empty() ? "minimal CT headers" : sample.c_str(), rounds);
  for (int round = 1; round <= rounds; ++round) {
    std::printf("  round %d:", round);
    for (auto& receiver : receivers) {
      const double seconds = receiver.run(inputs.path());
      if (seconds < 0) {
        std::fprintf(stderr, "%s did not start or failed\n", receiver.name);
        return 1;
      }
      receiver.best = std::max(receiver.best, sent / seconds);
      std::printf("  %s %.0f/s", receiver.name, sent / seconds);
    }
    std::printf("\n");
  }
  const double korva = receivers[0].best;
  std::printf("best: korva-storescp %.0f images/s, dcmqrscp %.0f images/s, storescp %.0f images/s\n", korva,
              receivers[1].best, receivers[2].best);
  std::printf("ratios: korva-storescp / dcmqrscp %.2f, korva-storescp / storescp %.2f\n", korva / receivers[1].best,
              korva / receivers[2].best);
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
