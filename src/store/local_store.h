// The local DICOM archive: one DICOM file per stored image in a directory
// tree addressed by study, series and SOP instance UID, with fixed-record
// series and image index files, a store-wide study catalogue and a tree of
// readable patient links.
//
// Below the base directory:
//   /uid                                    root of the UID tree
//   /uid/STUDYINDEX.hash, /uid/STUDYINDEX.dat  the study catalogue
//   /uid/XX/YY/study_<study>                study directory; XX and YY are the
//                                           lowest and second-lowest byte of
//                                           the CRC-32 of the study UID (hex)
//     /SERIESINDEX.dat                      series index of the study
//     /series_<series>/IMAGEINDEX.dat       image index of the series
//     /series_<series>/image_<sop>.dcm      the stored file
//   /patient/...                            patient link tree
//
// UIDs enter paths as the dataset holds them. A UID that contains '/' or is
// "", "." or ".." is refused by every operation that builds a path from it
// (the path getters then return an empty string).
//
// Several processes may share one store. Index files are guarded by
// whole-file advisory locks (shared to scan, exclusive to write), the
// catalogue by the lock of its filter file "STUDYINDEX.hash", which also
// guards "STUDYINDEX.dat". Locks order processes, not threads: an object is
// used by one thread at a time and holds no lock or open file between calls.
// Writes hold their study and series directories, which keeps removals of
// empty directories away from them (uid_tree_place.h). Files below the base
// directory are created, renamed and removed relative to directories walked
// without following symbolic links.
//
// Diagnostics go through logprintf to logFile, each only when verbosity is
// above its threshold (1 base-directory complaints and refused UIDs,
// 2 failures, 4 traces).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofstring.h"
#include "store/index_records.h"
#include "store/query_template.h"
#include "store/study_catalogue.h"
#include "store/uid_tree_place.h"

namespace korva {

class IndexFile;
class StudyCatalogueFiles;
struct studycursor;
struct imagecursor;

// Results of WriteDataset and WriteSymlinks.
enum {
  kStoreOk = 0,
  kStoreExists = 1,         // target file exists and overwriting was off
  kStoreWriteFailed = 3,    // catalogue step, index record, file write or rename failed
  kStoreNoDirectory = 5,    // a directory could not be made
  kStoreBadDataset = 6,     // a UID is missing or not usable in a path
};

// Values of WriteDataset's overwrite argument.
enum {
  kStoreKeepExisting = 0,  // a stored file stays; the write answers kStoreExists
  kStoreOverwrite = 1,     // a stored file is replaced
};

// Why FindDataset answered -1.
enum class FindFailure {
  kNone,              // it did not (0 or 1)
  kNoStudyKey,        // SERIES or IMAGE query without a StudyInstanceUID
  kUnusableUid,       // a UID key not usable in a path: nothing is stored under it
  kNoCatalogue,       // STUDY: the catalogue data file does not exist (nothing stored yet)
  kNoSuchStudy,       // SERIES, or IMAGE without a series: no series index for the study
  kNoSuchSeries,      // IMAGE with a series: no image index for the series
  kUnreadableFile,    // the catalogue data file or the index file exists but cannot be opened
  kOtherLevelHandle,  // the handle holds another level's cursor
};

class LocalStore {
 public:
  // Base directory from the first lines of "/etc/korva/LocalStoreDir",
  // "/cv/share/korva/config/LocalStoreDir" and "$HOME/.korva/LocalStoreDir"
  // (the last readable file wins), else "/ct/dicom". Fills the CRC table
  // once per process, checks the directory (complaints only reach a log
  // stream, and none is set yet) and loads the catalogue when there is one.
  // Creates nothing on disk.
  LocalStore();
  // A store on baseDirectory, kept by pointer: the caller keeps the string
  // alive for the object's lifetime. Null means "/ct/dicom".
  explicit LocalStore(const char* baseDirectory);
  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Stream for diagnostics (not owned), or null for none.
  void setLogfile(FILE* stream);
  // Message level; 2 after construction.
  void setVerbosity(int level);

  // Replaces the base directory by the first line (at most 1023 characters,
  // cut at the first CR or LF, used unchanged) of a readable regular file;
  // an empty file gives "". A null path or unreadable file changes nothing.
  void ReadBaseDirConfig(const char* path);
  // 0 when the directory is readable, traversable and writable; else 4
  // with a complaint above level 1.
  int check_and_complain_dir(const char* directory);

