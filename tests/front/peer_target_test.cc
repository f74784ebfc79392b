// Reaching a peer without an AE title map entry (dcmstore://AETITLE@host:port)
// and calling it with the AE title of --aetitle.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"

#include <set>

#include "front/peer_target.h"
#include "support/dicom_fixtures.h"
#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// storescp records the calling AE title in each file's meta header.
std::string sourceAeTitle(const std::string& path) {
  // The title is in the file meta group, which is kept apart from the dataset, so getDataset()
  // would not find it. An unreadable file gives an empty string.
  auto file = loadDicomFile(path);
  OFString value;
  if (file) file->getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, value);
  return value.c_str();
}

// Title and address both come from the target text, so the home needs no map. The two runs differ
// in --aetitle: without it the sender calls itself KorvaStore.
TEST(DirectTarget, ReachesAPeerWithoutAMapEntryUnderTheGivenCallingTitle) {
  auto peer = startStoreScp("ARCHIVE");
  ASSERT_TRUE(peer);
  SenderHome home;  // no AE title map at all
  RunResult plain = runSender({"dcmstore://ARCHIVE@" + peer->address(), sampleFile("CT_small.dcm")}, home);
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  EXPECT_EQ(plain.standardError, "");
  // Another sample is used so that the second file is a different SOP instance and does not
  // replace the first in the peer's directory.
  RunResult named = runSender({"--aetitle", "MODALITY7", "dcmstore://ARCHIVE@" + peer->address(),
                               sampleFile("MR_small.dcm")},
                              home);
  ASSERT_EQ(named.exitStatus, 0) << named.standardError;

  // A multiset keeps repeated titles, so two files from the same caller, or a stray third file,
  // would show.
  std::multiset<std::string> callers;
  for (const auto& file : listFiles(peer->storageDirectory())) callers.insert(sourceAeTitle(file));
  EXPECT_EQ(callers, (std::multiset<std::string>{"KorvaStore", "MODALITY7"}));
}

TEST(DirectTarget, OrthancSeesTheCallingTitle) {
  auto orthanc = startOrthanc("ORTHANC");
  ASSERT_TRUE(orthanc) << "Orthanc did not start";
  SenderHome home;
  RunResult run = runSender({"--aetitle", "CT-ROOM-2", "dcmstore://ORTHANC@" + orthanc->address(),
                             sampleFile("CT_small.dcm")},
                            home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string rest = "http://127.0.0.1:" + std::to_string(orthanc->httpPort());
  const std::string list = runProgram({"curl", "-s", rest + "/instances"}).standardOutput;  // [ "<id>" ]
  const size_t open = list.find('"');
  ASSERT_NE(open, std::string::npos) << list;
  // Cuts out the text between the first two quotes. For [ "abc" ] open is 2 and the closing quote
  // is at 6, so 6 - 2 - 1 = 3 characters are taken.
  const std::string id = list.substr(open + 1, list.find('"', open + 1) - open - 1);
  // The archive records the caller's title as metadata of the instance and returns it as plain
  // text, so it can be compared without parsing.
  RunResult caller = runProgram({"curl", "-s", rest + "/instances/" + id + "/metadata/RemoteAET"});
  EXPECT_EQ(caller.standardOutput, "CT-ROOM-2");
}

// The bare name Local may fall back to the local store, but an address after it makes it an
// ordinary peer. The store is configured so that a wrong fallback would leave a file behind.
TEST(DirectTarget, LocalWithAnAddressNeverFallsBackToTheStore) {
  SenderHome home;
  home.setLocalStoreDir(home.file("store"));
  const ClosedPort closedPort;
  const std::string closed = closedPort.address();
  RunResult run = runSender({"dcmstore://Local@" + closed, sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(withoutReasonLines(run.standardError),
            "Cannot associate with target storage.\nWrite to non-Local store failed.\n");
  EXPECT_FALSE(fileExists(home.file("store/uid")));
}

TEST(DirectTarget, MapEntryKeepsItsMeaning) {
  // An entry whose name looks like the direct form is still the entry.
  auto peer = startStoreScp("REAL");
  ASSERT_TRUE(peer);
  SenderHome home;
  // The name contains a full title@host:port, with a title and port other than the peer's. Success
  // proves that the map is searched before the text is parsed as a direct target; otherwise the
  // sender would try port 1.
  home.writeAETitleMap("FAKE@127.0.0.1:1\tREAL\t" + peer->address() + "\tFMS\n");
  RunResult run = runSender({"dcmstore://FAKE@127.0.0.1:1", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(listFiles(peer->storageDirectory()).size(), 1u);
}

// The table fixes the limits: a title of 1 to 16 characters, a host that is not empty, and a port
// from 1 to 65535 with nothing after its digits. In "A:1@host" the colon stands before the @ and
// does not count as the port separator.
TEST(ParseDirectTarget, AcceptsOnlyTitleHostAndPort) {
  struct Case {
    const char* text;
    bool accepted;
    const char* aeTitle;
    const char* address;
  } cases[] = {
      {"PACS@127.0.0.1:104", true, "PACS", "127.0.0.1:104"},
      {"A@pacs.example:65535", true, "A", "pacs.example:65535"},
      {"SIXTEEN-LETTERS!@h:1", true, "SIXTEEN-LETTERS!", "h:1"},
      {"SEVENTEEN-LETTERS@h:1", false, "", ""},
      {"PACS", false, "", ""},
      {"@host:104", false, "", ""},
      {"PACS@:104", false, "", ""},
      {"PACS@host", false, "", ""},
      {"PACS@host:", false, "", ""},
      {"PACS@host:0", false, "", ""},
      {"PACS@host:65536", false, "", ""},
      {"PACS@host:10x", false, "", ""},
      {"A:1@host", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case keeps values of an accepted text from showing up in the next one.
    // For rejected texts both fields must still be empty.
    PeerTarget peer;
    EXPECT_EQ(parseDirectTarget(c.text, peer), c.accepted);
    EXPECT_EQ(peer.calledAeTitle, c.aeTitle);
    EXPECT_EQ(peer.address, c.address);
  }
}

}  // namespace

}  // namespace korva
