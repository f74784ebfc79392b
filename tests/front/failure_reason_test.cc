// The reason line korva-send prints after each failure message, for a table
// of broken peers and inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string mapLine(const std::string& name, const std::string& aeTitle, const std::string& address) {
  return name + "\t" + aeTitle + "\t" + address + "\tFMS\n";
}

// Fills in the placeholders of a test case, working on its own copy of the text. Keys must not be
// empty, as an empty key would be found again without end.
std::string replaceAll(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// Peers that fail in every way the sender can tell apart, started once.
class BrokenPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the peers to plain static pointers, which own them until TearDownTestSuite.
    // A peer that did not start leaves a null pointer, which SetUp looks for before each test.
    refusing_ = startStoreScp("REFUSER", {"--refuse"}).release();
    aborting_ = startStoreScp("ABORTER", {"--abort-after"}).release();
    uncompressedOnly_ = startStoreScp("PLAIN").release();
    checkingCalledAe_ = startDcmQrScp("QRSCP").release();  // rejects called AE titles it does not serve
    // Its failing filter answers every C-STORE with a refusal; its HTTP
    // port stands for a map entry that points at a web server.
    orthanc_ = startOrthanc("ORTHANC", {}, "function ReceivedInstanceFilter(dicom, origin, info)\n"
                                           "  error('refused by test')\nend\n")
                   .release();
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when some peers did not start.
    for (DicomPeer* peer : {refusing_, aborting_, uncompressedOnly_, checkingCalledAe_, orthanc_}) delete peer;
  }
  void SetUp() override {
    // Must come before the addresses below are read through these pointers. The fatal failure
    // leaves SetUp and keeps the test body from running.
    for (DicomPeer* peer : {refusing_, aborting_, uncompressedOnly_, checkingCalledAe_, orthanc_})
      ASSERT_TRUE(peer) << "a peer did not start";
    closed_ = closedPort_.address();
    http_ = "127.0.0.1:" + std::to_string(orthanc_->httpPort());
    // Each entry leads to one kind of failure. WRONGAE calls NOT-QRSCP at a server started as
    // QRSCP. WEB and REFUSINGSTORE name the same server and AE title, but WEB points at its HTTP
    // port and REFUSINGSTORE at its DICOM port.
    home_.writeAETitleMap(mapLine("REFUSING", "REFUSER", refusing_->address()) +
                          mapLine("CLOSED", "NOBODY", closed_) +
                          mapLine("WRONGAE", "NOT-QRSCP", checkingCalledAe_->address()) +
                          mapLine("WEB", "ORTHANC", http_) +
                          mapLine("PLAIN", "PLAIN", uncompressedOnly_->address()) +
                          mapLine("ABORTING", "ABORTER", aborting_->address()) +
                          mapLine("REFUSINGSTORE", "ORTHANC", orthanc_->address()));
    // An existing directory, used as input by the case that expects "Is a directory".
    std::filesystem::create_directories(home_.file("folder"));
  }
  // Addresses and the home path are known only at run time, so the cases carry these keys in their
  // place. "refused by {closed}" becomes "refused by" with the address of the closed port.
  std::map<std::string, std::string> placeholders() const {
    return {{"{closed}", closed_},
            {"{refusing}", refusing_->address()},
            {"{wrongae}", checkingCalledAe_->address()},
            {"{http}", http_},
            {"{home}", home_.path()}};
  }

  // Static, so all tests of the suite share the same running peers, while the home directory and
  // the strings below are made anew for each test.
  static DicomPeer* refusing_;
  static DicomPeer* aborting_;
  static DicomPeer* uncompressedOnly_;
  static DicomPeer* checkingCalledAe_;
  static DicomPeer* orthanc_;
  SenderHome home_;
  const ClosedPort closedPort_;
  std::string closed_;
  std::string http_;
};

// Static members need a definition outside the class. Starting from null lets SetUp tell a peer
// that was never started.
DicomPeer* BrokenPeers::refusing_ = nullptr;
DicomPeer* BrokenPeers::aborting_ = nullptr;
DicomPeer* BrokenPeers::uncompressedOnly_ = nullptr;
DicomPeer* BrokenPeers::checkingCalledAe_ = nullptr;
DicomPeer* BrokenPeers::orthanc_ = nullptr;

// One row of the table. Placeholders are replaced in target, input and reason, but not in message,
// which is compared as written.
struct ReasonCase {
  const char* what;
  std::string target;
  std::string input;  // {home} stands for the sender's home
  std::string message;  // the failure message the reason follows
  std::string reason;   // the whole reason line; placeholders in braces
};

