// Network and association set-up over the DICOM toolkit: networks,
// association parameters, presentation contexts with the standard
// transfer-syntax list (net/transfer_syntaxes.h), requesting and ending an
// association, and the helpers a service provider uses to accept contexts.
//
// Nothing here prints; every failure shows only in the result. All calls are
// for single-threaded use. Requesting and ending an association block on the
// network (the connect wait is bounded by the toolkit's process-wide
// dcmConnectionTimeout, the association negotiation by the network's timeout).
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

namespace korva {

// Results of DCMTK_associate.
enum {
  DCMTK_ASSOCIATED = 0,
  DCMTK_ASSOCIATION_REJECTED = -1,
  DCMTK_ASSOCIATION_FAILED = -2,
  DCMTK_ASSOCIATION_NO_CONTEXT = -3,
};

// Results of DCMTK_dissociate.
enum {
  DCMTK_DISSOCIATED = 0,
  DCMTK_RELEASE_FAILED = -1,
  DCMTK_ABORT_FAILED = -2,
  DCMTK_FREE_FAILED = -3,
};

// A new requesting network whose association negotiation waits at most
// timeout seconds, or null. Drop it with DCMTK_net_exit.
T_ASC_Network* DCMTK_net_init(int timeout);

// A new network listening on the given TCP port (all interfaces) with an
// association timeout of 20 seconds, or null. With requestor nonzero it can
// also request associations. Sets the process-wide connect timeout
// (dcmConnectionTimeout) to 10 seconds for every later outgoing connection.
T_ASC_Network* DCMTK_net_init_listen(int port, int requestor);

// Drops a network (null is accepted and ignored). 0 when dropped cleanly,
// 1 otherwise. Associations made on it must have been ended before.
int DCMTK_net_exit(T_ASC_Network* network);

// New association parameters, or null (also for a null peer address).
// Null AE titles become "DCMTK_LIB" (calling) and "ANY-SCP" (called); a null
// local host becomes this machine's host name. Host and peer address
// ("host:port") are cut after 128 characters; the toolkit may keep fewer.
// The caller owns the result until DCMTK_associate succeeds with it, and
// frees it with ASC_destroyAssociationParameters otherwise.
T_ASC_Parameters* DCMTK_params_init(const char* callingAETitle, const char* localHost,
                                    const char* calledAETitle, const char* peerAddress,
                                    bool secureTransport, unsigned long maxPduSize);

// Proposes one presentation context (ID from the low 8 bits of contextId;
// DICOM wants an odd number) for abstractSyntax with the whole standard
// transfer-syntax list and the default role.
OFCondition DCMTK_params_add_std_PC(T_ASC_Parameters* params, unsigned long contextId,
                                    const char* abstractSyntax);

// Provider side: accepts every proposed context whose abstract syntax is one
// of the count given, with the first standard transfer syntax that the peer
// proposed as well; all other contexts are refused.
OFCondition DCMTK_params_accept_std_PCs(T_ASC_Parameters* params, const char* const* abstractSyntaxes,
                                        int count);

// DCMTK_params_accept_std_PCs for one abstract syntax.
OFCondition DCMTK_params_accept_std_PC(T_ASC_Parameters* params, const char* abstractSyntax);

// Requests an association. Returns DCMTK_ASSOCIATED (0) with association set;
// the association then owns params and is ended with DCMTK_dissociate.
// Otherwise association is null and params stay with the caller:
//   DCMTK_ASSOCIATION_REJECTED (-1)  the peer rejected the association;
//   DCMTK_ASSOCIATION_FAILED (-2)    any other failure (no connection, ...);
//   DCMTK_ASSOCIATION_NO_CONTEXT (-3) the peer accepted the association but
//       none of its presentation contexts; it has been aborted already, so
//       the peer is not left waiting.
// A caller that wants to say why it failed passes requestCondition, which
// receives the toolkit's condition of the request (connection errors, a
// rejection); after a rejection the peer's result, source and reason are in
// params (ASC_getRejectParameters).
int DCMTK_associate(T_ASC_Association*& association, T_ASC_Network* network, T_ASC_Parameters* params,
                    OFCondition* requestCondition = nullptr);

// Ends an association according to the condition of its last operation and
// frees it (with its parameters); association is null afterwards in every
// case. A normal condition releases; DUL_PEERABORTEDASSOCIATION sends
// nothing; any other condition, DUL_PEERREQUESTEDRELEASE included, aborts.
// Results: DCMTK_DISSOCIATED (0); DCMTK_RELEASE_FAILED (-1);
// DCMTK_ABORT_FAILED (-2); DCMTK_FREE_FAILED (-3), also for a null association.
int DCMTK_dissociate(T_ASC_Association*& association, OFCondition lastCondition);

}  // namespace korva
