// C-FIND against korva-storescp, Orthanc (the anchor) and dcmqrscp: a
// selective study query (a PatientName prefix matching about 0.1 % of the
// studies), a study query matching everything, a series query (every series
// of one study) and an image query (every image of one series). Each query
// is timed three ways: as C-FIND exchanges on an association that stays
// open (what the archive itself costs), on a new association each time
// (what the service's set-up of an association adds), and as whole findscu
// runs (what a user waits for, start-up of the client included).
// korva-storescp and Orthanc hold every study; dcmqrscp keeps at most 500
// (a limit built into it), so it gets only the newest 500 and searches a
// twentieth of what the others search.
//
//   bench-archive-query [studies [repeats]]
//
// Defaults (also for an empty argument): 10000 studies made of minimal CT
// headers (PatientName "Patient^<k>"): all but one hold one image, the last
// one kDetailSeries series of kDetailImages images, for the series and image
// queries. Each peer is loaded with one storescu run; every query runs
// `repeats` (5) times per peer and the fastest run counts. The selective key
// is "Patient^<s>*" with s the study count / 10 - 1 (for 10000:
// "Patient^999*", 10 studies; 9 of them among dcmqrscp's 500).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include "dicom/dataset_helpers.h"
#include "net/association.h"
#include "net/client_ops.h"
#include "net/toolkit_handles.h"
#include "support/archive.h"
#include "support/peers.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

constexpr int kDcmQrScpMaxStudies = 500;
constexpr int kDetailSeries = 4;
constexpr int kDetailImages = 100;
const char kCallingAETitle[] = "FINDSCU";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds storescu took to load the directories over one association;
// negative when it failed.
double load(const DicomPeer& peer, const std::vector<std::string>& directories) {
  std::vector<std::string> argv = {"storescu", "-aet", "STORESCU", "-aec", peer.aeTitle(), "+sd"};
  argv.insert(argv.end(), {"127.0.0.1", std::to_string(peer.port())});
  argv.insert(argv.end(), directories.begin(), directories.end());
  const auto start = std::chrono::steady_clock::now();
  const RunResult result = runProgram(argv, withoutNagle(std::chrono::minutes(30)));
  if (result.exitStatus != 0 || result.timedOut) {
    std::fprintf(stderr, "loading %s failed:\n%s", peer.aeTitle().c_str(), result.standardError.c_str());
    return -1;
  }
  return secondsSince(start);
}

// CPU seconds the process has used so far (user and system); negative when
// /proc does not say.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;  // state .. cmajflt
  unsigned long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits, at most `limit`, until the peer uses less than 5 % of a core over a
// second; the seconds waited. Work left over from a load would slow down
// whatever is timed meanwhile, on either side.
double waitUntilQuiet(const DicomPeer& peer, std::chrono::seconds limit) {
  const auto start = std::chrono::steady_clock::now();
  double before = cpuSeconds(peer.pid());
  while (before >= 0 && std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = cpuSeconds(peer.pid());
    if (now < 0 || now - before < 0.05) break;
    before = now;
  }
  return secondsSince(start);
}

// One query: the level, then matching keys (with a value) and return keys
// (empty), all in the study root model.
struct Query {
  std::string name;
  std::vector<std::pair<DcmTagKey, std::string>> keys;
};

struct QueryTime {
  double seconds = -1;  // fastest run; negative when a run failed
  int matches = -1;
};

