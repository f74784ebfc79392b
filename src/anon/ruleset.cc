#include "anon/ruleset.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "anon/actions.h"
#include "util/line_reader.h"
#include "util/parse.h"

namespace korva {

namespace {

constexpr int kHeaderLineSize = 1024;
constexpr int kHeaderTokenSize = 128;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

// The rest of the line after the "salt" token, whitespace before it skipped,
// kept unchanged (quotes and inner blanks included) up to 255 characters.
void copySalt(const char* rest, char* salt, size_t size) {
  parse_skipwhitespace(&rest);
  strncpy(salt, rest, size - 1);
  salt[size - 1] = '\0';
}

// Reads the header section up to the "RULES" line; false when the file ends
// before it.
bool readHeader(FILE* file, char* salt, size_t saltSize) {
  char line[kHeaderLineSize];
  char token[kHeaderTokenSize];
  while (fgets_nocomment_noempty_killcrnl(line, sizeof line, file) != nullptr) {
    const char* cursor = line;
    if (parse_getstring(&cursor, token, sizeof token, 0) != 0) continue;
    if (strcmp(token, "RULES") == 0) return true;
    if (strcasecmp(token, "salt") == 0) copySalt(cursor, salt, saltSize);
  }
  return false;
}

// Tags of one range: first..last every step (a step of 0 counts as 1).
uint64_t rangeSize(uint16_t first, uint16_t last, uint16_t step) {
  if (first > last) return 0;
  return (last - first) / (step == 0 ? 1u : step) + 1u;
}

// True, after a message on standard error, for a "^", "-" or "$" rule whose
// action inserts (set) into more tags than a dataset could hold: it would
// make every dataset that many elements larger and take minutes each.
bool insertsTooManyTags(const AnonymizeRule& rule) {
  if (!(rule.matchBits & (kMatchBefore | kMatchAbsent | kMatchAfter)) || !anonymizeActionInserts(rule.action))
    return false;
  const uint64_t tags = rangeSize(rule.groupFirst, rule.groupLast, rule.groupStep) *
                        rangeSize(rule.elementFirst, rule.elementLast, rule.elementStep);
  if (tags <= kMaxInsertedTags) return false;
  fprintf(stderr,
          "Rule %04x-%04x,%04x-%04x skipped: its action inserts into %llu tags, more than the %u a dataset may "
          "receive from one rule.\n",
          rule.groupFirst, rule.groupLast, rule.elementFirst, rule.elementLast,
          static_cast<unsigned long long>(tags), kMaxInsertedTags);
  return true;
}

}  // namespace

AnonymizeRuleset::AnonymizeRuleset() { init(); }

AnonymizeRuleset::AnonymizeRuleset(const char* path) {
  init();
  if (path == nullptr) return;
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "r"));
  if (!file || !readHeader(file.get(), salt, sizeof salt)) return;
  AnonymizeRule rule;
  while (rule.read(file.get()) == 0) {
    if (!insertsTooManyTags(rule)) rules.push_back(rule);
  }
}

AnonymizeRuleset& AnonymizeRuleset::init() {
  dateOffset = 0;
  baseDateOffset = 0;
  salt[0] = '\0';
  return *this;
}

}  // namespace korva
