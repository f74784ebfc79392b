// What the archive service's handlers need from a store: keep a received
// dataset, answer a query one match at a time and say why it cannot, and
// select the stored images a retrieval sends. The handlers turn these
// results into DIMSE statuses; they never look at the store's files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

namespace korva {

enum class ArchiveStoreResult {
  kStored,             // the image is stored and found by queries
  kStoredWithoutLinks, // stored, but the patient links were not made
  kBadDataset,         // a study, series or instance UID is missing or not usable
  kWriteFailed,        // a directory, the catalogue, an index or the file could not be written
};

struct ArchiveStoreOutcome {
  ArchiveStoreResult result;
  int storeCode;  // the store's own result number, for the log
};

enum class ArchiveFindResult {
  kMatch,          // one match given, more may follow
  kEnd,            // no more matches
  kNoStudyKey,     // a SERIES or IMAGE query without a StudyInstanceUID
  kUnusableUid,    // a UID key that nothing stored can have
  kNothingStored,  // the catalogue, study or series the query reads does not exist
  kUnreadable,     // it exists, but the store cannot read it
};

// One running query. Destroying it ends the query and releases whatever the
// store holds for it (also before the end).
class ArchiveQuery {
 public:
  virtual ~ArchiveQuery() = default;
  // The next match, put into *match (created when null; the caller owns it).
  // After anything but kMatch the query is over.
  virtual ArchiveFindResult next(DcmDataset** match) = 0;
};

// A stored image that a retrieval sends.
struct RetrievableImage {
  std::string instance;  // SOP instance UID
  std::string path;      // its stored DICOM file
};

enum class ArchiveSelectResult {
  kSelected,     // the images are listed (possibly none)
  kKeysMissing,  // the identifier's level is unknown or lacks the keys it needs
};

class ArchiveBackend {
 public:
  virtual ~ArchiveBackend() = default;

  // Keeps the dataset (not changed), replacing a stored image of the same
  // UIDs.
  virtual ArchiveStoreOutcome store(DcmDataset* dataset) = 0;

  // Starts a query at level ("PATIENT", run as STUDY, "STUDY", "SERIES" or
  // "IMAGE"), seeing every image stored before the call. query must stay
  // valid, and unchanged, while the result lives.
  virtual std::unique_ptr<ArchiveQuery> find(DcmDataset* query, const std::string& level) = 0;

  // Appends the images a C-MOVE identifier selects: at PATIENT and STUDY
  // level the studies of its StudyInstanceUID list (else, at PATIENT level,
  // those a query with the identifier's keys finds), at SERIES level the
  // series of its SeriesInstanceUID list in its one study, at IMAGE level the
  // instances of its SOPInstanceUID list in its one series.
  virtual ArchiveSelectResult selectImages(DcmDataset* identifier, std::vector<RetrievableImage>& images) = 0;
};

}  // namespace korva
