#include "net/transfer_syntaxes.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace korva {

namespace {

// The two orders differ only in their first two entries: the machine's own
// explicit VR byte order comes first, so uncompressed data needs no swapping.
#define KORVA_STD_TS_TAIL                                                   \
  UID_LittleEndianImplicitTransferSyntax, UID_RLELosslessTransferSyntax,    \
      UID_DeflatedExplicitVRLittleEndianTransferSyntax,                     \
      UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEG2000TransferSyntax,   \
      UID_JPEG2000Part2MulticomponentImageCompressionLosslessOnlyTransferSyntax, \
      UID_JPEG2000Part2MulticomponentImageCompressionTransferSyntax,        \
      UID_JPEGProcess1TransferSyntax, UID_JPEGProcess2_4TransferSyntax

const char* const kLittleEndianFirst[kStandardTransferSyntaxCount] = {
    UID_LittleEndianExplicitTransferSyntax, UID_BigEndianExplicitTransferSyntax, KORVA_STD_TS_TAIL};

const char* const kBigEndianFirst[kStandardTransferSyntaxCount] = {
    UID_BigEndianExplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax, KORVA_STD_TS_TAIL};

#undef KORVA_STD_TS_TAIL

}  // namespace

const char* const* get_STD_TS(int& count) {
  count = kStandardTransferSyntaxCount;
  return gLocalByteOrder == EBO_LittleEndian ? kLittleEndianFirst : kBigEndianFirst;
}

}  // namespace korva
