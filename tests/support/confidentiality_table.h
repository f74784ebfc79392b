// The table of identifying attributes that the basic profile is generated
// from (a copy kept under tests/anon/data), and the check that one
// attribute was handled the way the table allows.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctagkey.h"

namespace korva {

namespace test {

struct TableRow {
  std::string tag;   // "(gggg,eeee)", X for repeating digits
  std::string code;  // X, Z, D, U or a choice such as X/Z/D
};

// The row that stands for every private (odd-group) attribute.
extern const char kPrivateAttributesRow[];

// Every row of the table, in table order.
std::vector<TableRow> readConfidentialityTable();

// Concrete tags for a table tag: the tag itself, or the first and the last
// group of a repeating group.
std::vector<DcmTagKey> concreteTags(const std::string& tableTag);

// The row whose tag matches key (X matching any hex digit), or null; the
// private row is never returned.
const TableRow* tableRowFor(const std::vector<TableRow>& rows, const DcmTagKey& key);

// The UID prefix of the anonymiser's replacement UIDs.
std::string replacementUidPrefix();

// Whether the element at key of `after` is what the code allows for the
// element of `before`: "" when it is, else what is wrong.
std::string checkTableOutcome(const std::string& code, DcmItem& before, DcmItem& after, const DcmTagKey& key);

// Values of these VRs cannot be emptied or replaced by a dummy, only removed.
bool isBinaryVr(DcmEVR vr);

}  // namespace test

}  // namespace korva
