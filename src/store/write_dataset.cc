// Writing one dataset into the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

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

// Creates `name` in the directory for this process alone: never through a
// link, never opening a file someone else put there. A leftover of that name
// is removed first.
int createExclusively(int directory, const char* name) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(directory, name, flags, 0666);
  if (fd < 0 && errno == EEXIST && unlinkat(directory, name, 0) == 0) fd = openat(directory, name, flags, 0666);
  return fd;
}

bool hasEntry(int directory, const std::string& name) {
  struct stat info;
  return fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool imageInPlace(const UidTreePlace& place, const char* image) {
  return hasEntry(place.directory(UidTreePlace::kSeries), imageFileName(image));
}

// The series directory first: it keeps the study directory from being empty.
void removeUnusedDirectories(UidTreePlace& place) {
  place.removeIfUnused(UidTreePlace::kSeries);
  place.removeIfUnused(UidTreePlace::kStudy);
}

struct UidNames {
  const DcmTagKey tag;
  const char* missingMessage;
};

// Bytes of the stream buffer an image file is written through.
constexpr size_t kImageWriteBuffer = 256 * 1024;

// Rounds of index records before a write gives up; each lost round means a
// deletion emptied the records just then.
constexpr int kIndexAttempts = 3;

const UidNames kRequiredUids[] = {
    {DCM_StudyInstanceUID, "No DCM_StudyInstanceUID?\n"},
    {DCM_SeriesInstanceUID, "No DCM_SeriesInstanceUID?\n"},
    {DCM_SOPInstanceUID, "No DCM_SOPInstanceUID?\n"},
};

}  // namespace

// Writes a file format built from dataset into the new file `name` of the
// directory (`path` names it in messages): explicit VR little endian when
// the data can be converted, else the transfer syntax it was read in. 0
// written and flushed to disk, else 3.
int LocalStore::saveDatasetFile(DcmDataset* dataset, int directory, const std::string& name,
                                const OFString& path) {
  UniqueFd fd(createExclusively(directory, name.c_str()));
  if (!fd.valid()) {
    log(2, "Cannot create DICOM file %s.\n", path.c_str());
    return kStoreWriteFailed;
  }
  FILE* stream = fdopen(fd.get(), "wb");
  if (!stream) return kStoreWriteFailed;
  fd.release();
  // One buffer large enough for a typical image turns its many small
  // writes into one or a few; it outlives the stream, which closes first.
  std::unique_ptr<char[]> buffer(new char[kImageWriteBuffer]);
  setvbuf(stream, buffer.get(), _IOFBF, kImageWriteBuffer);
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
    log(2, "Cannot write DICOM file %s: %s\n", path.c_str(), status.text());
    return kStoreWriteFailed;
  }
  // A full disk may only show when buffered data reaches the file.
  if (fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0) {
    log(2, "Cannot write DICOM file %s.\n", path.c_str());
    return kStoreWriteFailed;
  }
  return kStoreOk;
}

// The index records of the dataset, image before series: a deletion that
// empties the series at the same time then either sees the new image record
// and keeps the series, or has emptied the series record before this one is
// put in, which appends it again. The directories are held, so a deletion
// may move an index file away but never takes its directory.
int LocalStore::recordIndexes(DcmDataset* dataset, UidTreePlace& place, RecordOffsets* offsets) {
  seriesdata seriesRecord;
  fillRecord(kSeriesLayout, dataset, seriesRecord.bytes);
  imagedata imageRecord;
  fillRecord(kImageLayout, dataset, imageRecord.bytes);
  if (updateIndexRecordIn(place.directory(UidTreePlace::kSeries), kImageIndexName, &imageRecord,
                          sizeof imageRecord, nullptr, &offsets->image) == 0 &&
      updateIndexRecordIn(place.directory(UidTreePlace::kStudy), kSeriesIndexName, &seriesRecord,
                          sizeof seriesRecord, nullptr, &offsets->series) == 0) {
    return kStoreOk;
  }
  log(2, "Cannot record %s in its index files.\n", GetUidPath(dataset, 1).c_str());
  return kStoreWriteFailed;
}

