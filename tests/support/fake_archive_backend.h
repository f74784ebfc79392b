// A stand-in for the archive service's backend: it answers what the test
// sets and records what the handlers asked of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_backend.h"

namespace korva {

namespace test {

class FakeArchiveBackend : public ArchiveBackend {
 public:
  // store() answers storeOutcome.
  ArchiveStoreOutcome storeOutcome = {ArchiveStoreResult::kStored, 0};
  int storeCalls = 0;

  // Each query's next() answers these in turn (kEnd after them); a kMatch
  // comes with a dataset holding PatientID "match <n>", n its place among
  // the answers (from 1).
  std::vector<ArchiveFindResult> findResults;
  std::vector<std::string> levelsAsked;  // find()'s level, per query started
  int runningQueries = 0;                // started and not yet destroyed

  // selectImages() answers selectResult and appends selectedImages.
  ArchiveSelectResult selectResult = ArchiveSelectResult::kSelected;
  std::vector<RetrievableImage> selectedImages;
  int selectCalls = 0;

  ArchiveStoreOutcome store(DcmDataset* dataset) override;
  std::unique_ptr<ArchiveQuery> find(DcmDataset* query, const std::string& level) override;
  ArchiveSelectResult selectImages(DcmDataset* identifier, std::vector<RetrievableImage>& images) override;
};

}  // namespace test

}  // namespace korva
