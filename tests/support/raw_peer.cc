/*
 * Builds DICOM upper-layer messages as byte strings and exchanges them over one blocking loopback
 * socket. The builders nest: implicitElement feeds storeRequestCommand, whose result a test can
 * pass to dataPdu, and pdu() puts the type and length in front. RawPeer owns the descriptor, and
 * -1 stands for "not connected" throughout, so send and receivePdu fail once it has been closed.
 * Nothing here tracks the protocol state; the order of the PDUs is up to the caller.
 */
#include "support/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace korva {

namespace test {
namespace {

// Starts with the highest byte, so bigEndian(16384, 4) gives 00 00 40 00. Bits that do not fit
// into the given number of bytes are dropped.
std::string bigEndian(uint32_t value, int bytes) {
  std::string text;
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) text += static_cast<char>((value >> shift) & 0xff);
  return text;
}

std::string littleEndian(uint32_t value, int bytes) {
  std::string text;
  for (int shift = 0; shift < bytes * 8; shift += 8) text += static_cast<char>((value >> shift) & 0xff);
  return text;
}

// The length field has 16 bits, so a body must stay below 65536 bytes or its announced length
// wraps.
std::string item(int type, const std::string& body) {
  return std::string(1, static_cast<char>(type)) + std::string(1, '\0') + bigEndian(body.size(), 2) + body;
}

// Differs from item() in its 32-bit length, which counts the body without these six header bytes.
std::string pdu(int type, const std::string& body) {
  return std::string(1, static_cast<char>(type)) + std::string(1, '\0') + bigEndian(body.size(), 4) + body;
}

// Pads first and cuts afterwards, so the field is 16 bytes for any title: "PEER" gains 12 spaces,
// and a longer title loses its tail.
std::string aeTitleField(const std::string& title) { return (title + std::string(16, ' ')).substr(0, 16); }

}  // namespace

std::string associateRequestPdu(const std::string& calledAETitle, const std::string& callingAETitle,
                                const std::string& abstractSyntax) {
  // The fixed part takes 68 bytes: version (2), reserved (2), both titles (16 each) and reserved
  // (32). The variable items must follow it.
  std::string body = bigEndian(1, 2) + std::string(2, '\0') + aeTitleField(calledAETitle) +
                     aeTitleField(callingAETitle) + std::string(32, '\0');
  body += item(0x10, "1.2.840.10008.3.1.1.1");
  // The explicit length 4 keeps the embedded NULs; without it the string would end after the
  // context ID.
  const std::string context = std::string("\x01\0\0\0", 4) + item(0x30, abstractSyntax) +
                              item(0x40, "1.2.840.10008.1.2");
  body += item(0x20, context);
  body += item(0x50, item(0x51, bigEndian(16384, 4)));
  return pdu(kPduAssociateRequest, body);
}

std::string dataPdu(const std::string& fragment, bool command, bool last) {
  const char header = static_cast<char>((command ? 0x01 : 0x00) | (last ? 0x02 : 0x00));
  // The inner length also counts the context ID and the header byte, hence the + 2: a fragment of
  // 10 bytes gives an inner length of 12 and a PDU length of 16.
  return pdu(kPduData, bigEndian(fragment.size() + 2, 4) + std::string(1, '\x01') + header + fragment);
}

std::string implicitElement(uint16_t group, uint16_t element, std::string value) {
  if (value.size() % 2) value += '\0';
  return littleEndian(group, 2) + littleEndian(element, 2) + littleEndian(value.size(), 4) + value;
}

std::string storeRequestCommand(const std::string& sopClass, const std::string& sopInstance) {
  const std::string elements = implicitElement(0x0000, 0x0002, sopClass) +
                               implicitElement(0x0000, 0x0100, littleEndian(0x0001, 2)) +  // C-STORE-RQ
                               implicitElement(0x0000, 0x0110, littleEndian(1, 2)) +       // message ID
                               implicitElement(0x0000, 0x0700, littleEndian(0, 2)) +       // priority
                               implicitElement(0x0000, 0x0800, littleEndian(0, 2)) +       // a dataset follows
                               implicitElement(0x0000, 0x1000, sopInstance);
  // The group length counts the bytes after its own element, so the other elements have to be
  // encoded first.
  return implicitElement(0x0000, 0x0000, littleEndian(elements.size(), 4)) + elements;
}

std::string releaseRequestPdu() { return pdu(kPduReleaseRequest, std::string(4, '\0')); }

// truncatedDataPdu(100, 10) yields 16 bytes in all and leaves the receiver waiting for 90 more.
std::string truncatedDataPdu(unsigned bodyLength, unsigned sentLength) {
  return std::string(1, static_cast<char>(kPduData)) + std::string(1, '\0') + bigEndian(bodyLength, 4) +
         std::string(sentLength, '\0');
}

RawPeer::RawPeer(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawPeer::~RawPeer() { close(); }

void RawPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawPeer::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // May accept only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
    // the other side into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// The deadline is a point in time, not a duration, so a peer that trickles single bytes cannot
// extend the wait.
bool RawPeer::readExactly(char* buffer, size_t length, std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  while (got < length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout away from poll, which would take it as "wait forever".
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer + got, length - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

int RawPeer::receivePdu(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  unsigned char header[6];
  if (!readExactly(reinterpret_cast<char*>(header), sizeof header, deadline)) return -1;
  const uint32_t length = (uint32_t{header[2]} << 24) | (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5];
  // Refuses anything above 16 MiB before allocating. The body then stays unread, so the stream is
  // no longer at a PDU boundary.
  if (length > (1u << 24)) return -1;
  std::vector<char> body(length);
  // The content is discarded, but it must be read so that the next call starts at a header. Header
  // and body share one deadline.
  if (length > 0 && !readExactly(body.data(), length, deadline)) return -1;
  return header[0];
}

}  // namespace test

}  // namespace korva
