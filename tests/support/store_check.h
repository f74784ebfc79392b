// Cross-checks of a store's UID tree against its index files and catalogue,
// for tests that leave a store behind (deletions, concurrent writers).
#pragma once

#include <string>
#include <vector>

namespace korva {

namespace test {

// One line per inconsistency found below base (empty when there is none):
// an image file without its image record or a record without its file, a
// series directory without its series record or the reverse, a study
// directory without a live catalogue entry or the reverse, catalogue files
// that disagree (a flagged entry whose data record is not all zero, a live
// entry whose data record is empty or does not match its uidHash), and any
// file or directory the store does not name (holding names, temporary files).
// The CRC table must be filled (construct a LocalStore first).
std::vector<std::string> storeInconsistencies(const std::string& base);

}  // namespace test

}  // namespace korva
