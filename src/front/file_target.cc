#include "front/file_target.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "front/folder_target.h"
#include "front/send_file.h"
#include "front/settings.h"

namespace korva {

namespace {

bool isRegularFile(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int writeFileTarget(DcmDataset* dataset, const char* path) {
  const E_TransferSyntax transferSyntax =
      keep_transfer_syntax ? dataset->getOriginalXfer() : EXS_LittleEndianExplicit;
  // Checked before the output is opened, so that a conversion that cannot
  // work never clobbers a file already at that path.
  if (!dataset->canWriteXfer(transferSyntax, dataset->getOriginalXfer())) {
    std::fputs("Write to file failed.\n", stderr);
    return kSendFailed;
  }
  if (isFolderTarget(path)) return writeFolderTarget(dataset, path, transferSyntax);
  DcmFileFormat output(dataset);  // a new meta header is made on saving
  OFCondition saved = output.saveFile(path, transferSyntax, EET_ExplicitLength, EGL_recalcGL,
                                      EPD_withoutPadding, 0, 0);
  if (saved.bad()) {
    // A half-written DICOM file is worse than none.
    if (isRegularFile(path)) unlink(path);
    std::fputs("Write to file failed.\n", stderr);
    return kSendFailed;
  }
  return kSendOk;
}

}  // namespace korva
