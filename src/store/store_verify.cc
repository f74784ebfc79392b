// The checks of verifyStore: a walk of the UID tree, then the catalogue.
#include "store/store_verify.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>

#include "store/index_file.h"
#include "store/index_records.h"
#include "store/local_store.h"
#include "store/store_tree.h"
#include "store/stored_image.h"
#include "store/study_catalogue_files.h"

namespace korva {

namespace {

struct ProblemName {
  StoreProblem problem;
  const char* name;
};

// storeProblemName searches this table from the top. A kind without a row here is reported as
// "unknown", so a new StoreProblem value needs its row.
const ProblemName kProblemNames[] = {
    {StoreProblem::kCatalogueDamaged, "catalogue-damaged"},
    {StoreProblem::kCatalogueEntryWithoutData, "catalogue-entry-without-data"},
    {StoreProblem::kCatalogueEntryWrongHash, "catalogue-entry-wrong-hash"},
    {StoreProblem::kCatalogueEntryWithoutStudy, "catalogue-entry-without-study"},
    {StoreProblem::kCatalogueDuplicateEntry, "catalogue-duplicate-entry"},
    {StoreProblem::kStudyWithoutCatalogueEntry, "study-without-catalogue-entry"},
    {StoreProblem::kIndexTruncated, "index-truncated"},
    {StoreProblem::kSeriesRecordWithoutDirectory, "series-record-without-directory"},
    {StoreProblem::kSeriesWithoutRecord, "series-without-record"},
    {StoreProblem::kImageRecordWithoutFile, "image-record-without-file"},
    {StoreProblem::kImageWithoutRecord, "image-without-record"},
    {StoreProblem::kLeftoverTemporary, "leftover-temporary-file"},
    {StoreProblem::kUnaccountedFile, "unaccounted-file"},
    {StoreProblem::kUnreadable, "unreadable"},
};

// Two hexadecimal digits with letters in upper case: "42" and "0A" pass, "0a" and "ABC" do not.
// The casts matter because the ctype functions are undefined for negative char values.
bool isHashDirectoryName(const std::string& name) {
  return name.size() == 2 && isxdigit(static_cast<unsigned char>(name[0])) &&
         isxdigit(static_cast<unsigned char>(name[1])) && !islower(static_cast<unsigned char>(name[0])) &&
         !islower(static_cast<unsigned char>(name[1]));
}

// Records hold a UID cut to their identity field's width, as the writer cuts
// it; objects are compared with records by that identity.
std::string identityOf(const std::string& uid) { return uid.substr(0, kRecordIdentityWidth); }

// UIDs that differ only beyond the identity width fall together here, just as their records would.
std::set<std::string> identitiesOf(const std::vector<std::string>& uids) {
  std::set<std::string> identities;
  for (const std::string& uid : uids) identities.insert(identityOf(uid));
  return identities;
}

// A missing index is kept apart from a failed read because it counts as an index without records,
// not as a problem of its own.
enum class IndexRead { kRead, kMissing, kFailed };

// The identities of the non-empty whole records of an index file, read under
// its shared lock, and the file's size.
IndexRead readIndexIdentities(const OFString& path, unsigned recordSize,
                              std::vector<std::string>* identities, off_t* size) {
  IndexFile index;
  if (!index.open(path, recordSize, IndexFile::Access::kRead)) {
    return errno == ENOENT ? IndexRead::kMissing : IndexRead::kFailed;
  }
  std::vector<IndexRecord> live;
  // Size and records are taken under one lock, so the truncation test and the comparison with the
  // disk describe the same state of the file.
  if (index.lockShared() != 0 || !index.size(size) || !index.liveRecords(&live)) return IndexRead::kFailed;
  for (const IndexRecord& record : live) identities->push_back(record.identity);
  // A failed unlock gives kFailed although identities is already filled; readIndex then returns
  // false and reconcile drops the list.
  return index.unlock() == 0 ? IndexRead::kRead : IndexRead::kFailed;
}

// A directory whose children an index file lists: a study directory (series
// directories in "SERIESINDEX.dat") or a series directory (image files in
// "IMAGEINDEX.dat").
struct ListedLevel {
  // listChildren and reconcile take these values as parameters, so the same code serves both
  // levels. An entry counts as a child only when uidFromName accepts its name and its type is
  // childType.
  const char* indexName;
  unsigned recordSize;
  TreeEntryType childType;
  bool (*uidFromName)(const std::string& name, std::string* uid);
};

const ListedLevel kStudyLevel = {kSeriesIndexName, kSeriesRecordSize, TreeEntryType::kDirectory,
                                 seriesUidFromName};
const ListedLevel kSeriesLevel = {kImageIndexName, kImageRecordSize, TreeEntryType::kRegular,
                                  imageUidFromName};

// A size of 100 with 28-byte records gives "size 100 is not a whole number of 28-byte records".
// The cast gives to_string one fixed type whatever the width of off_t.
std::string wholeRecordsDetail(off_t size, unsigned recordSize) {
  return "size " + std::to_string(static_cast<long long>(size)) + " is not a whole number of " +
         std::to_string(recordSize) + "-byte records";
}

// One run over a store. The tree walk comes first and fills studies_ and studyIdentities_;
// checkCatalogue then compares the entries with these sets, so it must not run before the walk is
// over. Problems are collected in findings_ and do not stop the run.
class StoreVerifier {
 public:
  // Both arguments are kept by reference and must outlive the verifier. findings must not be null;
  // what it already holds stays in front.
  StoreVerifier(LocalStore& store, std::vector<StoreFinding>* findings)
      : store_(store), findings_(*findings) {}

