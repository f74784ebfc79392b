// The patient link tree.
#include "store/patient_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/uid_tree_place.h"

namespace korva {

namespace {

constexpr size_t kTooLongValue = 2048;
constexpr size_t kMaxNameBytes = 255;  // NAME_MAX of the file systems we run on

struct LinkComponent {
  DcmTagKey tag;
  const char* fallback;
  bool isTime;
};

const LinkComponent kPatientLevel[] = {
    {DCM_PatientName, "NoName", false},
    {DCM_PatientBirthDate, "19000101", false},
    {DCM_PatientID, "NoID", false},
};
const LinkComponent kStudyLevel[] = {
    {DCM_StudyDate, "19000101", false},
    {DCM_StudyTime, "000000", true},
    {DCM_StudyDescription, "NoDesc", false},
};
const LinkComponent kSeriesLevel[] = {
    {DCM_SeriesDate, "19000101", false},
    {DCM_SeriesTime, "000000", true},
    {DCM_BodyPartExamined, "NoBPE", false},
    {DCM_SeriesDescription, "NoDesc", false},
};

template <size_t N>
std::string directoryName(DcmDataset* dataset, const LinkComponent (&components)[N]) {
  std::string name;
  for (size_t i = 0; i < N; ++i) {
    const char* value = DCMTK_getTagString(dataset, components[i].tag);
    if (i > 0) name += '_';
    name += sanitizeLinkName(value ? value : components[i].fallback, components[i].isTime);
  }
  return fitLinkName(name);
}

// FNV-1a over the whole name: needs no table, so it holds in any process.
uint32_t nameDigest(const std::string& name) {
  uint32_t hash = 2166136261u;
  for (unsigned char byte : name) hash = (hash ^ byte) * 16777619u;
  return hash;
}

bool keepsLinkByte(unsigned char byte) {
  return (byte < 0x80 && isalnum(byte)) || byte == '^' || byte == '.';
}

}  // namespace

std::string sanitizeLinkName(const char* value, bool isTime) {
  if (strlen(value) >= kTooLongValue) return "TooLong";
  std::string name(value);
  if (isTime) name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (!keepsLinkByte(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string fitLinkName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  char digest[16];
  snprintf(digest, sizeof digest, "_%08X", nameDigest(name));
  return name.substr(0, kMaxNameBytes - strlen(digest)) + digest;
}

std::string linkInstanceNumber(const char* instanceNumber) {
  long number = strtol(instanceNumber, nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  char text[16];
  snprintf(text, sizeof text, "%04d", static_cast<int>(number));
  return text;
}

// Each level of the link tree is made and opened relative to the one above
// it and never through a symbolic link, so a link planted in the tree cannot
// send directories or links elsewhere.
int LocalStore::WriteSymlinks(DcmDataset* dataset) {
  const OFString uidPath = GetUidPath(dataset, 0);
  if (uidPath.empty()) return kStoreBadDataset;
  const struct {
    std::string name;
    const char* failureMessage;
  } levels[] = {
      {"patient", "Cannot create patient link base directory.\n"},
      {directoryName(dataset, kPatientLevel), "Cannot create patient link directory.\n"},
      {directoryName(dataset, kStudyLevel), "Cannot create study link directory.\n"},
      {directoryName(dataset, kSeriesLevel), "Cannot create series link directory.\n"},
  };
  UniqueFd directory(open(baseDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string path = baseDir;
  for (const auto& level : levels) {
    if (directory.valid()) directory.reset(openTreeLevel(directory.get(), level.name.c_str(), true));
    if (!directory.valid()) {
      log(2, "%s", level.failureMessage);
      return kStoreNoDirectory;
    }
    path += "/" + level.name;
  }
  const char* instance = DCMTK_getTagString(dataset, DCM_InstanceNumber);
  const std::string linkName = "z_" + linkInstanceNumber(instance ? instance : "0000") + ".dcm";
  const std::string target = std::string("../../../..") + uidPath.c_str();
  log(4, "will link #%s# to #%s#\n", target.c_str(), (path + "/" + linkName).c_str());
  // An existing link of that name stays: the first image to claim it keeps it.
  // Looking first spares the directory's exclusive lock that making a link
  // takes, which writers of other series with the same link directory wait
  // for.
  struct stat existing;
  if (fstatat(directory.get(), linkName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 ||
      symlinkat(target.c_str(), directory.get(), linkName.c_str()) != 0) {
    log(4, "Link %s/%s not made.\n", path.c_str(), linkName.c_str());
  }
  return kStoreOk;
}

}  // namespace korva
