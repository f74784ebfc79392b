/*
 * Adds the toolkit's JPEG, JPEG-LS and RLE decoders to its codec list, and asks that list whether
 * a stored syntax can be turned into explicit little endian.
 */
#include "dicom/pixel_decoders.h"

#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"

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

bool decodableToUncompressed(E_TransferSyntax stored) {
  const DcmXfer xfer(stored);
  if (stored == EXS_Unknown) return false;
  // Data that is not encapsulated needs no codec, so the codec list is asked only about the rest.
  return !xfer.isEncapsulated() || DcmCodecList::canChangeCoding(stored, EXS_LittleEndianExplicit);
}

}  // namespace korva
