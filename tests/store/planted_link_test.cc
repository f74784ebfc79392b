// Symbolic links planted inside the store: writes, deletions, compaction and
// repairs refuse to go through them or replace the link itself, and nothing
// outside the base directory changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "store/store_verify.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::makeDataset;

namespace {

// Runs the same sequence of store operations once per row of kPlantedLinks, with a different entry
// of the store turned into a symbolic link each time. A first store writes and links one image,
// the entry is then replaced by a link to something in a separate directory, and a second store
// writes, links, deletes, compacts, verifies and repairs. The return codes show which operations
// refuse to continue. The deciding check is the snapshot of the outside directory, taken before
// the second store starts and compared after its last operation.
const char kSeriesDir[] = "/uid/E2/E7/study_1.2.3/series_1.2.3.4";

// The images differ in their SOP UID alone, so they share kSeriesDir, the index files and the
// patient directory. A link on one of those paths therefore stands in the way of the second image
// too.
std::unique_ptr<DcmDataset> image(const char* sop) {
  return makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                      {DCM_StudyInstanceUID, "1.2.3"},
                      {DCM_SeriesInstanceUID, "1.2.3.4"},
                      {DCM_SOPInstanceUID, sop},
                      {DCM_PatientName, "LINK^TEST"}});
}

// Every entry below dir with its size and content, so any change shows.
std::vector<std::string> snapshot(const std::string& dir) {
  std::vector<std::string> entries;
  // The iterator does not descend into linked directories. A directory contributes its path with
  // empty content, so entries that are added or removed change the result as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string content = entry.is_regular_file() ? test::readFile(entry.path().string()) : "";
    entries.push_back(entry.path().string() + " " + std::to_string(content.size()) + " " +
                      std::to_string(std::hash<std::string>()(content)));
  }
  return entries;
}

// Writing and linking have separate results because they use different trees: a blocked uid tree
// still lets the patient link be made, and a blocked patient tree still lets the image be stored.
struct PlantedLink {
  const char* name;
  std::string relative;    // the entry below the base directory that becomes a link
  bool moveEntry;          // its content moves outside and the link points there; else to a victim file
  int writeResult;         // of writing another image of the series
  const char* message;     // what that write says, or null
  int linksResult;         // of linking that image into the patient tree
};

// The test and the store run in one process, so this gives the number that occurs in the store's
// holding and temporary names, and a link can wait under exactly that name.
std::string pid() { return std::to_string(getpid()); }

// Rows that move an entry need one that exists after the first image is stored and linked. The
// holding and temporary names do not exist at that point, so their links lead to a victim file.
// The stored image row links image .5, which does not hinder writing .6.
const std::vector<PlantedLink> kPlantedLinks = {
    {"first hash directory", "/uid/E2", true, kStoreNoDirectory, "Cannot create storage study C1 directory.\n", 0},
    {"second hash directory", "/uid/E2/E7", true, kStoreNoDirectory, "Cannot create storage study C2 directory.\n",
     0},
    {"study directory", "/uid/E2/E7/study_1.2.3", true, kStoreNoDirectory, "Cannot create storage study directory.\n",
     0},
    {"series directory", kSeriesDir, true, kStoreNoDirectory, "Cannot create storage series directory.\n", 0},
    {"image index", std::string(kSeriesDir) + "/IMAGEINDEX.dat", true, kStoreWriteFailed, nullptr, 0},
    {"series index", "/uid/E2/E7/study_1.2.3/SERIESINDEX.dat", true, kStoreWriteFailed, nullptr, 0},
    {"catalogue filter", "/uid/STUDYINDEX.hash", true, kStoreWriteFailed, nullptr, 0},
    {"catalogue data", "/uid/STUDYINDEX.dat", true, kStoreWriteFailed, nullptr, 0},
    {"stored image", std::string(kSeriesDir) + "/image_1.2.3.4.5.dcm", true, kStoreOk, nullptr, 0},
    {"holding name", "/uid/E2/E7/DELETEME." + pid(), false, kStoreOk, nullptr, 0},
    {"temporary name", std::string(kSeriesDir) + "/image_1.2.3.4.6.dcm." + pid() + ".tmp", false, kStoreOk, nullptr,
     0},
    {"patient link tree", "/patient", true, kStoreOk, nullptr, kStoreNoDirectory},
    {"patient directory", "/patient/LINK^TEST_19000101_NoID", true, kStoreOk, nullptr, kStoreNoDirectory},
};

