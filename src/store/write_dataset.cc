// Writing one dataset into the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmdata/dcwcache.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dicom/dataset_helpers.h"
#include "store/index_file.h"
#include "store/local_store.h"
#include "store/store_files.h"
#include "util/temporary_file.h"

namespace korva {

namespace {

// Creates path for this process alone: never through a link, never opening
// a file someone else put there. A leftover of that name is removed first.
int createExclusively(const OFString& path) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && unlink(path.c_str()) == 0) fd = open(path.c_str(), flags, 0666);
  return fd;
}

struct UidNames {
  const DcmTagKey tag;
  const char* missingMessage;
};

// Rounds of directory creation and index records before a write gives up;
// each lost round means a deletion removed the series just then.
constexpr int kIndexAttempts = 3;

const UidNames kRequiredUids[] = {
    {DCM_StudyInstanceUID, "No DCM_StudyInstanceUID?\n"},
    {DCM_SeriesInstanceUID, "No DCM_SeriesInstanceUID?\n"},
    {DCM_SOPInstanceUID, "No DCM_SOPInstanceUID?\n"},
};

}  // namespace

// Writes a file format built from dataset into the already created file at
// tempPath: explicit VR little endian when the data can be converted, else
// the transfer syntax it was read in. 0 written and flushed to disk, else 3.
int LocalStore::saveDatasetFile(DcmDataset* dataset, const OFString& tempPath) {
  UniqueFd fd(createExclusively(tempPath));
  if (!fd.valid()) return kStoreWriteFailed;
  FILE* stream = fdopen(fd.get(), "wb");
  if (!stream) return kStoreWriteFailed;
  fd.release();
  // The toolkit stream owns the FILE from here and closes it.
  DcmOutputFileStream output(stream);

  DcmFileFormat file(dataset);
  E_TransferSyntax writeXfer = EXS_LittleEndianExplicit;
  const E_TransferSyntax originalXfer = dataset->getOriginalXfer();
  if (!file.canWriteXfer(EXS_LittleEndianExplicit, originalXfer)) {
    log(4, "LocalStore::WriteDataset: Cannot write LE-Exp TS, using original.\n");
    writeXfer = originalXfer;
  }
  OFCondition status = output.status();
  if (status.good()) {
    DcmWriteCache cache;
    file.transferInit();
    status = file.write(output, writeXfer, EET_ExplicitLength, &cache, EGL_recalcGL,
                        EPD_withoutPadding, 0, 0, 0, EWM_createNewMeta);
    file.transferEnd();
  }
  if (status.bad()) {
    log(2, "Cannot write DICOM file %s: %s\n", tempPath.c_str(), status.text());
    return kStoreWriteFailed;
  }
  // A full disk may only show when buffered data reaches the file.
  if (fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0) {
    log(2, "Cannot write DICOM file %s.\n", tempPath.c_str());
    return kStoreWriteFailed;
  }
  return kStoreOk;
}

// The series directory and the index records of the dataset, image before
// series: a deletion that empties the series at the same time then either
// sees the new image record and keeps the series, or has emptied the series
// record before this one is put in, which appends it again. When the
// deletion removed the directories meanwhile, they are made again.
int LocalStore::recordIndexes(DcmDataset* dataset, const char* study, const char* series,
                              bool* newSeries) {
  seriesdata seriesRecord;
  fillRecord(kSeriesLayout, dataset, seriesRecord.bytes);
  imagedata imageRecord;
  fillRecord(kImageLayout, dataset, imageRecord.bytes);
  const OFString imageIndex = indexFilePath(*this, study, series);
  const OFString seriesIndex = indexFilePath(*this, study, nullptr);
  int result = kStoreWriteFailed;
  for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
    result = CreateUidPath(study, series);
    if (result != kStoreOk) continue;  // the study directory went meanwhile
    result = kStoreWriteFailed;
    if (updateIndexRecord(imageIndex.c_str(), &imageRecord, sizeof imageRecord) == 0 &&
        updateIndexRecord(seriesIndex.c_str(), &seriesRecord, sizeof seriesRecord, newSeries) == 0) {
      return kStoreOk;
    }
  }
  if (result == kStoreWriteFailed) log(2, "Cannot record %s in its index files.\n", imageIndex.c_str());
  return result;
}

