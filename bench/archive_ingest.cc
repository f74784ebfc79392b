// Images per second that korva-storescp takes in, against Orthanc (the
// anchor), dcmqrscp and a storescp writing plain files: storescu sends the
// same distinct files to each, over one association and over 4 concurrent
// associations (one series each), on loopback.
//
//   bench-archive-ingest [count [sample [rounds]]]
//
// Defaults (also for an empty argument): 2000 images (one study, 4 series),
// made from a minimal CT header without pixel data (sample "": a few
// hundred bytes each, so the per-image cost shows) or from the named pydicom
// sample; 3 rounds. Every round starts each receiver afresh with an empty
// store and times the whole storescu runs; the best round of each counts.
// The stores of all rounds are removed only when the run ends.
// Every side runs with TCP_NODELAY=1. A reference peer (dcmqrscp, storescp)
// that fails a round is shown as failed there and the run goes on; a failure
// of korva-storescp or Orthanc ends it with status 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/archive.h"
#include "support/peers.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr int kSeries = 4;

constexpr int kConcurrentAssociations = 4;

// Seconds that storescu runs, one association per list of files, all at
// once, took to send them to the peer; negative when one failed.
double sendAll(const DicomPeer& peer, const std::vector<std::vector<std::string>>& fileLists) {
  const RunOptions options = withoutNagle(std::chrono::minutes(10));
  std::vector<RunResult> results(fileLists.size());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (size_t i = 0; i < fileLists.size(); ++i) {
    senders.emplace_back([&, i] {
      std::vector<std::string> argv = {"storescu", "-aet", "STORESCU", "-aec", peer.aeTitle(), "127.0.0.1",
                                       std::to_string(peer.port())};
      argv.insert(argv.end(), fileLists[i].begin(), fileLists[i].end());
      results[i] = runProgram(argv, options);
    });
  }
  for (auto& sender : senders) sender.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  for (const auto& result : results) {
    if (result.exitStatus != 0 || result.timedOut) {
      std::fprintf(stderr, "storescu to %s failed (status %d):\n%s", peer.aeTitle().c_str(), result.exitStatus,
                   result.standardError.c_str());
      return -1;
    }
  }
  return elapsed.count();
}

using Lists = std::vector<std::vector<std::string>>;

// Stopped receivers of earlier rounds, kept with their files until the run
// ends: on a file system without a journal, creating files just after many
// were deleted costs a search past the freed inodes, which would charge one
// round's cleanup to the next round's receiver.
struct FinishedReceivers {
  std::vector<std::unique_ptr<DicomPeer>> peers;
  std::vector<std::unique_ptr<ArchiveService>> archives;
};

// Sends to peer, then stops it and keeps it in finished.
double sendAndKeep(std::unique_ptr<DicomPeer> peer, const Lists& lists, FinishedReceivers* finished) {
  if (!peer) return -1;
  const double seconds = sendAll(*peer, lists);
  peer->stop();
  finished->peers.push_back(std::move(peer));
  return seconds;
}

struct Receiver {
  const char* name;
  // A reference peer's failure costs only its figure for that round; the
  // archive and the anchor must not fail.
  bool reference;
  // Starts a fresh receiver, sends, and returns the seconds (negative: failed).
  std::function<double(const Lists&)> run;
  double best[2] = {0, 0};  // images per second over the rounds that ran: one association, concurrent ones
};

// "korva-storescp / <name> 1.23", or "n/a" when the peer never completed a
// round of the mode.
void printRatio(const Receiver& archive, const Receiver& peer, int mode) {
  if (peer.best[mode] > 0)
    std::printf(" / %s %.2f", peer.name, archive.best[mode] / peer.best[mode]);
  else
    std::printf(" / %s n/a", peer.name);
}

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

  FinishedReceivers finished;
  Receiver receivers[] = {
      {"korva-storescp", false,
       [&](const Lists& lists) {
         ArchiveSetup setup;
         setup.extraArguments = {"--log-level", "info"};  // its default, not the tests' debug
         auto service = startArchive(setup);
         if (!service) return -1.0;
         const double seconds = sendAll(service->peer(), lists);
         service->peer().stop();
         finished.archives.push_back(std::move(service));
         return seconds;
       }},
      {"Orthanc", false,
       [&](const Lists& lists) { return sendAndKeep(startOrthanc("ORTHANC"), lists, &finished); }},
      {"dcmqrscp", true,
       [&](const Lists& lists) { return sendAndKeep(startDcmQrScp("QRSCP", {}, 10), lists, &finished); }},
      {"storescp (plain files)", true,
       [&](const Lists& lists) {
         auto peer = std::make_unique<DicomPeer>("STORESCP", freeLoopbackPort());
         if (!peer->launch({"storescp", "--aetitle", "STORESCP", "--output-directory", peer->storageDirectory(),
                            std::to_string(peer->port())},
                           {peer->port()}, {{"TCP_NODELAY", "1"}}))
           return -1.0;
         return sendAndKeep(std::move(peer), lists, &finished);
       }},
  };
  // The same files over one association, and one series per association.
  Lists single(1);
  Lists concurrent(kConcurrentAssociations);
  std::map<std::string, size_t> seriesIndex;
  for (const auto& file : files) {
    single[0].push_back(file.path);
    const size_t index = seriesIndex.emplace(file.series, seriesIndex.size()).first->second;
    concurrent[index % kConcurrentAssociations].push_back(file.path);
  }
  const Lists* modes[2] = {&single, &concurrent};
  const char* modeNames[2] = {"1 association", "4 associations"};

  const int sent = static_cast<int>(files.size());
  std::printf("archive-ingest: %d images (%s), %d rounds\n", sent,
              sample.empty() ? "minimal CT headers" : sample.c_str(), rounds);
  for (int round = 1; round <= rounds; ++round) {
    for (int mode = 0; mode < 2; ++mode) {
      std::printf("  round %d, %s:", round, modeNames[mode]);
      for (auto& receiver : receivers) {
        const double seconds = receiver.run(*modes[mode]);
        if (seconds < 0) {
          std::fprintf(stderr, "%s did not start or failed\n", receiver.name);
          if (!receiver.reference) return 1;
          std::printf("  %s failed", receiver.name);
          continue;
        }
        receiver.best[mode] = std::max(receiver.best[mode], sent / seconds);
        std::printf("  %s %.0f/s", receiver.name, sent / seconds);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  for (int mode = 0; mode < 2; ++mode) {
    std::printf("best, %s:", modeNames[mode]);
    for (const auto& receiver : receivers) {
      if (receiver.best[mode] > 0)
        std::printf("  %s %.0f images/s", receiver.name, receiver.best[mode]);
      else
        std::printf("  %s failed", receiver.name);
    }
    std::printf("\n  ratios: korva-storescp");
    for (size_t peer = 1; peer < std::size(receivers); ++peer) printRatio(receivers[0], receivers[peer], mode);
    std::printf("\n");
  }
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
