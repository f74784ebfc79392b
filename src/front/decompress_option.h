// --decompress: compressed pixel data that a decoder reads (the decoders
// of dicom/pixel_decoders.h, registered for the run only when the option is
// given) is decoded before it is sent or written; without the option it is
// passed on as it is, never converted.
#pragma once

class DcmDataset;

namespace korva {

// Whether decompressWhenAsked decodes the dataset: --decompress is given and
// its pixel data is compressed in a syntax a registered decoder reads.
bool decodedWhenAsked(DcmDataset* dataset);

// With --decompress, decodes compressed pixel data in memory so that the
// dataset can be written or offered uncompressed: the toolkit converts only
// what has been decoded. Data without a decoder (JPEG 2000) stays as it is
// and keeps its own transfer syntax. Does nothing without --decompress.
void decompressWhenAsked(DcmDataset* dataset);

}  // namespace korva
