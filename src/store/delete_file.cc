// Deleting images, series and studies from the store.
//
// Lock order: image index, then series index, then the catalogue. A level
// keeps the lock of the index it emptied while the level above runs, so a
// writer waiting to add a record to that index finds it moved away (and
// records into a fresh one) instead of writing into a file that is gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/local_store.h"
#include "store/store_files.h"

namespace korva {

namespace {

// Index files are scanned in large reads; a buffer holds whole records.
constexpr size_t kScanBufferBytes = 64 * 1024;
// Rounds of emptying a study's series before a study deletion gives up on
// writers that keep adding series to it.
constexpr int kStudyRounds = 4;

// A non-empty record of an index file: where it is and whom it names.
struct LiveRecord {
  off_t offset;
  std::string identity;
};

// Collects the non-empty records of an index file of `size`-byte records;
// a trailing partial record is ignored. False on a read error.
bool scanLiveRecords(int fd, unsigned size, std::vector<LiveRecord>* live) {
  const size_t recordsPerBuffer = kScanBufferBytes / size;
  std::vector<char> buffer(recordsPerBuffer * size);
  off_t offset = 0;
  for (;;) {
    ssize_t got = readFullAt(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) return false;
    size_t whole = static_cast<size_t>(got) / size;
    for (size_t i = 0; i < whole; ++i) {
      const char* record = buffer.data() + i * size;
      if (record[0] == '\0') continue;
      live->push_back({offset + static_cast<off_t>(i * size),
                       fixedFieldText(record, kRecordIdentityWidth)});
    }
    offset += static_cast<off_t>(whole * size);
    if (whole < recordsPerBuffer) return true;
  }
}

// The first record naming uid (identity compared over at most 64 bytes).
const LiveRecord* findRecord(const std::vector<LiveRecord>& live, const char* uid) {
  for (const LiveRecord& record : live) {
    if (strncmp(record.identity.c_str(), uid, kRecordIdentityWidth) == 0) return &record;
  }
  return nullptr;
}

bool emptyRecord(int fd, const LiveRecord& record, unsigned size) {
  const std::vector<char> zeros(size, '\0');
  return writeFullAt(fd, zeros.data(), size, record.offset);
}

OFString indexDataPath(LocalStore& store, const char* study, const char* series) {
  return store.GetUidIndexPath(study, series) + ".dat";
}

}  // namespace

// An index file opened for deletion: the file now at its path, under its
// exclusive lock until destruction.
class LockedIndexFile {
 public:
  // Opens path read-write without creating it and waits for the exclusive
  // lock. When another deletion moved the file away meanwhile, the file now
  // at the path is taken instead. False when there is none or locking fails.
  bool open(const char* path) {
    for (;;) {
      lock_.reset();
      file_.reset(::open(path, O_RDWR | O_CLOEXEC));
      if (!file_.valid()) return false;
      lock_.reset(new FileLock(file_.get()));
      if (lock_->lockExclusive() != 0) return false;
      if (fileStillLinked(file_.get())) return true;
    }
  }
  int fd() const { return file_.get(); }

 private:
  UniqueFd file_;                   // declared first: closed after the lock is released
  std::unique_ptr<FileLock> lock_;
};

int LocalStore::DeleteFile(const char* study, const char* series, const char* image) {
  if (!study || (image && !series)) return 1;
  if (!uidsUsable(study, series, image)) return 1;
  if (image) return deleteImage(study, series, image);
  if (series) return deleteSeries(study, series, true);
  return deleteStudy(study);
}

int LocalStore::deleteImage(const char* study, const char* series, const char* image) {
  log(4, "Del IMG\n");
  LockedIndexFile images;
  if (!images.open(indexDataPath(*this, study, series).c_str())) return 1;
  std::vector<LiveRecord> live;
  if (!scanLiveRecords(images.fd(), kImageRecordSize, &live)) return 1;
  const LiveRecord* match = findRecord(live, image);
  if (!match) {
    log(2, "Del IMG - not found!\n");
    return 1;
  }
  // The file goes only once no record points to it.
  if (!emptyRecord(images.fd(), *match, kImageRecordSize)) return -1;
  const OFString path = GetUidPath(study, series, image, 1);
  log(4, "Del IMG - unlink(%s)\n", path.c_str());
  int result = unlink(path.c_str()) == 0 ? 0 : -1;
  if (live.size() > 1) return result;
  return deleteSeriesLevel(study, series, &images, false, true);
}

int LocalStore::deleteSeries(const char* study, const char* series, bool cascade) {
  LockedIndexFile images;
  bool haveImages = images.open(indexDataPath(*this, study, series).c_str());
  return deleteSeriesLevel(study, series, haveImages ? &images : nullptr, true, cascade);
}

// Empties every image record of the locked image index and removes each
// image's file. False when a record cannot be read or emptied; the images
// before it are gone, it and the rest stay.
bool LocalStore::emptyAllImages(LockedIndexFile& images, const char* study, const char* series) {
  std::vector<LiveRecord> live;
  if (!scanLiveRecords(images.fd(), kImageRecordSize, &live)) return false;
  for (const LiveRecord& record : live) {
    if (!emptyRecord(images.fd(), record, kImageRecordSize)) return false;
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
int LocalStore::deleteSeriesLevel(const char* study, const char* series, LockedIndexFile* images,
                                  bool emptyImagesFirst, bool cascade) {
  const OFString seriesIndexPath = indexDataPath(*this, study, nullptr);
  log(4, "Del SER in %s\n", seriesIndexPath.c_str());
  LockedIndexFile seriesIndex;
  if (!seriesIndex.open(seriesIndexPath.c_str())) return 1;
  std::vector<LiveRecord> live;
  if (!scanLiveRecords(seriesIndex.fd(), kSeriesRecordSize, &live)) return 1;
  const LiveRecord* match = findRecord(live, series);
  if (!match) {
    log(4, "Del SERIES - not found!\n");
    return 1;
  }
  if (emptyImagesFirst && images && !emptyAllImages(*images, study, series)) return -1;
  if (!emptyRecord(seriesIndex.fd(), *match, kSeriesRecordSize)) return -1;
  moveIndexAway(indexDataPath(*this, study, series), study, false);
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
  const OFString seriesIndexPath = indexDataPath(*this, study, nullptr);
  for (int round = 0; round < kStudyRounds; ++round) {
    std::vector<LiveRecord> live;
    {
      LockedIndexFile seriesIndex;
      if (!seriesIndex.open(seriesIndexPath.c_str())) return deleteStudyLevel(study);
      if (!scanLiveRecords(seriesIndex.fd(), kSeriesRecordSize, &live)) return 1;
      if (live.empty()) return deleteStudyLevel(study);
    }
    // The series index lock is let go here: a series deletion takes the
    // image index first, and locks are always taken downwards-first.
    for (const LiveRecord& record : live) deleteSeries(study, record.identity.c_str(), false);
  }
  log(2, "Del STUDY - series still being added, study kept\n");
  return -1;
}

int LocalStore::deleteStudyLevel(const char* study) {
  if (!markStudyDeleted(study)) return 1;
  moveIndexAway(indexDataPath(*this, study, nullptr), study, true);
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
