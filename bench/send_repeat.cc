// C-STOREs per second of korva-send --test-repeat-image against the
// toolkit's storescu --repeat +II, both sending one file many times over one
// association to the same storescp on loopback, which discards what it gets.
//
//   bench-send-repeat [count [file [rounds]]]
//
// Defaults (also for an empty argument): 2000 stores of the pydicom sample
// CT_small.dcm, 3 rounds. The programs run alternately; each round times one
// run of each, start-up and association included, and the best round of
// each program counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

constexpr char kPeerAeTitle[] = "BENCHSCP";
constexpr std::chrono::milliseconds kRunTimeout{600000};

// Seconds one run took; negative when it failed.
double timed(const std::function<RunResult()>& run, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitStatus != 0 || result.timedOut) {
    std::fprintf(stderr, "%s failed (status %d%s):\n%s", what, result.exitStatus,
                 result.timedOut ? ", timed out" : "", result.standardError.c_str());
    return -1;
  }
  return elapsed.count();
}

}  // namespace

int benchMain(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::string input = argc > 2 && *argv[2] ? argv[2] : sampleFile("CT_small.dcm");
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (count < 1 || rounds < 1 || !fileExists(input)) {
    std::fprintf(stderr, "usage: %s [count [file [rounds]]]\n", argv[0]);
    return 2;
  }

  DicomPeer peer(kPeerAeTitle, freeLoopbackPort());
  if (!peer.launch({"storescp", "--aetitle", kPeerAeTitle, "--ignore", std::to_string(peer.port())},
                   {peer.port()})) {
    std::fprintf(stderr, "storescp did not start\n");
    return 1;
  }
  SenderHome home;
  home.writeAETitleMap(std::string("PACS\t") + kPeerAeTitle + "\t" + peer.address() + "\tFMS\n");
  // A failed send must not end up in a real store.
  TempDir fallbackStore;
  home.setLocalStoreDir(fallbackStore.path());

  const std::string repeat = std::to_string(count);
  const auto korvaSend = [&] {
    return runSender({"--test-repeat-image", repeat, "dcmstore://PACS", input}, home, withoutNagle(kRunTimeout));
  };
  const auto storeScu = [&] {
    return runProgram({"storescu", "-aet", "STORESCU", "-aec", kPeerAeTitle, "--repeat", repeat, "+II",
                       "127.0.0.1", std::to_string(peer.port()), input},
                      withoutNagle(kRunTimeout));
  };

  std::printf("send-repeat: %d C-STOREs of %s per run, %d rounds\n", count, input.c_str(), rounds);
  double bestKorva = 0, bestScu = 0;
  for (int round = 1; round <= rounds; ++round) {
    const double korvaSeconds = timed(korvaSend, "korva-send");
    const double scuSeconds = timed(storeScu, "storescu");
    if (korvaSeconds < 0 || scuSeconds < 0) return 1;
    const double korvaRate = count / korvaSeconds, scuRate = count / scuSeconds;
    std::printf("  round %d: korva-send %8.0f/s (%.3f s)   storescu %8.0f/s (%.3f s)\n", round, korvaRate,
                korvaSeconds, scuRate, scuSeconds);
    bestKorva = std::max(bestKorva, korvaRate);
    bestScu = std::max(bestScu, scuRate);
  }
  std::printf("best: korva-send %.0f C-STOREs/s, storescu %.0f C-STOREs/s, ratio %.2f (target >= 1.0)\n",
              bestKorva, bestScu, bestKorva / bestScu);
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
