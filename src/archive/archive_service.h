// The local archive's DICOM service (korva-storescp): a listening network
// whose accepted associations are each served in a child process, storing
// into, querying and retrieving from a backend (the process-wide
// local_store in the program).
//
// Verification and every storage SOP class the toolkit knows are offered to
// any calling AE title; the Study Root and Patient Root FIND, MOVE and GET models
// only to calling AE titles of the AE title map, or to anyone with
// queriesFromAnyPeer. Associations called with another AE title than the
// service's own are refused, as are new ones while maxAssociations are
// being served.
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
  const AETitleMap* aeTitleMap;  // move destinations and query peers
  ArchiveBackend* backend;       // stores, queries and selects for retrieval
};

// Results of archive_run and archive_main.
enum {
  kArchiveStopped = 0,     // stopped by SIGTERM or SIGINT after the running associations
  kArchiveCannotListen = 2,
};

// Serves associations until SIGTERM or SIGINT arrives, then stops listening
// and waits for the running associations' processes to end. Blocks; installs
// its own handlers for SIGTERM, SIGINT and SIGPIPE (ignored).
int archive_run(const ArchiveContext& context);

// Serves one accepted (not yet acknowledged) association in the current
// process: negotiates its presentation contexts, answers its commands until
// the peer releases or aborts it or stays silent too long, ends it and frees
// it (association is null afterwards).
void archive_serveAssociation(T_ASC_Association*& association, const ArchiveContext& context);

// The program: options, the AE title map as the sender loads it, store and
// service diagnostics to standard error, then archive_run over local_store.
// Exit status 0 (also for --help), 1 bad command line, 2 the port cannot be
// opened.
int archive_main(int argc, char** argv);

}  // namespace korva
