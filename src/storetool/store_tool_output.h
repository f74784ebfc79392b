// Result lines of korva-store: KEY=VALUE pairs separated by tabs, one item
// per line, so that a script can split a line at tabs and each pair at its
// first '='. Values are written byte for byte except that '%', tab, line
// ends and the other control characters appear as %XX (two upper-case hex
// digits); a DICOM backslash between values stays as it is.
#pragma once

#include <cstdio>
#include <string>

namespace korva {

// Flushes the results; false when they could not all be written (a full
// disk, a closed pipe).
bool flushResults(FILE* stream);

// The value as it appears in a result line.
std::string escapeResultValue(const std::string& value);

class ResultLine {
 public:
  ResultLine& add(const std::string& key, const std::string& value);
  ResultLine& add(const std::string& key, long long value);
  // Writes the line and its newline (buffered). False when the stream
  // reports an error, also one left over from an earlier write.
  bool write(FILE* stream) const;

 private:
  std::string text_;
};

}  // namespace korva
