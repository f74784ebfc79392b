// One rule of an anonymisation profile: a tag range, the VR classes and
// passes it applies to, an action and the action's argument text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "util/owned_text.h"

class DcmItem;
class DcmTagKey;

namespace korva {

class AnonymizeRuleset;
class AnonymizeRule;

// What a rule does to one tag of the live dataset (top level only). The
// ruleset is mutable because the date actions keep their offset in it.
// 0 when the toolkit reported success, 1 otherwise; apply ignores it.
typedef int AnonymizeAction(AnonymizeRuleset* ruleset, const AnonymizeRule* rule,
                            DcmItem* dataset, const DcmTagKey& tag);

// Bits of AnonymizeRule::matchBits.
enum : uint32_t {
  kMatchUI = 0x00000001,
  kMatchPN = 0x00000002,
  kMatchCS = 0x00000004,
  kMatchAEandLO = 0x00000010,
  kMatchSH = 0x00000020,
  kMatchLT = 0x00000040,
  kMatchOtherVR = 0x01000000,
  kMatchAllVR = 0x01FFFFFF,      // "*": bits 0 to 24
  kMatchContinue = 0x10000000,   // "+": later rules are still tried
  kMatchAbsent = 0x20000000,     // "-": pass 2, tags the dataset lacks
  kMatchBefore = 0x40000000,     // "^": pass 1, every tag of the ranges
  kMatchAfter = 0x80000000,      // "$": pass 4, every tag of the ranges
};

class AnonymizeRule {
 public:
  // The defaults. Copies duplicate the argument; assigning a rule releases
  // the target's own argument first.
  AnonymizeRule();

  // Back to the defaults; releases the argument.
  void clear();

  // Parses one rule line
  //   group[-group][/step] , element[-element][/step] VR-list action [argument]
  // (hexadecimal tag numbers, signed integer steps). 0 on success. 1 on a
  // malformed line: a "parse_error: ..." line has been written to standard
  // error and the rule holds its defaults. Unknown VR items are reported
  // and ignored without rejecting the line.
  int read(const char* line);

  // Clears the rule, then reads lines (comment and empty lines skipped) until
  // one parses: 0. Each line that fails is reported as "Error parsing
  // rule:<line>" on standard error and skipped. 1 at the end of the stream.
  int read(FILE* stream);

  uint16_t groupFirst;
  uint16_t groupLast;
  uint16_t groupStep;
  uint16_t elementFirst;
  uint16_t elementLast;
  uint16_t elementStep;
  uint32_t matchBits;
  AnonymizeAction* action;
  OwnedText argument;  // the rest of the line, or null
};

}  // namespace korva
