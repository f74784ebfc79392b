// Study-level C-FIND against korva-storescp and dcmqrscp: a selective query
// (a PatientName prefix matching about 0.1 % of the studies) and one matching
// everything. Each query is timed twice: as a C-FIND exchange on an
// association that stays open (what the archive itself costs), and as a
// whole findscu run (what a user waits for, start-up of the client and
// association set-up included). dcmqrscp keeps at most 500
// studies (a limit built into it), so it gets only the newest 500 of them:
// it searches a twentieth of what korva-storescp searches.
//
//   bench-archive-query [studies [repeats]]
//
// Defaults (also for an empty argument): 10000 one-image studies made of
// minimal CT headers (PatientName "Patient^<k>"), loaded into both with one
// storescu run each; every query runs `repeats` (5) times per peer and the
// fastest run counts. The selective key is "Patient^<s>*" with s the study
// count / 10 - 1 (for 10000: "Patient^999*", 11 studies; 10 of them among
// dcmqrscp's 500).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

#include "net/association.h"
#include "net/client_ops.h"
#include "dicom/dataset_helpers.h"
#include "net/toolkit_handles.h"
#include "support/archive.h"
#include "support/peers.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr int kDcmQrScpMaxStudies = 500;

RunOptions toolOptions() {
  RunOptions options;
  options.environment["TCP_NODELAY"] = "1";
  options.timeout = std::chrono::minutes(30);
  return options;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds storescu took to load the directory; negative when it failed.
double load(const DicomPeer& peer, const std::string& directory) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = runProgram(
      {"storescu", "-aec", peer.aeTitle(), "+sd", "127.0.0.1", std::to_string(peer.port()), directory},
      toolOptions());
  if (result.exitStatus != 0 || result.timedOut) {
    std::fprintf(stderr, "loading %s failed:\n%s", peer.aeTitle().c_str(), result.standardError.c_str());
    return -1;
  }
  return secondsSince(start);
}

struct QueryTime {
  double seconds = -1;  // fastest run; negative when a run failed
  int matches = -1;
};

// Runs the study query `repeats` times; the fastest run and its match count.
QueryTime query(const DicomPeer& peer, const std::string& patientName, int repeats) {
  QueryTime best;
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = runProgram(
        {"findscu", "-v", "-S", "-aet", "FINDSCU", "-aec", peer.aeTitle(), "-k", "QueryRetrieveLevel=STUDY", "-k",
         "PatientName=" + patientName, "-k", "StudyInstanceUID", "-k", "StudyDate", "127.0.0.1",
         std::to_string(peer.port())},
        toolOptions());
    const double seconds = secondsSince(start);
    if (result.exitStatus != 0 || result.timedOut) {
      std::fprintf(stderr, "findscu at %s failed:\n%s", peer.aeTitle().c_str(), result.standardError.c_str());
      return {};
    }
    int matches = 0;
    for (size_t at = result.standardError.find("(Pending)"); at != std::string::npos;
         at = result.standardError.find("(Pending)", at + 1))
      matches++;
    if (best.seconds < 0 || seconds < best.seconds) best = {seconds, matches};
  }
  return best;
}

void countResponse(void* callbackData, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset*) {
  ++*static_cast<int*>(static_cast<DCMTK_SCU_CallbackData*>(callbackData)->user_data);
}

