/*
 * Sets up, runs and ends DICOM associations over the DCMTK network layer, translating its
 * conditions into null pointers or small result codes. A requestor opens a network, builds
 * parameters, adds presentation contexts to them and then requests the association; an acceptor
 * opens a listening network and answers the contexts a peer proposed. Ownership of the parameters
 * is the rule to watch: they stay with the caller while a request fails and pass to the
 * association once it succeeds. Ending the association therefore frees them too, and the network
 * is dropped last.
 */
#include "net/association.h"

#include <unistd.h>

#include <cstring>

#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/ofstd/ofstd.h"
#include "net/toolkit_compat.h"
#include "net/toolkit_handles.h"
#include "net/transfer_syntaxes.h"

namespace korva {

namespace {

constexpr int kListenAssociationTimeout = 20;
constexpr Sint32 kListenConnectTimeout = 10;
constexpr size_t kAddressBufferSize = 129;

// The toolkit takes non-const arrays but never writes to them.
const char** standardTransferSyntaxes(int& count) { return const_cast<const char**>(get_STD_TS(count)); }

// Copies text into buffer, cut to fit.
void copyCut(char (&buffer)[kAddressBufferSize], const char* text) {
  OFStandard::strlcpy(buffer, text, kAddressBufferSize);
}

void localHostName(char (&buffer)[kAddressBufferSize]) {
  // The size passed leaves out the last byte, and the next line sets that byte, because a host
  // name cut to fit may come back without a terminator.
  if (gethostname(buffer, kAddressBufferSize - 1) != 0) std::strcpy(buffer, "localhost");
  buffer[kAddressBufferSize - 1] = '\0';
}

// Frees an association object that was never handed out, leaving the
// parameters it points to with the caller.
void discardKeepingParameters(T_ASC_Association* association) {
  if (!association) return;
  // ASC_destroyAssociation also frees the parameters it finds, so the pointer is cleared first;
  // otherwise the caller's own release would free them twice.
  association->params = nullptr;
  ASC_destroyAssociation(&association);
}

}  // namespace

T_ASC_Network* DCMTK_net_init(int timeout) {
  T_ASC_Network* network = nullptr;
  if (ASC_initializeNetwork(NET_REQUESTOR, 0, timeout, &network).bad()) return nullptr;
  return network;
}

T_ASC_Network* DCMTK_net_init_listen(int port, int requestor) {
  // This timeout is a process-wide toolkit setting, so it also governs later outgoing connections
  // made through other networks.
  dcmConnectionTimeout.set(kListenConnectTimeout);
  T_ASC_Network* network = nullptr;
  const T_ASC_NetworkRole role = requestor ? NET_ACCEPTORREQUESTOR : NET_ACCEPTOR;
  if (ASC_initializeNetwork(role, port, kListenAssociationTimeout, &network).bad()) return nullptr;
  return network;
}

// The pointer is passed by value, so the caller's copy is not cleared and must not be used
// afterwards.
int DCMTK_net_exit(T_ASC_Network* network) { return ASC_dropNetwork(&network).bad() ? 1 : 0; }

T_ASC_Parameters* DCMTK_params_init(const char* callingAETitle, const char* localHost,
                                    const char* calledAETitle, const char* peerAddress,
                                    bool secureTransport, unsigned long maxPduSize) {
  if (!peerAddress) return nullptr;
  char localAddress[kAddressBufferSize];
  char peer[kAddressBufferSize];
  if (localHost)
    copyCut(localAddress, localHost);
  else
    localHostName(localAddress);
  copyCut(peer, peerAddress);

  T_ASC_Parameters* created = nullptr;
  if (compat::createAssociationParameters(&created, static_cast<long>(maxPduSize)).bad()) return nullptr;
  // The handle owns the parameters until release() below, so the early return for a refused
  // transport type does not leak them.
  net::ParametersHandle params(created);
  // A bad title or address is not caught here; it makes the association
  // request fail instead.
  ASC_setAPTitles(params.get(), callingAETitle ? callingAETitle : "DCMTK_LIB",
                  calledAETitle ? calledAETitle : "ANY-SCP", nullptr);
  if (ASC_setTransportLayerType(params.get(), secureTransport).bad()) return nullptr;
  ASC_setPresentationAddresses(params.get(), localAddress, peer);
  return params.release();
}

OFCondition DCMTK_params_add_std_PC(T_ASC_Parameters* params, unsigned long contextId,
                                    const char* abstractSyntax) {
  if (!params || !abstractSyntax) return EC_IllegalParameter;
  int count = 0;
  const char** syntaxes = standardTransferSyntaxes(count);
  // Only the low 8 bits of the number are kept, so 257 becomes 1. DICOM requires odd context
  // numbers, distinct within one association.
  return ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(contextId & 0xff),
                                    abstractSyntax, syntaxes, count, ASC_SC_ROLE_DEFAULT);
}

