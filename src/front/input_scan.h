// Turning the command line's inputs into the files a run sends: with
// --scan-directories a directory stands for the files in it, in name order
// (byte order of the names), and with --recurse for those of its
// sub-directories as well, each at its place in that order. Files of a scan
// that are not DICOM are skipped with one note each on standard error and
// counted (front/progress.h); they do not fail the run.
#pragma once

#include <string>
#include <vector>

namespace korva {

struct ScannedInputs {
  std::vector<std::string> files;  // in sending order
  bool failed = false;             // a directory could not be read (reported)
};

// The inputs with directories expanded as the settings ask; without
// --scan-directories the inputs themselves.
ScannedInputs scanInputs(const std::vector<std::string>& inputs);

// Whether the file starts like a DICOM file: "DICM" after a 128-byte
// preamble, or a first element of group 0002 or 0008 (a file without
// preamble). Content is checked when the file is sent.
bool looksLikeDicom(const std::string& path);

}  // namespace korva
