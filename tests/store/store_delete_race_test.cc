// Images stored into a series while another process deletes that series,
// or its whole study: whatever the interleaving, the quiet store verifies
// clean, and every image still on disk is indexed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "store/store_verify.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

namespace {

// Races a process that deletes against one that writes, for each deletion target in turn. In each
// round a forked child repeats its deletion while the parent stores images into the same series;
// once the child has ended, the parent verifies the store and reports each finding as a failure.
// All rounds of one target share a directory, so later rounds start from whatever the earlier ones
// left.
constexpr int kRounds = 16;
constexpr int kImagesPerRound = 12;

struct DeletionTarget {
  const char* name;
  const char* series;  // null: the whole study
};

class StoreDeleteRaceTest : public ::testing::TestWithParam<DeletionTarget> {};

TEST_P(StoreDeleteRaceTest, StoresAndDeletionsLeaveAConsistentStore) {
  test::TempDir dir;
  const std::string base = dir.file("store");
  for (int round = 0; round < kRounds; ++round) {
    const pid_t deleter = fork();
    ASSERT_GE(deleter, 0);
    if (deleter == 0) {
      LocalStore store(base.c_str());
      for (int i = 0; i < kImagesPerRound; ++i) {
        store.DeleteFile("1.2.3", GetParam().series, nullptr);
        usleep(1000);
      }
      // _exit skips destructors and exit handlers, so the child runs no cleanup of the temporary
      // directory it shares with the parent.
      _exit(0);
    }
    LocalStore store(base.c_str());
    for (int i = 0; i < kImagesPerRound; ++i) {
      // Unique across rounds as long as i stays below 100: round 3, image 5 gives 1.2.3.4.305.
      const std::string sop = "1.2.3.4." + std::to_string(round * 100 + i);
      auto dataset = test::makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"},
                                        {DCM_StudyInstanceUID, "1.2.3"},
                                        {DCM_SeriesInstanceUID, "1.2.3.4"},
                                        {DCM_SOPInstanceUID, sop.c_str()}});
      const int result = store.WriteDataset(dataset.get(), kStoreOverwrite);
      // A write may fail when the deletion takes its directories away midway; other result codes
      // fail the test.
      EXPECT_TRUE(result == kStoreOk || result == kStoreWriteFailed) << result;
    }
    int status = 0;
    ASSERT_EQ(waitpid(deleter, &status, 0), deleter);
    std::vector<StoreFinding> findings;
    std::string error;
    ASSERT_TRUE(verifyStore(store, &findings, &error)) << error;
    for (const StoreFinding& finding : findings) {
      ADD_FAILURE() << "round " << round << ": " << storeProblemName(finding.problem) << " " << finding.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, StoreDeleteRaceTest,
                         ::testing::Values(DeletionTarget{"Series", "1.2.3.4"}, DeletionTarget{"Study", nullptr}),
                         [](const ::testing::TestParamInfo<DeletionTarget>& info) { return info.param.name; });

}  // namespace

}  // namespace korva
