// Writing a dataset to the file named by a "file://" target.
#pragma once

class DcmDataset;

namespace korva {

// Saves `dataset` at `path` with a freshly made meta header, in explicit VR
// little endian, or in the dataset's original transfer syntax when
// --keep-transfer-syntax is on. The file at `path` (or the file a link
// there points to) is replaced only once the new one is complete and on
// disk; a write-protected one is never replaced. Returns kSendOk, or
// kSendFailed after "Write to file failed." (compressed data cannot be
// converted: no codecs are registered) with the target left as it was.
int writeFileTarget(DcmDataset* dataset, const char* path);

}  // namespace korva
