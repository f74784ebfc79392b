// Delivering one DICOM file to the run's target.
#pragma once

namespace korva {

// Result codes of sendFile and sendPflList, OR-ed into the exit status.
enum SendResult { kSendOk = 0, kSendUnusableList = 1, kSendFailed = 2 };

// Loads the DICOM file at `path`, anonymises it when a profile is loaded, and
// delivers it to `target`: "dcmstore://" + AE name (C-STORE over an
// association of front/association_pool.h, falling back to the local store
// for "Local") or "file://" + path. Messages go to standard error. The file
// must stay in place until this returns: large values are read from it on
// demand. Returns kSendOk or kSendFailed.
int sendFile(const char* path, int timeoutSeconds, const char* target);

}  // namespace korva
