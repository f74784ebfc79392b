/*
 * Writes datasets to the LocalStore and answers queries from it, translating the store's integer
 * results into the archive's own. Storing runs in two steps, file first and links second, and a
 * query brings the catalogue up to date before it starts.
 */
#include "archive/local_store_backend.h"

#include "archive/archive_log.h"
#include "archive/local_store_find.h"
#include "store/local_store.h"

namespace korva {

namespace {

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
  // No links are tried for a dataset that was not written.
  if (written != kStoreOk) return {resultOfWrite(written), written};
  const int linked = store_.WriteSymlinks(dataset);
  return {linked == kStoreOk ? ArchiveStoreResult::kStored : ArchiveStoreResult::kStoredWithoutLinks, linked};
}

std::unique_ptr<ArchiveQuery> LocalStoreBackend::find(DcmDataset* query, const std::string& level) {
  refreshCatalogue();  // every level matches patient and study keys against the catalogue
  return archive_findInStore(store_, query, level);
}

void LocalStoreBackend::refreshCatalogue() {
  // A failed reload is only logged; the query still runs.
  if (store_.mustUpdateStudyHash() && store_.updateStudyHash() < 0)
    archive_log(kArchiveLogFailure, "study catalogue cannot be reloaded\n");
}

}  // namespace korva
