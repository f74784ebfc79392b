// A hand-driven DICOM upper-layer peer over a plain TCP socket, for tests
// of misbehaving peers: it sends exactly the bytes a test chooses, such as
// half a PDU, and stops whenever the test wants.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korva {

namespace test {

// PDU types of the DICOM upper layer.
enum : int {
  kPduAssociateRequest = 0x01,
  kPduAssociateAccept = 0x02,
  kPduAssociateReject = 0x03,
  kPduData = 0x04,
  kPduReleaseRequest = 0x05,
  kPduReleaseReply = 0x06,
  kPduAbort = 0x07,
};

// An A-ASSOCIATE-RQ proposing one abstract syntax (Verification unless
// given) in implicit VR little endian, as presentation context 1.
std::string associateRequestPdu(const std::string& calledAETitle, const std::string& callingAETitle,
                                const std::string& abstractSyntax = "1.2.840.10008.1.1");
// A P-DATA-TF PDU carrying one whole PDV of presentation context 1: a
// command or a dataset fragment, the last one of its message or not.
std::string dataPdu(const std::string& fragment, bool command, bool last);
// One implicit VR little endian element (a value of odd length is padded
// with a NUL).
std::string implicitElement(uint16_t group, uint16_t element, std::string value);
// A C-STORE-RQ command set (with its group length) for the given SOP class
// and instance, announcing a dataset.
std::string storeRequestCommand(const std::string& sopClass, const std::string& sopInstance);
// A-RELEASE-RQ.
std::string releaseRequestPdu();
// The first bytes of a P-DATA-TF PDU announcing bodyLength bytes, with only
// sentLength of them (zeros) present.
std::string truncatedDataPdu(unsigned bodyLength, unsigned sentLength);

class RawPeer {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawPeer(int port);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Reads one whole PDU and returns its type; -1 when the connection closed
  // or nothing came within the time.
  int receivePdu(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void close();

 private:
  bool readExactly(char* buffer, size_t length, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
};

}  // namespace test

}  // namespace korva
