// The store object, its base directory and the paths of its UID tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <cerrno>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "ident/crc32.h"
#include "ident/installpath.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/store_files.h"
#include "util/line_reader.h"
#include "util/logprintf.h"

namespace korva {

namespace {

const char kDefaultBaseDir[] = "/ct/dicom";
const uint32_t kCrcPolynomial = 0xEDB88320;
bool crcTableFilled = false;
// Rounds of making a level of the UID tree before a write gives up.
constexpr int kLevelAttempts = 8;

void fillCrcTableOnce() {
  if (crcTableFilled) return;
  crc32_init(kCrcPolynomial);
  crcTableFilled = true;
}

bool holdsControlCharacter(const char* text) {
  for (; *text; ++text) {
    if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F) return true;
  }
  return false;
}

// A UID becomes a single path component: it must not name another directory.
// Nor may it hold a backslash (that makes it several values) or start with
// '=' (the toolkit takes such a value for a UID's name when it is put into a
// query or a response): an image stored under such a UID could never be
// selected again by it. Control characters never belong in a UID, and here
// they would end up in file names and log lines.
bool uidUsableInPath(const char* uid) {
  if (!uid) return true;
  return *uid && *uid != '=' && strcmp(uid, ".") != 0 && strcmp(uid, "..") != 0 && !strchr(uid, '/') &&
         !strchr(uid, '\\') && !holdsControlCharacter(uid);
}

// Opens a configuration file for reading without blocking on a FIFO or
// device someone put at that name; null unless it is a regular file.
FILE* openRegularFile(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  FILE* stream = fdopen(fd.get(), "r");
  if (stream) fd.release();
  return stream;
}

}  // namespace

LocalStore::LocalStore()
    : baseDir(nullptr),
      baseDirOwned(0),
      verbosity(2),
      studyHash(nullptr),
      studyHashCount(0),
      studyHashTime(0),
      logFile(nullptr) {
  fillCrcTableOnce();
  ReadBaseDirConfig("/etc/korva/LocalStoreDir");
  ReadBaseDirConfig("/cv/share/korva/config/LocalStoreDir");
  ReadBaseDirConfig(gethomepath(".korva/LocalStoreDir"));
  if (!baseDir) baseDir = kDefaultBaseDir;
  check_and_complain_dir(baseDir);
  updateStudyHash();
}

LocalStore::LocalStore(const char* baseDirectory)
    : baseDir(baseDirectory ? baseDirectory : kDefaultBaseDir),
      baseDirOwned(0),
      verbosity(2),
      studyHash(nullptr),
      studyHashCount(0),
      studyHashTime(0),
      logFile(nullptr) {
  fillCrcTableOnce();
  check_and_complain_dir(baseDir);
  updateStudyHash();
}

LocalStore::~LocalStore() {
  if (baseDirOwned) free(const_cast<char*>(baseDir));
  free(studyHash);
}

void LocalStore::setLogfile(FILE* stream) { logFile = stream; }

void LocalStore::setVerbosity(int level) { verbosity = level; }

void LocalStore::log(int threshold, const char* format, ...) const {
  if (!logFile || verbosity <= threshold) return;
  char message[4096];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  logprintf(logFile, "%s", message);
}

void LocalStore::ReadBaseDirConfig(const char* path) {
  if (!path) return;
  FILE* config = openRegularFile(path);
  if (!config) return;
  char line[1024];
  if (!fgets_killcrnl(line, sizeof line, config)) line[0] = '\0';
  fclose(config);
  char* copy = strdup(line);
  if (!copy) return;
  if (baseDirOwned) free(const_cast<char*>(baseDir));
  baseDir = copy;
  baseDirOwned = 1;
}

int LocalStore::check_and_complain_dir(const char* directory) {
  const char* complaint = nullptr;
  if (access(directory, R_OK) != 0) {
    complaint = "Cannot read Storage base directory %s.\n";
  } else if (access(directory, X_OK) != 0) {
    complaint = "Cannot traverse Storage base directory %s.\n";
  } else if (access(directory, W_OK) != 0) {
    complaint = "Cannot write Storage base directory %s.\n";
  }
  if (!complaint) return 0;
  log(1, complaint, directory);
  return 4;
}

bool LocalStore::uidsUsable(const char* study, const char* series, const char* image) const {
  for (const char* uid : {study, series, image}) {
    if (!uidUsableInPath(uid)) {
      log(1, "Refusing UID '%s': not usable as a path component.\n", uid);
      return false;
    }
  }
  return true;
}

OFString LocalStore::GetUidPath(const char* study, const char* series, const char* image,
                                int withBase) {
  if (!uidsUsable(study, series, image)) return OFString();
  OFString path = withBase ? baseDir : "";
  path += "/uid";
  if (study) {
    uint32_t crc = studyUidHash(study);
    char hashDirs[32];
    snprintf(hashDirs, sizeof hashDirs, "/%02X/%02X/study_", crc & 0xFF, (crc >> 8) & 0xFF);
    path += hashDirs;
    path += study;
  }
  if (series) {
    path += "/series_";
    path += series;
  }
  if (image) {
    path += "/image_";
    path += image;
    path += ".dcm";
  }
  log(4, "GetUidPath() returning %s\n", path.c_str());
  return path;
}

OFString LocalStore::GetUidPath(DcmDataset* dataset, int withBase) {
  return GetUidPath(DCMTK_getTagString(dataset, DCM_StudyInstanceUID),
                    DCMTK_getTagString(dataset, DCM_SeriesInstanceUID),
                    DCMTK_getTagString(dataset, DCM_SOPInstanceUID), withBase);
}

