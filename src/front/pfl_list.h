// PFL lists: text files naming one DICOM file per line under the header
// line "KORVA_PFL".
#pragma once

namespace korva {

// Sends every file listed in the PFL list at `path` (standard input when
// null) with sendFile. Returns kSendUnusableList when the list cannot be
// opened, is empty or lacks the header (no message), otherwise the OR of the
// files' results (kSendOk for a list without entries).
int sendPflList(const char* path, int timeoutSeconds, const char* target);

}  // namespace korva
