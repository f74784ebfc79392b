/*
 * Maps between VRs and the match bits of rules, from two sides: anonymizeVrClass turns an
 * element's VR into one bit, and anonymizeParseVrList turns the text of a rule into a mask of such
 * bits. Each side searches its own constant table.
 */
#include "anon/vr_class.h"

#include <cstdio>
#include <cstring>

#include "anon/rule.h"

namespace korva {

namespace {

struct VrClass {
  DcmEVR vr;
  uint32_t bit;
};

// AE and LO share one bit, so a rule cannot tell them apart. A VR without a row here falls to
// kMatchOtherVR.
const VrClass kVrClasses[] = {
    {EVR_UI, kMatchUI}, {EVR_PN, kMatchPN},       {EVR_CS, kMatchCS}, {EVR_AE, kMatchAEandLO},
    {EVR_LO, kMatchAEandLO}, {EVR_SH, kMatchSH}, {EVR_LT, kMatchLT},
};

struct VrListItem {
  const char* name;
  uint32_t bits;
};

// Compared with case: "pn" is not a VR.
const VrListItem kVrListItems[] = {
    {"UI", kMatchUI}, {"PN", kMatchPN},           {"CS", kMatchCS},
    {"$", kMatchAfter}, {"*", kMatchAllVR},       {"+", kMatchContinue},
    {"-", kMatchAbsent}, {"?", kMatchOtherVR},    {"^", kMatchBefore},
};

bool lookUpItem(const char* item, size_t length, uint32_t* bits) {
  for (const VrListItem& entry : kVrListItems) {
    // The item is not terminated at its comma, so the lengths are compared too; otherwise "P"
    // would match "PN".
    if (strlen(entry.name) == length && strncmp(entry.name, item, length) == 0) {
      *bits = entry.bits;
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t anonymizeVrClass(DcmEVR vr) {
  for (const VrClass& entry : kVrClasses) {
    if (entry.vr == vr) return entry.bit;
  }
  return kMatchOtherVR;
}

uint32_t anonymizeParseVrList(const char* list) {
  uint32_t result = 0;
  const char* item = list;
  while (*item != '\0') {
    size_t length = strcspn(item, ",");
    uint32_t bits = 0;
    if (lookUpItem(item, length, &bits)) {
      result |= bits;
    } else if (length == 1) {
      fprintf(stderr, "Unknown VR '%c'\n", *item);
    } else {
      fprintf(stderr, "Unknown VR '%s'\n", item);
    }
    item += length;
    // Steps over one comma: "PN,+" yields "PN", then "+". A trailing comma ends the loop without
    // an empty item.
    if (*item == ',') ++item;
  }
  return result;
}

}  // namespace korva
