/*
 * Answers archive requests with values that the test has set, and counts what was asked. Each
 * query from find() works on its own copy of findResults, so a later change to the list does not
 * reach a running query. It also keeps a reference to the backend for the running count, so the
 * backend must outlive its queries.
 */
#include "support/fake_archive_backend.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/dicom_fixtures.h"

namespace korva {

namespace test {

namespace {

class FakeQuery : public ArchiveQuery {
 public:
  FakeQuery(FakeArchiveBackend& backend, std::vector<ArchiveFindResult> results)
      : backend_(backend), results_(std::move(results)) {
    ++backend_.runningQueries;
  }
  ~FakeQuery() override { --backend_.runningQueries; }
  FakeQuery(const FakeQuery&) = delete;
  FakeQuery& operator=(const FakeQuery&) = delete;

  ArchiveFindResult next(DcmDataset** match) override {
    // The position stays put here, so further calls keep answering kEnd.
    if (given_ == results_.size()) return ArchiveFindResult::kEnd;
    const ArchiveFindResult result = results_[given_++];
    if (result == ArchiveFindResult::kMatch) {
      // A dataset the caller passed in is reused; a new one is never freed here, so it becomes the
      // caller's.
      if (!*match) *match = new DcmDataset;
      setTag(**match, DCM_PatientID, ("match " + std::to_string(given_)).c_str());
    }
    return result;
  }

 private:
  FakeArchiveBackend& backend_;
  std::vector<ArchiveFindResult> results_;
  size_t given_ = 0;
};

}  // namespace

ArchiveStoreOutcome FakeArchiveBackend::store(DcmDataset*) {
  ++storeCalls;
  return storeOutcome;
}

std::unique_ptr<ArchiveQuery> FakeArchiveBackend::find(DcmDataset*, const std::string& level) {
  levelsAsked.push_back(level);
  return std::make_unique<FakeQuery>(*this, findResults);
}

ArchiveSelectResult FakeArchiveBackend::selectImages(DcmDataset*, std::vector<RetrievableImage>& images) {
  ++selectCalls;
  images.insert(images.end(), selectedImages.begin(), selectedImages.end());
  return selectResult;
}

}  // namespace test

}  // namespace korva
