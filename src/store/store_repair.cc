// The repairs of repairStore: only additions, and the two catalogue fixes
// that drop nothing a reader could use.
#include <sys/stat.h>

#include <string>

#include "store/index_file.h"
#include "store/index_records.h"
#include "store/local_store.h"
#include "store/store_tree.h"
#include "store/store_verify.h"
#include "store/stored_image.h"
#include "store/study_catalogue_files.h"

namespace korva {

namespace {

using Access = StudyCatalogueFiles::Access;

// A trailing partial entry is no entry at all, and while it is there no
// study can be recorded; the study it was cut from is recorded afresh.
bool cutPartialCatalogueEntry(LocalStore& store) {
  StudyCatalogueFiles catalogue(store);
  if (!catalogue.openFilter(Access::kWrite) || catalogue.lockExclusive() != 0 || !catalogue.cutPartialEntry()) {
    return false;
  }
  return catalogue.unlock() == 0;
}

// An entry without data describes nothing a query could return. Looked at
// again under the exclusive lock, as a writer may have completed it since.
bool flagEntryWithoutData(LocalStore& store, int k) {
  StudyCatalogueFiles catalogue(store);
  if (!catalogue.openFilter(Access::kWrite) || catalogue.lockExclusive() != 0) return false;
  studyhash entry;
  if (!catalogue.readEntry(k, &entry)) return false;
  if (entry.pnBits & kStudyDeletedFlag) return catalogue.unlock() == 0;
  studydata record;
  if (catalogue.openData(Access::kRead) && catalogue.readData(k, &record) && record.bytes[0] != '\0') {
    return false;
  }
  catalogue.closeData();
  if (!catalogue.flagDeleted(k, &entry)) return false;
  return catalogue.unlock() == 0;
}

bool addIndexRecord(LocalStore& store, const RecordLayout& layout, DcmDataset* dataset,
                    const OFString& indexPath) {
  std::string record(layout.recordSize, '\0');
  fillRecord(layout, dataset, &record[0]);
  return store.updateIndexRecord(indexPath.c_str(), record.data(), layout.recordSize) == 0;
}

bool addImageRecord(LocalStore& store, const StoreFinding& finding) {
  std::string why;
  auto file = loadStoredImage(store, finding.study, finding.series, finding.image, &why);
  return file && addIndexRecord(store, kImageLayout, file->getDataset(), indexFilePath(store, finding.study.c_str(), finding.series.c_str()));
}

// From the first file of the series that can be trusted.
bool addSeriesRecord(LocalStore& store, const StoreFinding& finding) {
  for (const std::string& image : storedImageUids(store, finding.study, finding.series)) {
    std::string why;
    auto file = loadStoredImage(store, finding.study, finding.series, image, &why);
    if (file) return addIndexRecord(store, kSeriesLayout, file->getDataset(), indexFilePath(store, finding.study.c_str(), nullptr));
  }
  return false;
}

// Every file merges into the entry, as it did when it was written.
bool recordStudyFromFiles(LocalStore& store, const StoreFinding& finding) {
  int recorded = 0;
  for (const std::string& series : storedSeriesUids(store, finding.study)) {
    for (const std::string& image : storedImageUids(store, finding.study, series)) {
      std::string why;
      auto file = loadStoredImage(store, finding.study, series, image, &why);
      if (!file) continue;
      if (!store.recordStudy(file->getDataset())) return false;
      ++recorded;
    }
  }
  return recorded > 0;
}

bool holdsWholeRecords(const StoreFinding& finding) {
  const std::string imageIndexName = "/IMAGEINDEX.dat";
  const bool isImageIndex = finding.path.size() >= imageIndexName.size() &&
                            finding.path.compare(finding.path.size() - imageIndexName.size(),
                                                 imageIndexName.size(), imageIndexName) == 0;
  const unsigned recordSize = isImageIndex ? kImageRecordSize : kSeriesRecordSize;
  struct stat info;
  return stat(finding.path.c_str(), &info) == 0 && info.st_size % recordSize == 0;
}

bool repairOne(LocalStore& store, const StoreFinding& finding) {
  switch (finding.problem) {
    case StoreProblem::kCatalogueDamaged:
      return cutPartialCatalogueEntry(store);
    case StoreProblem::kCatalogueEntryWithoutData:
      return flagEntryWithoutData(store, finding.entry);
    case StoreProblem::kImageWithoutRecord:
      return addImageRecord(store, finding);
    case StoreProblem::kSeriesWithoutRecord:
      return addSeriesRecord(store, finding);
    case StoreProblem::kStudyWithoutCatalogueEntry:
      return recordStudyFromFiles(store, finding);
    case StoreProblem::kIndexTruncated:
      return holdsWholeRecords(finding);
    default:
      return false;
  }
}

// The catalogue must take entries before studies are recorded into it, and a
// truncated index is judged after the records have been added.
const StoreProblem kRepairOrder[] = {
    StoreProblem::kCatalogueDamaged,    StoreProblem::kCatalogueEntryWithoutData,
    StoreProblem::kImageWithoutRecord,  StoreProblem::kSeriesWithoutRecord,
    StoreProblem::kStudyWithoutCatalogueEntry, StoreProblem::kIndexTruncated,
};

}  // namespace

void repairStore(LocalStore& store, std::vector<StoreFinding>* findings) {
  for (StoreProblem problem : kRepairOrder) {
    for (StoreFinding& finding : *findings) {
      if (finding.problem == problem) finding.repaired = repairOne(store, finding);
    }
  }
}

}  // namespace korva
