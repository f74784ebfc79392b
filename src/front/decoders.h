// The toolkit's decoders for compressed pixel data (JPEG baseline, extended
// and lossless, JPEG-LS, RLE), registered only when --decompress asks for
// them: without them compressed data is passed on as it is, never
// converted.
#pragma once

class DcmDataset;

namespace korva {

// Registers the decoders for as long as the returned owner lives.
class DecoderRegistration {
 public:
  DecoderRegistration();
  ~DecoderRegistration();
  DecoderRegistration(const DecoderRegistration&) = delete;
  DecoderRegistration& operator=(const DecoderRegistration&) = delete;
};

// Whether decompressWhenAsked decodes the dataset: --decompress is given and
// its pixel data is compressed in a syntax a registered decoder reads.
bool decodedWhenAsked(DcmDataset* dataset);

// With --decompress, decodes compressed pixel data in memory so that the
// dataset can be written or offered uncompressed: the toolkit converts only
// what has been decoded. Data without a decoder (JPEG 2000) stays as it is
// and keeps its own transfer syntax. Does nothing without --decompress.
void decompressWhenAsked(DcmDataset* dataset);

}  // namespace korva
