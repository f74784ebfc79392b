/*
 * Prints the program name with the korva version, then the DCMTK version string from the toolkit's
 * header.
 */
#include "dicom/version_banner.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

#include "util/version.h"

namespace korva {

void printVersionBanner(std::FILE* stream, const char* programName) {
  std::fprintf(stream, "%s %s\nDCMTK %s\n", programName, korva_version(), OFFIS_DCMTK_VERSION_STRING);
}

}  // namespace korva
