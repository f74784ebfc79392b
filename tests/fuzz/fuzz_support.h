// Helpers shared by the fuzz targets: turning fuzz bytes into the shapes the
// surfaces take (text, argument vectors, files), and the sample data they
// start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"

class DcmDataset;
class DcmFileFormat;

namespace korva {
namespace fuzz {

// The bytes as a string that stops at the first NUL, as C text would.
std::string textOf(const uint8_t* data, size_t size);

// The bytes split at newlines into pieces (a trailing newline adds none).
std::vector<std::string> linesOf(const uint8_t* data, size_t size);

// An argv for the pieces, program name first, null-terminated. The strings
// are copies owned by this object, so a parser may keep pointers into them
// for as long as the object lives.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& program, const std::vector<std::string>& arguments);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

// Real datasets for the surfaces that apply something to one: small
// uncompressed files of different modalities and encodings from the
// sample set. Loaded once; each call gives a fresh copy to change.
size_t sampleDatasetCount();
void loadSampleDataset(size_t index, DcmFileFormat& file);

// A dataset as the network layer receives one: the first byte picks the
// transfer syntax (even: little endian explicit VR, odd: little endian
// implicit VR), the other bytes are read from memory as the dataset. Null
// when there is no first byte or the rest is not one whole dataset (a
// service never handles such a one).
std::unique_ptr<DcmDataset> receivedDataset(const uint8_t* data, size_t size);

// Path of a shipped anonymisation profile.
std::string profilePath(const std::string& name);

}  // namespace fuzz
}  // namespace korva
