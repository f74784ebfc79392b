/*
 * Resolves the AE name of a target into a called AE title and a host:port address. Both map
 * lookups come before the direct form is parsed, and the parser assigns to the peer only after
 * every check has passed, so a false result leaves the caller's peer unchanged.
 */
#include "front/peer_target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/failure_reason.h"
#include "front/settings.h"
#include "ident/aetitle_map.h"

namespace korva {

namespace {

constexpr size_t kMaxAeTitleLength = 16;

bool isPort(const std::string& text) {
  // The digits-only test shuts out the signs and spaces strtol would accept, and five digits
  // cannot overflow a long; 99999 passes here and is stopped by the range check.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

}  // namespace

bool parseDirectTarget(const std::string& text, PeerTarget& peer) {
  const size_t at = text.find('@');
  // The last colon starts the port, so "PACS@::1:104" gives host "::1" and port "104".
  const size_t colon = text.rfind(':');
  if (at == std::string::npos || colon == std::string::npos || colon < at) return false;
  const std::string aeTitle = text.substr(0, at);
  const std::string host = text.substr(at + 1, colon - at - 1);
  if (aeTitle.empty() || aeTitle.size() > kMaxAeTitleLength || host.empty() || !isPort(text.substr(colon + 1)))
    return false;
  peer.calledAeTitle = aeTitle;
  peer.address = text.substr(at + 1);
  return true;
}

bool resolvePeerTarget(const char* aeName, PeerTarget& peer) {
  const AETitleMapEntry* entry = AETitleMap_FindByName(&aetitle_map, aeName);
  if (!entry) entry = AETitleMap_FindByAET(&aetitle_map, aeName);
  if (entry) {
    peer.calledAeTitle = entry->aetitle;
    peer.address = entry->address;
    return true;
  }
  if (parseDirectTarget(aeName, peer)) return true;
  std::fprintf(stderr, "Cannot find IP data for Target/AETitle '%s'.\n", aeName);
  if (std::strcmp(aeName, "Local") == 0)
    std::fputs("'Local' entry not found. Please fix AETitleMap file.\n", stderr);
  explainUnknownTarget(aeName);
  return false;
}

}  // namespace korva
