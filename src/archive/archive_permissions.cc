/*
 * Turns a calling AE title into a small value of flags, and answers later checks from that value
 * alone. A map entry decides if there is one, otherwise the options do; neither is needed
 * afterwards. The log text is built through the same check function, so it lists what that check
 * grants.
 */
#include "archive/archive_permissions.h"

namespace korva {

namespace {

constexpr int kUnmappedFlags = AETITLEMAP_FLAG_S;
constexpr int kAnyPeerFlags = AETITLEMAP_FLAG_F | AETITLEMAP_FLAG_M;

// Zero means the operation has no flag of its own, which archive_permits grants to an admitted
// caller.
int flagOf(ArchiveOperation operation) {
  switch (operation) {
    case ArchiveOperation::kStore:
      return AETITLEMAP_FLAG_S;
    case ArchiveOperation::kQuery:
      return AETITLEMAP_FLAG_F;
    case ArchiveOperation::kRetrieve:
      return AETITLEMAP_FLAG_M;
    case ArchiveOperation::kEcho:
      break;
  }
  return 0;
}

}  // namespace

ArchivePermissions archive_permissionsOf(const AETitleMap* map, const char* callingAETitle,
                                         const ArchiveOptions& options) {
  ArchivePermissions permissions;
  const AETitleMapEntry* entry = map ? AETitleMap_FindByAET(map, callingAETitle) : nullptr;
  // An entry settles the matter: mappedCallersOnly and queriesFromAnyPeer are not consulted, so an
  // entry whose flags are 0 still admits its caller, but for echo alone.
  if (entry) {
    permissions.admitted = true;
    permissions.mapped = true;
    permissions.flags = entry->flags;
    return permissions;
  }
  permissions.admitted = !options.mappedCallersOnly;
  if (permissions.admitted) permissions.flags = kUnmappedFlags | (options.queriesFromAnyPeer ? kAnyPeerFlags : 0);
  return permissions;
}

bool archive_permits(const ArchivePermissions& permissions, ArchiveOperation operation) {
  // Tested first because an echo, having no flag, would otherwise pass for a refused caller too.
  if (!permissions.admitted) return false;
  const int flag = flagOf(operation);
  return flag == 0 || (permissions.flags & flag) != 0;
}

std::string archive_describePermissions(const ArchivePermissions& permissions) {
  if (!permissions.admitted) return "nothing (not in the map, mapped callers only)";
  std::string text = "echo";
  if (archive_permits(permissions, ArchiveOperation::kStore)) text += ", store";
  if (archive_permits(permissions, ArchiveOperation::kQuery)) text += ", query";
  if (archive_permits(permissions, ArchiveOperation::kRetrieve)) text += ", retrieve";
  if (permissions.mapped) {
    const char* letters = AETitleMap_flagstochars(permissions.flags);
    text += std::string(" (map flags ") + (*letters ? letters : "none") + ")";
  } else {
    text += " (not in the map)";
  }
  return text;
}

}  // namespace korva
