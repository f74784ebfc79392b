// Writing a DICOM file into a descriptor the caller has opened itself (an
// exclusively created or temporary file), with a meta header made afresh.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace korva {

// Writes file (meta header made afresh from the dataset) to descriptor in
// transferSyntax with explicit lengths, recalculated group lengths and no
// padding, and flushes it to the descriptor. The descriptor stays open and
// with the caller; syncing it to disk is the caller's choice. The result
// reports a short or failed write too (a full disk, a file-size limit).
OFCondition writeDicomFile(DcmFileFormat& file, int descriptor, E_TransferSyntax transferSyntax);

}  // namespace korva
