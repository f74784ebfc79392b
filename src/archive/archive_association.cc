// One association of the archive service, served in its own process.
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "archive/archive_find.h"
#include "archive/archive_log.h"
#include "archive/archive_negotiation.h"
#include "archive/archive_retrieve.h"
#include "archive/archive_service.h"
#include "archive/archive_store.h"
#include "net/association.h"
#include "net/server_handlers.h"

namespace korva {

namespace {

// Longest silence between two commands before the association is aborted.
constexpr int kIdleSeconds = 120;
// How long an ended association waits for the peer to close the connection.
constexpr int kCloseWaitSeconds = 5;

OFCondition answer(T_ASC_Association* association, T_DIMSE_Message& message, T_ASC_PresentationContextID contextId,
                   const ArchiveContext& context) {
  switch (message.CommandField) {
    case DIMSE_C_ECHO_RQ:
      return DCMTK_SCP_echo(association, &message, contextId);
    case DIMSE_C_STORE_RQ:
      return DCMTK_SCP_store(association, &message, contextId, archive_storeCallback, context.backend);
    case DIMSE_C_FIND_RQ:
      return archive_find(association, message, contextId, *context.backend);
    case DIMSE_C_MOVE_RQ:
      return archive_move(association, message, contextId, context);
    case DIMSE_C_GET_RQ:
      return archive_get(association, message, contextId, context);
    case DIMSE_C_CANCEL_RQ:
      // A cancel that arrives after its operation ended has nothing to stop.
      return EC_Normal;
    default:
      // Only these services were accepted; anything else is a confused peer.
      archive_log(kArchiveLogRefusal, "unexpected DIMSE command %04x, aborting\n",
                  static_cast<unsigned>(message.CommandField));
      return DIMSE_BADCOMMANDTYPE;
  }
}

OFCondition serveCommands(T_ASC_Association* association, const ArchiveContext& context) {
  for (;;) {
    T_DIMSE_Message message;
    T_ASC_PresentationContextID contextId = 0;
    OFCondition condition =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, kIdleSeconds, &contextId, &message, nullptr);
    if (condition.good()) condition = answer(association, message, contextId, context);
    if (condition.bad()) return condition;
  }
}

void endAssociation(T_ASC_Association* association, OFCondition last) {
  if (last == DUL_PEERREQUESTEDRELEASE) {
    ASC_acknowledgeRelease(association);
  } else if (last != DUL_PEERABORTEDASSOCIATION) {
    archive_log(kArchiveLogFailure, "association aborted: %s\n", last.text());
    ASC_abortAssociation(association);
  }
  ASC_dropSCPAssociation(association, kCloseWaitSeconds);
}

}  // namespace

void archive_serveAssociation(T_ASC_Association*& association, const ArchiveContext& context) {
  const char* calling = association->params->DULparams.callingAPTitle;
  const bool queriesAllowed =
      context.options->queriesFromAnyPeer || AETitleMap_FindByAET(context.aeTitleMap, calling) != nullptr;
  OFCondition condition = archive_acceptContexts(association->params, queriesAllowed);
  if (condition.good()) condition = ASC_acknowledgeAssociation(association);
  if (condition.good()) {
    archive_log(kArchiveLogTrace, "association from %s accepted%s\n", calling,
                queriesAllowed ? "" : " (no queries)");
    endAssociation(association, serveCommands(association, context));
  } else {
    archive_log(kArchiveLogFailure, "association from %s not negotiated: %s\n", calling, condition.text());
    ASC_dropAssociation(association);
  }
  ASC_destroyAssociation(&association);
}

}  // namespace korva
