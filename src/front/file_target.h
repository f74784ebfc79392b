// Writing a dataset to the file or folder named by a "file://" target.
#pragma once

class DcmDataset;

namespace korva {

// Saves `dataset` at `path` with a freshly made meta header, in explicit VR
// little endian, or in the dataset's original transfer syntax when
// --keep-transfer-syntax is on. A path that names a folder (see
// isFolderTarget) receives one file per dataset (writeFolderTarget). Returns kSendOk, or kSendFailed after
// "Write to file failed." (compressed data cannot be converted: no codecs
// are registered).
int writeFileTarget(DcmDataset* dataset, const char* path);

}  // namespace korva