  // Path of the UID tree for the given UIDs (each may be null): "/uid",
  // then "/XX/YY/study_<study>", "/series_<series>", "/image_<sop>.dcm" for
  // the UIDs given. Starts with the base directory when withBase is nonzero.
  // Empty when a UID is refused.
  OFString GetUidPath(const char* study, const char* series, const char* image, int withBase);
  // The same for the dataset's own StudyInstanceUID, SeriesInstanceUID and
  // SOPInstanceUID (absent ones count as null).
  OFString GetUidPath(DcmDataset* dataset, int withBase);
  // Index path without extension (callers append ".dat", or ".hash" for the
  // catalogue filter): the series' "IMAGEINDEX" when a series is given, else
  // the study's "SERIESINDEX", else "<base>/uid/STUDYINDEX". Empty when
  // a UID is refused.
  OFString GetUidIndexPath(const char* study, const char* series);
  // The hash directory <base>/uid/XX/YY holding the study directory (the
  // base directory for a null study). Empty when the UID is refused.
  OFString GetUidBasePath(const char* study);
  // Makes the base directory, /uid, the hash directories and the study
  // directory (with a study) and the series directory (with a series), one
  // level at a time; existing directories are kept. 0 done; 5 a level cannot
  // be made (message above level 2 names it; earlier levels stay) or a UID
  // is refused.
  int CreateUidPath(const char* study, const char* series);

  // 0 when the dataset's stored file (or the file of the three UIDs) is
  // readable by this process, else 2.
  int HaveDataset(DcmDataset* dataset);
  int HaveFile(const char* study, const char* series, const char* image);

  // Size of the file system holding <base>/uid, and the bytes available to
  // unprivileged processes on it; 0 when it cannot be queried.
  uint64_t GetTotalSpace();
  uint64_t GetFreeSpace();

  // Puts one record (size bytes: a seriesdata or imagedata) into the index
  // file at path, creating it (0664) when missing. Under a shared lock the
  // file is scanned for a record with the same identity; an identical one is
  // left alone, a differing one rewritten in place, and a new identity
  // appended at the next record boundary, always under the exclusive lock.
  // Empty records are never reused. An index file that a deletion moved
  // away while this call waited for its lock is left for the one at the path.
  // 0 recorded or already present; -1 not recorded (file cannot be opened,
  // lock or I/O failure, empty identity). *appended (when given) tells
  // whether the record was added as a new identity.
  int updateIndexRecord(const char* path, const void* record, unsigned size,
                        bool* appended = nullptr);
  // The same for the index file `name` in the open directory `directory`
  // (a place's study or series directory), so that no link can redirect it.
  // *offset (when given) is where the record now stands.
  int updateIndexRecordIn(int directory, const char* name, const void* record, unsigned size,
                          bool* appended = nullptr, off_t* offset = nullptr);

  // ---- Deleting ----

  // Deletes an image (all three UIDs), a series (study and series) or a
  // study (study alone). The level's index record is emptied (zero bytes,
  // files never shrink), the lower index file moved to the per-process
  // holding name "<hash directory>/DELETEME.<pid>" and removed, then the
  // image file or directory removed; a directory that a write is using
  // stays (the write fills it or removes it), and the result is then -1.
  // Every name is reached through openUidPlace, so a symbolic link in the
  // tree makes the call return 1 with nothing removed. A series or study that still holds
  // images or series loses those first, each with its record and files.
  // When an image was the last of its series, or a series the last of its
  // study, the level above goes as well; a study ends with markStudyDeleted
  // and the removal of its directory (the hash directories stay). Patient
  // links are not touched.
  // Each index file is scanned and rewritten under its exclusive lock, held
  // until the levels above are done (image index, then series index, then
  // the catalogue), so a concurrent write either lands before the scan or
  // after the level is gone. Blocks while other processes hold those locks.
  // Results: 1 nothing to delete at a level reached (no record), an index or
  // catalogue file cannot be opened, no or a refused UID (containing '/',
  // "", "." or ".."), an image without its study and series, or a level of
  // the path that is a link or not a directory;
  // 0 the last removal made (image file, series or study directory)
  // succeeded; -1 it failed (also when a record cannot be emptied, and then
  // nothing below it was removed).
  int DeleteFile(const char* study, const char* series, const char* image);

