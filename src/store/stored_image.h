// Reading a file of the store's UID tree back, for checks and repairs that
// must trust nothing but the file itself.
#pragma once

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace korva {

class LocalStore;

// Loads the stored file of (study, series, image) and accepts it only when it
// is DICOM and its StudyInstanceUID, SeriesInstanceUID and SOPInstanceUID are
// exactly the UIDs of its place. Large element values are left on disk until
// used. Null with *why set (a short phrase) otherwise; the toolkit may have
// written its own diagnostics to standard error.
std::unique_ptr<DcmFileFormat> loadStoredImage(LocalStore& store, const std::string& study,
                                               const std::string& series, const std::string& image,
                                               std::string* why);

// The same for the file at path, which is to become (study, series, image),
// such as a temporary file left by an interrupted write.
std::unique_ptr<DcmFileFormat> loadImageForPlace(const std::string& path, const std::string& study,
                                                 const std::string& series, const std::string& image,
                                                 std::string* why);

}  // namespace korva
