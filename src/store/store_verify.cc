// The checks of verifyStore: a walk of the UID tree, then the catalogue.
#include "store/store_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>

#include "store/index_records.h"
#include "store/local_store.h"
#include "store/store_files.h"
#include "store/store_tree.h"
#include "store/stored_image.h"
#include "store/study_catalogue.h"

namespace korva {

namespace {

struct ProblemName {
  StoreProblem problem;
  const char* name;
};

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
    {StoreProblem::kUnaccountedFile, "unaccounted-file"},
    {StoreProblem::kUnreadable, "unreadable"},
};

bool isHashDirectoryName(const std::string& name) {
  return name.size() == 2 && isxdigit(static_cast<unsigned char>(name[0])) &&
         isxdigit(static_cast<unsigned char>(name[1])) && !islower(static_cast<unsigned char>(name[0])) &&
         !islower(static_cast<unsigned char>(name[1]));
}

// Records hold a UID cut to their identity field's width, as the writer cuts
// it; objects are compared with records by that identity.
std::string identityOf(const std::string& uid) { return uid.substr(0, kRecordIdentityWidth); }

std::set<std::string> identitiesOf(const std::vector<std::string>& uids) {
  std::set<std::string> identities;
  for (const std::string& uid : uids) identities.insert(identityOf(uid));
  return identities;
}

enum class IndexRead { kRead, kMissing, kFailed };

// The identities of the non-empty whole records of an index file, read under
// its shared lock, and the file's size.
IndexRead readIndexIdentities(const std::string& path, unsigned recordSize,
                              std::vector<std::string>* identities, off_t* size) {
  UniqueFd index(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!index.valid()) return errno == ENOENT ? IndexRead::kMissing : IndexRead::kFailed;
  FileLock lock(index.get());
  struct stat info;
  if (lock.lockShared() != 0 || fstat(index.get(), &info) != 0) return IndexRead::kFailed;
  *size = info.st_size;
  std::vector<char> record(recordSize);
  for (off_t offset = 0; offset + recordSize <= info.st_size; offset += recordSize) {
    if (readFullAt(index.get(), record.data(), recordSize, offset) != static_cast<ssize_t>(recordSize)) {
      return IndexRead::kFailed;
    }
    if (record[0] != '\0') identities->push_back(fixedFieldText(record.data(), kRecordIdentityWidth));
  }
  return lock.unlock() == 0 ? IndexRead::kRead : IndexRead::kFailed;
}

std::string wholeRecordsDetail(off_t size, unsigned recordSize) {
  return "size " + std::to_string(static_cast<long long>(size)) + " is not a whole number of " +
         std::to_string(recordSize) + "-byte records";
}

class StoreVerifier {
 public:
  StoreVerifier(LocalStore& store, std::vector<StoreFinding>* findings)
      : store_(store), findings_(*findings) {}

  bool run(std::string* error);

 private:
  void add(StoreProblem problem, const std::string& path, const std::string& detail = "");
  StoreFinding& addObject(StoreProblem problem, const std::string& path, const std::string& study,
                          const std::string& series = "", const std::string& image = "");
  void walkHashLevel(const std::string& directory, int level);
  void checkStudy(const std::string& hashDirectory, const std::string& name, const std::string& study);
  void checkSeries(const std::string& study, const std::string& series);
  bool readIndex(const std::string& path, unsigned recordSize, std::vector<std::string>* identities);
  void checkCatalogue();
  void checkCatalogueEntry(int k, const studyhash& entry, int dataFd,
                           std::map<std::string, int>* liveStudies);

