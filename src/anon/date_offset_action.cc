#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "anon/actions.h"
#include "anon/day_number.h"
#include "anon/profile_digest.h"
#include "anon/ruleset.h"
#include "anon/value_write.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "util/parse.h"

namespace korva {

namespace {

constexpr int kMethodTokenSize = 64;
constexpr int kMonthDayTokenSize = 10;
constexpr size_t kDateLength = 8;
// Longer values keep only their date; the rest is not copied along.
constexpr size_t kMaxValueWithRest = 99;

bool isDateVr(DcmEVR vr) { return vr == EVR_DA || vr == EVR_DT; }

// "hash from to": a per-value offset from from to to - 1.
int offsetFromHash(AnonymizeRuleset* ruleset, const char* arguments, const char* value) {
  int from = 0, to = 0;
  if (parse_getsint(&arguments, &from) != 0 || parse_getsint(&arguments, &to) != 0 || from >= to) {
    fputs("error parsing from/to in dateoffste init method 'hash'.\n", stderr);
    return 1;
  }
  unsigned char digest[kShaDigestSize];
  profileDigest(ruleset->salt, value, digest);
  const int64_t span = static_cast<int64_t>(to) - from;
  ruleset->dateOffset = static_cast<int32_t>(from + profileDigestWord(digest, 0) % span);
  return 0;
}

// "fixdate [MMDD]": the offset back to the latest MMDD on or before the date.
int offsetToFixedDate(AnonymizeRuleset* ruleset, const char* arguments, DcmEVR vr, const char* value) {
  char monthDay[kMonthDayTokenSize];
  if (parse_getstring(&arguments, monthDay, sizeof monthDay, 0) != 0 || strlen(monthDay) != 4) {
    strcpy(monthDay, "0101");
  }
  if (!isDateVr(vr)) {
    fputs("dateoffset init error, not a DA/DT entry.\n", stderr);
    return 1;
  }
  int32_t date = 0, anchor = 0;
  const std::string anchorText = std::string(value).substr(0, 4) + monthDay;
  if (!readLeadingDate(value, &date) || !readLeadingDate(anchorText.c_str(), &anchor)) {
    fputs("dateoffset init error, not a valid date or MMDD.\n", stderr);
    return 1;
  }
  if (dayNumber(date) < dayNumber(anchor)) anchor -= 10000;
  ruleset->dateOffset = static_cast<int32_t>(dayNumber(anchor) - dayNumber(date));
  return 0;
}

// "offset n": a fixed offset.
int fixedOffset(AnonymizeRuleset* ruleset, const char* arguments) {
  int offset = 0;
  if (parse_getsint(&arguments, &offset) != 0) {
    fputs("error parsing fixed offset in dateoffset init.\n", stderr);
    return 1;
  }
  ruleset->dateOffset = offset;
  return 0;
}

int setOffset(AnonymizeRuleset* ruleset, const char* arguments, DcmEVR vr, const char* value) {
  if (arguments == nullptr) return 1;
  char method[kMethodTokenSize];
  if (parse_getstring(&arguments, method, sizeof method, 0) != 0) return 1;
  if (strcasecmp(method, "hash") == 0) return offsetFromHash(ruleset, arguments, value);
  if (strcasecmp(method, "fixdate") == 0) return offsetToFixedDate(ruleset, arguments, vr, value);
  if (strcasecmp(method, "offset") == 0) return fixedOffset(ruleset, arguments);
  fprintf(stderr, "unknown dateoffset init method %s\n", method);
  return 1;
}

// One value with its date moved by offset days and the rest (a DT's time)
// kept. Empty when there is no valid date to move or the result leaves the
// years 1 to 9999: keeping the original would leak it, and a year 0 or below
// is no DICOM date.
std::string movedSingleDate(const std::string& value, int32_t offset) {
  int32_t date = 0, moved = 0;
  if (!readLeadingDate(value.c_str(), &date) || !dateFromDayNumber(dayNumber(date) + offset, &moved)) return "";
  char text[kDateLength + 1];
  snprintf(text, sizeof text, "%08d", static_cast<int>(moved));
  std::string result = text;
  if (value.size() > kDateLength && value.size() <= kMaxValueWithRest) result += value.substr(kDateLength);
  return result;
}

// Every value of a multi-valued DA or DT moved: a date left behind the
// backslash would stay in clear.
std::string movedDate(const char* value, int32_t offset) {
  std::string result;
  const std::string all = value;
  for (size_t start = 0;;) {
    const size_t separator = all.find('\\', start);
    result += movedSingleDate(all.substr(start, separator - start), offset);
    if (separator == std::string::npos) break;
    result += '\\';
    start = separator + 1;
  }
  return result;
}

}  // namespace

int dateOffsetAction(AnonymizeRuleset* ruleset, const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag) {
  DcmElement* element = nullptr;
  if (dataset->findAndGetElement(tag, element, OFFalse).bad() || element == nullptr) return 1;
  char* value = nullptr;
  if (element->getString(value).bad() || value == nullptr) return 1;
  const DcmEVR vr = element->getVR();
  if (rule->matchBits == kMatchBefore) return setOffset(ruleset, rule->argument, vr, value);
  if (!isDateVr(vr)) return 1;
  return anonymizeWriteFoundValue(dataset, element, tag, movedDate(value, ruleset->dateOffset).c_str());
}

}  // namespace korva
