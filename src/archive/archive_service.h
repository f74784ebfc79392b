// The local archive's DICOM service (korva-storescp): a listening socket
// whose accepted connections each get their own process at once; that
// process reads the association request (within the request timeout),
// claims one of the association places and serves the association,
// storing into, querying and retrieving from a backend.
//
// Each association reads the AE title map afresh; the calling AE title's
// entry says what it may do (archive/archive_permissions.h). Associations
// called with another AE title than the service's own are refused, as are
// new ones while maxAssociations are being served, and connections beyond
// the caps on open connections (in all, and from one peer address).
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "ident/aetitle_map.h"
#include "archive/archive_options.h"

namespace korva {

class ArchiveBackend;

// What every association's process needs; all stay valid while it runs.
struct ArchiveContext {
  const ArchiveOptions* options;
  const AETitleMap* aeTitleMap;  // permissions and move destinations (per association)
  ArchiveBackend* backend;       // stores, queries and selects for retrieval
};

// Results of archive_run and archive_main.
enum {
  kArchiveStopped = 0,     // stopped by SIGTERM or SIGINT after the running associations
  kArchiveCannotListen = 2,  // also: the log file cannot be opened
};

// Serves associations until SIGTERM or SIGINT arrives, then stops listening
// and waits for the running associations' processes to end. Blocks; installs
// its own handlers for SIGTERM, SIGINT and SIGPIPE (ignored). Every
// association's process loads the AE title map from its search list (the
// context's map is not used).
int archive_run(const ArchiveContext& context);

// Serves one accepted (not yet acknowledged) association in the current
// process: refuses a caller without permissions, negotiates the
// presentation contexts the caller may use, answers its commands until the
// peer releases or aborts it or stays silent too long, ends it and frees it
// (association is null afterwards).
void archive_serveAssociation(T_ASC_Association*& association, const ArchiveContext& context);

// The program: options, the log (dicom/program_log.h), the store (--store
// or local_store), then archive_run. Exit status 0 (also for --help), 1 bad
// command line, 2 the port or the log file cannot be opened.
int archive_main(int argc, char** argv);

}  // namespace korva
