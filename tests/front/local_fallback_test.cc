// korva-send writing into the local store when the network path to "Local" fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// Checks what the sender does with the target "Local" when the network way fails: it reports the
// failure, says that it falls back, and writes the image into a store directory with a link by
// patient. Tests choose the network failure through the AE title map, with no entry, a closed port
// or a live peer, and then look at the store on disk. Expected error text is put together from the
// network message, kFallback and, if the store fails too, the store's own message. Most
// comparisons first drop the "Reason:" lines, which carry system error text.
const std::string kLookupFailure =
    "Cannot find IP data for Target/AETitle 'Local'.\n'Local' entry not found. Please fix AETitleMap file.\n";
const std::string kFallback = "Writing to 'Local' store via network (recommended method) failed.\n";

// Images lie under "uid" and their names begin with "image_". Asking rfind to start at 0 makes it
// a prefix test: a name with "image_" further in does not count.
std::vector<std::string> storedImages(const std::string& base) {
  std::vector<std::string> images;
  for (const auto& file : listFiles(base + "/uid"))
    if (std::filesystem::path(file).filename().string().rfind("image_", 0) == 0) images.push_back(file);
  return images;
}

// True if at least one link under "patient" leads to something that exists; exists follows the
// link, so a dangling one does not count. The error_code forms keep a missing directory from
// throwing: the walk ends at once and the result is false.
bool hasPatientLink(const std::string& base) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(base + "/patient", error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_symlink() && std::filesystem::exists(it->path())) return true;
  return false;
}

class LocalFallback : public ::testing::Test {
 protected:
  // Each test gets its own home and store path. No map entry for "Local" is written here, so
  // lookup fails unless a test adds one.
  void SetUp() override { home_.setLocalStoreDir(store()); }
  std::string store() const { return home_.file("store"); }
  RunResult send(const std::vector<std::string>& args) { return runSender(args, home_); }
  // Lets a test state a dataset as text, which dump2dcm turns into a DICOM file. The ASSERT leaves
  // only this helper, not the calling test, which would then run on without its input.
  void writeDicom(const std::string& name, const std::string& dump) {
    writeFile(home_.file(name + ".dump"), dump);
    ASSERT_EQ(runProgram({"dump2dcm", home_.file(name + ".dump"), home_.file(name)}).exitStatus, 0);
  }

  SenderHome home_;
};

TEST_F(LocalFallback, MissingMapEntryWritesIntoTheStoreWithPatientLink) {
  const std::string input = sampleFile("CT_small.dcm");
  // No arguments: the default target dcmstore://Local, the file on standard input.
  RunResult run = runSender({}, home_, withStandardInput(readFile(input)));
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(withoutReasonLines(run.standardError), kLookupFailure + kFallback);
  EXPECT_EQ(run.standardOutput, "");

  const auto images = storedImages(store());
  // ASSERT, because images[0] is read next and must exist.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(canonicalDataset(images[0]), canonicalDataset(input));
  EXPECT_TRUE(hasPatientLink(store()));

  // The same image again replaces the stored one.
  RunResult again = send({"dcmstore://Local", input});
  EXPECT_EQ(again.exitStatus, 0) << again.standardError;
  // Storing the same image twice must neither fail nor add a second file.
  EXPECT_EQ(storedImages(store()).size(), 1u);
}

TEST_F(LocalFallback, UnreachableLocalArchiveFallsBack) {
  const ClosedPort closed;
  home_.writeAETitleMap("Local\tARCHIVE\t" + closed.address() + "\tFMS\n");
  RunResult run = send({"--timeout", "2", "dcmstore://Local", sampleFile("MR_small.dcm")});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  // The map entry is found this time, so the first message is about the association instead of the
  // lookup; the fallback line is the same.
  EXPECT_EQ(withoutReasonLines(run.standardError), "Cannot associate with target storage.\n" + kFallback);
  EXPECT_EQ(storedImages(store()).size(), 1u);
}

TEST_F(LocalFallback, ReachableLocalArchiveIsUsedAndTheStoreLeftAlone) {
  auto archive = startStoreScp("ARCHIVE");
  ASSERT_TRUE(archive);
  home_.writeAETitleMap("Local\tARCHIVE\t" + archive->address() + "\tFMS\n");
  RunResult run = send({"dcmstore://Local", sampleFile("MR_small.dcm")});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(listFiles(archive->storageDirectory()).size(), 1u);
  // Images would go under "uid", so its absence shows that the fallback was not used in addition
  // to the archive.
  EXPECT_FALSE(fileExists(store() + "/uid"));
}

TEST_F(LocalFallback, CompressedDataIsStoredInItsOwnTransferSyntax) {
  RunResult run = send({"dcmstore://Local", sampleFile("JPEG-lossy.dcm")});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const auto images = storedImages(store());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(metaTransferSyntax(images[0]), "1.2.840.10008.1.2.4.51");
}

