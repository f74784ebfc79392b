// Deleting images, series and studies from the store.
//
// Lock order: image index, then series index, then the catalogue. A level
// keeps the lock of the index it emptied while the level above runs, so a
// writer waiting to add a record to that index finds it moved away (and
// records into a fresh one) instead of writing into a file that is gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "store/index_file.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Rounds of emptying a study's series before a study deletion gives up on
// writers that keep adding series to it.
constexpr int kStudyRounds = 4;

// Rounds of deleting a series whose first image index appears while the
// deletion looks at it.
constexpr int kSeriesRounds = 4;

// deleteSeriesLevel's answer when a series it was to empty without an image
// index has one now: the caller walks again and locks it.
constexpr int kImagesArrived = 2;

// True when the series directory below the study directory holds an image
// index now. A writer puts its image record before its series record, so
// under the series index lock this tells whether images may have arrived.
bool holdsImageIndex(int studyDirectory, const char* series) {
  UniqueFd seriesDirectory(openTreeLevel(studyDirectory, seriesDirectoryName(series).c_str(), false));
  struct stat info;
  return seriesDirectory.valid() && fstatat(seriesDirectory.get(), kImageIndexName, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int LocalStore::DeleteFile(const char* study, const char* series, const char* image) {
  if (!study || (image && !series)) return 1;
  if (!uidsUsable(study, series, image)) return 1;
  UidTreePlace place;
  if (!walkedPlainly(openUidPlace(study, series, PlaceUse::kExamine, &place), study)) return 1;
  // A record may outlive its directory, but the index holding it must be
  // reachable; a study level always runs (its entry is in the catalogue).
  if (image) return place.has(UidTreePlace::kSeries) ? deleteImage(place, study, series, image) : 1;
  if (series) return place.has(UidTreePlace::kStudy) ? deleteSeries(place, study, series, true) : 1;
  return deleteStudy(place, study);
}

int LocalStore::deleteImage(UidTreePlace& place, const char* study, const char* series, const char* image) {
  log(4, "Del IMG\n");
  IndexFile images;
  if (!images.openExclusive(place.directory(UidTreePlace::kSeries), kImageIndexName, kImageRecordSize)) return 1;
  std::vector<IndexRecord> live;
  if (!images.liveRecords(&live)) return 1;
  const IndexRecord* match = findIndexRecord(live, image);
  if (!match) {
    log(2, "Del IMG - not found!\n");
    return 1;
  }
  // The file goes only once no record points to it.
  if (!images.emptyRecord(match->offset)) return -1;
  log(4, "Del IMG - unlink(%s)\n", GetUidPath(study, series, image, 1).c_str());
  int result = unlinkat(place.directory(UidTreePlace::kSeries), imageFileName(image).c_str(), 0) == 0 ? 0 : -1;
  if (live.size() > 1) return result;
  return deleteSeriesLevel(place, study, series, &images, false, true);
}

// The walk that gave place may have missed a series directory or image
// index that a writer made since; the series level then asks for a new walk.
int LocalStore::deleteSeries(UidTreePlace& place, const char* study, const char* series, bool cascade) {
  UidTreePlace* current = &place;
  std::optional<UidTreePlace> rewalked;
  for (int round = 0; round < kSeriesRounds; ++round) {
    IndexFile images;
    const bool haveImages = current->has(UidTreePlace::kSeries) &&
                            images.openExclusive(current->directory(UidTreePlace::kSeries), kImageIndexName,
                                                 kImageRecordSize);
    const int result = deleteSeriesLevel(*current, study, series, haveImages ? &images : nullptr, true, cascade);
    if (result != kImagesArrived) return result;
    current = &rewalked.emplace();
    if (!walkedPlainly(openUidPlace(study, series, PlaceUse::kExamine, current), study) ||
        !current->has(UidTreePlace::kStudy)) {
      return 1;
    }
  }
  log(2, "Del SERIES - its image index cannot be taken, series kept\n");
  return -1;
}

// Empties every image record of the locked image index and removes each
// image's file. False when a record cannot be read or emptied; the images
// before it are gone, it and the rest stay.
bool LocalStore::emptyAllImages(IndexFile& images, UidTreePlace& place, const char* study, const char* series) {
  std::vector<IndexRecord> live;
  if (!images.liveRecords(&live)) return false;
  for (const IndexRecord& record : live) {
    if (!images.emptyRecord(record.offset)) return false;
    const char* image = record.identity.c_str();
    const OFString path = GetUidPath(study, series, image, 1);
    log(4, "Del IMG - unlink(%s)\n", path.c_str());
    if (unlinkat(place.directory(UidTreePlace::kSeries), imageFileName(image).c_str(), 0) != 0) {
      log(4, "Del IMG - %s not removed\n", path.c_str());
    }
  }
  return true;
}

// The series level. `images` is the series' image index, locked by the
// caller (null when the series has none); with emptyImagesFirst its
// remaining images are deleted before the series itself. With cascade, a
// study left without series is deleted too. kImagesArrived, with nothing
// deleted, when images are to go first but an image index the caller did
// not lock has appeared.
int LocalStore::deleteSeriesLevel(UidTreePlace& place, const char* study, const char* series, IndexFile* images,
                                  bool emptyImagesFirst, bool cascade) {
  log(4, "Del SER in %s\n", indexFilePath(*this, study, nullptr).c_str());
  IndexFile seriesIndex;
  if (!seriesIndex.openExclusive(place.directory(UidTreePlace::kStudy), kSeriesIndexName, kSeriesRecordSize)) {
    return 1;
  }
  std::vector<IndexRecord> live;
  if (!seriesIndex.liveRecords(&live)) return 1;
  const IndexRecord* match = findIndexRecord(live, series);
  if (!match) {
    log(4, "Del SERIES - not found!\n");
    return 1;
  }
  if (emptyImagesFirst && !images && holdsImageIndex(place.directory(UidTreePlace::kStudy), series)) {
    return kImagesArrived;
  }
  if (emptyImagesFirst && images && !emptyAllImages(*images, place, study, series)) return -1;
  if (!seriesIndex.emptyRecord(match->offset)) return -1;
  moveIndexAway(place, UidTreePlace::kSeries, indexFilePath(*this, study, series), study);
  const OFString directory = GetUidPath(study, series, nullptr, 1);
  log(4, "Del SER rmdir(%s)\n", directory.c_str());
  int result = place.removeIfUnused(UidTreePlace::kSeries) ? 0 : -1;
  if (result != 0) log(4, "Del SERIES rmdir %s failed\n", directory.c_str());
  if (live.size() > 1 || !cascade) return result;
  return deleteStudyLevel(place, study);
}

// Deletes the study's series one by one (each with its images), then the
// study itself under the series index lock once no series is left.
//
// The study level is taken only while holding the series index that shows
// the study empty (made for the purpose when missing), so that a writer
// making the study's first series meanwhile records into a fresh index and
// a catalogue entry that stays live.
int LocalStore::deleteStudy(UidTreePlace& place, const char* study) {
  if (!place.has(UidTreePlace::kStudy)) return deleteStudyWithoutDirectory(place, study);
  for (int round = 0; round < kStudyRounds; ++round) {
    std::vector<IndexRecord> live;
    {
      IndexFile seriesIndex;
      if (!seriesIndex.openExclusive(place.directory(UidTreePlace::kStudy), kSeriesIndexName, kSeriesRecordSize,
                                     IndexFile::Access::kCreate)) {
        return deleteStudyLevel(place, study);
      }
      if (!seriesIndex.liveRecords(&live)) return 1;
      if (live.empty()) return deleteStudyLevel(place, study);
    }
    // The series index lock is let go here: a series deletion takes the
    // image index first, and locks are always taken downwards-first.
    for (const IndexRecord& record : live) {
      UidTreePlace seriesPlace;
      const char* series = record.identity.c_str();
      if (!walkedPlainly(openUidPlace(study, series, PlaceUse::kExamine, &seriesPlace), study)) return 1;
      if (seriesPlace.has(UidTreePlace::kStudy)) deleteSeries(seriesPlace, study, series, false);
    }
  }
  log(2, "Del STUDY - series still being added, study kept\n");
  return -1;
}

// A study known only to the catalogue. A writer that made its directory
// after the walk may have recorded it before the mark; then the study is
// deleted the locked way.
int LocalStore::deleteStudyWithoutDirectory(UidTreePlace& place, const char* study) {
  const int result = deleteStudyLevel(place, study);
  UidTreePlace made;
  if (!walkedPlainly(openUidPlace(study, nullptr, PlaceUse::kExamine, &made), study) ||
      !made.has(UidTreePlace::kStudy)) {
    return result;
  }
  return deleteStudy(made, study);
}

int LocalStore::deleteStudyLevel(UidTreePlace& place, const char* study) {
  if (!markStudyDeleted(study)) return 1;
  moveIndexAway(place, UidTreePlace::kStudy, indexFilePath(*this, study, nullptr), study);
  const OFString directory = GetUidPath(study, nullptr, nullptr, 1);
  log(4, "Del SER rmdir(%s)\n", directory.c_str());
  if (place.removeIfUnused(UidTreePlace::kStudy)) return 0;
  log(2, "Del SERIES rmdir %s failed\n", directory.c_str());
  return -1;
}

// Moves the index file of a level (the series index of a study, the image
// index of a series) to this process's holding name in the study's hash
// directory and removes it there, so that its directory can be removed and a
// reader opening the index path finds nothing. The name carries the process
// id: deletions of other studies in the same hash directory run at the same
// time. indexPath names the file in messages.
void LocalStore::moveIndexAway(UidTreePlace& place, UidTreePlace::Level level, const OFString& indexPath,
                               const char* study) {
  const bool studyLevel = level == UidTreePlace::kStudy;
  const char* indexName = studyLevel ? kSeriesIndexName : kImageIndexName;
  const int directory = place.directory(level);
  const int hashDirectory = place.directory(UidTreePlace::kHash);
  char holdingName[32];
  snprintf(holdingName, sizeof holdingName, "DELETEME.%d", static_cast<int>(getpid()));
  const OFString holding = GetUidBasePath(study) + "/" + holdingName;
  log(4, studyLevel ? "Del STUDY - movedown(%s)\n" : "Del SERIES - movedown(%s)\n", indexPath.c_str());
  log(4, "SERIES movehelp is %s\n", GetUidBasePath(study).c_str());
  const int threshold = studyLevel ? 2 : 4;
  if (renameat(directory, indexName, hashDirectory, holdingName) != 0) {
    if (unlinkat(directory, indexName, 0) != 0) {
      log(threshold, studyLevel ? "Del SERIES idx %s not unlinked after failed rename.\n"
                                : "Del SERIES idx %s not found\n",
          indexPath.c_str());
    }
    return;
  }
  if (unlinkat(hashDirectory, holdingName, 0) != 0) {
    log(threshold, studyLevel ? "Del SERIES moved idx %s not unlinked.\n"
                              : "Del SERIES moved idx %s not found\n",
        holding.c_str());
  }
}

}  // namespace korva