  // ---- Queries ----
  //
  // Answers a C-FIND identifier at study, series or image level, one match
  // per call, keeping its position in a cursor that the caller holds through
  // *handle (null before the first call of a query; pass the same handle,
  // query and level at every call of one query). level is "PATIENT" (run as
  // a study query), "STUDY", "SERIES" or "IMAGE", or null to take it from
  // the query's QueryRetrieveLevel; every response carries it.
  //   STUDY    the in-memory catalogue as last loaded (no reload, no lock),
  //            newest entry first; call updateStudyHash() first to see other
  //            processes' writes. A catalogue that shrank between calls is
  //            resumed from its end.
  //   SERIES   the series index of the query's StudyInstanceUID in file
  //            order, restricted to its SeriesInstanceUID when given.
  //   IMAGE    the image index of the query's series, or without a
  //            SeriesInstanceUID the image index of every series listed in the
  //            study's series index, in index order; restricted to the
  //            query's SOPInstanceUID when given.
  // Records are read ahead in blocks (index files always, catalogue data
  // records when candidates are consecutive), so a record is seen as it was
  // when its block was read.
  // A match is put into *response (created when null; the caller owns it):
  // QueryRetrieveLevel plus the stored value of each catalogue or index
  // field whose attribute the query contains (ModalitiesInStudy joined with
  // backslashes); other elements of a reused response stay.
  // Results: 0 one match put, more may follow (the cursor keeps an open file
  // until the end or FindDatasetEnd); 1 no more matches (cursor released,
  // *handle null), or null handle pointer, query or response pointer, or a
  // level not handled (handle untouched); -1 the query cannot be run: no
  // StudyInstanceUID at series or image level, a UID key not usable in a
  // path, a catalogue or index file that cannot be opened, or a handle
  // holding another level's cursor (*handle null, nothing left open).
  // *failure (when given) says which of these it was, and kNone otherwise.
  int FindDataset(void** handle, DcmDataset* query, DcmDataset** response, const char* level,
                  FindFailure* failure = nullptr);
  // Releases the cursor of a query stopped before its end, closing its file,
  // and sets *handle to null. Safe with a null handle pointer or a handle
  // holding null.
  static void FindDatasetEnd(void** handle);
  // Builds the templates of a study query (either pointer may be null). The
  // caller starts from kEmptyStudyHashTemplate and a zeroed data template;
  // keys present with a value overwrite their fields.
  void studyDataMakeTemplate(DcmItem* query, studyhash_template* hash, studydata_template* data);
  // Date range text to inclusive bounds: "A-B" [A,B], "A-" [A,99991231],
  // "-B" [0,B], "A" [A,A]; "", "*" and null the whole range. Numbers are the
  // texts' leading digits, unchecked.
  void dateRangeHash(const char* range, uint32_t* from, uint32_t* to);
  // 0 when the catalogue entry may match the template, 1 when it is excluded
  // (deleted, other UID, a missing signature bit, no common modality, a date
  // outside its range; a date of 0 is never excluded).
  int studyHashCompare(const studyhash* entry, const studyhash_template* query);

  // ---- Study catalogue ----

  // Merges the dataset's study-level attributes into either record (a null
  // pointer skips it). Present, non-empty attributes overwrite their fields;
  // modality slots and modBits accumulate; nothing is cleared first.
  void studyDataMake(DcmItem* dataset, studyhash* hash, studydata* data);
  // Resizes studyHash to n entries. 0 done (n <= 0 leaves no array); 1 out of
  // memory, in which case the array is released and studyHashCount is 0.
  int reallocStudyHash(int n);
  // Loads the filter file under a shared lock if it changed. 1 reloaded,
  // 0 unchanged, -1 missing or damaged file, lock failure or no memory.
  int updateStudyHash();
  // The same on an open filter file whose lock the caller holds.
  int updateStudyHash(int filterFd);
  // Whether updateStudyHash() would reload, judged from the filter file's
  // size and time without opening it; false when it cannot be examined or
  // its size is not a multiple of 28.
  bool mustUpdateStudyHash();
  // Removes deleted entries from both catalogue files under the exclusive
  // lock. 1 removed, 0 none deleted (files untouched), -1 failure.
  int compactStudyHash();
  // The same on the open filter file; the caller holds the exclusive lock.
  int compactStudyHash(int filterFd);
  // Change probes. Modification time of the stored image (with an image UID)
  // or of the index data file that GetUidIndexPath names plus ".dat"
  // ("STUDYINDEX.dat" without any UID); 0 when not readable.
  time_t HaveFileTime(const char* study, const char* series, const char* image);
  // Size of the file GetUidPath names (with the base directory), -1 when not
  // readable.
  int64_t HaveFileSize(const char* study, const char* series, const char* image);
  // The catalogue step of a write: merges the dataset into its study's entry
  // or appends one, under the exclusive lock, after reloading the array; an
  // entry that already holds it all is only read, under the shared lock. The
  // dataset must carry a StudyInstanceUID. False when the catalogue cannot be opened, locked,
  // read or written, or its filter file is damaged. uidDirectory: the
  // store's "uid" directory when the caller holds it open, else -1.
  bool recordStudy(DcmItem* dataset, int uidDirectory = -1);
  // Flags the study's entry deleted and zeroes its data record (exclusive
  // lock for the write). False only when a catalogue file cannot be opened or
  // locked, or the write fails; true whether or not the study was found.
  bool markStudyDeleted(const char* studyUid);