OFCondition DCMTK_params_accept_std_PCs(T_ASC_Parameters* params, const char* const* abstractSyntaxes,
                                        int count) {
  // A null list is accepted with a count of 0.
  if (!params || (!abstractSyntaxes && count > 0) || count < 0) return EC_IllegalParameter;
  int syntaxCount = 0;
  const char** syntaxes = standardTransferSyntaxes(syntaxCount);
  return ASC_acceptContextsWithPreferredTransferSyntaxes(params, const_cast<const char**>(abstractSyntaxes),
                                                         count, syntaxes, syntaxCount, ASC_SC_ROLE_DEFAULT);
}

OFCondition DCMTK_params_accept_std_PC(T_ASC_Parameters* params, const char* abstractSyntax) {
  if (!abstractSyntax) return EC_IllegalParameter;
  const char* const one[] = {abstractSyntax};
  return DCMTK_params_accept_std_PCs(params, one, 1);
}

int DCMTK_associate(T_ASC_Association*& association, T_ASC_Network* network, T_ASC_Parameters* params,
                    OFCondition* requestCondition) {
  association = nullptr;
  if (!network || !params) return DCMTK_ASSOCIATION_FAILED;
  T_ASC_Association* requested = nullptr;
  const OFCondition condition = ASC_requestAssociation(network, params, &requested);
  // Stored for good and bad outcomes alike, but left untouched when a null argument ended the call
  // earlier. With DCMTK_ASSOCIATION_NO_CONTEXT it holds a good condition.
  if (requestCondition) *requestCondition = condition;
  if (condition.bad()) {
    discardKeepingParameters(requested);
    return condition == DUL_ASSOCIATIONREJECTED ? DCMTK_ASSOCIATION_REJECTED : DCMTK_ASSOCIATION_FAILED;
  }
  // A peer can accept the association yet refuse each proposed context. Nothing could be sent
  // then, so the association is aborted and the parameters stay with the caller.
  if (ASC_countAcceptedPresentationContexts(params) == 0) {
    ASC_abortAssociation(requested);
    discardKeepingParameters(requested);
    return DCMTK_ASSOCIATION_NO_CONTEXT;
  }
  association = requested;
  return DCMTK_ASSOCIATED;
}

int DCMTK_dissociate(T_ASC_Association*& association, OFCondition lastCondition) {
  if (!association) return DCMTK_FREE_FAILED;
  int result = DCMTK_DISSOCIATED;
  // EC_Normal asks for an orderly release. After a peer's abort nothing is sent, as no association
  // is left to end; other conditions lead to an abort.
  if (lastCondition == EC_Normal) {
    if (ASC_releaseAssociation(association).bad()) result = DCMTK_RELEASE_FAILED;
  } else if (!(lastCondition == DUL_PEERABORTEDASSOCIATION)) {
    if (ASC_abortAssociation(association).bad()) result = DCMTK_ABORT_FAILED;
  }
  // Freed even when ending it failed: the transport is closed either way,
  // and the caller has no further use for it.
  if (ASC_destroyAssociation(&association).bad() && result == DCMTK_DISSOCIATED) result = DCMTK_FREE_FAILED;
  association = nullptr;
  return result;
}

}  // namespace korva
