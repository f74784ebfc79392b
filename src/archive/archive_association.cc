// One association of the archive service, served in its own process.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "archive/archive_find.h"
#include "archive/archive_log.h"
#include "archive/archive_negotiation.h"
#include "archive/archive_permissions.h"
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

// The operation a command asks for; echo for anything that needs no
// permission.
ArchiveOperation operationOf(T_DIMSE_Command command) {
  switch (command) {
    case DIMSE_C_STORE_RQ:
      return ArchiveOperation::kStore;
    case DIMSE_C_FIND_RQ:
      return ArchiveOperation::kQuery;
    case DIMSE_C_MOVE_RQ:
    case DIMSE_C_GET_RQ:
      return ArchiveOperation::kRetrieve;
    default:
      return ArchiveOperation::kEcho;
  }
}

// Says in the log which proposed services the caller was refused, once
// each.
void logRefusedServices(T_ASC_Parameters* params, const ArchivePermissions& permissions, const char* calling) {
  static const char* const kNames[] = {"echo", "store", "query", "retrieve"};
  bool logged[4] = {};
  const int count = ASC_countPresentationContexts(params);
  for (int i = 0; i < count; ++i) {
    T_ASC_PresentationContext context;
    if (ASC_getPresentationContext(params, i, &context).bad()) continue;
    const ArchiveOperation operation = archive_operationOfSyntax(context.abstractSyntax);
    const auto index = static_cast<size_t>(operation);
    if (archive_permits(permissions, operation) || logged[index]) continue;
    logged[index] = true;
    archive_log(kArchiveLogRefusal, "association from %s: %s refused, the caller may %s\n", calling, kNames[index],
                archive_describePermissions(permissions).c_str());
  }
}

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

OFCondition serveCommands(T_ASC_Association* association, const ArchiveContext& context,
                          const ArchivePermissions& permissions) {
  for (;;) {
    T_DIMSE_Message message;
    T_ASC_PresentationContextID contextId = 0;
    OFCondition condition =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, kIdleSeconds, &contextId, &message, nullptr);
    // Only a peer that sends a command on a context negotiated for another
    // service gets here: a protocol error, not a refusal to answer.
    if (condition.good() && !archive_permits(permissions, operationOf(message.CommandField))) {
      archive_log(kArchiveLogRefusal, "command %04x on context %u not permitted, aborting\n",
                  static_cast<unsigned>(message.CommandField), static_cast<unsigned>(contextId));
      return DIMSE_BADCOMMANDTYPE;
    }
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
  const ArchivePermissions permissions = archive_permissionsOf(context.aeTitleMap, calling, *context.options);
  if (!permissions.admitted) {
    archive_log(kArchiveLogRefusal, "association from %s refused: not in the AE title map (mapped callers only)\n",
                calling);
    T_ASC_RejectParameters rejection = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                        ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
    ASC_rejectAssociation(association, &rejection);
    ASC_dropAssociation(association);
    ASC_destroyAssociation(&association);
    return;
  }
  OFCondition condition = archive_acceptContexts(association->params, permissions);
  if (condition.good()) condition = ASC_acknowledgeAssociation(association);
  if (condition.good()) {
    archive_log(kArchiveLogTrace, "association from %s accepted: may %s\n", calling,
                archive_describePermissions(permissions).c_str());
    logRefusedServices(association->params, permissions, calling);
    endAssociation(association, serveCommands(association, context, permissions));
  } else {
    archive_log(kArchiveLogFailure, "association from %s not negotiated: %s\n", calling, condition.text());
    ASC_dropAssociation(association);
  }
  ASC_destroyAssociation(&association);
}

}  // namespace korva
