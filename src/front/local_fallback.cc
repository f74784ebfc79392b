/*
 * Decides a send's outcome once the network has failed: the dataset goes straight into the local
 * store when the AE name is "Local", otherwise the send fails. The dataset is written first and
 * its links second, and kSendOk needs both.
 */
#include "front/local_fallback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "front/reason_line.h"
#include "front/send_file.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Turns a WriteDataset failure into its message.
void reportWriteFailure(int code) {
  switch (code) {
    case kStoreWriteFailed:
      std::fputs("Cannot write DICOM dataset to local storage. Disk full?\n", stderr);
      break;
    case kStoreNoDirectory:
      std::fputs("Cannot create directory for dataset. Permission problem?\n", stderr);
      break;
    case kStoreBadDataset:
      std::fputs("DICOM file missing required field. Unsupported DICOM file type.\n", stderr);
      break;
    default:
      std::fprintf(stderr, "Unknown error reading dicom file. rc2 is %d\n", code);
  }
}

int writeIntoLocalStore(DcmDataset* dataset) {
  std::fputs("Writing to 'Local' store via network (recommended method) failed.\n", stderr);
  // Cleared so that an errno left by the failed delivery is not reported as the reason for this
  // write.
  errno = 0;
  const int written = local_store.WriteDataset(dataset, kStoreOverwrite);
  // Saved at once, because the message output below may change errno.
  const int writeError = errno;
  if (written != kStoreOk) {
    reportWriteFailure(written);
    // "Disk full?" is only a guess; a read-only store or a missing
    // permission says so here.
    if (written == kStoreWriteFailed || written == kStoreNoDirectory) printErrnoReasonLine(writeError);
    return kSendFailed;
  }
  // Links are made only once the dataset is stored; a failure here fails the send, though nothing
  // in this function takes the stored dataset back.
  const int linked = local_store.WriteSymlinks(dataset);
  if (linked != kStoreOk) {
    std::fprintf(stderr, "Cannot write link to patient data. This should not happen. rc2=%d\n", linked);
    std::fputs("Cannot write to local storage via network or directly.", stderr);
    return kSendFailed;
  }
  return kSendOk;
}

}  // namespace

int writeAfterFailedDelivery(DcmDataset* dataset, const char* aeName) {
  // An exact, case-sensitive match: "local" fails like any other name.
  if (std::strcmp(aeName, "Local") == 0) return writeIntoLocalStore(dataset);
  std::fputs("Write to non-Local store failed.\n", stderr);
  return kSendFailed;
}

}  // namespace korva
