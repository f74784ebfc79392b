// The "Reason: ..." line that follows a failure message and says what went
// wrong where the cause is known. Each call prints one line on standard
// error and hands the cause to the run's progress (front/progress.h).
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/assoc.h"

namespace korva {

// Prints "Reason: <cause>.".
void reportReason(const char* cause);

// reportReason with strerror of errorNumber; nothing for 0.
void explainErrno(int errorNumber);

// After the lookup messages of an unknown "dcmstore://" name: which map was
// read, and every file that was searched for it.
void explainUnknownTarget(const char* aeName);

// After "Cannot associate with target storage.": refused or timed-out
// connection, the peer's rejection (result, source, reason), no accepted
// presentation context (SOP class and the syntaxes offered), or the
// toolkit's condition. `associateResult` is DCMTK_associate's result;
// `parameters` are the ones the request was made with (still the caller's).
void explainAssociationFailure(int associateResult, const OFCondition& requestCondition,
                               T_ASC_Parameters* parameters, const char* peerAddress);

// After "Store operation failed.": the peer's abort, the exchange's
// condition, or the status of the peer's response in hexadecimal with its
// meaning.
void explainStoreFailure(const OFCondition& condition, Uint16 responseStatus);

// After "Write to file failed." when the pixel data cannot be converted
// from `from` to `to`.
void explainImpossibleConversion(E_TransferSyntax from, E_TransferSyntax to);

// A toolkit condition as a reason: "<what>: <condition text>".
void explainCondition(const char* what, const OFCondition& condition);

}  // namespace korva
