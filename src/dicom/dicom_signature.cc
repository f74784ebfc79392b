/*
 * Judges from at most 132 leading bytes and the file size whether a file can be ruled out as
 * DICOM. The path overload reads them and passes them to the buffer overload, which looks for the
 * marker and then tries the first eight bytes as an element header in both byte orders. Short or
 * unreadable input gives false, so true means that both readings failed.
 */
#include "dicom/dicom_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "util/unique_fd.h"

namespace korva {

namespace {

constexpr size_t kPreambleLength = 128;
constexpr size_t kElementHeaderLength = 8;
constexpr uint32_t kUndefinedLength = 0xffffffff;

uint16_t read16(const unsigned char* bytes, bool littleEndian) {
  return littleEndian ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8)
                      : static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

uint32_t read32(const unsigned char* bytes, bool littleEndian) {
  return littleEndian ? static_cast<uint32_t>(read16(bytes, true) | read16(bytes + 2, true) << 16)
                      : static_cast<uint32_t>(read16(bytes, false) << 16 | read16(bytes + 2, false));
}

bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Whether header can be the first element of a dataset without preamble.
bool plausibleFirstElement(const unsigned char* header, uint64_t fileSize, bool littleEndian) {
  const uint16_t group = read16(header, littleEndian);
  if (group == 0 || group % 2 != 0) return false;
  // With an explicit VR, bytes 4 to 7 do not hold a 32-bit length, so the length test below must
  // be skipped.
  if (isUpper(header[4]) && isUpper(header[5])) return true;  // explicit VR
  const uint32_t length = read32(header + 4, littleEndian);
  return length == kUndefinedLength || length <= fileSize;
}

}  // namespace

bool plainlyNotDicom(const unsigned char* start, size_t length, uint64_t fileSize) {
  if (length < kElementHeaderLength) return false;
  if (length >= kPreambleLength + 4 && std::memcmp(start + kPreambleLength, "DICM", 4) == 0) return false;
  // Eight zero bytes give group 0 in both orders, so the result is true.
  return !plausibleFirstElement(start, fileSize, true) && !plausibleFirstElement(start, fileSize, false);
}

bool plainlyNotDicom(const char* path) {
  // O_NONBLOCK keeps open from waiting for a writer when path is a FIFO.
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status;
  if (!fd.valid() || fstat(fd.get(), &status) != 0) return false;
  unsigned char start[kPreambleLength + 4];
  const ssize_t got = pread(fd.get(), start, sizeof start, 0);
  if (got < 0) return false;
  return plainlyNotDicom(start, static_cast<size_t>(got), static_cast<uint64_t>(status.st_size));
}

}  // namespace korva
