#include "anon/rule.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "anon/action_table.h"
#include "anon/vr_class.h"
#include "util/line_reader.h"
#include "util/parse.h"

namespace korva {

namespace {

constexpr int kTokenSize = 256;
constexpr int kRuleLineSize = 10240;

// A tag number: at most four significant hex digits, so that a mistyped long
// number is rejected instead of silently wrapping to another tag.
bool readTagNumber(const char** cursor, uint16_t* number) {
  parse_skipwhitespace(cursor);
  const char* start = *cursor;
  int value = 0;
  if (parse_gethex(cursor, &value) != 0) return false;
  while (start < *cursor && *start == '0') ++start;
  if (*cursor - start > 4) return false;
  *number = static_cast<uint16_t>(value);
  return true;
}

// "/step" after a range; a '/' without a number rejects the line, so a typo
// never changes which tags a rule covers.
bool readOptionalStep(const char** cursor, uint16_t* step) {
  if (**cursor != '/') return true;
  ++*cursor;
  int value = 0;
  if (parse_getsint(cursor, &value) != 0) return false;
  *step = static_cast<uint16_t>(value);
  return true;
}

enum RangeError { kRangeOk, kRangeStart, kRangeEnd, kRangeStep };

// The number of a range end "-number" must end at whitespace, a '/' or the
// end of the line when a VR list may follow it.
bool endsRangeEnd(char next) { return next == '\0' || next == '/' || isspace(static_cast<unsigned char>(next)); }

// first[-last][/step]. In the element part (vrListMayFollow) a '-' after
// blanks that does not start a range end is the VR list's "-" item, as in
// "0010,1010 - set 000Y"; action names are never hex numbers, so the two
// readings cannot be confused.
RangeError readRange(const char** cursor, uint16_t* first, uint16_t* last, uint16_t* step, bool vrListMayFollow) {
  if (!readTagNumber(cursor, first)) return kRangeStart;
  *last = *first;
  const char* afterNumber = *cursor;
  parse_skipwhitespace(cursor);
  if (**cursor == '-') {
    const char* dash = (*cursor)++;
    bool isRangeEnd = readTagNumber(cursor, last) && (!vrListMayFollow || endsRangeEnd(**cursor));
    if (!isRangeEnd) {
      if (!vrListMayFollow || dash == afterNumber) return kRangeEnd;
      *last = *first;
      *cursor = dash;
      return kRangeOk;
    }
  }
  parse_skipwhitespace(cursor);
  return readOptionalStep(cursor, step) ? kRangeOk : kRangeStep;
}

// A salt written below the RULES line is no rule; its secret must not be
// echoed in the error report.
bool isSaltLine(const char* line) {
  char token[kTokenSize];
  return parse_getstring(&line, token, sizeof token, 0) == 0 && strcasecmp(token, "salt") == 0;
}

const char* const kGroupErrors[] = {nullptr, "parse_error: group start\n", "parse_error: group end\n",
                                    "parse_error: group step\n"};
const char* const kElementErrors[] = {nullptr, "parse_error: tag start\n", "parse_error: tag end\n",
                                      "parse_error: tag step\n"};

}  // namespace

AnonymizeRule::AnonymizeRule() { clear(); }

void AnonymizeRule::clear() {
  groupFirst = groupLast = 0;
  groupStep = 1;
  elementFirst = elementLast = 0;
  elementStep = 1;
  matchBits = 0;
  action = nullptr;
  argument = nullptr;
}

int AnonymizeRule::read(const char* line) {
  clear();
  const char* cursor = line;
  const char* error = nullptr;
  char token[kTokenSize];

  RangeError groupError = readRange(&cursor, &groupFirst, &groupLast, &groupStep, false);
  if (groupError != kRangeOk) {
    error = kGroupErrors[groupError];
  } else if (*cursor != ',') {
    error = "parse_error: no , while looking for tag value\n";
  } else {
    ++cursor;
    RangeError elementError = readRange(&cursor, &elementFirst, &elementLast, &elementStep, true);
    if (elementError != kRangeOk) {
      error = kElementErrors[elementError];
    } else if (parse_getstring(&cursor, token, sizeof token, 0) != 0) {
      error = "parse_error: VRlist\n";
    } else {
      matchBits = anonymizeParseVrList(token);
      int nameResult = parse_getstring(&cursor, token, sizeof token, 0);
      if (nameResult == 1) {
        error = "parse_error: rule name\n";
      } else if (nameResult != 0 || (action = anonymizeActionByName(token)) == nullptr) {
        error = "parse_error: rule name unknown\n";
      }
    }
  }
  if (error != nullptr) {
    fputs(error, stderr);
    clear();
    return 1;
  }
  parse_skipwhitespace(&cursor);
  if (*cursor != '\0') argument = strdup(cursor);
  return 0;
}

int AnonymizeRule::read(FILE* stream) {
  clear();
  char line[kRuleLineSize];
  while (fgets_nocomment_noempty_killcrnl(line, sizeof line, stream) != nullptr) {
    if (read(line) == 0) return 0;
    fprintf(stderr, "Error parsing rule:%s\n",
            isSaltLine(line) ? "salt (value not shown; a salt line belongs above RULES)" : line);
  }
  return 1;
}

}  // namespace korva
