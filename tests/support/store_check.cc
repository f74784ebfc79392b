#include "support/store_check.h"

#include <filesystem>
#include <set>

#include "store/index_records.h"
#include "store/study_catalogue.h"
#include "support/files.h"

namespace korva {

namespace fs = std::filesystem;

namespace test {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// True for an empty string as well.
bool allZero(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// Identities of the non-empty records of an index file.
std::set<std::string> liveIdentities(const std::string& path, unsigned size) {
  std::set<std::string> identities;
  // A missing index counts as one without records, so whatever lies in the directory is then
  // reported as lacking its record.
  const std::string content = fileExists(path) ? readFile(path) : std::string();
  // Visits whole records only: with a size of 100, a file of 250 bytes is read at offsets 0 and
  // 100, and the remaining 50 bytes are ignored.
  for (size_t offset = 0; offset + size <= content.size(); offset += size) {
    // A zero first byte marks an empty slot. Repeated identities collapse in the set and are not
    // reported.
    if (content[offset] != '\0') identities.insert(fixedFieldText(&content[offset], kRecordIdentityWidth));
  }
  return identities;
}

// Live catalogue studies; adds a line for every entry whose files disagree.
std::set<std::string> catalogueStudies(const std::string& uidDir, std::vector<std::string>* problems) {
  std::set<std::string> studies;
  const std::string hashPath = uidDir + "/STUDYINDEX.hash";
  // Without a filter file there are no catalogued studies, and each study directory found later is
  // reported as having no live entry.
  if (!fileExists(hashPath)) return studies;
  const std::string filter = readFile(hashPath);
  const std::string data = readFile(uidDir + "/STUDYINDEX.dat");
  if (filter.size() % kStudyHashSize != 0) problems->push_back("filter file size " + std::to_string(filter.size()));
  // The two files run in parallel: entry k of the filter describes record k of the data file. A
  // partial entry at the end is left out of the count.
  const size_t count = filter.size() / kStudyHashSize;
  if (data.size() < count * kStudyDataSize) problems->push_back("data file shorter than the filter file");
  // The second condition stops at the last complete data record, so a short data file is reported
  // once above instead of being read past its end.
  for (size_t k = 0; k < count && (k + 1) * kStudyDataSize <= data.size(); ++k) {
    const studyhash entry = decodeStudyHash(reinterpret_cast<const unsigned char*>(&filter[k * kStudyHashSize]));
    const std::string record = data.substr(k * kStudyDataSize, kStudyDataSize);
    const std::string uid = fixedFieldText(record.data(), kRecordIdentityWidth);
    const std::string where = "catalogue entry " + std::to_string(k);
    // The order of these tests matters: a flagged entry should have no data, and an empty UID must
    // be ruled out before its hash is compared. Only an entry that passes them all enters studies,
    // so one with a wrong hash can produce a second line later, when its directory finds no live
    // entry.
    if (entry.pnBits & kStudyDeletedFlag) {
      if (!allZero(record)) problems->push_back(where + " is flagged but its data record is not empty");
    } else if (uid.empty()) {
      problems->push_back(where + " is live but its data record is empty");
    } else if (studyUidHash(uid.c_str()) != entry.uidHash) {
      problems->push_back(where + " has a uidHash that does not match " + uid);
    } else if (!studies.insert(uid).second) {
      problems->push_back(where + " repeats the live study " + uid);
    }
  }
  return studies;
}

void checkSeries(const fs::path& seriesDir, std::vector<std::string>* problems) {
  const std::set<std::string> records = liveIdentities(seriesDir.string() + "/IMAGEINDEX.dat", kImageRecordSize);
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(seriesDir)) {
    const std::string name = entry.path().filename().string();
    if (name == "IMAGEINDEX.dat") continue;
    // Position of the last four characters; the 0 for shorter names avoids an unsigned
    // wrap-around.
    const size_t suffix = name.size() >= 4 ? name.size() - 4 : 0;
    if (startsWith(name, "image_") && name.compare(suffix, 4, ".dcm") == 0) {
      // For "image_1.2.dcm" (13 characters) suffix is 9, so three characters from position 6 give
      // "1.2". The subtraction cannot go below zero, because ".dcm" cannot overlap "image_".
      files.insert(name.substr(6, suffix - 6));
    } else {
      problems->push_back("stray entry " + entry.path().string());
    }
  }
  for (const std::string& image : files) {
    if (!records.count(image)) problems->push_back("image without record: " + image + " in " + seriesDir.string());
  }
  for (const std::string& image : records) {
    if (!files.count(image)) problems->push_back("image record without file: " + image + " in " + seriesDir.string());
  }
}

void checkStudy(const fs::path& studyDir, std::vector<std::string>* problems) {
  const std::set<std::string> records = liveIdentities(studyDir.string() + "/SERIESINDEX.dat", kSeriesRecordSize);
  std::set<std::string> directories;
  for (const auto& entry : fs::directory_iterator(studyDir)) {
    const std::string name = entry.path().filename().string();
    if (name == "SERIESINDEX.dat") continue;
    if (startsWith(name, "series_") && entry.is_directory()) {
      directories.insert(name.substr(7));
      // Descends whether or not the series has a record, so problems inside an unrecorded series
      // show up too.
      checkSeries(entry.path(), problems);
    } else {
      problems->push_back("stray entry " + entry.path().string());
    }
  }
  for (const std::string& series : directories) {
    if (!records.count(series)) problems->push_back("series without record: " + series + " in " + studyDir.string());
  }
  for (const std::string& series : records) {
    if (!directories.count(series)) {
      problems->push_back("series record without directory: " + series + " in " + studyDir.string());
    }
  }
}

}  // namespace

std::vector<std::string> storeInconsistencies(const std::string& base) {
  std::vector<std::string> problems;
  const std::string uidDir = base + "/uid";
  // A store without a uid directory has nothing to compare and counts as consistent.
  if (!fs::is_directory(uidDir)) return problems;
  const std::set<std::string> catalogued = catalogueStudies(uidDir, &problems);
  std::set<std::string> studies;
  for (const auto& first : fs::directory_iterator(uidDir)) {
    if (!first.is_directory()) continue;  // the catalogue files
    for (const auto& second : fs::directory_iterator(first.path())) {
      for (const auto& entry : fs::directory_iterator(second.path())) {
        const std::string name = entry.path().filename().string();
        if (startsWith(name, "study_") && entry.is_directory()) {
          studies.insert(name.substr(6));
          checkStudy(entry.path(), &problems);
        } else {
          problems.push_back("stray entry " + entry.path().string());
        }
      }
    }
  }
  // Has to wait for the whole walk, since studies is complete only now. Names alone are compared,
  // not the two directory levels a study was found under.
  for (const std::string& study : studies) {
    if (!catalogued.count(study)) problems.push_back("study without live catalogue entry: " + study);
  }
  for (const std::string& study : catalogued) {
    if (!studies.count(study)) problems.push_back("live catalogue entry without directory: " + study);
  }
  return problems;
}

}  // namespace test

}  // namespace korva
