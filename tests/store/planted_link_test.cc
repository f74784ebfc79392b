// Symbolic links planted inside the UID tree: writes, deletions and repairs
// refuse to go through them, and nothing outside the base directory changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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

std::unique_ptr<DcmDataset> image(const char* sop) {
  return makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                      {DCM_StudyInstanceUID, "1.2.3"},
                      {DCM_SeriesInstanceUID, "1.2.3.4"},
                      {DCM_SOPInstanceUID, sop}});
}

// Every entry below dir with its size, so any change shows.
std::vector<std::string> snapshot(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::error_code error;
    const auto size = entry.is_regular_file() ? entry.file_size(error) : 0;
    entries.push_back(entry.path().string() + " " + std::to_string(size));
  }
  return entries;
}

struct PlantedLevel {
  const char* name;
  const char* relative;  // the level below the base directory replaced by a link
  const char* message;   // what the write says
};

const PlantedLevel kLevels[] = {
    {"first hash directory", "/uid/E2", "Cannot create storage study C1 directory.\n"},
    {"second hash directory", "/uid/E2/E7", "Cannot create storage study C2 directory.\n"},
    {"study directory", "/uid/E2/E7/study_1.2.3", "Cannot create storage study directory.\n"},
    {"series directory", "/uid/E2/E7/study_1.2.3/series_1.2.3.4", "Cannot create storage series directory.\n"},
};

TEST(PlantedLinkTest, WriteDeleteAndRepairNeverGoThroughALink) {
  for (const PlantedLevel& level : kLevels) {
    SCOPED_TRACE(level.name);
    TempDir dir;
    const std::string base = dir.file("store");
    const std::string outside = dir.file("outside");
    {
      LocalStore store(base.c_str());
      ASSERT_EQ(store.WriteDataset(image("1.2.3.4.5").get(), kStoreOverwrite), kStoreOk);
    }
    // The planted level's contents are moved outside, and a link put in its place.
    std::filesystem::rename(base + level.relative, outside);
    std::filesystem::create_directory_symlink(outside, base + level.relative);
    const std::vector<std::string> before = snapshot(outside);

    LocalStore store(base.c_str());
    test::TempDir logDir;
    const std::string logPath = logDir.file("log");
    FILE* log = fopen(logPath.c_str(), "w+");
    ASSERT_NE(log, nullptr);
    store.setLogfile(log);
    store.setVerbosity(3);
    EXPECT_EQ(store.WriteDataset(image("1.2.3.4.6").get(), kStoreOverwrite), kStoreNoDirectory);
    fclose(log);
    EXPECT_NE(test::readFile(logPath).find(level.message), std::string::npos) << test::readFile(logPath);
    store.setLogfile(nullptr);
    EXPECT_EQ(store.DeleteFile("1.2.3", "1.2.3.4", "1.2.3.4.5"), 1);
    EXPECT_EQ(store.DeleteFile("1.2.3", "1.2.3.4", nullptr), 1);
    EXPECT_NE(store.DeleteFile("1.2.3", nullptr, nullptr), 0);
    std::vector<StoreFinding> findings;
    std::string error;
    ASSERT_TRUE(verifyStore(store, &findings, &error)) << error;
    EXPECT_FALSE(findings.empty());
    repairStore(store, &findings);
    EXPECT_EQ(snapshot(outside), before);
  }
}

}  // namespace

}  // namespace korva
