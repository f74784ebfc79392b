#include "archive/local_store_backend.h"

#include "archive/archive_log.h"
#include "store/local_store.h"

namespace korva {

namespace {

ArchiveFindResult resultOfFailure(FindFailure failure) {
  switch (failure) {
    case FindFailure::kNoStudyKey:
      return ArchiveFindResult::kNoStudyKey;
    case FindFailure::kUnusableUid:
      return ArchiveFindResult::kUnusableUid;
    case FindFailure::kNoCatalogue:
    case FindFailure::kNoSuchStudy:
    case FindFailure::kNoSuchSeries:
      return ArchiveFindResult::kNothingStored;
    case FindFailure::kNone:             // -1 always has a cause; none is a store fault
    case FindFailure::kOtherLevelHandle:  // a query keeps its one level: a store fault too
    case FindFailure::kUnreadableFile:
      break;
  }
  return ArchiveFindResult::kUnreadable;
}

class LocalStoreQuery : public ArchiveQuery {
 public:
  LocalStoreQuery(LocalStore& store, DcmDataset* query, const std::string& level)
      : store_(store), query_(query), level_(level) {}
  ~LocalStoreQuery() override { LocalStore::FindDatasetEnd(&cursor_); }
  LocalStoreQuery(const LocalStoreQuery&) = delete;
  LocalStoreQuery& operator=(const LocalStoreQuery&) = delete;

  ArchiveFindResult next(DcmDataset** match) override {
    // A null cursor would start the query again.
    if (over_) return ArchiveFindResult::kEnd;
    FindFailure failure = FindFailure::kNone;
    const int result = store_.FindDataset(&cursor_, query_, match, level_.c_str(), &failure);
    if (result == 0) return ArchiveFindResult::kMatch;
    over_ = true;
    return result == 1 ? ArchiveFindResult::kEnd : resultOfFailure(failure);
  }

 private:
  LocalStore& store_;
  DcmDataset* query_;
  std::string level_;
  void* cursor_ = nullptr;
  bool over_ = false;
};

ArchiveStoreResult resultOfWrite(int written) {
  switch (written) {
    case kStoreOk:
      return ArchiveStoreResult::kStored;
    case kStoreBadDataset:
      return ArchiveStoreResult::kBadDataset;
    default:  // kStoreWriteFailed, kStoreNoDirectory; kStoreExists cannot happen when overwriting
      return ArchiveStoreResult::kWriteFailed;
  }
}

}  // namespace

ArchiveStoreOutcome LocalStoreBackend::store(DcmDataset* dataset) {
  const int written = store_.WriteDataset(dataset, kStoreOverwrite);
  if (written != kStoreOk) return {resultOfWrite(written), written};
  const int linked = store_.WriteSymlinks(dataset);
  return {linked == kStoreOk ? ArchiveStoreResult::kStored : ArchiveStoreResult::kStoredWithoutLinks, linked};
}

std::unique_ptr<ArchiveQuery> LocalStoreBackend::find(DcmDataset* query, const std::string& level) {
  if (level == "PATIENT" || level == "STUDY") refreshCatalogue();
  return std::make_unique<LocalStoreQuery>(store_, query, level);
}

void LocalStoreBackend::refreshCatalogue() {
  if (store_.mustUpdateStudyHash() && store_.updateStudyHash() < 0)
    archive_log(kArchiveLogFailure, "study catalogue cannot be reloaded\n");
}

}  // namespace korva
