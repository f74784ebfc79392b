// The associations korva-send stores over. By default an association stays
// open after a file and carries the following files to the same peer for as
// long as it holds an accepted context each of them can be sent in; a new
// one proposes the contexts of the file that needs it and of the files
// coming after it (front/lookahead.h). With association_per_file every file
// gets an association of its own that proposes its context alone.
//
// One process-wide pool; single-threaded. The toolkit objects it opens are
// never shared with another process or thread: a process forked while an
// association is open must not use it.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include "front/peer_target.h"

class DcmDataset;

namespace korva {

// An association lent to one file's turn and the accepted context to send
// the file on.
struct StoreAssociation {
  T_ASC_Association* association = nullptr;  // owned by the pool
  T_ASC_PresentationContextID contextId = 0;

  explicit operator bool() const { return association != nullptr; }
};

// An association to `peer` with an accepted context that dataset (of
// sopClass) can be sent in: the open one when it has such a context and the
// peer has not ended it meanwhile, else a new one (the open one is released
// first), requested with timeoutSeconds as the connect timeout, --aetitle as
// the calling AE title and the ACSE timeout for the negotiation; each new
// one is counted (front/progress.h). Empty after the failing step was
// reported on standard error with its reason line: "Cannot initialize
// network.", "Cannot setup Association Parameters.", "Cannot setup standard
// Presentation Context.", or "Cannot associate with target storage." (also
// when the peer accepted the new association but not the context this file
// leads it with; the association then stays open for the files after it).
// The caller ends its turn with finishStoreTurn.
StoreAssociation acquireStoreAssociation(const PeerTarget& peer, DcmDataset* dataset, const char* sopClass,
                                         int timeoutSeconds);

// Ends one file's turn on the association acquireStoreAssociation gave.
// After a good last condition the association stays open for the next file
// (unless one association per file is wanted); otherwise it is ended as the
// condition asks (release, abort, or nothing after a peer's abort) and
// freed. False when ending it failed.
bool finishStoreTurn(OFCondition lastCondition);

// Releases the association still open at the end of a run. Returns kSendOk,
// or kSendFailed after "Cannot dissociate." and its reason line when this
// or an earlier release of an association kept open failed.
int closeStoreAssociations();

}  // namespace korva