OFString LocalStore::GetUidIndexPath(const char* study, const char* series) {
  OFString path;
  const char* name;
  if (series) {
    path = GetUidPath(study, series, nullptr, 1);
    name = "/IMAGEINDEX";
  } else if (study) {
    path = GetUidPath(study, nullptr, nullptr, 1);
    name = "/SERIESINDEX";
  } else {
    path = GetUidPath(nullptr, nullptr, nullptr, 1);
    name = "/STUDYINDEX";
  }
  if (path.empty()) return path;
  return path + name;
}

OFString LocalStore::GetUidBasePath(const char* study) {
  OFString path = GetUidPath(study, nullptr, nullptr, 1);
  size_t slash = path.rfind('/');
  if (slash == OFString_npos) return OFString();
  return path.substr(0, slash);
}

// The levels of the UID tree below the base directory down to the study's
// series directory, each with the message of a level that cannot be made.
std::vector<LocalStore::TreeLevel> LocalStore::uidTreeLevels(const char* study, const char* series) {
  std::vector<TreeLevel> levels{{UidTreePlace::kRoot, "uid", "Cannot create storage uid base directory.\n"}};
  if (study) {
    const uint32_t crc = studyUidHash(study);
    char name[8];
    snprintf(name, sizeof name, "%02X", crc & 0xFF);
    levels.push_back({UidTreePlace::kFirstHash, name, "Cannot create storage study C1 directory.\n"});
    snprintf(name, sizeof name, "%02X", (crc >> 8) & 0xFF);
    levels.push_back({UidTreePlace::kHash, name, "Cannot create storage study C2 directory.\n"});
    levels.push_back({UidTreePlace::kStudy, std::string("study_") + study, "Cannot create storage study directory.\n"});
  }
  if (series) {
    levels.push_back({UidTreePlace::kSeries, seriesDirectoryName(series), "Cannot create storage series directory.\n"});
  }
  return levels;
}

// Opens one level into the place. A level that a removal takes between
// being made and being held is made again; each lost round means another
// process removed the empty directory just then.
bool LocalStore::openPlaceLevel(UidTreePlace* place, const TreeLevel& level, int parent, PlaceUse use) {
  const bool create = use == PlaceUse::kMake || use == PlaceUse::kWrite;
  const bool hold = (use == PlaceUse::kHold || use == PlaceUse::kWrite) && level.level >= UidTreePlace::kStudy;
  for (int attempt = 0; attempt < kLevelAttempts; ++attempt) {
    const int fd = openTreeLevel(parent, level.name.c_str(), create);
    if (fd >= 0 && place->adopt(level.level, level.name, fd, hold)) return true;
    if (errno != ENOENT || !create) return false;
  }
  return false;
}

// Every level is opened relative to the one above it and never through a
// symbolic link, so a link planted anywhere below the base directory cannot
// redirect the store's files elsewhere.
int LocalStore::openUidPlace(const char* study, const char* series, PlaceUse use, UidTreePlace* place) {
  if (!uidsUsable(study, series, nullptr)) {
    errno = EINVAL;
    return kStoreNoDirectory;
  }
  const bool create = use == PlaceUse::kMake || use == PlaceUse::kWrite;
  UniqueFd base(open(baseDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid() && errno == ENOENT && create) {
    if (try_mkdir(baseDir) != 0) {
      log(2, "Cannot create storage base directory.\n");
      return kStoreNoDirectory;
    }
    base.reset(open(baseDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!base.valid()) {
    const int why = errno;
    if (create) log(2, "Cannot create storage base directory.\n");
    errno = why;
    return kStoreNoDirectory;
  }
  int parent = base.get();
  for (const TreeLevel& level : uidTreeLevels(study, series)) {
    if (!openPlaceLevel(place, level, parent, use)) {
      const int why = errno;
      if (why == ELOOP || why == ENOTDIR) log(1, "Refusing %s: not a directory of the store.\n", level.name.c_str());
      if (create) log(2, "%s", level.failureMessage);
      errno = why;
      return kStoreNoDirectory;
    }
    parent = place->directory(level.level);
  }
  return kStoreOk;
}

int LocalStore::CreateUidPath(const char* study, const char* series) {
  UidTreePlace place;
  return openUidPlace(study, series, PlaceUse::kMake, &place);
}

bool LocalStore::walkedPlainly(int walkResult, const char* study) {
  if (walkResult == kStoreOk || errno == ENOENT) return true;
  log(2, "Storage path of %s is not a plain directory.\n", study ? study : "the store");
  return false;
}

bool LocalStore::uidTreeIsPlain(const char* study, const char* series) {
  UidTreePlace place;
  return walkedPlainly(openUidPlace(study, series, PlaceUse::kExamine, &place), study);
}

int LocalStore::HaveDataset(DcmDataset* dataset) {
  OFString path = GetUidPath(dataset, 1);
  return !path.empty() && access(path.c_str(), R_OK) == 0 ? 0 : 2;
}

int LocalStore::HaveFile(const char* study, const char* series, const char* image) {
  OFString path = GetUidPath(study, series, image, 1);
  return !path.empty() && access(path.c_str(), R_OK) == 0 ? 0 : 2;
}

uint64_t LocalStore::GetTotalSpace() {
  struct statvfs info;
  if (statvfs(GetUidPath(nullptr, nullptr, nullptr, 1).c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_frsize) * static_cast<uint64_t>(info.f_blocks);
}

uint64_t LocalStore::GetFreeSpace() {
  struct statvfs info;
  if (statvfs(GetUidPath(nullptr, nullptr, nullptr, 1).c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bsize) * static_cast<uint64_t>(info.f_bavail);
}

}  // namespace korva
