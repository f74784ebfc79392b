#include "front/file_target.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "dicom/file_write.h"
#include "front/failure_reason.h"
#include "front/folder_target.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "util/replacement_file.h"

namespace korva {

int writeFileTarget(std::unique_ptr<DcmDataset> dataset, const char* path, bool valuesInMemory) {
  const E_TransferSyntax transferSyntax =
      keep_transfer_syntax ? dataset->getOriginalXfer() : EXS_LittleEndianExplicit;
  // A conversion that cannot work is found before anything is created.
  if (!dataset->canWriteXfer(transferSyntax, dataset->getOriginalXfer())) {
    std::fputs("Write to file failed.\n", stderr);
    explainImpossibleConversion(dataset->getOriginalXfer(), transferSyntax);
    return kSendFailed;
  }
  if (isFolderTarget(path)) return writeFolderTarget(std::move(dataset), path, transferSyntax, valuesInMemory);
  // The target is replaced only by a complete file: a failed write leaves
  // it as it was, and when it is the input itself, the values still to be
  // read from it are intact until the new file is in place.
  ReplacementFile output;
  DcmFileFormat file(dataset.get());  // a new meta header is made on writing
  errno = 0;
  if (!output.open(path) || writeDicomFile(file, output.descriptor(), transferSyntax).bad() ||
      !output.commit()) {
    const int reason = errno;
    std::fputs("Write to file failed.\n", stderr);
    explainErrno(reason);
    return kSendFailed;
  }
  noteWrittenToFile();
  return kSendOk;
}

}  // namespace korva
