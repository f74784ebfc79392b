// Which transfer syntaxes a requester may propose for a dataset: only those
// it can actually send the dataset in.
#pragma once

#include <vector>

class DcmDataset;

namespace korva {

// The entries of the standard transfer-syntax list (net/transfer_syntaxes.h),
// in its order, that the toolkit can write dataset in starting from the
// syntax it was read in. No compression codecs are registered, so
// uncompressed data gets the uncompressed and deflated syntaxes and
// compressed data its own syntax. When no entry qualifies (a compressed
// syntax outside the list), the dataset's own syntax alone. The UIDs are
// static text of the toolkit and the list; never empty.
std::vector<const char*> proposedTransferSyntaxes(DcmDataset* dataset);

// The entries of the standard list that are not encapsulated (the
// uncompressed and deflated syntaxes), in its order: what a dataset whose
// compressed pixel data is read but not yet decoded (a decoder registered)
// can surely be written in once it is. Decoding may keep the original
// syntax writable as well (RLE) or not (lossy JPEG, whose colour model it
// changes), so that one is left out.
std::vector<const char*> unencapsulatedTransferSyntaxes();

}  // namespace korva