// Moves the written file into place under the image index's exclusive lock
// (and the series index's shared one, in the deletion's lock order), and
// only while both still hold the records of this write: a deletion that ran
// since the records were put in either finds the complete image and removes
// it whole, or has emptied the records, and then nothing is moved. Records
// never move within an index file (a deletion empties them in place or
// moves the whole file away), so each is looked for where it was put; a
// record missing there is written again.
LocalStore::Commit LocalStore::commitImage(UidTreePlace& place, const char* study, const char* series,
                                           const char* image, const std::string& temporaryName,
                                           const RecordOffsets& offsets) {
  const int seriesDirectory = place.directory(UidTreePlace::kSeries);
  IndexFile images;
  if (!images.openExclusive(seriesDirectory, kImageIndexName, kImageRecordSize) ||
      !images.holdsRecordAt(offsets.image, image)) {
    return Commit::kRecordsGone;
  }
  IndexFile seriesIndex;
  if (!seriesIndex.open(place.directory(UidTreePlace::kStudy), kSeriesIndexName, kSeriesRecordSize,
                        IndexFile::Access::kRead) ||
      seriesIndex.lockShared() != 0 || !seriesIndex.stillLinked() ||
      !seriesIndex.holdsRecordAt(offsets.series, series)) {
    return Commit::kRecordsGone;
  }
  if (renameat(seriesDirectory, temporaryName.c_str(), seriesDirectory, imageFileName(image).c_str()) != 0) {
    log(2, "Cannot move %s into place.\n", GetUidPath(study, series, image, 1).c_str());
    return Commit::kFailed;
  }
  return Commit::kDone;
}

// Takes back what a failed write recorded for an image that has no file:
// its record, and with it an emptied series and study (the deletion's own
// cascade), and the directories it holds when they are empty and nobody
// else is writing into them.
void LocalStore::undoWrite(UidTreePlace& place, const char* study, const char* series, const char* image) {
  if (imageInPlace(place, image)) return;  // an earlier image stays
  deleteImage(place, study, series, image);
  removeUnusedDirectories(place);
}

// A deletion that took the image while this write still held its
// directories could not remove them, and nobody else would: once the holds
// are given up, a writer whose image is gone removes them when empty.
void LocalStore::leaveWrittenPlace(UidTreePlace& place, const char* image) {
  place.letGo(UidTreePlace::kSeries);
  place.letGo(UidTreePlace::kStudy);
  if (!imageInPlace(place, image)) removeUnusedDirectories(place);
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

  UidTreePlace place;
  int result = openUidPlace(study, series, PlaceUse::kWrite, &place);
  if (result != kStoreOk) return result;
  const int seriesDirectory = place.directory(UidTreePlace::kSeries);
  const OFString target = GetUidPath(study, series, image, 1);
  if (!overwrite && imageInPlace(place, image)) {
    log(2, "Target file %s exists - not storing.\n", target.c_str());
    return kStoreExists;
  }
  // The file is complete on disk before any record names it, and the records
  // are in before it gets its name: a crash leaves either a temporary file
  // and no record, or a complete temporary file beside its records, which
  // repair moves into place.
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".%d.tmp", static_cast<int>(getpid()));
  const std::string temporaryName = imageFileName(image) + suffix;
  {
    TemporaryFile temporary(seriesDirectory, temporaryName.c_str());  // removed unless moved into place
    result = saveDatasetFile(dataset, seriesDirectory, temporaryName, target + suffix);
    if (result == kStoreOk) result = recordAndCommit(dataset, study, series, image, temporaryName, place);
    if (result == kStoreOk) temporary.keep();
  }
  if (result == kStoreOk) {
    leaveWrittenPlace(place, image);
  } else {
    undoWrite(place, study, series, image);
  }
  return result;
}

int LocalStore::completeWrite(DcmDataset* dataset, const char* temporaryName, UidTreePlace& place) {
  const char* study = DCMTK_getTagString(dataset, DCM_StudyInstanceUID);
  const char* series = DCMTK_getTagString(dataset, DCM_SeriesInstanceUID);
  const char* image = DCMTK_getTagString(dataset, DCM_SOPInstanceUID);
  if (!study || !series || !image || !place.has(UidTreePlace::kSeries)) return kStoreWriteFailed;
  const int result = recordAndCommit(dataset, study, series, image, temporaryName, place);
  if (result != kStoreOk) undoWrite(place, study, series, image);
  return result;
}

// Records the image (index records, then the catalogue) and moves its file
// into place; a deletion that empties the records in between makes the
// records be written again. The catalogue comes last: a deletion marks a
// study deleted only while holding the series index that shows it empty,
// so an entry recorded after this write's series record stays live.
int LocalStore::recordAndCommit(DcmDataset* dataset, const char* study, const char* series, const char* image,
                                const std::string& temporaryName, UidTreePlace& place) {
  for (int attempt = 0; attempt < kIndexAttempts; ++attempt) {
    RecordOffsets offsets;
    const int result = recordIndexes(dataset, place, &offsets);
    if (result != kStoreOk) return result;
    if (!recordStudy(dataset, place.directory(UidTreePlace::kRoot))) return kStoreWriteFailed;
    switch (commitImage(place, study, series, image, temporaryName, offsets)) {
      case Commit::kDone:
        return kStoreOk;
      case Commit::kFailed:
        return kStoreWriteFailed;
      case Commit::kRecordsGone:
        break;
    }
  }
  log(2, "Cannot keep %s in its index files.\n", GetUidPath(dataset, 1).c_str());
  return kStoreWriteFailed;
}

}  // namespace korva
