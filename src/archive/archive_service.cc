// The accept loop of the archive service: one child process per association.
#include "archive/archive_service.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "dcmtk/dcmnet/cond.h"
#include "ident/installpath.h"
#include "archive/archive_log.h"
#include "archive/association_limits.h"
#include "archive/local_store_backend.h"
#include "net/association.h"
#include "net/toolkit_handles.h"
#include "store/local_store.h"

namespace korva {

namespace {

// Seconds one wait for a new association lasts, so a stop request is seen soon.
constexpr int kAcceptPollSeconds = 1;
constexpr int kMaxPduSize = 131072;

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

void setSignalHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting waitpid returns at a stop request
  sigaction(signalNumber, &action, nullptr);
}

// The service's running children, one per association.
class Children {
 public:
  size_t count() const { return pids_.size(); }
  void add(pid_t pid) { pids_.insert(pid); }
  // Collects every child that has ended, without waiting.
  void reap() {
    for (;;) {
      const pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid <= 0) return;
      pids_.erase(pid);
    }
  }
  // Waits until every child has ended.
  void waitForAll() {
    while (!pids_.empty()) {
      const pid_t pid = waitpid(-1, nullptr, 0);
      if (pid > 0)
        pids_.erase(pid);
      else if (errno == ECHILD)
        pids_.clear();
    }
  }

 private:
  std::set<pid_t> pids_;
};

void reject(T_ASC_Association* association, T_ASC_RejectParametersResult result,
            T_ASC_RejectParametersSource source, T_ASC_RejectParametersReason reason) {
  T_ASC_RejectParameters parameters = {result, source, reason};
  ASC_rejectAssociation(association, &parameters);
}

// A child must not keep the service's listening socket open: after the
// service stops, the port would go on accepting connections nobody serves.
// The child never listens itself, so every listening socket it holds is the
// inherited one.
void closeInheritedListeningSockets() {
  const long limit = std::min(sysconf(_SC_OPEN_MAX), 4096L);
  for (int fd = 3; fd < limit; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) close(fd);
  }
}

// In the child: the association is served, then the process ends. A stop
// request to the service (or its process group) lets the running
// association finish.
[[noreturn]] void serveInChild(T_ASC_Association* association, const ArchiveContext& context) {
  setSignalHandler(SIGTERM, SIG_IGN);
  setSignalHandler(SIGINT, SIG_IGN);
  closeInheritedListeningSockets();
  archive_limitAssociationProcess();
  archive_serveAssociation(association, context);
  std::exit(0);
}

void handleRequest(T_ASC_Association* association, const ArchiveContext& context, Children& children) {
  const T_ASC_Parameters* params = association->params;
  const char* called = params->DULparams.calledAPTitle;
  const char* calling = params->DULparams.callingAPTitle;
  if (!*called && !*calling) {
    // A bare connection closed before any request (a port probe).
    archive_log(kArchiveLogTrace, "connection closed without an association request\n");
    return;
  }
  if (context.options->aeTitle != called) {
    archive_log(kArchiveLogRefusal, "association from %s refused: called AE title %s is not ours\n", calling,
                called);
    reject(association, ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
           ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
    return;
  }
  if (children.count() >= static_cast<size_t>(context.options->maxAssociations)) {
    archive_log(kArchiveLogRefusal, "association from %s refused: %zu associations running\n", calling,
                children.count());
    reject(association, ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
           ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) serveInChild(association, context);
  if (pid < 0) {
    archive_log(kArchiveLogFailure, "association from %s refused: no process: %s\n", calling,
                std::strerror(errno));
    reject(association, ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
           ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
    return;
  }
  children.add(pid);
}

}  // namespace

int archive_run(const ArchiveContext& context) {
  stopRequested = 0;
  setSignalHandler(SIGTERM, requestStop);
  setSignalHandler(SIGINT, requestStop);
  setSignalHandler(SIGPIPE, SIG_IGN);
  net::NetworkHandle network(DCMTK_net_init_listen(context.options->port, 0));
  if (!network) {
    std::fprintf(stderr, "korva-storescp: cannot listen on port %d\n", context.options->port);
    return kArchiveCannotListen;
  }
  archive_log(kArchiveLogTrace, "listening on port %d as %s\n", context.options->port,
              context.options->aeTitle.c_str());
  Children children;
  while (!stopRequested) {
    children.reap();
    T_ASC_Association* received = nullptr;
    const OFCondition condition = ASC_receiveAssociation(network.get(), &received, kMaxPduSize, nullptr, nullptr,
                                                         OFFalse, DUL_NOBLOCK, kAcceptPollSeconds);
    net::AssociationHandle association(received);
    if (condition.good()) {
      handleRequest(association.get(), context, children);
    } else if (condition != DUL_NOASSOCIATIONREQUEST) {
      archive_log(kArchiveLogFailure, "association request failed: %s\n", condition.text());
    }
    // The child serves it (or the peer was refused): only this process's copy
    // of the connection is closed, without waiting for the peer.
    if (association) ASC_dropAssociation(association.get());
  }
  network.reset();
  archive_log(kArchiveLogTrace, "stopping after %zu running associations\n", children.count());
  children.waitForAll();
  return kArchiveStopped;
}

int archive_main(int argc, char** argv) {
  ArchiveOptions options;
  const int parsed = archive_parseOptions(argc, argv, options);
  if (parsed != kArchiveRun) return parsed;
  // Without this every response waits for a delayed acknowledgement; a value
  // the user set is kept.
  setenv("TCP_NODELAY", "1", 0);
  detect_installpath(argc > 0 ? argv[0] : "");
  local_store.setLogfile(stderr);
  local_store.setVerbosity(options.verbosity);
  archive_setLog(stderr, options.verbosity);
  AETitleMap aeTitleMap;
  AETitleMap_Create(&aeTitleMap);
  AETitleMap_Load(&aeTitleMap, nullptr);  // a missing map leaves it empty: no moves, no query peers
  LocalStoreBackend backend(local_store);
  const ArchiveContext context = {&options, &aeTitleMap, &backend};
  const int result = archive_run(context);
  AETitleMap_Destroy(&aeTitleMap);
  return result;
}

}  // namespace korva
