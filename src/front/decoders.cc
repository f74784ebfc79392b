/*
 * Registers the toolkit's decoders in its process-wide codec list for the lifetime of one object,
 * and decodes datasets through that list. The query and the decoding share one condition, so a
 * caller can ask beforehand whether decoding will be tried.
 */
#include "front/decoders.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"

#include "front/settings.h"

namespace korva {

DecoderRegistration::DecoderRegistration() {
  DJDecoderRegistration::registerCodecs();
  DJLSDecoderRegistration::registerCodecs();
  DcmRLEDecoderRegistration::registerCodecs();
}

DecoderRegistration::~DecoderRegistration() {
  DcmRLEDecoderRegistration::cleanup();
  DJLSDecoderRegistration::cleanup();
  DJDecoderRegistration::cleanup();
}

bool decodedWhenAsked(DcmDataset* dataset) {
  const E_TransferSyntax original = dataset->getOriginalXfer();
  // canChangeCoding consults the codecs registered at that moment, so a compressed syntax without
  // one gives false.
  return decompress_input && DcmXfer(original).isEncapsulated() &&
         DcmCodecList::canChangeCoding(original, EXS_LittleEndianExplicit);
}

void decompressWhenAsked(DcmDataset* dataset) {
  if (!decodedWhenAsked(dataset)) return;
  // A failure leaves the compressed data, which is then passed on as it is.
  dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
}

}  // namespace korva
