// Who may do what at the archive: the calling AE title's entry in the AE
// title map grants services by its flags (F query, M retrieve by move or
// get, S store); every admitted caller may echo. A caller the map does not
// hold may echo and store (and with queriesFromAnyPeer also query and
// retrieve), unless the service admits mapped callers only.
#pragma once

#include <string>

#include "ident/aetitle_map.h"
#include "archive/archive_options.h"

namespace korva {

enum class ArchiveOperation { kEcho, kStore, kQuery, kRetrieve };

// What one calling AE title may do, fixed when its association starts.
struct ArchivePermissions {
  bool admitted = false;  // false: the association is refused
  bool mapped = false;    // the calling AE title is in the map
  int flags = 0;          // AETITLEMAP_FLAG_ bits that apply to it
};

// The permissions of callingAETitle by map (looked up by AE title, the
// first entry) and options.
ArchivePermissions archive_permissionsOf(const AETitleMap* map, const char* callingAETitle,
                                         const ArchiveOptions& options);

// Whether permissions allow operation; the one check for every service.
bool archive_permits(const ArchivePermissions& permissions, ArchiveOperation operation);

// For the log: what the caller may do, e.g. "echo, store" or "echo,
// query, retrieve", with where that comes from ("map flags FM", "not in
// the map").
std::string archive_describePermissions(const ArchivePermissions& permissions);

}  // namespace korva