  // ---- Writing ----

  // Stores the dataset (not changed; written from a copy with a new meta
  // header, explicit VR little endian when the data allows, else in the
  // transfer syntax it was read in): directories (walked with openUidPlace
  // and held until the write ends, so no link redirects it and no removal
  // takes them away), the file under a temporary name in the series
  // directory (flushed to disk), image and series index records, the
  // catalogue entry, then one rename into place, made under the image index
  // lock and only while the records are still there (a concurrent deletion
  // that emptied them makes the write record again). overwrite nonzero
  // (kStoreOverwrite) replaces a stored file. Results: kStoreOk,
  // kStoreExists, kStoreWriteFailed, kStoreNoDirectory (also for a link in
  // the tree), kStoreBadDataset. A failed write leaves no temporary file
  // and, unless an earlier file of the image stays, no record and no
  // directory it made (empty ones are removed). A crash leaves a temporary
  // file that repair either moves into place (it is complete) or removes.
  int WriteDataset(DcmDataset* dataset, int overwrite);
  // Finishes a write that a crash interrupted: the complete file
  // `temporaryName` in the series directory of place (opened with
  // PlaceUse::kHold) is recorded and moved into place as WriteDataset does
  // it. kStoreOk, or kStoreWriteFailed with the records it added taken back
  // and the file left where it is.
  int completeWrite(DcmDataset* dataset, const char* temporaryName, UidTreePlace& place);
  // Links <base>/patient/<patient>/<study>/<series>/z_<instance>.dcm to the
  // dataset's stored file by a relative path. 0 done (also when the link
  // exists or cannot be made); 5 a directory cannot be made; 6 a UID is
  // refused.
  int WriteSymlinks(DcmDataset* dataset);
  // False (with a message above level 2) when a level of the study's
  // (series') path below the base directory exists but is not a real
  // directory (a link or a file); missing levels count as plain.
  bool uidTreeIsPlain(const char* study, const char* series);

  // How openUidPlace treats the levels it walks.
  enum class PlaceUse {
    kExamine,  // opens the levels that exist
    kMake,     // makes missing levels
    kHold,     // opens the levels that exist, holding study and series directories
    kWrite,    // makes missing levels, holding study and series directories
  };
  // Opens the UID tree's levels below the base directory down to the series
  // directory (series null: the study directory; both null: "uid") into a
  // fresh *place, each relative to the one above and never through a
  // symbolic link (uid_tree_place.h). Holding waits while a removal of the
  // directory runs, and retries a level that a removal took meanwhile.
  // kStoreOk, or kStoreNoDirectory with errno set (ENOENT a level is
  // missing, ELOOP or ENOTDIR a level is a link or not a directory, EINVAL
  // a refused UID); the levels opened before the failing one stay open.
  // Making a level writes its CreateUidPath message on failure; a refused
  // link is named above level 1.
  int openUidPlace(const char* study, const char* series, PlaceUse use, UidTreePlace* place);

  // ---- State, for reading ----

  // The base directory (never null) and whether ReadBaseDirConfig allocated it.
  const char* baseDirectory() const { return baseDir; }
  bool ownsBaseDirectory() const { return baseDirOwned != 0; }
  int verbosityLevel() const { return verbosity; }
  // The stream set by setLogfile, or null.
  FILE* logStream() const { return logFile; }
  // The in-memory catalogue as last loaded (null when empty): valid until
  // the next call that loads, records, deletes or compacts.
  const studyhash* studyHashEntries() const { return studyHash; }
  int studyHashEntryCount() const { return studyHashCount; }