// Three 64-character name groups and a 64-character ID make a patient link
// directory name longer than a file system allows; the image is stored and
// linked all the same.
TEST_F(LocalFallback, LongPatientNameIsStoredAndLinked) {
  // The name alone is 3 * 64 + 2 = 194 characters with its two "=" signs; with the 64-character ID
  // that makes 258, above the usual limit of 255 for one directory name.
  const std::string group(64, 'A');
  writeDicom("long-name.dcm", "(0008,0016) UI =CTImageStorage\n(0008,0018) UI 1.2.3.4.5\n"
                              "(0020,000d) UI 1.2.3\n(0020,000e) UI 1.2.3.4\n"
                              "(0010,0010) PN [" + group + "=" + group + "=" + group + "]\n"
                              "(0010,0020) LO [" + std::string(64, '7') + "]\n");
  RunResult run = send({"dcmstore://Local", home_.file("long-name.dcm")});
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(withoutReasonLines(run.standardError), kLookupFailure + kFallback);
  EXPECT_EQ(storedImages(store()).size(), 1u);
  EXPECT_TRUE(hasPatientLink(store()));
}

TEST_F(LocalFallback, DatasetMissingItsUidsIsRefused) {
  // Class and instance UID are present, but the study and series UIDs are not. The lookup and
  // fallback messages still come first, since the refusal belongs to the store step.
  writeDicom("no-uids.dcm", "(0008,0016) UI =CTImageStorage\n(0008,0018) UI 1.2.3.4\n(0010,0010) PN [Doe^Jane]\n");
  RunResult run = send({"dcmstore://Local", home_.file("no-uids.dcm")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError),
            kLookupFailure + kFallback + "DICOM file missing required field. Unsupported DICOM file type.\n");
  EXPECT_TRUE(storedImages(store()).empty());
}

TEST_F(LocalFallback, UidThatWouldLeaveTheStoreIsRefused) {
  // A UID may hold only digits and dots. Used as part of a path, this study UID would climb out of
  // the store, so it must be refused with the same message as a missing field.
  writeDicom("hostile.dcm",
             "(0008,0016) UI =CTImageStorage\n(0008,0018) UI 1.2.3.4\n"
             "(0020,000d) UI ../../../escaped\n(0020,000e) UI 1.2.3.5\n(0010,0010) PN [Doe^Jane]\n");
  RunResult run = send({"dcmstore://Local", home_.file("hostile.dcm")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError),
            kLookupFailure + kFallback + "DICOM file missing required field. Unsupported DICOM file type.\n");
  for (const auto& file : listFiles(home_.path()))
    EXPECT_EQ(file.find("escaped"), std::string::npos) << file;
}

TEST_F(LocalFallback, UnusableStoreDirectoryIsReported) {
  writeFile(home_.file("not-a-directory"), "");
  // This replaces the path set in SetUp. A regular file stands where a parent directory is needed,
  // so creating the store fails even for root, which no file mode could achieve.
  home_.setLocalStoreDir(home_.file("not-a-directory/store"));
  RunResult run = send({"dcmstore://Local", sampleFile("CT_small.dcm")});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError),
            kLookupFailure + kFallback + "Cannot create directory for dataset. Permission problem?\n");
  EXPECT_NE(run.standardError.find("Permission problem?\nReason: Not a directory.\n"), std::string::npos)
      << run.standardError;
}

// A store the user may not write to is reported with the operating
// system's reason after the specified line, which only guesses.
TEST_F(LocalFallback, ReadOnlyStoreIsReportedWithTheReason) {
  // Root could write to the store whatever its modes, so the case needs a second user.
  if (!canRunSenderUnprivileged()) GTEST_SKIP() << "cannot run the sender as an unprivileged user here";
  // A store made by root, readable for everyone, writable for nobody else.
  ASSERT_EQ(send({"dcmstore://Local", sampleFile("CT_small.dcm")}).exitStatus, 0);
  // The walk covers the whole home, so that the other user can also read the sender's settings. It
  // does not visit the starting directory itself, which is why the home gets its own chmod
  // afterwards.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
    chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  chmod(home_.path().c_str(), 0755);

  RunResult run = runSenderUnprivileged({"dcmstore://Local", sampleFile("MR_small.dcm")}, home_);
  EXPECT_EQ(run.exitStatus, 2);
  // Only the question mark that ends the preceding message is matched, so the test does not depend
  // on which step of storing is refused first.
  EXPECT_TRUE(run.standardError.find("?\nReason: Permission denied.\n") != std::string::npos)
      << run.standardError;
}

}  // namespace

}  // namespace korva