// Whole findscu runs, `repeats` times; the fastest run and its match count.
QueryTime findscuRuns(const DicomPeer& peer, const Query& query, int repeats) {
  std::vector<std::string> argv = {"findscu", "-v", "-S", "-aet", kCallingAETitle, "-aec", peer.aeTitle()};
  for (const auto& [tag, value] : query.keys)
    argv.insert(argv.end(), {"-k", std::string(DcmTag(tag).getTagName()) + (value.empty() ? "" : "=" + value)});
  argv.insert(argv.end(), {"127.0.0.1", std::to_string(peer.port())});
  QueryTime best;
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = runProgram(argv, withoutNagle(std::chrono::minutes(30)));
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

// A study-root C-FIND association to one peer, released when dropped.
class FindAssociation {
 public:
  explicit FindAssociation(const DicomPeer& peer) : network_(DCMTK_net_init(10)) {
    if (!network_) return;
    net::ParametersHandle parameters(
        DCMTK_params_init(kCallingAETitle, nullptr, peer.aeTitle().c_str(), peer.address().c_str(), false, 131072));
    if (!parameters ||
        DCMTK_params_add_std_PC(parameters.get(), 1, UID_FINDStudyRootQueryRetrieveInformationModel).bad())
      return;
    if (DCMTK_associate(association_, network_.get(), parameters.get()) == DCMTK_ASSOCIATED)
      parameters.release();  // the association owns them now
  }
  ~FindAssociation() {
    if (association_) DCMTK_dissociate(association_, last_);
  }
  FindAssociation(const FindAssociation&) = delete;
  FindAssociation& operator=(const FindAssociation&) = delete;

  // The fastest of `repeats` exchanges of the query.
  QueryTime time(const Query& query, int repeats) {
    if (!association_) return {};
    net::DatasetHandle identifier(DCMTK_Dataset_Create());
    for (const auto& [tag, value] : query.keys) DCMTK_Key_Add(identifier.get(), tag, value.c_str());
    QueryTime best;
    for (int run = 0; run < repeats && last_.good(); ++run) {
      int matches = 0;
      const auto start = std::chrono::steady_clock::now();
      last_ = DCMTK_SCU_find(association_, UID_FINDStudyRootQueryRetrieveInformationModel, identifier.get(),
                             countResponse, &matches);
      const double seconds = secondsSince(start);
      if (last_.good() && (best.seconds < 0 || seconds < best.seconds)) best = {seconds, matches};
    }
    return last_.good() ? best : QueryTime{};
  }

 private:
  net::NetworkHandle network_;
  T_ASC_Association* association_ = nullptr;
  OFCondition last_ = EC_Normal;
};

// `repeats` exchanges of the query, each on an association of its own
// (set-up and release included); the fastest and its match count.
QueryTime newAssociationRuns(const DicomPeer& peer, const Query& query, int repeats) {
  QueryTime best;
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    QueryTime one;
    {
      FindAssociation association(peer);
      one = association.time(query, 1);
    }  // released here
    const double seconds = secondsSince(start);
    if (one.seconds < 0) return {};
    if (best.seconds < 0 || seconds < best.seconds) best = {seconds, one.matches};
  }
  return best;
}

struct Peer {
  const char* name;
  const DicomPeer* peer;
  std::vector<QueryTime> openAssociation, newAssociation, findscu;  // one per query
};

// Times every query on one association per peer, then as findscu runs.
bool timeQueries(std::vector<Peer>& peers, const std::vector<Query>& queries, int repeats) {
  for (Peer& peer : peers) {
    FindAssociation association(*peer.peer);
    for (const Query& query : queries) {
      peer.openAssociation.push_back(association.time(query, repeats));
      if (peer.openAssociation.back().seconds < 0) {
        std::fprintf(stderr, "C-FIND \"%s\" at %s failed\n", query.name.c_str(), peer.name);
        return false;
      }
    }
  }
  for (Peer& peer : peers) {
    for (const Query& query : queries) {
      peer.newAssociation.push_back(newAssociationRuns(*peer.peer, query, repeats));
      if (peer.newAssociation.back().seconds < 0) {
        std::fprintf(stderr, "C-FIND \"%s\" on a new association at %s failed\n", query.name.c_str(), peer.name);
        return false;
      }
    }
  }
  for (Peer& peer : peers) {
    for (const Query& query : queries) {
      peer.findscu.push_back(findscuRuns(*peer.peer, query, repeats));
      if (peer.findscu.back().seconds < 0) return false;
    }
  }
  return true;
}

