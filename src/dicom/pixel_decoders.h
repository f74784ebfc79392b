// The toolkit's decoders for compressed pixel data (JPEG baseline, extended
// and lossless, JPEG-LS, RLE). The toolkit keeps one codec list per
// process: while they are registered, it converts such data to the
// uncompressed syntaxes, and canWriteXfer says so for every dataset of the
// process. Without them compressed data can only be passed on as it is.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace korva {

// Registers the decoders for as long as the owner lives, with the toolkit's
// default decoding (YCbCr of lossy JPEG converted to RGB, planar
// configuration as the dataset says). At most one owner may live in a
// process at a time: the toolkit's registration is not counted, so the
// first owner to go removes the decoders for all.
class DecoderRegistration {
 public:
  DecoderRegistration();
  ~DecoderRegistration();
  DecoderRegistration(const DecoderRegistration&) = delete;
  DecoderRegistration& operator=(const DecoderRegistration&) = delete;
};

// Whether data stored in `stored` can now be made uncompressed: it is
// uncompressed or deflated already, or a registered decoder reads it.
bool decodableToUncompressed(E_TransferSyntax stored);

}  // namespace korva
