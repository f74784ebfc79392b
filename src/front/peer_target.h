// Where a "dcmstore://" target leads: an AE title map entry, found by name
// and then by AE title, or, for a peer without an entry, the direct form
// "AETITLE@host:port".
#pragma once

#include <string>

namespace korva {

struct PeerTarget {
  std::string calledAeTitle;
  std::string address;  // host:port
};

// Splits "AETITLE@host:port" (AE title of 1 to 16 characters, a host, a
// port from 1 to 65535); false for any other text.
bool parseDirectTarget(const std::string& text, PeerTarget& peer);

// Resolves an AE name: the map first, so that a name keeps the meaning its
// entry gives it, then the direct form. False after the lookup messages
// (with their reason line) for a name that is neither.
bool resolvePeerTarget(const char* aeName, PeerTarget& peer);

}  // namespace korva
