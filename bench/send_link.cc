// Sending distinct files over a simulated network link: korva-send with one
// association per file, with shared associations and with four concurrent
// associations, against the toolkit's storescu and dcmsend (one association
// each), all to one storescp that discards what it gets (one process per
// association, so that concurrent ones are served at once), through a loopback
// proxy that delays every chunk by half the round trip in each direction.
//
//   bench-send-link [files [round trips in ms ...]]
//
// Defaults: 500 distinct copies of the pydicom sample CT_small.dcm, round
// trips 0 and 20 ms. Each program runs once per round trip, start-up and
// associations included.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/link_proxy.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/sender.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr char kPeerAeTitle[] = "BENCHSCP";
constexpr std::chrono::milliseconds kRunTimeout{900000};

// Seconds one run took; negative when it failed.
double timed(const std::function<RunResult()>& run, const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = run();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitStatus != 0 || result.timedOut) {
    std::fprintf(stderr, "%s failed (status %d%s):\n%s", what.c_str(), result.exitStatus,
                 result.timedOut ? ", timed out" : "", result.standardError.c_str());
    return -1;
  }
  return elapsed.count();
}

struct Contender {
  const char* name;
  std::function<RunResult(int port)> run;
  bool concurrent;  // sent to the forking peer
};

}  // namespace

int benchMain(int argc, char** argv) {
  const int count = argc > 1 && *argv[1] ? std::atoi(argv[1]) : 500;
  std::vector<int> roundTrips;
  for (int i = 2; i < argc; ++i) roundTrips.push_back(std::atoi(argv[i]));
  if (roundTrips.empty()) roundTrips = {0, 20};
  if (count < 1) {
    std::fprintf(stderr, "usage: %s [files [round trips in ms ...]]\n", argv[0]);
    return 2;
  }

  TempDir inputs;
  StudyFilesLayout layout;
  layout.imagesPerSeries = count;
  const std::vector<std::string> files = pathsOf(writeStudyFiles(inputs.path(), layout));
  if (files.size() != static_cast<size_t>(count)) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }

  // One storescp serving associations one after another, and one forking
  // a process per association for the concurrent run (forking costs it
  // time per association, so the others do not use it).
  DicomPeer peer(kPeerAeTitle, freeLoopbackPort());
  DicomPeer forkingPeer(kPeerAeTitle, freeLoopbackPort());
  for (DicomPeer* each : {&peer, &forkingPeer}) {
    std::vector<std::string> argv = {"storescp", "--aetitle", kPeerAeTitle, "--ignore", std::to_string(each->port())};
    if (each == &forkingPeer) argv.insert(argv.begin() + 1, "--fork");
    if (!each->launch(argv, {each->port()}, {{"TCP_NODELAY", "1"}})) {
      std::fprintf(stderr, "storescp did not start\n");
      return 1;
    }
  }
  SenderHome home;
  TempDir fallbackStore;  // a failed send must not end up in a real store
  home.setLocalStoreDir(fallbackStore.path());

  const auto korvaSend = [&](std::vector<std::string> options) {
    return [&, options](int port) {
      home.writeAETitleMap(std::string("PACS\t") + kPeerAeTitle + "\t127.0.0.1:" + std::to_string(port) + "\tFMS\n");
      std::vector<std::string> args = options;
      args.push_back("dcmstore://PACS");
      args.insert(args.end(), files.begin(), files.end());
      return runSender(args, home, withoutNagle(kRunTimeout));
    };
  };
  const auto toolkit = [&](std::vector<std::string> head, bool portFirst) {
    return [&, head, portFirst](int port) {
      std::vector<std::string> args = head;
      if (portFirst) {
        args.push_back("127.0.0.1");
        args.push_back(std::to_string(port));
      }
      args.insert(args.end(), files.begin(), files.end());
      return runProgram(args, withoutNagle(kRunTimeout));
    };
  };
  const std::vector<Contender> contenders = {
      {"korva-send --association-per-file", korvaSend({"--association-per-file"}), false},
      {"korva-send (shared association)", korvaSend({}), false},
      {"korva-send --associations 4", korvaSend({"--associations", "4"}), true},
      {"storescu", toolkit({"storescu", "-aet", "STORESCU", "-aec", kPeerAeTitle}, true), false},
      {"dcmsend", toolkit({"dcmsend", "-aet", "DCMSEND", "-aec", kPeerAeTitle}, true), false},
  };

  std::printf("send-link: %d distinct files of %s\n", count, "CT_small.dcm");
  for (int roundTrip : roundTrips) {
    LinkProxyOptions link;
    link.oneWayDelay = std::chrono::milliseconds(roundTrip / 2);
    LinkProxy proxy(peer.port(), link);
    LinkProxy forkingProxy(forkingPeer.port(), link);
    if (!proxy.listening() || !forkingProxy.listening()) return 1;
    std::vector<double> seconds;
    for (const Contender& contender : contenders) {
      const double taken = timed([&] { return contender.run((contender.concurrent ? forkingProxy : proxy).port()); }, contender.name);
      if (taken < 0) return 1;
      seconds.push_back(taken);
      std::printf("  %3d ms round trip  %-36s %7.2f s  %7.1f files/s\n", roundTrip, contender.name, taken,
                  count / taken);
      std::fflush(stdout);
    }
    const double perFile = seconds[0], shared = seconds[1], parallel = seconds[2], storescu = seconds[3];
    std::printf("  %3d ms speed ratios: shared/per-file %.2f, shared/storescu %.2f, associations 4/storescu %.2f\n",
                roundTrip, perFile / shared, storescu / shared, storescu / parallel);
  }
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
