// Writing a dataset to the file or folder named by a "file://" target.
#pragma once

#include <memory>

class DcmDataset;

namespace korva {

// Saves `dataset` at `path` with a freshly made meta header, in explicit VR
// little endian, or in the dataset's original transfer syntax when
// --keep-transfer-syntax is on. A path that names a folder (see
// isFolderTarget) receives one file per dataset (writeFolderTarget, which
// may keep the dataset for a while: valuesInMemory tells it whether values
// are still to be read from the input file). The
// file at any other `path` (or the file a link there points to) is replaced
// only once the new one is complete and on disk; a write-protected one is
// never replaced. Returns kSendOk, or kSendFailed after "Write to file
// failed." and its reason line, with the target left as it was (compressed
// data is converted only with --decompress, which registers the decoders).
int writeFileTarget(std::unique_ptr<DcmDataset> dataset, const char* path, bool valuesInMemory);

}  // namespace korva