TEST_F(BrokenPeers, EveryFailureIsFollowedByItsReason) {
  const std::string ct = sampleFile("CT_small.dcm");
  // The first two rows reach the same closed port, once through a map entry and once by a direct
  // address, and must give the same reason. The row for NOWHERE ends at "(searched " because the
  // comparison accepts further text after the expected part.
  const ReasonCase cases[] = {
      {"nothing listens", "dcmstore://CLOSED", ct, "Cannot associate with target storage.\n",
       "Reason: connection refused by {closed}.\n"},
      {"direct target, nothing listens", "dcmstore://ANY@{closed}", ct, "Cannot associate with target storage.\n",
       "Reason: connection refused by {closed}.\n"},
      {"peer refuses every association", "dcmstore://REFUSING", ct, "Cannot associate with target storage.\n",
       "Reason: association rejected by {refusing}: result 1 (rejected-permanent), source 1 (service-user), "
       "reason 1 (no-reason-given).\n"},
      {"wrong called AE title", "dcmstore://WRONGAE", ct, "Cannot associate with target storage.\n",
       "Reason: association rejected by {wrongae}: result 1 (rejected-permanent), source 1 (service-user), "
       "reason 7 (called-AE-title-not-recognized).\n"},
      {"compressed data, uncompressed peer", "dcmstore://PLAIN", sampleFile("JPEG-lossy.dcm"),
       "Cannot associate with target storage.\n",
       "Reason: the peer accepted no presentation context for SOP class 1.2.840.10008.5.1.4.1.1.7 "
       "(SecondaryCaptureImageStorage) in 1.2.840.10008.1.2.4.51.\n"},
      {"peer aborts", "dcmstore://ABORTING", ct, "Store operation failed.\n",
       "Reason: the peer aborted the association.\n"},
      {"peer refuses the object", "dcmstore://REFUSINGSTORE", ct, "Store operation failed.\n",
       "Reason: the peer answered the C-STORE with status 0xA700 (Refused: OutOfResources).\n"},
      {"unknown name", "dcmstore://NOWHERE", ct, "Cannot find IP data for Target/AETitle 'NOWHERE'.\n",
       "Reason: 'NOWHERE' is neither an entry name nor an AE title in {home}/.korva/etc/AETitleMap (searched "},
      {"missing file", "dcmstore://CLOSED", "{home}/missing.dcm",
       "File not DICOM, defective or media error.\n", "Reason: No such file or directory.\n"},
      {"directory", "dcmstore://CLOSED", "{home}/folder", "File not DICOM, defective or media error.\n",
       "Reason: Is a directory.\nUse --scan-directories to send the files in a directory.\n"},
      {"compressed data to a file", "file://{home}/out.dcm", sampleFile("JPEG-lossy.dcm"),
       "Write to file failed.\n",
       "Reason: cannot convert JPEG Extended, Process 2+4 to Little Endian Explicit without --decompress.\n"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto values = placeholders();
    // The timeout keeps a peer that does not answer from holding up the run for long. It is given
    // before the target, since later arguments would be read as input files.
    RunResult run = runSender({"--timeout", "5", replaceAll(c.target, values), replaceAll(c.input, values)}, home_);
    EXPECT_EQ(run.exitStatus, 2);
    // Message and reason are joined before the search, so the reason has to follow its message
    // directly, with no other line in between.
    EXPECT_TRUE(contains(run.standardError, c.message + replaceAll(c.reason, values))) << run.standardError;
  }
}

TEST_F(BrokenPeers, WebServerIsNotTakenForADicomPeer) {
  RunResult run = runSender({"dcmstore://WEB", sampleFile("CT_small.dcm")}, home_);
  EXPECT_EQ(run.exitStatus, 2);
  // The server is running and accepts connections, so the reason must be that no association came
  // about, not a refused connection. What follows the last colon is left open.
  EXPECT_TRUE(contains(run.standardError, "Cannot associate with target storage.\n"
                                          "Reason: no DICOM association with " + http_ + ": "))
      << run.standardError;
}

TEST(UnreadableInput, PermissionDeniedIsTheReason) {
  SenderHome home;
  const std::string input = home.file("secret.dcm");
  // A copy is used so that taking away the permissions does not touch the shared sample. Its
  // content is valid DICOM, which leaves the permissions as the only cause of failure.
  std::filesystem::copy_file(sampleFile("CT_small.dcm"), input);
  chmod(input.c_str(), 0);
  RunResult run;
  // Mode 0 does not stop root, so the sender would read the file and the test would fail.
  if (geteuid() == 0) {
    // Root reads every file: run the sender as an unprivileged user instead.
    chmod(home.path().c_str(), 0755);
    RunOptions options;
    // runProgram is called directly here, so the sender's home has to be passed along by hand.
    options.environment.emplace("HOME", home.path());
    run = runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KORVA_SEND_PATH,
                      "file:///dev/null", input},
                     options);
    // A message that starts with setpriv's own name means the sender was never run as the other
    // user. GTEST_SKIP leaves the test at once, so the checks below are not applied to that
    // output.
    if (contains(run.standardError, "setpriv:")) GTEST_SKIP() << "cannot drop privileges: " << run.standardError;
  } else {
    run = runSender({"file:///dev/null", input}, home);
  }
  EXPECT_EQ(run.exitStatus, 2);
  // The whole of standard error is compared: the file's name, the general message and then the
  // system's reason, in this order and with nothing added.
  EXPECT_EQ(run.standardError, "Cannot read file " + input + " as DICOM.\n"
                               "File not DICOM, defective or media error.\n"
                               "Reason: Permission denied.\n");
}

}  // namespace

}  // namespace korva
