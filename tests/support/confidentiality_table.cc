/*
 * Reads the attribute table and judges anonymised datasets against it. Rows lead to concrete tags
 * through concreteTags(), and tableRowFor() goes the other way, from a tag to its row. The row's
 * code then goes to checkTableOutcome(), which compares the element before and after.
 */
#include "support/confidentiality_table.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "dcmtk/dcmdata/dcelem.h"
#include "ident/uid.h"

namespace korva {

namespace test {

const char kPrivateAttributesRow[] = "(GGGG,EEEE) WHERE GGGG IS ODD";

std::vector<TableRow> readConfidentialityTable() {
  std::ifstream table(std::string(KORVA_SOURCE_DIR) + "/tests/anon/data/basic_profile_table.tsv");
  std::vector<TableRow> rows;
  std::string line;
  while (std::getline(table, line)) {
    // Blank lines and # comments carry no row; columns after the second are ignored.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TableRow row;
    std::getline(fields, row.tag, '\t');
    std::getline(fields, row.code, '\t');
    rows.push_back(row);
  }
  return rows;
}

// The tag is cut by position, so it must have the form (gggg,eeee). For example, (60XX,3000) gives
// (6000,3000) and (60FE,3000), while a tag without X leaves the loop after one pass. An X in the
// element becomes 1.
std::vector<DcmTagKey> concreteTags(const std::string& tableTag) {
  std::vector<DcmTagKey> tags;
  for (const char* lastDigits : {"00", "FE"}) {
    std::string group = tableTag.substr(1, 4), element = tableTag.substr(6, 4);
    if (group.find('X') != std::string::npos) group = group.substr(0, 2) + lastDigits;
    for (char& digit : element) {
      if (digit == 'X') digit = '1';
    }
    tags.emplace_back(static_cast<Uint16>(std::stoul(group, nullptr, 16)),
                      static_cast<Uint16>(std::stoul(element, nullptr, 16)));
    if (tableTag.find('X') == std::string::npos) break;
  }
  return tags;
}

namespace {

bool digitsMatch(const std::string& pattern, Uint16 number) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) {
    // Takes the digits from the highest down: 0x60FE yields 6, 0, F, E, which fits the pattern
    // 60XX.
    const char digit = kDigits[(number >> (12 - 4 * i)) & 15];
    if (pattern[i] != 'X' && std::toupper(static_cast<unsigned char>(pattern[i])) != digit) return false;
  }
  return true;
}

}  // namespace

// The first matching row wins. The result points into rows, so the vector must outlive it and stay
// unchanged.
const TableRow* tableRowFor(const std::vector<TableRow>& rows, const DcmTagKey& key) {
  for (const TableRow& row : rows) {
    if (row.tag == kPrivateAttributesRow) continue;
    if (digitsMatch(row.tag.substr(1, 4), key.getGroup()) && digitsMatch(row.tag.substr(6, 4), key.getElement())) {
      return &row;
    }
  }
  return nullptr;
}

std::string replacementUidPrefix() { return std::string(oid_get_root()) + ".2.1.4."; }

bool isBinaryVr(DcmEVR vr) { return vr == EVR_OB || vr == EVR_OW || vr == EVR_UN || vr == EVR_ox; }

// Works from the outcome back to the code: removed, unchanged, emptied, then replaced. With code
// Z, an empty value or a dummy passes but a removal does not, unless the element is a sequence or
// binary.
std::string checkTableOutcome(const std::string& code, DcmItem& before, DcmItem& after, const DcmTagKey& key) {
  auto allows = [&code](char letter) { return code.find(letter) != std::string::npos; };
  DcmElement* element = nullptr;
  before.findAndGetElement(key, element);
  const DcmEVR vr = element ? element->getVR() : EVR_UNKNOWN;
  if (!after.tagExists(key)) {
    // Only removal is possible where no empty or dummy value can be written.
    if (allows('X') || vr == EVR_SQ || isBinaryVr(vr)) return "";
    return "removed, but the table says " + code;
  }
  if (vr == EVR_SQ || isBinaryVr(vr)) return "kept";
  OFString original, now;
  before.findAndGetOFStringArray(key, original);
  after.findAndGetOFStringArray(key, now);
  // An unchanged value fails whatever the code; one that was already empty is judged as emptied
  // instead.
  if (!original.empty() && now == original) return "kept in clear: " + std::string(now.c_str());
  if (now.empty()) return allows('Z') ? "" : "emptied, but the table says " + code;
  if (allows('D') || allows('Z')) return "";
  // With U alone, a new value passes only if it starts with the replacement prefix.
  if (allows('U') && std::string(now.c_str()).rfind(replacementUidPrefix(), 0) == 0) return "";
  return "replaced by " + std::string(now.c_str()) + ", but the table says " + code;
}

}  // namespace test

}  // namespace korva
