// The archive's backend over a LocalStore: the only part of the service,
// besides its start-up, that knows the store.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_backend.h"

namespace korva {

class LocalStore;

class LocalStoreBackend : public ArchiveBackend {
 public:
  // store must outlive the backend and every query it started.
  explicit LocalStoreBackend(LocalStore& store) : store_(store) {}

  // WriteDataset (overwriting), then WriteSymlinks.
  ArchiveStoreOutcome store(DcmDataset* dataset) override;
  // archive_findInStore (local_store_find.h). Every query first reloads
  // the in-memory catalogue when its file changed (other processes store
  // into it).
  std::unique_ptr<ArchiveQuery> find(DcmDataset* query, const std::string& level) override;
  // The studies and images are found with FindDataset; a failed query adds
  // nothing.
  ArchiveSelectResult selectImages(DcmDataset* identifier, std::vector<RetrievableImage>& images) override;

 private:
  void refreshCatalogue();
  std::vector<std::string> matchingStudies(DcmDataset* identifier);
  void addImages(const std::string& study, const char* series, const char* instance,
                 std::vector<RetrievableImage>& images);

  LocalStore& store_;
};

}  // namespace korva
