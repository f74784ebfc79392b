// Helpers shared by the fuzz targets: turning fuzz bytes into the shapes the
// surfaces take (text, argument vectors, files), and the sample data they
// start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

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

// Path of a shipped anonymisation profile.
std::string profilePath(const std::string& name);

}  // namespace fuzz
}  // namespace korva
