#include "front/lookahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/oflog/oflog.h"
#include "dicom/unknown_vr.h"

namespace korva {

namespace {

// Enough for a few look-aheads; cleared when full, as it only saves work.
constexpr size_t kProbeCacheSize = 1024;

UpcomingFilePeek& upcomingFiles() {
  static UpcomingFilePeek peek;
  return peek;
}

// Silences the toolkit's file-reading diagnostics while it lives: a file
// that cannot be read is reported by its own send, in its turn.
class QuietFileReading {
 public:
  QuietFileReading() : logger_(OFLog::getLogger("dcmtk.dcmdata")), saved_(logger_.getLogLevel()) {
    logger_.setLogLevel(OFLogger::OFF_LOG_LEVEL);
  }
  ~QuietFileReading() { logger_.setLogLevel(saved_); }
  QuietFileReading(const QuietFileReading&) = delete;
  QuietFileReading& operator=(const QuietFileReading&) = delete;

 private:
  OFLogger logger_;
  dcmtk::log4cplus::LogLevel saved_;
};

std::optional<StoreProposal> probe(const std::string& path) {
  struct stat status;
  // Reading a pipe or device would take data its own send needs.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return std::nullopt;
  resolveUnknownVrs(file.getDataset(), {DCM_SOPClassUID, DCM_SOPInstanceUID});
  char sopClass[128], sopInstance[128];
  if (!DU_findSOPClassAndInstanceInDataSet(file.getDataset(), sopClass, sizeof sopClass, sopInstance,
                                           sizeof sopInstance, OFFalse))
    return std::nullopt;
  return upcomingStoreProposal(file.getDataset(), sopClass);
}

// Probes each path once: with refusals, several look-aheads cover the same files.
const std::optional<StoreProposal>& cachedProbe(const std::string& path) {
  static std::map<std::string, std::optional<StoreProposal>> cache;
  const auto found = cache.find(path);
  if (found != cache.end()) return found->second;
  if (cache.size() >= kProbeCacheSize) cache.clear();
  return cache.emplace(path, probe(path)).first->second;
}

}  // namespace

UpcomingFilesScope::UpcomingFilesScope(UpcomingFilePeek peek) : replaced_(std::move(upcomingFiles())) {
  upcomingFiles() = std::move(peek);
}

UpcomingFilesScope::~UpcomingFilesScope() { upcomingFiles() = std::move(replaced_); }

std::vector<StoreProposal> proposalsAhead(const StoreProposal& current) {
  std::vector<StoreProposal> proposals{current};
  const UpcomingFilePeek& peek = upcomingFiles();
  if (!peek) return proposals;
  const QuietFileReading quiet;
  std::string path;
  for (size_t ahead = 0; ahead < kLookaheadFiles && peek(ahead, path); ++ahead) {
    const std::optional<StoreProposal>& proposal = cachedProbe(path);
    if (!proposal || std::find(proposals.begin(), proposals.end(), *proposal) != proposals.end()) continue;
    if (proposals.size() == kMaxPresentationContexts) break;
    proposals.push_back(*proposal);
  }
  return proposals;
}

}  // namespace korva