 private:
  // ---- Paths and messages ----
  void log(int threshold, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  bool uidsUsable(const char* study, const char* series, const char* image) const;
  struct TreeLevel {
    UidTreePlace::Level level;
    std::string name;
    const char* failureMessage;
  };
  std::vector<TreeLevel> uidTreeLevels(const char* study, const char* series);
  bool openPlaceLevel(UidTreePlace* place, const TreeLevel& level, int parent, PlaceUse use);
  // True when the openUidPlace that gave walkResult reached every level or
  // stopped at a missing one (errno ENOENT); a link or other non-directory
  // is reported above level 2.
  bool walkedPlainly(int walkResult, const char* study);

  // ---- Writing ----
  int saveDatasetFile(DcmDataset* dataset, int directory, const std::string& name, const OFString& path);
  // Where a write's image and series records stand in their index files.
  struct RecordOffsets {
    off_t image = -1;
    off_t series = -1;
  };
  int recordIndexes(DcmDataset* dataset, UidTreePlace& place, RecordOffsets* offsets);
  enum class Commit { kDone, kRecordsGone, kFailed };
  Commit commitImage(UidTreePlace& place, const char* study, const char* series, const char* image,
                     const std::string& temporaryName, const RecordOffsets& offsets);
  int recordAndCommit(DcmDataset* dataset, const char* study, const char* series, const char* image,
                      const std::string& temporaryName, UidTreePlace& place);
  void undoWrite(UidTreePlace& place, const char* study, const char* series, const char* image);
  void leaveWrittenPlace(UidTreePlace& place, const char* image);

  // ---- Deleting (on a place opened down to the level deleted) ----
  int deleteImage(UidTreePlace& place, const char* study, const char* series, const char* image);
  int deleteSeries(UidTreePlace& place, const char* study, const char* series, bool cascade);
  int deleteSeriesLevel(UidTreePlace& place, const char* study, const char* series, IndexFile* images,
                        bool emptyImagesFirst, bool cascade);
  bool emptyAllImages(IndexFile& images, UidTreePlace& place, const char* study, const char* series);
  int deleteStudy(UidTreePlace& place, const char* study);
  int deleteStudyWithoutDirectory(UidTreePlace& place, const char* study);
  int deleteStudyLevel(UidTreePlace& place, const char* study);
  void moveIndexAway(UidTreePlace& place, UidTreePlace::Level level, const OFString& indexPath,
                     const char* study);

  // ---- Queries ----
  // The cursor of a query level in *handle, or a new one made by create()
  // and stored in the handle. Null when create() gives none (the query
  // cannot be run; handle untouched; create sets *failure), and when the
  // handle holds another level's cursor (released, *handle null, *failure
  // kOtherLevelHandle). Defined in query_cursors.h.
  template <class Cursor, class Create>
  Cursor* levelCursor(void** handle, FindFailure* failure, Create create);
  // The levels of FindDataset; *failure is set when they answer -1.
  int findStudies(void** handle, DcmDataset* query, DcmDataset** response, const char* level,
                  FindFailure* failure);
  int findSeries(void** handle, DcmDataset* query, DcmDataset** response, const char* level,
                 FindFailure* failure);
  int findImages(void** handle, DcmDataset* query, DcmDataset** response, const char* level,
                 FindFailure* failure);
  const studydata* nextStudyMatch(studycursor& cursor);
  const studydata* candidateRecord(studycursor& cursor, int k);
  const char* nextImageRecord(imagecursor& cursor);

  // ---- Study catalogue ----
  // Reads the whole filter file into the array, whatever its time says.
  // 1 loaded; -1 damaged file, read failure or no memory (array as for
  // updateStudyHash).
  int loadStudyHash(const StudyCatalogueFiles& files);
  int findStudyEntry(const StudyCatalogueFiles& files, uint32_t uidHash, const studydata& wanted,
                     studydata* found);
  // Under the filter file's shared lock: true when the study's live entry
  // already holds all that the dataset would merge into it. The in-memory
  // array (reloaded when the file's size or time changed) only names the
  // candidate; the entry and its data record are read from the files, so a
  // stale array costs the exclusive path, never a lost record.
  bool studyEntryComplete(StudyCatalogueFiles& files, DcmItem* dataset, const studyhash& hash,
                          const studydata& data);
  bool mergeStudyEntry(const StudyCatalogueFiles& files, int k, DcmItem* dataset, studydata& stored);
  bool appendStudyEntry(const StudyCatalogueFiles& files, const studyhash& hash, const studydata& data);
  int deleteStudyEntry(StudyCatalogueFiles& files, const char* studyUid, bool exclusiveHeld);
  bool compactMoveEntries(const StudyCatalogueFiles& files, int* kept);

  // ---- State, in this order; changed only through the methods above ----
  const char* baseDir;     // never null; owned when baseDirOwned
  unsigned baseDirOwned;   // 1 when baseDir was allocated by ReadBaseDirConfig
  int verbosity;
  studyhash* studyHash;    // in-memory copy of the filter file, or null
  int studyHashCount;
  time_t studyHashTime;    // filter file time at the last load, 0 before
  FILE* logFile;
};

// The process-wide store, constructed before main with the default
// constructor.
extern LocalStore local_store;

}  // namespace korva
