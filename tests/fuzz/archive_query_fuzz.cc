// A C-FIND or C-MOVE identifier as the archive receives it, answered over a
// small store of sample images: run to its end through the C-FIND exchange
// (or cancelled part way), then through the retrieval's selection. The
// store is only read, so it is made once.
// First byte: bit 0 the transfer syntax (see receivedDataset), bits 1-3 the
// response after which the peer cancels (0: never), bits 4-6 the
// QueryRetrieveLevel put into the identifier (0: the identifier's own).
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "archive/archive_find.h"
#include "archive/local_store_backend.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmnet/dimse.h"
#include "fuzz_support.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"

using namespace korva;

namespace {

// More responses than the store has images means a query that never ends.
constexpr int kMostResponses = 64;

const char* const kLevels[] = {nullptr, "PATIENT", "STUDY", "SERIES", "IMAGE", "", "FRAME", "STUDY\\SERIES"};

struct Archive {
  test::TempDir directory;
  std::string base = directory.file("store");
  LocalStore store{base.c_str()};
  LocalStoreBackend backend{store};
  size_t images = 0;

  Archive() {
    for (size_t i = 0; i < fuzz::sampleDatasetCount(); ++i) {
      DcmFileFormat file;
      fuzz::loadSampleDataset(i, file);
      if (backend.store(file.getDataset()).result == ArchiveStoreResult::kStored) ++images;
    }
    if (images == 0) abort();
  }
};

bool isFinalFindStatus(Uint16 status) {
  return status == STATUS_Success || status == STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest ||
         status == STATUS_FIND_Error_DataSetDoesNotMatchSOPClass || status == STATUS_FIND_Refused_OutOfResources;
}

void find(Archive& archive, DcmDataset* query, int cancelAfter) {
  ArchiveFindExchange exchange(archive.backend);
  for (int count = 1;; ++count) {
    if (count > kMostResponses) abort();
    const bool cancelled = count == cancelAfter + 1;
    T_DIMSE_C_FindRSP response{};
    DcmDataset* identifiers = nullptr;
    exchange.respond(cancelled ? OFTrue : OFFalse, query, count, &response, &identifiers);
    const std::unique_ptr<DcmDataset> match(identifiers);
    if (DICOM_PENDING_STATUS(response.DimseStatus)) {
      if (cancelled || !match) abort();
      continue;
    }
    if (!isFinalFindStatus(response.DimseStatus)) abort();
    if (cancelled != (response.DimseStatus == STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest)) abort();
    return;
  }
}

void select(Archive& archive, DcmDataset* identifier) {
  std::vector<RetrievableImage> images;
  const ArchiveSelectResult result = archive.backend.selectImages(identifier, images);
  if (result != ArchiveSelectResult::kSelected && result != ArchiveSelectResult::kKeysMissing) abort();
  for (const RetrievableImage& image : images) {
    if (image.instance.empty() || access(image.path.c_str(), R_OK) != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Archive archive;
  std::unique_ptr<DcmDataset> identifier = fuzz::receivedDataset(data, size);
  if (!identifier) return 0;
  const char* level = kLevels[(data[0] >> 4) % 8];
  if (level) test::setTag(*identifier, DCM_QueryRetrieveLevel, level);
  const int cancelAfter = (data[0] >> 1) % 8;
  find(archive, identifier.get(), cancelAfter == 0 ? kMostResponses : cancelAfter);
  select(archive, identifier.get());
  return 0;
}