  LocalStore& store_;
  std::vector<StoreFinding>& findings_;
  std::set<std::string> studies_;  // stored studies, each in its own hash directory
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
    if ((name == "STUDYINDEX.hash" || name == "STUDYINDEX.dat") && type == TreeEntryType::kRegular) continue;
    if (isHashDirectoryName(name) && type == TreeEntryType::kDirectory) {
      walkHashLevel(path, 1);
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }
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
    const bool isDirectory = treeEntryType(path) == TreeEntryType::kDirectory;
    if (level == 1 && isHashDirectoryName(name) && isDirectory) {
      walkHashLevel(path, 2);
    } else if (level == 2 && studyUidFromName(name, &study) && isDirectory) {
      checkStudy(directory, name, study);
    } else if (level == 2 && name.rfind("DELETEME", 0) == 0) {
      add(StoreProblem::kUnaccountedFile, path, "left over from an interrupted deletion");
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }
}

bool StoreVerifier::readIndex(const std::string& path, unsigned recordSize,
                              std::vector<std::string>* identities) {
  off_t size = 0;
  switch (readIndexIdentities(path, recordSize, identities, &size)) {
    case IndexRead::kMissing:
      return true;
    case IndexRead::kFailed:
      add(StoreProblem::kUnreadable, path);
      return false;
    case IndexRead::kRead:
      break;
  }
  if (size % recordSize != 0) add(StoreProblem::kIndexTruncated, path, wholeRecordsDetail(size, recordSize));
  return true;
}

void StoreVerifier::checkStudy(const std::string& hashDirectory, const std::string& name,
                               const std::string& study) {
  const std::string studyDirectory = hashDirectory + "/" + name;
  if (store_.GetUidBasePath(study.c_str()).c_str() != hashDirectory) {
    add(StoreProblem::kUnaccountedFile, studyDirectory, "not in the hash directory of its UID");
    return;
  }
  studies_.insert(study);
  studyIdentities_.insert(identityOf(study));

  std::vector<std::string> names;
  if (!listDirectory(studyDirectory, &names)) {
    add(StoreProblem::kUnreadable, studyDirectory);
    return;
  }
  std::vector<std::string> seriesUids;
  for (const std::string& entry : names) {
    const std::string path = studyDirectory + "/" + entry;
    const TreeEntryType type = treeEntryType(path);
    if (entry == "SERIESINDEX.dat" && type == TreeEntryType::kRegular) continue;
    std::string series;
    if (seriesUidFromName(entry, &series) && type == TreeEntryType::kDirectory) {
      seriesUids.push_back(series);
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }

  const std::string indexPath = std::string(store_.GetUidIndexPath(study.c_str(), nullptr).c_str()) + ".dat";
  std::vector<std::string> records;
  if (readIndex(indexPath, kSeriesRecordSize, &records)) {
    const std::set<std::string> directories = identitiesOf(seriesUids);
    const std::set<std::string> recorded(records.begin(), records.end());
    for (const std::string& series : records) {
      if (directories.count(series)) continue;
      addObject(StoreProblem::kSeriesRecordWithoutDirectory, indexPath, study, series);
    }
    for (const std::string& series : seriesUids) {
      if (recorded.count(identityOf(series))) continue;
      addObject(StoreProblem::kSeriesWithoutRecord,
                store_.GetUidPath(study.c_str(), series.c_str(), nullptr, 1).c_str(), study, series);
    }
  }
  for (const std::string& series : seriesUids) checkSeries(study, series);
}

void StoreVerifier::checkSeries(const std::string& study, const std::string& series) {
  const std::string seriesDirectory = store_.GetUidPath(study.c_str(), series.c_str(), nullptr, 1).c_str();
  std::vector<std::string> names;
  if (!listDirectory(seriesDirectory, &names)) {
    add(StoreProblem::kUnreadable, seriesDirectory);
    return;
  }
  std::vector<std::string> imageUids;
  for (const std::string& entry : names) {
    const std::string path = seriesDirectory + "/" + entry;
    const TreeEntryType type = treeEntryType(path);
    if (entry == "IMAGEINDEX.dat" && type == TreeEntryType::kRegular) continue;
    std::string image;
    if (imageUidFromName(entry, &image) && type == TreeEntryType::kRegular) {
      imageUids.push_back(image);
    } else {
      add(StoreProblem::kUnaccountedFile, path, "not part of the store's layout");
    }
  }

  const std::string indexPath =
      std::string(store_.GetUidIndexPath(study.c_str(), series.c_str()).c_str()) + ".dat";
  std::vector<std::string> records;
  if (!readIndex(indexPath, kImageRecordSize, &records)) return;
  const std::set<std::string> files = identitiesOf(imageUids);
  const std::set<std::string> recorded(records.begin(), records.end());
  for (const std::string& image : records) {
    if (files.count(image)) continue;
    addObject(StoreProblem::kImageRecordWithoutFile, indexPath, study, series, image);
  }
  for (const std::string& image : imageUids) {
    if (recorded.count(identityOf(image))) continue;
    const std::string path = store_.GetUidPath(study.c_str(), series.c_str(), image.c_str(), 1).c_str();
    std::string why;
    if (loadStoredImage(store_, study, series, image, &why)) {
      addObject(StoreProblem::kImageWithoutRecord, path, study, series, image);
    } else {
      add(StoreProblem::kUnaccountedFile, path, why);
    }
  }
}

void StoreVerifier::checkCatalogue() {
  const std::string indexPath = store_.GetUidIndexPath(nullptr, nullptr).c_str();
  const std::string filterPath = indexPath + ".hash";
  std::map<std::string, int> liveStudies;  // study UID -> first live entry
  UniqueFd filter(open(filterPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (filter.valid()) {
    FileLock lock(filter.get());
    struct stat info;
    if (lock.lockShared() != 0 || fstat(filter.get(), &info) != 0) {
      add(StoreProblem::kUnreadable, filterPath);
      return;
    }
    if (info.st_size % kStudyHashSize != 0) {
      add(StoreProblem::kCatalogueDamaged, filterPath, wholeRecordsDetail(info.st_size, kStudyHashSize));
    }
    UniqueFd data(open((indexPath + ".dat").c_str(), O_RDONLY | O_CLOEXEC));
    const off_t count = info.st_size / kStudyHashSize;
    for (off_t k = 0; k < count; ++k) {
      unsigned char bytes[kStudyHashSize];
      if (readFullAt(filter.get(), bytes, kStudyHashSize, k * kStudyHashSize) != kStudyHashSize) {
        add(StoreProblem::kUnreadable, filterPath);
        return;
      }
      checkCatalogueEntry(static_cast<int>(k), decodeStudyHash(bytes), data.get(), &liveStudies);
    }
  } else if (errno != ENOENT) {
    add(StoreProblem::kUnreadable, filterPath);
    return;
  }
  for (const std::string& study : studies_) {
    if (liveStudies.count(identityOf(study))) continue;
    addObject(StoreProblem::kStudyWithoutCatalogueEntry,
              store_.GetUidPath(study.c_str(), nullptr, nullptr, 1).c_str(), study);
  }
}

void StoreVerifier::checkCatalogueEntry(int k, const studyhash& entry, int dataFd,
                                        std::map<std::string, int>* liveStudies) {
  if (entry.pnBits & kStudyDeletedFlag) return;
  const std::string dataPath = std::string(store_.GetUidIndexPath(nullptr, nullptr).c_str()) + ".dat";
  studydata record;
  if (dataFd < 0 ||
      readFullAt(dataFd, record.bytes, kStudyDataSize, static_cast<off_t>(k) * kStudyDataSize) !=
          static_cast<ssize_t>(kStudyDataSize) ||
      record.bytes[0] == '\0') {
    add(StoreProblem::kCatalogueEntryWithoutData, dataPath);
    findings_.back().entry = k;
    return;
  }
  const std::string study = fixedFieldText(record.bytes, kRecordIdentityWidth);
  StoreFinding* finding = nullptr;
  if (studyUidHash(study.c_str()) != entry.uidHash) {
    finding = &addObject(StoreProblem::kCatalogueEntryWrongHash, dataPath, study);
  } else if (liveStudies->count(study)) {
    finding = &addObject(StoreProblem::kCatalogueDuplicateEntry, dataPath, study);
    finding->detail = "entry " + std::to_string((*liveStudies)[study]) + " is live as well";
  } else {
    (*liveStudies)[study] = k;
    if (!studyIdentities_.count(study)) finding = &addObject(StoreProblem::kCatalogueEntryWithoutStudy, dataPath, study);
  }
  if (finding) finding->entry = k;
}

}  // namespace

const char* storeProblemName(StoreProblem problem) {
  for (const ProblemName& entry : kProblemNames) {
    if (entry.problem == problem) return entry.name;
  }
  return "unknown";
}

bool verifyStore(LocalStore& store, std::vector<StoreFinding>* findings, std::string* error) {
  StoreVerifier verifier(store, findings);
  return verifier.run(error);
}

}  // namespace korva
