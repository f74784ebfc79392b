#include "front/decompress_option.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include "dicom/pixel_decoders.h"
#include "front/settings.h"

namespace korva {

bool decodedWhenAsked(DcmDataset* dataset) {
  const E_TransferSyntax original = dataset->getOriginalXfer();
  return decompress_input && DcmXfer(original).isEncapsulated() && decodableToUncompressed(original);
}

void decompressWhenAsked(DcmDataset* dataset) {
  if (!decodedWhenAsked(dataset)) return;
  // A failure leaves the compressed data, which is then passed on as it is.
  dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
}

}  // namespace korva