// Moves the written file into place under the image index's exclusive lock
// (and the series index's shared one, in the deletion's lock order), and
// only while both still hold the records of this write: a deletion that ran
// since the records were put in either finds the complete image and removes
// it whole, or has emptied the records, and then nothing is moved.
LocalStore::Commit LocalStore::commitImage(const char* study, const char* series, const char* image,
                                           const OFString& tempPath, const OFString& target) {
  IndexFile images;
  if (!images.openExclusive(indexFilePath(*this, study, series), kImageRecordSize)) {
    return Commit::kRecordsGone;
  }
  std::vector<IndexRecord> live;
  if (!images.liveRecords(&live)) return Commit::kFailed;
  if (!findIndexRecord(live, image)) return Commit::kRecordsGone;
  IndexFile seriesIndex;
  if (!seriesIndex.open(indexFilePath(*this, study, nullptr), kSeriesRecordSize, IndexFile::Access::kRead) ||
      seriesIndex.lockShared() != 0 || !seriesIndex.stillLinked()) {
    return Commit::kRecordsGone;
  }
  live.clear();
  if (!seriesIndex.liveRecords(&live)) return Commit::kFailed;
  if (!findIndexRecord(live, series)) return Commit::kRecordsGone;
  if (rename(tempPath.c_str(), target.c_str()) != 0) {
    log(2, "Cannot move %s into place.\n", tempPath.c_str());
    return Commit::kFailed;
  }
  return Commit::kDone;
}

// Takes back what a failed write recorded for an image that has no file:
// its record, and with it an emptied series and study (the deletion's own
// cascade), and the directories made for it when they are still empty.
void LocalStore::undoWrite(const char* study, const char* series, const char* image) {
  if (HaveFile(study, series, image) == 0) return;  // an earlier image stays indexed
  deleteImage(study, series, image);
  rmdir(GetUidPath(study, series, nullptr, 1).c_str());
  rmdir(GetUidPath(study, nullptr, nullptr, 1).c_str());
}

int LocalStore::WriteDataset(DcmDataset* dataset, int overwrite) {
  OFString uids[3];
  for (int i = 0; i < 3; ++i) {
    const char* value = dataset ? DCMTK_getTagString(dataset, kRequiredUids[i].tag) : nullptr;
    if (!value) {
      log(2, "%s", kRequiredUids[i].missingMessage);
      return kStoreBadDataset;
    }
    uids[i] = value;
  }
  const char* study = uids[0].c_str();
  const char* series = uids[1].c_str();
  const char* image = uids[2].c_str();
  if (!uidsUsable(study, series, image)) return kStoreBadDataset;

  int result = CreateUidPath(study, series);
  if (result != kStoreOk) return result;
  const OFString target = GetUidPath(study, series, image, 1);
  struct stat existing;
  if (!overwrite && lstat(target.c_str(), &existing) == 0) {
    log(2, "Target file %s exists - not storing.\n", target.c_str());
    return kStoreExists;
  }
  // The file is complete on disk before any record names it, and the records
  // are in before it gets its name: a crash leaves either a temporary file
  // and no record, or a complete temporary file beside its records, which
  // repair moves into place.
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".%d.tmp", static_cast<int>(getpid()));
  const OFString tempPath = target + suffix;
  result = kStoreWriteFailed;
  {
    TemporaryFile temporary(tempPath.c_str());  // removed unless moved into place
    if (saveDatasetFile(dataset, tempPath) != kStoreOk) {
      result = kStoreWriteFailed;
    } else {
      result = recordAndCommit(dataset, study, series, image, tempPath, target);
      if (result == kStoreOk) temporary.keep();
    }
  }
  if (result != kStoreOk) undoWrite(study, series, image);
  return result;
}

// Records the image and moves its file into place; a deletion that empties
// the records in between makes the records be written again.
int LocalStore::recordAndCommit(DcmDataset* dataset, const char* study, const char* series,
                                const char* image, const OFString& tempPath, const OFString& target) {
  for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
    if (!recordStudy(dataset)) return kStoreWriteFailed;
    bool newSeries = false;
    const int result = recordIndexes(dataset, study, series, &newSeries);
    if (result != kStoreOk) return result;
    // A new series record may mean that a deletion emptied the study between
    // the catalogue step and now and flagged its entry; recording the study
    // again appends a live entry then (and changes nothing otherwise).
    if (newSeries && !recordStudy(dataset)) return kStoreWriteFailed;
    switch (commitImage(study, series, image, tempPath, target)) {
      case Commit::kDone:
        return kStoreOk;
      case Commit::kFailed:
        return kStoreWriteFailed;
      case Commit::kRecordsGone:
        break;
    }
  }
  log(2, "Cannot keep %s in its index files.\n", target.c_str());
  return kStoreWriteFailed;
}

}  // namespace korva
