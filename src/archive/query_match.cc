#include "archive/query_match.h"

#include <vector>

namespace korva {

namespace {

std::vector<std::string> splitValues(const std::string& text) {
  std::vector<std::string> values;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\\', start);
    values.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

// Code points of a UTF-8 text; a byte that starts no valid sequence counts
// as one character of its own.
std::vector<char32_t> characters(const std::string& text, bool foldAscii) {
  std::vector<char32_t> result;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > text.size()) length = 1;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (foldAscii && code >= 'a' && code <= 'z') code -= 'a' - 'A';
    result.push_back(code);
    i += length;
  }
  return result;
}

// Wildcard matching with backtracking over the last '*'.
bool wildcardMatch(const std::string& key, const std::string& value, bool foldAscii) {
  const std::vector<char32_t> pattern = characters(key, foldAscii);
  const std::vector<char32_t> text = characters(value, foldAscii);
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool allDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A date, time or date-time brought to one fixed-width, comparable form;
// missing trailing components are filled from `fill` (least or greatest).
// Empty when the text is not of the VR's form.
std::string normalised(std::string text, DcmEVR vr, bool upper) {
  if (vr == EVR_TM) {
    std::string plain;
    for (char c : text)
      if (c != ':') plain += c;  // the old HH:MM:SS form
    text = plain;
  }
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (!allDigits(whole) || !allDigits(fraction) || fraction.size() > 6) return "";
  const std::string least = vr == EVR_DA ? "00000101" : vr == EVR_TM ? "000000" : "00000101000000";
  const std::string greatest = vr == EVR_DA ? "99991231" : vr == EVR_TM ? "235959" : "99991231235959";
  if (whole.empty() || whole.size() > least.size() || whole.size() % 2 != 0) return "";
  if (vr == EVR_DA && whole.size() != 8) return "";
  if (!fraction.empty() && whole.size() != least.size()) return "";
  std::string result = whole + (upper ? greatest : least).substr(whole.size());
  if (vr == EVR_DA) return result;
  std::string digits = fraction;
  digits.resize(6, (upper && fraction.empty()) ? '9' : '0');
  return result + "." + digits;
}

// DT values may end in a time zone offset (+hhmm or -hhmm after the date and
// time digits); the comparison ignores it.
std::string withoutZone(const std::string& text) {
  const size_t sign = text.find_first_of("+-", 4);
  return sign == std::string::npos ? text : text.substr(0, sign);
}

bool rangeMatch(const std::string& key, std::string value, DcmEVR vr) {
  if (vr == EVR_DT) value = withoutZone(value);
  const std::string stored = normalised(value, vr, false);
  if (stored.empty()) return false;
  // A DT key's time zone would be taken for a range; DT ranges are written
  // without zones.
  const size_t dash = key.find('-');
  const std::string from = dash == std::string::npos ? key : key.substr(0, dash);
  const std::string to = dash == std::string::npos ? key : key.substr(dash + 1);
  if (!from.empty()) {
    const std::string lower = normalised(from, vr, false);
    if (lower.empty() || stored < lower) return false;
  }
  if (!to.empty()) {
    const std::string upper = normalised(to, vr, true);
    if (upper.empty() || stored > upper) return false;
  }
  return !(from.empty() && to.empty());
}

bool holdsSeveralValues(DcmEVR vr) { return vr != EVR_LT && vr != EVR_ST && vr != EVR_UT; }

bool matchesOneValue(const std::string& key, const std::string& value, DcmEVR vr) {
  switch (vr) {
    case EVR_DA:
    case EVR_TM:
    case EVR_DT:
      return rangeMatch(key, value, vr);
    case EVR_PN:
      return wildcardMatch(key, value, true);
    default:
      return wildcardMatch(key, value, false);
  }
}

}  // namespace

bool archive_isUniversalKey(const std::string& key) { return key.empty() || key == "*"; }

bool archive_isPlainAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool archive_matchesKey(const std::string& key, const std::string& value, DcmEVR vr) {
  if (archive_isUniversalKey(key)) return true;
  const std::vector<std::string> keys =
      (vr == EVR_UI || vr == EVR_CS) ? splitValues(key) : std::vector<std::string>{key};
  const std::vector<std::string> values = holdsSeveralValues(vr) ? splitValues(value) : std::vector<std::string>{value};
  for (const std::string& one : keys) {
    for (const std::string& stored : values) {
      if (vr == EVR_UI ? one == stored : matchesOneValue(one, stored, vr)) return true;
    }
  }
  return false;
}

}  // namespace korva