TEST(PlantedLinkTest, NoOperationGoesThroughALink) {
  for (const PlantedLink& planted : kPlantedLinks) {
    SCOPED_TRACE(planted.name);
    // Each row gets a new directory, so damage or deletions from one row cannot affect the next.
    TempDir dir;
    const std::string base = dir.file("store");
    const std::string outside = dir.file("outside");
    {
      LocalStore store(base.c_str());
      ASSERT_EQ(store.WriteDataset(image("1.2.3.4.5").get(), kStoreOverwrite), kStoreOk);
      ASSERT_EQ(store.WriteSymlinks(image("1.2.3.4.5").get()), kStoreOk);
    }
    std::filesystem::create_directory(outside);
    const std::string linkPath = base + planted.relative;
    std::string target = outside + "/victim";
    if (planted.moveEntry) {
      target = outside + "/moved";
      // The moved content stays complete behind the link. Following the link would therefore work,
      // and the change would appear in the snapshot instead of failing on a missing target.
      std::filesystem::rename(linkPath, target);
    } else {
      test::writeFile(target, "not the store's");
    }
    std::filesystem::create_symlink(target, linkPath);
    const std::vector<std::string> before = snapshot(outside);

    LocalStore store(base.c_str());
    TempDir logDir;
    const std::string logPath = logDir.file("log");
    FILE* log = fopen(logPath.c_str(), "w+");
    ASSERT_NE(log, nullptr);
    store.setLogfile(log);
    store.setVerbosity(3);
    EXPECT_EQ(store.WriteDataset(image("1.2.3.4.6").get(), kStoreOverwrite), planted.writeResult);
    fclose(log);
    // The stream has been closed, so the store must let go of it before the operations that
    // follow.
    store.setLogfile(nullptr);
    if (planted.message) {
      EXPECT_NE(test::readFile(logPath).find(planted.message), std::string::npos) << test::readFile(logPath);
    }
    EXPECT_EQ(store.WriteSymlinks(image("1.2.3.4.6").get()), planted.linksResult);
    // This overwrites the image that already exists, through its own link in the stored image row.
    // The result differs between rows, so the snapshot is what judges it.
    store.WriteDataset(image("1.2.3.4.5").get(), kStoreOverwrite);
    if (planted.writeResult == kStoreNoDirectory) {
      // The deletions go from image to series to study, because the wider ones would remove what
      // the narrower ones need. With a linked directory on the path they have to report failure.
      EXPECT_EQ(store.DeleteFile("1.2.3", "1.2.3.4", "1.2.3.4.5"), 1);
      EXPECT_EQ(store.DeleteFile("1.2.3", "1.2.3.4", nullptr), 1);
      EXPECT_NE(store.DeleteFile("1.2.3", nullptr, nullptr), 0);
    } else {
      store.DeleteFile("1.2.3", "1.2.3.4", "1.2.3.4.5");
      store.DeleteFile("1.2.3", "1.2.3.4", nullptr);
      store.DeleteFile("1.2.3", nullptr, nullptr);
    }
    store.compactStudyHash();
    std::vector<StoreFinding> findings;
    std::string error;
    // verifyStore has to complete even with the link present, because its findings are the input
    // that repairStore works on.
    ASSERT_TRUE(verifyStore(store, &findings, &error)) << error;
    repairStore(store, &findings);
    EXPECT_EQ(snapshot(outside), before);
  }
}

}  // namespace

}  // namespace korva