// The fastest of `repeats` C-FIND exchanges on one open association.
QueryTime queryOnOpenAssociation(const DicomPeer& peer, const std::string& patientName, int repeats) {
  net::NetworkHandle network(DCMTK_net_init(10));
  if (!network) return {};
  net::ParametersHandle parameters(
      DCMTK_params_init("FINDSCU", nullptr, peer.aeTitle().c_str(), peer.address().c_str(), false, 131072));
  if (!parameters ||
      DCMTK_params_add_std_PC(parameters.get(), 1, UID_FINDStudyRootQueryRetrieveInformationModel).bad())
    return {};
  T_ASC_Association* association = nullptr;
  if (DCMTK_associate(association, network.get(), parameters.get()) != 0) return {};
  parameters.release();  // the association owns them now

  net::DatasetHandle identifier(DCMTK_Dataset_Create());
  DCMTK_Key_Add(identifier.get(), 0x0008, 0x0052, "STUDY");
  DCMTK_Key_Add(identifier.get(), 0x0010, 0x0010, patientName.c_str());
  DCMTK_Key_Add(identifier.get(), 0x0020, 0x000D, nullptr);
  DCMTK_Key_Add(identifier.get(), 0x0008, 0x0020, nullptr);
  QueryTime best;
  OFCondition last = EC_Normal;
  for (int run = 0; run < repeats && last.good(); ++run) {
    int matches = 0;
    const auto start = std::chrono::steady_clock::now();
    last = DCMTK_SCU_find(association, UID_FINDStudyRootQueryRetrieveInformationModel, identifier.get(),
                          countResponse, &matches);
    const double seconds = secondsSince(start);
    if (last.good() && (best.seconds < 0 || seconds < best.seconds)) best = {seconds, matches};
  }
  DCMTK_dissociate(association, last);
  return last.good() ? best : QueryTime{};
}

}  // namespace

int benchMain(int argc, char** argv) {
  const int studies = argc > 1 && *argv[1] ? std::atoi(argv[1]) : 10000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  if (studies < 100 || repeats < 1) {
    std::fprintf(stderr, "usage: %s [studies (>= 100) [repeats]]\n", argv[0]);
    return 2;
  }
  setenv("TCP_NODELAY", "1", 1);  // or every exchange of the open association waits for a delayed ACK
  TempDir inputs;
  const std::string all = inputs.file("all"), newest = inputs.file("newest");
  std::filesystem::create_directories(all);
  std::filesystem::create_directories(newest);
  const auto files = writeStudyFiles(all, {studies, 1, 1, ""});
  if (files.size() != static_cast<size_t>(studies)) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }
  for (const auto& file : files)
    if (file.studyNumber >= studies - kDcmQrScpMaxStudies)
      std::filesystem::create_hard_link(file.path, newest + "/" + std::filesystem::path(file.path).filename().string());

  ArchiveSetup setup;
  setup.aeTitleMap = aeTitleMapLine("Finder", "FINDSCU", "127.0.0.1:1", "F");
  setup.extraArguments = {"--verbosity", "2"};
  auto service = startArchive(setup);
  auto qrscp = startDcmQrScp("QRSCP", {}, kDcmQrScpMaxStudies);
  if (!service || !qrscp) {
    std::fprintf(stderr, "a peer did not start\n");
    return 1;
  }
  const int qrStudies = std::min(studies, kDcmQrScpMaxStudies);
  std::printf("archive-query: %d one-image studies in korva-storescp, the newest %d of them in dcmqrscp\n", studies,
              qrStudies);
  const double korvaLoad = load(service->peer(), all);
  const double qrLoad = load(*qrscp, newest);
  if (korvaLoad < 0 || qrLoad < 0) return 1;
  std::printf("  loading: korva-storescp %.1f s (%.0f/s), dcmqrscp %.1f s (%.0f/s)\n", korvaLoad, studies / korvaLoad,
              qrLoad, qrStudies / qrLoad);

  const std::string selective = "Patient^" + std::to_string(studies / 10 - 1) + "*";
  struct Method {
    const char* name;
    QueryTime (*run)(const DicomPeer&, const std::string&, int);
  };
  const Method methods[] = {{"C-FIND on an open association", queryOnOpenAssociation},
                            {"whole findscu run", query}};
  for (const Method& method : methods) {
    std::printf("  %s:\n", method.name);
    for (const std::string& key : {selective, std::string("*")}) {
      const QueryTime korva = method.run(service->peer(), key, repeats);
      const QueryTime qr = method.run(*qrscp, key, repeats);
      if (korva.seconds < 0 || qr.seconds < 0) return 1;
      std::printf("    PatientName=%-12s korva-storescp %8.1f ms (%d matches)   dcmqrscp %8.1f ms (%d matches)   "
                  "ratio dcmqrscp / korva-storescp %.1f\n",
                  key.c_str(), korva.seconds * 1000, korva.matches, qr.seconds * 1000, qr.matches,
                  qr.seconds / korva.seconds);
    }
  }
  std::printf("target: selective query at least 10x faster than dcmqrscp\n");
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
