// What --version prints, the same for every program.
#pragma once

#include <cstdio>

namespace korva {

// Writes two lines to `stream`: the program's name with this system's
// version ("korva-send 0.1.0"), then the DICOM toolkit it was built with
// ("DCMTK 3.6.7").
void printVersionBanner(std::FILE* stream, const char* programName);

}  // namespace korva
