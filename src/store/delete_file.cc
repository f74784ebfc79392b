// Deleting images, series and studies from the store.
//
// Lock order: image index, then series index, then the catalogue. A level
// keeps the lock of the index it emptied while the level above runs, so a
// writer waiting to add a record to that index finds it moved away (and
// records into a fresh one) instead of writing into a file that is gone.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "store/index_file.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Rounds of emptying a study's series before a study deletion gives up on
// writers that keep adding series to it.
constexpr int kStudyRounds = 4;

}  // namespace

int LocalStore::DeleteFile(const char* study, const char* series, const char* image) {
  if (!study || (image && !series)) return 1;
  if (!uidsUsable(study, series, image)) return 1;
  if (!uidTreeIsPlain(study, series)) return 1;  // never delete through a planted link
  if (image) return deleteImage(study, series, image);
  if (series) return deleteSeries(study, series, true);
  return deleteStudy(study);
}

int LocalStore::deleteImage(const char* study, const char* series, const char* image) {
  log(4, "Del IMG\n");
  IndexFile images;
  if (!images.openExclusive(indexFilePath(*this, study, series), kImageRecordSize)) return 1;
  std::vector<IndexRecord> live;
  if (!images.liveRecords(&live)) return 1;
  const IndexRecord* match = findIndexRecord(live, image);
  if (!match) {
    log(2, "Del IMG - not found!\n");
    return 1;
  }
  // The file goes only once no record points to it.
  if (!images.emptyRecord(match->offset)) return -1;
  const OFString path = GetUidPath(study, series, image, 1);
  log(4, "Del IMG - unlink(%s)\n", path.c_str());
  int result = unlink(path.c_str()) == 0 ? 0 : -1;
  if (live.size() > 1) return result;
  return deleteSeriesLevel(study, series, &images, false, true);
}

int LocalStore::deleteSeries(const char* study, const char* series, bool cascade) {
  if (!uidTreeIsPlain(study, series)) return 1;
  IndexFile images;
  bool haveImages = images.openExclusive(indexFilePath(*this, study, series), kImageRecordSize);
  return deleteSeriesLevel(study, series, haveImages ? &images : nullptr, true, cascade);
}

// Empties every image record of the locked image index and removes each
// image's file. False when a record cannot be read or emptied; the images
// before it are gone, it and the rest stay.
bool LocalStore::emptyAllImages(IndexFile& images, const char* study, const char* series) {
  std::vector<IndexRecord> live;
  if (!images.liveRecords(&live)) return false;
  for (const IndexRecord& record : live) {
    if (!images.emptyRecord(record.offset)) return false;
    const OFString path = GetUidPath(study, series, record.identity.c_str(), 1);
    log(4, "Del IMG - unlink(%s)\n", path.c_str());
    if (!path.empty() && unlink(path.c_str()) != 0) log(4, "Del IMG - %s not removed\n", path.c_str());
  }
  return true;
}

// The series level. `images` is the series' image index, locked by the
// caller (null when the series has none); with emptyImagesFirst its
// remaining images are deleted before the series itself. With cascade, a
// study left without series is deleted too.
int LocalStore::deleteSeriesLevel(const char* study, const char* series, IndexFile* images,
                                  bool emptyImagesFirst, bool cascade) {
  const OFString seriesIndexPath = indexFilePath(*this, study, nullptr);
  log(4, "Del SER in %s\n", seriesIndexPath.c_str());
  IndexFile seriesIndex;
  if (!seriesIndex.openExclusive(seriesIndexPath, kSeriesRecordSize)) return 1;
  std::vector<IndexRecord> live;
  if (!seriesIndex.liveRecords(&live)) return 1;
  const IndexRecord* match = findIndexRecord(live, series);
  if (!match) {
    log(4, "Del SERIES - not found!\n");
    return 1;
  }
  if (emptyImagesFirst && images && !emptyAllImages(*images, study, series)) return -1;
  if (!seriesIndex.emptyRecord(match->offset)) return -1;
  moveIndexAway(indexFilePath(*this, study, series), study, false);
  const OFString directory = GetUidPath(study, series, nullptr, 1);
  log(4, "Del SER rmdir(%s)\n", directory.c_str());
  int result = rmdir(directory.c_str()) == 0 ? 0 : -1;
  if (result != 0) log(4, "Del SERIES rmdir %s failed\n", directory.c_str());
  if (live.size() > 1 || !cascade) return result;
  return deleteStudyLevel(study);
}

// Deletes the study's series one by one (each with its images), then the
// study itself under the series index lock once no series is left.
int LocalStore::deleteStudy(const char* study) {
  const OFString seriesIndexPath = indexFilePath(*this, study, nullptr);
  for (int round = 0; round < kStudyRounds; ++round) {
    std::vector<IndexRecord> live;
    {
      IndexFile seriesIndex;
      if (!seriesIndex.openExclusive(seriesIndexPath, kSeriesRecordSize)) return deleteStudyLevel(study);
      if (!seriesIndex.liveRecords(&live)) return 1;
      if (live.empty()) return deleteStudyLevel(study);
    }
    // The series index lock is let go here: a series deletion takes the
    // image index first, and locks are always taken downwards-first.
    for (const IndexRecord& record : live) deleteSeries(study, record.identity.c_str(), false);
  }
  log(2, "Del STUDY - series still being added, study kept\n");
  return -1;
}

int LocalStore::deleteStudyLevel(const char* study) {
  if (!markStudyDeleted(study)) return 1;
  moveIndexAway(indexFilePath(*this, study, nullptr), study, true);
  const OFString directory = GetUidPath(study, nullptr, nullptr, 1);
  log(4, "Del SER rmdir(%s)\n", directory.c_str());
  if (rmdir(directory.c_str()) == 0) return 0;
  log(2, "Del SERIES rmdir %s failed\n", directory.c_str());
  return -1;
}

// Moves an index file to this process's holding name in the study's hash
// directory and removes it there, so that its directory can be removed and
// a reader opening the index path finds nothing. The name carries the
// process id: deletions of other studies in the same hash directory run at
// the same time.
void LocalStore::moveIndexAway(const OFString& indexPath, const char* study, bool studyLevel) {
  const OFString hashDirectory = GetUidBasePath(study);
  char holdingName[32];
  snprintf(holdingName, sizeof holdingName, "/DELETEME.%d", static_cast<int>(getpid()));
  const OFString holding = hashDirectory + holdingName;
  log(4, studyLevel ? "Del STUDY - movedown(%s)\n" : "Del SERIES - movedown(%s)\n", indexPath.c_str());
  log(4, "SERIES movehelp is %s\n", hashDirectory.c_str());
  const int threshold = studyLevel ? 2 : 4;
  if (rename(indexPath.c_str(), holding.c_str()) != 0) {
    if (unlink(indexPath.c_str()) != 0) {
      log(threshold, studyLevel ? "Del SERIES idx %s not unlinked after failed rename.\n"
                                : "Del SERIES idx %s not found\n",
          indexPath.c_str());
    }
    return;
  }
  if (unlink(holding.c_str()) != 0) {
    log(threshold, studyLevel ? "Del SERIES moved idx %s not unlinked.\n"
                              : "Del SERIES moved idx %s not found\n",
        holding.c_str());
  }
}

}  // namespace korva
