// The accept loop of the archive service: one process per connection.
#include "archive/archive_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dcmtk/dcmdata/dcdict.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dul.h"
#include "ident/installpath.h"
#include "archive/archive_connections.h"
#include "archive/archive_listener.h"
#include "archive/archive_log.h"
#include "archive/association_limits.h"
#include "archive/local_store_backend.h"
#include "net/socket_options.h"
#include "net/toolkit_handles.h"
#include "store/local_store.h"

namespace korva {

namespace {

// How long one wait for a connection lasts, so a stop request is seen soon.
constexpr int kAcceptPollMilliseconds = 1000;
constexpr int kMaxPduSize = 131072;
// Connections that may wait for their request beside the served ones.
constexpr int kConnectionsPerAssociation = 4;

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

void setSignalHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll or waitpid returns at a stop request
  sigaction(signalNumber, &action, nullptr);
}

void reject(T_ASC_Association* association, T_ASC_RejectParametersResult result,
            T_ASC_RejectParametersSource source, T_ASC_RejectParametersReason reason) {
  T_ASC_RejectParameters parameters = {result, source, reason};
  ASC_rejectAssociation(association, &parameters);
}

// Reads the association request from the connection (the toolkit takes
// over the socket). The toolkit bounds the wait for the request's first
// bytes; the alarm, whose default action ends this process, bounds the
// rest, so a peer that trickles its request cannot hold the process.
T_ASC_Association* receiveRequest(int socket, const std::string& peer, int timeout, net::NetworkHandle& network) {
  dcmExternalSocketHandle.set(socket);
  dcmDisableGethostbyaddr.set(OFTrue);  // a reverse lookup could outlast the timeout
  T_ASC_Network* created = nullptr;
  if (ASC_initializeNetwork(NET_ACCEPTOR, 0, timeout, &created).bad()) {
    archive_log(kArchiveLogFailure, "connection from %s: no network\n", peer.c_str());
    return nullptr;
  }
  network.reset(created);
  alarm(static_cast<unsigned>(timeout));
  T_ASC_Association* received = nullptr;
  const OFCondition condition = ASC_receiveAssociation(network.get(), &received, kMaxPduSize, nullptr, nullptr,
                                                       OFFalse, DUL_NOBLOCK, timeout);
  alarm(0);
  if (condition.good()) return received;
  archive_log(kArchiveLogRefusal, "connection from %s closed: no usable association request (%s)\n", peer.c_str(),
              condition.text());
  if (received) ASC_dropAssociation(received);
  ASC_destroyAssociation(&received);
  return nullptr;
}

// The association of one connection, in its own process: the called AE
// title and the association limit, then the association with the AE title
// map as it is now.
void serveRequest(T_ASC_Association* association, int slot, const ArchiveContext& context,
                  ArchiveConnections& connections) {
  const char* called = association->params->DULparams.calledAPTitle;
  const char* calling = association->params->DULparams.callingAPTitle;
  if (!*called && !*calling) {
    // A bare connection closed before any request (a port probe).
    archive_log(kArchiveLogDetail, "connection closed without an association request\n");
  } else if (context.options->aeTitle != called) {
    archive_log(kArchiveLogRefusal, "association from %s refused: called AE title %s is not ours\n", calling,
                called);
    reject(association, ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
           ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
  } else if (!connections.claimAssociation(slot, context.options->maxAssociations)) {
    archive_log(kArchiveLogRefusal, "association from %s refused: %d associations running\n", calling,
                context.options->maxAssociations);
    reject(association, ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
           ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
  } else {
    AETitleMap aeTitleMap;
    const AETitleMapOwner owner(AETitleMap_Create(&aeTitleMap));
    AETitleMap_Load(&aeTitleMap, nullptr);  // a missing map leaves it empty
    ArchiveContext current = context;
    current.aeTitleMap = &aeTitleMap;
    archive_serveAssociation(association, current);
    return;
  }
  ASC_dropAssociation(association);
  ASC_destroyAssociation(&association);
}

// In the connection's process: the association is served, then the process
// ends. A stop request to the service (or its process group) lets the
// association finish.
[[noreturn]] void serveConnection(AcceptedConnection& connection, int listener, int slot,
                                  const ArchiveContext& context, ArchiveConnections& connections) {
  setSignalHandler(SIGTERM, SIG_IGN);
  setSignalHandler(SIGINT, SIG_IGN);
  // After the service stops, the port must not go on accepting connections
  // nobody serves.
  close(listener);
  archive_limitAssociationProcess();
  net::NetworkHandle network;
  T_ASC_Association* association =
      receiveRequest(connection.socket.release(), connection.peer, context.options->requestTimeout, network);
  if (association) serveRequest(association, slot, context, connections);
  // The process's objects are copies of the listener's: leaving without
  // destroying them spares each association tearing down the data
  // dictionary (and copying its pages to do so). Only buffered output must
  // go out first.
  std::fflush(nullptr);
  _exit(0);
}

void noteEnded(const std::string& peer, int status, int requestTimeout) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
    archive_log(kArchiveLogRefusal, "connection from %s closed: no association request within %d s\n",
                peer.c_str(), requestTimeout);
  else if (WIFSIGNALED(status))
    archive_log(kArchiveLogFailure, "process for %s ended by signal %d\n", peer.c_str(), WTERMSIG(status));
}

void handleConnection(AcceptedConnection& connection, int listener, const ArchiveContext& context,
                      ArchiveConnections& connections) {
  int slot = -1;
  const std::string refusal = connections.admit(connection.peer, slot);
  if (!refusal.empty()) {
    archive_log(kArchiveLogRefusal, "connection from %s closed: %s\n", connection.peer.c_str(), refusal.c_str());
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) serveConnection(connection, listener, slot, context, connections);
  if (pid < 0) {
    archive_log(kArchiveLogFailure, "connection from %s closed: no process: %s\n", connection.peer.c_str(),
                std::strerror(errno));
    return;
  }
  connections.add(pid, connection.peer, slot);
}

}  // namespace

int archive_run(const ArchiveContext& context) {
  const ArchiveOptions& options = *context.options;
  stopRequested = 0;
  setSignalHandler(SIGTERM, requestStop);
  setSignalHandler(SIGINT, requestStop);
  setSignalHandler(SIGPIPE, SIG_IGN);
  std::string error;
  UniqueFd listener(archive_listen(options.bindAddress, options.port, &error));
  if (!listener.valid()) {
    std::fprintf(stderr, "korva-storescp: cannot listen on port %d: %s\n", options.port, error.c_str());
    return kArchiveCannotListen;
  }
  ArchiveConnections connections(static_cast<size_t>(options.maxAssociations) * kConnectionsPerAssociation,
                                 static_cast<size_t>(options.maxPeerConnections));
  if (!connections.usable()) {
    std::fprintf(stderr, "korva-storescp: cannot share the association table: %s\n", std::strerror(errno));
    return kArchiveCannotListen;
  }
  archive_log(kArchiveLogTrace, "listening on %s:%d as %s\n",
              options.bindAddress.empty() ? "0.0.0.0" : options.bindAddress.c_str(), options.port,
              options.aeTitle.c_str());
  const auto ended = [&options](const std::string& peer, int status) {
    noteEnded(peer, status, options.requestTimeout);
  };
  while (!stopRequested) {
    connections.reap(ended);
    AcceptedConnection connection;
    // This process only hands connections on; it never waits for a peer.
    if (archive_accept(listener.get(), kAcceptPollMilliseconds, connection))
      handleConnection(connection, listener.get(), context, connections);
  }
  listener.reset();
  archive_log(kArchiveLogTrace, "stopping after %zu running connections\n", connections.count());
  connections.waitForAll();
  return kArchiveStopped;
}

namespace {

// The start-up lines that tell an operator which files the service uses.
void logStartup(const LocalStore& store) {
  archive_log(kArchiveLogTrace, "store base directory: %s\n", store.baseDirectory());
  const char* mapPath = getfilepath(AETitleMap_SearchList, AETitleMap_FileName, R_OK);
  if (mapPath)
    archive_log(kArchiveLogTrace, "AE title map: %s (read again for every association)\n", mapPath);
  else
    archive_log(kArchiveLogRefusal, "AE title map: none found on %s; callers are not mapped\n",
                AETitleMap_SearchList);
}

}  // namespace

int archive_main(int argc, char** argv) {
  ArchiveOptions options;
  const int parsed = archive_parseOptions(argc, argv, options);
  if (parsed != kArchiveRun) return parsed;
  std::string error;
  FILE* logStream = log_configure(options.log, &error);
  if (!logStream) {
    std::fprintf(stderr, "korva-storescp: %s\n", error.c_str());
    return kArchiveCannotListen;
  }
  // Connections to C-MOVE destinations; accepted sockets get the option
  // set directly.
  toolkit_disableNagle();
  detect_installpath(argc > 0 ? argv[0] : "");
  std::unique_ptr<LocalStore> ownStore;
  if (!options.storeDirectory.empty()) ownStore = std::make_unique<LocalStore>(options.storeDirectory.c_str());
  LocalStore& store = ownStore ? *ownStore : local_store;
  store.setLogfile(logStream);
  store.setVerbosity(log_storeVerbosity(options.log.level));
  logStartup(store);
  // Loaded here once, the data dictionary is inherited by every
  // association's process, which would otherwise read it anew (about 15 ms
  // per association).
  if (!dcmDataDict.isDictionaryLoaded())
    archive_log(kArchiveLogFailure, "no data dictionary: attributes are known by their tags only\n");
  LocalStoreBackend backend(store);
  const ArchiveContext context = {&options, nullptr, &backend};
  return archive_run(context);
}

}  // namespace korva
