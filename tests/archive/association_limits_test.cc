// Datasets that declare huge values in a few bytes: the association process
// must not reserve what they declare.
#include <gtest/gtest.h>

#include <string>

#include "support/archive.h"
#include "support/raw_peer.h"

namespace korva {

namespace {

using namespace test;

const char kCtImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";
const char kStudyRootFind[] = "1.2.840.10008.5.1.4.1.2.2.1";

std::string uint16Value(unsigned value) { return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)}; }

std::string findRequestCommand() {
  const std::string elements = implicitElement(0x0000, 0x0002, kStudyRootFind) +
                               implicitElement(0x0000, 0x0100, uint16Value(0x0020)) +  // C-FIND-RQ
                               implicitElement(0x0000, 0x0110, uint16Value(1)) +       // message ID
                               implicitElement(0x0000, 0x0700, uint16Value(0)) +       // priority
                               implicitElement(0x0000, 0x0800, uint16Value(0));        // a dataset follows
  const std::string groupLength = uint16Value(elements.size()) + uint16Value(0);
  return implicitElement(0x0000, 0x0000, groupLength) + elements;
}

// PatientName (0010,0010) declaring 0xFFFFFFF0 bytes, followed by two.
std::string hugeElementFragment() {
  return std::string("\x10\x00\x10\x00\xf0\xff\xff\xff", 8) + "AB";
}

struct HugeCase {
  const char* name;
  const char* abstractSyntax;
  std::string command;
};

TEST(AssociationLimits, HugeDeclaredLengthAbortsTheAssociationNotTheService) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the bound is not applied under AddressSanitizer";
#endif
  ArchiveSetup setup;
  setup.extraArguments = {"--any-peer"};
  auto service = startArchive(setup);
  ASSERT_TRUE(service);
  const HugeCase cases[] = {
      {"C-STORE", kCtImageStorage, storeRequestCommand(kCtImageStorage, "1.2.3.4")},
      {"C-FIND", kStudyRootFind, findRequestCommand()},
  };
  for (const HugeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer(service->peer().port());
    ASSERT_TRUE(peer.send(associateRequestPdu("KORVA", "RAW", c.abstractSyntax)));
    ASSERT_EQ(peer.receivePdu(), kPduAssociateAccept);
    ASSERT_TRUE(peer.send(dataPdu(c.command, true, true)));
    ASSERT_TRUE(peer.send(dataPdu(hugeElementFragment(), false, false)));
    // Without the bound the process holds the reservation and waits for
    // the rest of the value.
    EXPECT_EQ(peer.receivePdu(), kPduAbort) << service->log();
  }
  RawPeer after(service->peer().port());
  ASSERT_TRUE(after.send(associateRequestPdu("KORVA", "RAW")));
  EXPECT_EQ(after.receivePdu(), kPduAssociateAccept);
}

}  // namespace

}  // namespace korva
