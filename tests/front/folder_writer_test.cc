// The workers behind a folder target: every file handed over arrives whole
// under its final name, failures that only show on a worker come back to the
// caller with the file's final name, and nothing temporary stays behind,
// whatever happened and however the writer ends.
#include "front/folder_writer.h"

#include <gtest/gtest.h>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using namespace test;

namespace {

constexpr mode_t kFileMode = 0640;

std::string uidOf(int number) { return "1.2.826.0.1.3680043.2.1125.99." + std::to_string(number); }

FolderWrite writeOf(const std::string& folder, const std::string& uid) {
  FolderWrite write;
  write.dataset = makeDataset({{DCM_SOPClassUID, UID_CTImageStorage}, {DCM_SOPInstanceUID, uid.c_str()},
                               {DCM_PatientName, "Doe^Jane"}});
  write.folder = folder;
  write.target = folder + "/" + uid + ".dcm";
  return write;
}

std::string lateFailure(const std::string& reason, const std::string& target) {
  return reason + target + "\nWrite to file failed.\n";
}

void expectWholeFile(const std::string& path, const std::string& uid) {
  EXPECT_EQ(uid, datasetValueOf(path, DCM_SOPInstanceUID)) << path;
  struct stat status;
  ASSERT_EQ(0, stat(path.c_str(), &status)) << path;
  EXPECT_EQ(kFileMode, status.st_mode & 0777) << path;
}

TEST(FolderWriter, EveryFileArrivesWholeAcrossBatches) {
  TempDir folder;
  const int count = static_cast<int>(FolderWriter::kOutputsPerSync) * 2 + 5;
  std::set<std::string> expected;
  {
    FolderWriter writer(kFileMode);
    for (int i = 0; i < count; ++i) {
      writer.submit(writeOf(folder.path(), uidOf(i)));
      expected.insert(uidOf(i) + ".dcm");
    }
    const SettledOutputs settled = writer.collect(true);
    EXPECT_EQ("", settled.failureMessages);
    EXPECT_EQ(static_cast<size_t>(count), settled.targets.size());
    // Everything was settled by the first collect that waited.
    EXPECT_TRUE(writer.collect(true).targets.empty());
  }
  EXPECT_EQ(expected, namesIn(folder.path()));  // no temporary file beside them
  for (int i = 0; i < count; ++i) expectWholeFile(folder.file(uidOf(i) + ".dcm"), uidOf(i));
}

TEST(FolderWriter, LateFailuresComeBackWithTheFilesNamesAndLeaveNothingBehind) {
  // Two names taken by the time their files are moved (in different sync
  // batches: only the move can see such a clash), and a folder that is gone
  // by the time its file is written.
  TempDir folder;
  const int count = static_cast<int>(FolderWriter::kOutputsPerSync) + 10;
  const std::set<int> taken = {3, count - 2};
  const std::string goneFolder = folder.file("gone");
  const std::string goneTarget = goneFolder + "/" + uidOf(count) + ".dcm";
  std::set<std::string> expectedNames;
  SettledOutputs settled;
  {
    FolderWriter writer(kFileMode);
    for (int i = 0; i < count; ++i) {
      if (taken.count(i) != 0) writeFile(folder.file(uidOf(i) + ".dcm"), "taken");
      writer.submit(writeOf(folder.path(), uidOf(i)));
      expectedNames.insert(uidOf(i) + ".dcm");
    }
    writer.submit(writeOf(goneFolder, uidOf(count)));
    settled = writer.collect(true);
  }
  const std::string& messages = settled.failureMessages;
  const size_t firstClash =
      messages.find(lateFailure("Output file exists already, not replaced: ", folder.file(uidOf(3) + ".dcm")));
  const size_t secondClash = messages.find(
      lateFailure("Output file exists already, not replaced: ", folder.file(uidOf(count - 2) + ".dcm")));
  EXPECT_NE(std::string::npos, firstClash) << messages;
  EXPECT_NE(std::string::npos, secondClash) << messages;
  EXPECT_LT(firstClash, secondClash) << messages;  // in the order the files were handed over
  EXPECT_NE(std::string::npos,
            messages.find(lateFailure("Cannot write ", goneTarget + ": No such file or directory")))
      << messages;
  EXPECT_EQ(static_cast<size_t>(count + 1), settled.targets.size());  // failed ones are settled too

  EXPECT_EQ(expectedNames, namesIn(folder.path()));  // no temporary file left
  for (int i : taken) EXPECT_EQ("taken", readFile(folder.file(uidOf(i) + ".dcm")));
  expectWholeFile(folder.file(uidOf(0) + ".dcm"), uidOf(0));
}

TEST(FolderWriter, WaitWrittenReturnsWithTheFileWrittenButNotYetInPlace) {
  TempDir folder;
  FolderWriter writer(kFileMode);
  writer.submit(writeOf(folder.path(), uidOf(1)));
  writer.waitWritten();
  // Written under its temporary name; its batch is not full, so not moved.
  const std::set<std::string> names = namesIn(folder.path());
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(".korva-partial-", names.begin()->substr(0, 15));
  EXPECT_EQ(uidOf(1), datasetValueOf(folder.file(*names.begin()), DCM_SOPInstanceUID));
  EXPECT_EQ("", writer.collect(true).failureMessages);
  EXPECT_EQ(std::set<std::string>{uidOf(1) + ".dcm"}, namesIn(folder.path()));
}

TEST(FolderWriter, EndingWithoutCollectingStillMovesEveryFileIntoPlace) {
  TempDir folder;
  {
    FolderWriter writer(kFileMode);
    for (int i = 0; i < 3; ++i) writer.submit(writeOf(folder.path(), uidOf(i)));
  }
  EXPECT_EQ((std::set<std::string>{uidOf(0) + ".dcm", uidOf(1) + ".dcm", uidOf(2) + ".dcm"}),
            namesIn(folder.path()));
}

}  // namespace

}  // namespace korva