// One line per query: milliseconds and matches of each peer, and the
// other peers' times over the first one's.
void printTimes(const std::vector<Peer>& peers, const std::vector<Query>& queries,
                std::vector<QueryTime> Peer::*method) {
  for (size_t q = 0; q < queries.size(); ++q) {
    std::printf("    %-16s", queries[q].name.c_str());
    const QueryTime& first = (peers[0].*method)[q];
    for (const Peer& peer : peers) {
      const QueryTime& time = (peer.*method)[q];
      std::printf("  %s %8.2f ms (%5d)", peer.name, time.seconds * 1000, time.matches);
    }
    std::printf("  ratios");
    for (size_t p = 1; p < peers.size(); ++p)
      std::printf(" %s %.1f", peers[p].name, (peers[p].*method)[q].seconds / first.seconds);
    std::printf("\n");
  }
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
  const std::string small = inputs.file("small"), detail = inputs.file("detail"), newest = inputs.file("newest");
  for (const auto& directory : {small, detail, newest}) std::filesystem::create_directories(directory);
  const auto files = writeStudyFiles(small, {studies - 1, 1, 1, ""});
  const auto detailFiles = writeStudyFiles(detail, {1, kDetailSeries, kDetailImages, ""});
  if (files.size() != static_cast<size_t>(studies - 1) || detailFiles.empty()) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }
  for (const auto& file : files)
    if (file.studyNumber >= studies - kDcmQrScpMaxStudies)
      std::filesystem::create_hard_link(file.path, newest + "/" + std::filesystem::path(file.path).filename().string());

  ArchiveSetup setup;
  setup.aeTitleMap = aeTitleMapLine("Finder", kCallingAETitle, "127.0.0.1:1", "F");
  setup.extraArguments = {"--verbosity", "2"};
  auto service = startArchive(setup);
  // Orthanc knows its callers by its list of modalities.
  auto orthanc = startOrthanc("ORTHANC", {{kCallingAETitle, freeLoopbackPort()}});
  auto qrscp = startDcmQrScp("QRSCP", {}, kDcmQrScpMaxStudies);
  if (!service || !orthanc || !qrscp) {
    std::fprintf(stderr, "a peer did not start\n");
    return 1;
  }
  const int images = studies - 1 + kDetailSeries * kDetailImages;
  std::printf("archive-query: %d studies (%d images) in korva-storescp and Orthanc, the newest %d of them in "
              "dcmqrscp\n", studies, images, kDcmQrScpMaxStudies);
  const double korvaLoad = load(service->peer(), {small, detail});
  const double orthancLoad = load(*orthanc, {small, detail});
  const double qrLoad = load(*qrscp, {newest, detail});
  if (korvaLoad < 0 || orthancLoad < 0 || qrLoad < 0) return 1;
  std::printf("  loading (images/s): korva-storescp %.1f s (%.0f/s), Orthanc %.1f s (%.0f/s), dcmqrscp %.1f s\n",
              korvaLoad, images / korvaLoad, orthancLoad, images / orthancLoad, qrLoad);
  double quiet = 0;
  for (const DicomPeer* peer : {&service->peer(), orthanc.get(), qrscp.get()})
    quiet += waitUntilQuiet(*peer, std::chrono::seconds(180));
  std::printf("  waited %.0f s for the peers to be idle after loading\n", quiet);
  std::fflush(stdout);

  const std::string study = detailFiles.front().study, series = detailFiles.front().series;
  const std::vector<Query> queries = {
      {"study, selective",
       {{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientName, "Patient^" + std::to_string(studies / 10 - 1) + "*"},
        {DCM_StudyInstanceUID, ""}, {DCM_StudyDate, ""}, {DCM_PatientID, ""}, {DCM_AccessionNumber, ""}}},
      {"study, all",
       {{DCM_QueryRetrieveLevel, "STUDY"}, {DCM_PatientName, "*"}, {DCM_StudyInstanceUID, ""}, {DCM_StudyDate, ""},
        {DCM_PatientID, ""}, {DCM_AccessionNumber, ""}}},
      {"series",
       {{DCM_QueryRetrieveLevel, "SERIES"}, {DCM_StudyInstanceUID, study}, {DCM_SeriesInstanceUID, ""},
        {DCM_SeriesNumber, ""}, {DCM_Modality, ""}}},
      {"image",
       {{DCM_QueryRetrieveLevel, "IMAGE"}, {DCM_StudyInstanceUID, study}, {DCM_SeriesInstanceUID, series},
        {DCM_SOPInstanceUID, ""}, {DCM_InstanceNumber, ""}}},
  };
  std::vector<Peer> peers = {
      {"korva-storescp", &service->peer(), {}, {}, {}},
      {"Orthanc", orthanc.get(), {}, {}, {}},
      {"dcmqrscp", qrscp.get(), {}, {}, {}}};
  if (!timeQueries(peers, queries, repeats)) return 1;
  std::printf("  C-FIND on one open association, ms per query (matches), ratios peer / korva-storescp:\n");
  printTimes(peers, queries, &Peer::openAssociation);
  std::printf("  C-FIND on a new association each time (set-up and release included):\n");
  printTimes(peers, queries, &Peer::newAssociation);
  std::printf("  whole findscu runs:\n");
  printTimes(peers, queries, &Peer::findscu);
  std::printf("targets (open association): every query at least 3x faster than Orthanc, the selective one at "
              "least 10x faster than dcmqrscp\n");
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