  bool run(std::string* error);

 private:
  void add(StoreProblem problem, const std::string& path, const std::string& detail = "");
  // The reference points into findings_ and holds only until the next finding is added, as the
  // vector may then move its elements.
  StoreFinding& addObject(StoreProblem problem, const std::string& path, const std::string& study,
                          const std::string& series = "", const std::string& image = "");
  void walkHashLevel(const std::string& directory, int level);
  void checkStudy(const std::string& hashDirectory, const std::string& name, const std::string& study);
  void checkSeries(const std::string& study, const std::string& series);
  bool listChildren(const std::string& directory, const ListedLevel& level, std::vector<std::string>* uids,
                    std::vector<std::string>* temporaries = nullptr);
  // recordWithoutChild receives the identity as the record holds it, possibly cut, while
  // childWithoutRecord receives the full UID from the name, which can be used to build a path.
  template <class RecordWithoutChild, class ChildWithoutRecord>
  bool reconcile(const OFString& indexPath, const ListedLevel& level, const std::vector<std::string>& children,
                 RecordWithoutChild recordWithoutChild, ChildWithoutRecord childWithoutRecord);
  bool readIndex(const OFString& path, unsigned recordSize, std::vector<std::string>* identities);
  void checkCatalogue();
  void checkCatalogueEntry(int k, const studyhash& entry, const StudyCatalogueFiles& catalogue,
                           std::map<std::string, int>* liveStudies);

  LocalStore& store_;
  std::vector<StoreFinding>& findings_;
  std::set<std::string> studies_;  // stored studies, each in its own hash directory
  // The same studies cut to the identity width, because a catalogue record holds no more of the
  // UID. The full UIDs in studies_ are needed for paths.
  std::set<std::string> studyIdentities_;
};

void StoreVerifier::add(StoreProblem problem, const std::string& path, const std::string& detail) {
  StoreFinding finding;
  finding.problem = problem;
  finding.path = path;
  finding.detail = detail;
  findings_.push_back(finding);
}

StoreFinding& StoreVerifier::addObject(StoreProblem problem, const std::string& path,
                                       const std::string& study, const std::string& series,
                                       const std::string& image) {
  add(problem, path);
  StoreFinding& finding = findings_.back();
  finding.study = study;
  finding.series = series;
  finding.image = image;
  return finding;
}

bool StoreVerifier::run(std::string* error) {
  const std::string uidRoot = store_.GetUidPath(nullptr, nullptr, nullptr, 1).c_str();
  switch (treeEntryType(uidRoot)) {
    case TreeEntryType::kMissing:
      return true;  // nothing was ever written
    case TreeEntryType::kDirectory:
      break;
    // A symbolic link in place of the root ends here too, since treeEntryType does not follow
    // links.
    default:
      *error = uidRoot + " is not a directory.";
      return false;
  }
  std::vector<std::string> names;
  if (!listDirectory(uidRoot, &names)) {
    *error = "cannot read " + uidRoot + ".";
    return false;
  }
  for (const std::string& name : names) {
    const std::string path = uidRoot + "/" + name;
    const TreeEntryType type = treeEntryType(path);
    // The name alone is not enough: a directory or link called "STUDYINDEX.dat" goes on to be
    // reported as unaccounted.
    if ((name == "STUDYINDEX.hash" || name == "STUDYINDEX.dat") && type == TreeEntryType::kRegular) continue;
    if (isHashDirectoryName(name) && type == TreeEntryType::kDirectory) {
      walkHashLevel(path, 1);
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }
  // What the catalogue check finds, even an unreadable filter file, becomes a finding; run still
  // returns true, as false is kept for a root that cannot be examined.
  checkCatalogue();
  return true;
}

// Level 1 holds the second hash directories, level 2 the study directories.
void StoreVerifier::walkHashLevel(const std::string& directory, int level) {
  std::vector<std::string> names;
  if (!listDirectory(directory, &names)) {
    add(StoreProblem::kUnreadable, directory);
    return;
  }
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    std::string study;
    // A link is not a directory here, so the walk does not leave the tree through one or run in
    // circles.
    const bool isDirectory = treeEntryType(path) == TreeEntryType::kDirectory;
    if (level == 1 && isHashDirectoryName(name) && isDirectory) {
      // The recursion ends here: at level 2 a name made of two hexadecimal digits is reported
      // instead of entered.
      walkHashLevel(path, 2);
    } else if (level == 2 && studyUidFromName(name, &study) && isDirectory) {
      checkStudy(directory, name, study);
    } else if (level == 2 && name.rfind("DELETEME", 0) == 0) {
      // rfind with position 0 matches only at the start of the name. The type is not tested, so a
      // file and a directory are reported alike.
      add(StoreProblem::kUnaccountedFile, path, "left over from an interrupted deletion");
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }
}

// An absent index file gives true and no identities, so reconcile then treats each child on disk
// as one without a record.
bool StoreVerifier::readIndex(const OFString& path, unsigned recordSize,
                              std::vector<std::string>* identities) {
  off_t size = 0;
  switch (readIndexIdentities(path, recordSize, identities, &size)) {
    case IndexRead::kMissing:
      return true;
    case IndexRead::kFailed:
      add(StoreProblem::kUnreadable, path.c_str());
      return false;
    case IndexRead::kRead:
      break;
  }
  // A partial record at the end does not stop the check: an index of ten and a half records gives
  // one finding here, and its ten whole records are still compared.
  if (size % recordSize != 0) {
    add(StoreProblem::kIndexTruncated, path.c_str(), wholeRecordsDetail(size, recordSize));
  }
  return true;
}

// The UIDs of the directory's children of the level's kind; every other
// entry but the index file is reported. False when the directory cannot be
// read (reported).
bool StoreVerifier::listChildren(const std::string& directory, const ListedLevel& level,
                                 std::vector<std::string>* uids, std::vector<std::string>* temporaries) {
  std::vector<std::string> names;
  if (!listDirectory(directory, &names)) {
    add(StoreProblem::kUnreadable, directory);
    return false;
  }
  for (const std::string& entry : names) {
    const std::string path = directory + "/" + entry;
    // An entry that vanishes after the listing has type kMissing here, fits none of the cases
    // below and is reported as unaccounted.
    const TreeEntryType type = treeEntryType(path);
    if (entry == level.indexName && type == TreeEntryType::kRegular) continue;
    std::string uid;
    int pid = 0;
    if (level.uidFromName(entry, &uid) && type == level.childType) {
      uids->push_back(uid);
    } else if (temporaries && type == TreeEntryType::kRegular && temporaryImageFromName(entry, &uid, &pid)) {
      // The whole name is kept, not the UID, because checkSeries needs it for the path. Without a
      // list, as at the study level, such a file is reported as unaccounted.
      temporaries->push_back(entry);
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }
  return true;
}

// Compares the index's records with the children found on disk: each record
// without its child, then each child without its record. False when the
// index cannot be read (reported).
template <class RecordWithoutChild, class ChildWithoutRecord>
bool StoreVerifier::reconcile(const OFString& indexPath, const ListedLevel& level,
                              const std::vector<std::string>& children,
                              RecordWithoutChild recordWithoutChild,
                              ChildWithoutRecord childWithoutRecord) {
  std::vector<std::string> records;
  if (!readIndex(indexPath, level.recordSize, &records)) return false;
  const std::set<std::string> present = identitiesOf(children);
  // The set serves for lookups only. The loop below runs over the vector, so two records of the
  // same missing child give two findings.
  const std::set<std::string> recorded(records.begin(), records.end());
  for (const std::string& record : records) {
    if (!present.count(record)) recordWithoutChild(record);
  }
  for (const std::string& child : children) {
    // The child's UID is cut before the lookup; a UID longer than the identity width would
    // otherwise never match its own record.
    if (!recorded.count(identityOf(child))) childWithoutRecord(child);
  }
  return true;
}

void StoreVerifier::checkStudy(const std::string& hashDirectory, const std::string& name,
                               const std::string& study) {
  const std::string studyDirectory = hashDirectory + "/" + name;
  // A misplaced study is not examined further, because GetUidPath would lead its series to the
  // proper hash directory instead of this one. It does not count as stored either, so a live
  // catalogue entry for it is reported unless the study also lies in its right place.
  if (store_.GetUidBasePath(study.c_str()).c_str() != hashDirectory) {
    add(StoreProblem::kUnaccountedFile, studyDirectory, "not in the hash directory of its UID");
    return;
  }
  // Entered before the directory is read, so a study whose listing fails still counts as stored
  // when the catalogue is checked.
  studies_.insert(study);
  studyIdentities_.insert(identityOf(study));

  std::vector<std::string> seriesUids;
  // Without a listing each index record would look as if its directory were gone, so the
  // comparison is left out.
  if (!listChildren(studyDirectory, kStudyLevel, &seriesUids)) return;
  const OFString indexPath = indexFilePath(store_, study.c_str(), nullptr);
  // The result is not needed: an unreadable index has been reported, and the series found on disk
  // are checked regardless.
  reconcile(
      indexPath, kStudyLevel, seriesUids,
      [&](const std::string& series) {
        addObject(StoreProblem::kSeriesRecordWithoutDirectory, indexPath.c_str(), study, series);
      },
      [&](const std::string& series) {
        addObject(StoreProblem::kSeriesWithoutRecord,
                  store_.GetUidPath(study.c_str(), series.c_str(), nullptr, 1).c_str(), study, series);
      });
  for (const std::string& series : seriesUids) checkSeries(study, series);
}

void StoreVerifier::checkSeries(const std::string& study, const std::string& series) {
  const std::string seriesDirectory = store_.GetUidPath(study.c_str(), series.c_str(), nullptr, 1).c_str();
  std::vector<std::string> imageUids;
  std::vector<std::string> temporaries;
  if (!listChildren(seriesDirectory, kSeriesLevel, &imageUids, &temporaries)) return;
  for (const std::string& name : temporaries) {
    std::string image;
    int pid = 0;
    // The result needs no test, since listChildren puts in the list only names that this function
    // has parsed.
    temporaryImageFromName(name, &image, &pid);
    addObject(StoreProblem::kLeftoverTemporary, seriesDirectory + "/" + name, study, series, image);
  }
  const OFString indexPath = indexFilePath(store_, study.c_str(), series.c_str());
  reconcile(
      indexPath, kSeriesLevel, imageUids,
      [&](const std::string& image) {
        addObject(StoreProblem::kImageRecordWithoutFile, indexPath.c_str(), study, series, image);
      },
      [&](const std::string& image) {
        const std::string path = store_.GetUidPath(study.c_str(), series.c_str(), image.c_str(), 1).c_str();
        std::string why;
        // Only whether the load succeeds counts; the loaded file is freed as soon as the condition
        // has been evaluated.
        if (loadStoredImage(store_, study, series, image, &why)) {
          addObject(StoreProblem::kImageWithoutRecord, path, study, series, image);
        } else {
          // The finding carries no UIDs, since the content does not bear out those in the name;
          // why becomes its detail.
          add(StoreProblem::kUnaccountedFile, path, why);
        }
      });
}

// Works in two passes: the entries fill liveStudies, then stored studies absent from it are
// reported. A read failure returns before the second pass, because a partly filled map would make
// recorded studies look unrecorded.
void StoreVerifier::checkCatalogue() {
  StudyCatalogueFiles catalogue(store_);
  const std::string filterPath = catalogue.filterPath().c_str();
  std::map<std::string, int> liveStudies;  // study UID -> first live entry
  if (catalogue.openFilter(StudyCatalogueFiles::Access::kRead)) {
    struct stat info;
    if (catalogue.lockShared() != 0 || !catalogue.examineFilter(&info)) {
      add(StoreProblem::kUnreadable, filterPath);
      return;
    }
    if (StudyCatalogueFiles::entryCount(info.st_size) < 0) {
      add(StoreProblem::kCatalogueDamaged, filterPath, wholeRecordsDetail(info.st_size, kStudyHashSize));
    }
    catalogue.openData(StudyCatalogueFiles::Access::kRead);  // a missing data file is reported per entry
    // The division drops a partial entry at the end: 100 bytes of 28-byte entries give 3, and the
    // last 16 bytes are not read.
    const off_t count = info.st_size / kStudyHashSize;
    for (off_t k = 0; k < count; ++k) {
      studyhash entry;
      if (!catalogue.readEntry(static_cast<int>(k), &entry)) {
        add(StoreProblem::kUnreadable, filterPath);
        return;
      }
      checkCatalogueEntry(static_cast<int>(k), entry, catalogue, &liveStudies);
    }
  } else if (errno != ENOENT) {
    // A filter file that does not exist is no error: the loop below then runs with an empty map
    // and reports each stored study.
    add(StoreProblem::kUnreadable, filterPath);
    return;
  }
  for (const std::string& study : studies_) {
    if (liveStudies.count(identityOf(study))) continue;
    addObject(StoreProblem::kStudyWithoutCatalogueEntry,
              store_.GetUidPath(study.c_str(), nullptr, nullptr, 1).c_str(), study);
  }
}

// Gives at most one finding per entry. The order of the tests matters: the UID is read only once
// there is data, and an entry enters liveStudies only when its hash fits.
void StoreVerifier::checkCatalogueEntry(int k, const studyhash& entry, const StudyCatalogueFiles& catalogue,
                                        std::map<std::string, int>* liveStudies) {
  // Deletion sets this flag and empties the data record, so without this return deleted entries
  // would be reported as lacking data.
  if (entry.pnBits & kStudyDeletedFlag) return;
  const std::string dataPath = catalogue.dataPath().c_str();
  studydata record;
  if (!catalogue.hasData() || !catalogue.readData(k, &record) || record.bytes[0] == '\0') {
    add(StoreProblem::kCatalogueEntryWithoutData, dataPath);
    findings_.back().entry = k;
    return;
  }
  const std::string study = fixedFieldText(record.bytes, kRecordIdentityWidth);
  StoreFinding* finding = nullptr;
  // An entry with a wrong hash stays out of liveStudies, because findStudyEntry compares the hash
  // first and would not find it. If its study is stored and has no other live entry, the study is
  // reported as well.
  if (studyUidHash(study.c_str()) != entry.uidHash) {
    finding = &addObject(StoreProblem::kCatalogueEntryWrongHash, dataPath, study);
  } else if (liveStudies->count(study)) {
    finding = &addObject(StoreProblem::kCatalogueDuplicateEntry, dataPath, study);
    // The map keeps the first entry: if 3, 7 and 9 name one study, the findings for 7 and 9 both
    // say "entry 3 is live as well".
    finding->detail = "entry " + std::to_string((*liveStudies)[study]) + " is live as well";
  } else {
    (*liveStudies)[study] = k;
    // The entry is in the map even when its study is not stored, so a further entry for that study
    // counts as a duplicate.
    if (!studyIdentities_.count(study)) finding = &addObject(StoreProblem::kCatalogueEntryWithoutStudy, dataPath, study);
  }
  // The pointer is still valid because nothing has been added to findings_ since it was set.
  if (finding) finding->entry = k;
}

}  // namespace

// The result points to a string literal, so it stays valid and must not be freed.
const char* storeProblemName(StoreProblem problem) {
  for (const ProblemName& entry : kProblemNames) {
    if (entry.problem == problem) return entry.name;
  }
  return "unknown";
}

// Each call uses a new verifier, so nothing is carried over from an earlier check.
bool verifyStore(LocalStore& store, std::vector<StoreFinding>* findings, std::string* error) {
  StoreVerifier verifier(store, findings);
  return verifier.run(error);
}

}  // namespace korva
