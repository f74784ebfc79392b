/*
 * Replaces an element's value with a pseudonym computed from the ruleset's salt and the current
 * value, so equal values under one salt and rule method give equal results within a VR. hashAction
 * picks the method from the rule's argument, digests the value, and lets directValue or the name
 * functions turn digest bytes into text that suits the VR. The element is written only at the end;
 * a missing element, a VR without a pseudonym or a name method on a VR other than PN returns 1
 * before that.
 */
#include <strings.h>

#include <cstdio>
#include <string>

#include "anon/actions.h"
#include "anon/profile_digest.h"
#include "anon/ruleset.h"
#include "anon/value_write.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "ident/namelist.h"
#include "ident/uid.h"
#include "util/base64.h"
#include "util/parse.h"

namespace korva {

namespace {

enum HashMethod { kDirect, kName, kKeepInitials };

constexpr int kFirstNameList = 1;
constexpr int kSurnameList = 2;
constexpr int kMethodTokenSize = 64;
constexpr size_t kShortBase64Length = 16;  // what fits an AE or SH value
constexpr const char* kReplacementUidArc = ".2.1.4";

// A missing, empty or unknown method means direct, so a mistyped argument is reported but the
// value is still replaced where its VR has a direct form.
HashMethod methodOf(const char* argument) {
  if (argument == nullptr) return kDirect;
  char token[kMethodTokenSize];
  int result = parse_getstring(&argument, token, sizeof token, 0);
  if (result == 1) return kDirect;
  if (result == 0 && strcasecmp(token, "direct") == 0) return kDirect;
  if (result == 0 && strcasecmp(token, "name") == 0) return kName;
  if (result == 0 && strcasecmp(token, "keepinitials") == 0) return kKeepInitials;
  fprintf(stderr, "unknown hash rule method %s\n", token);
  return kDirect;
}

std::string personName(const char* surname, const char* firstName) {
  return std::string(surname) + "^" + firstName;
}

// A pseudonymous name whose parts start with the same letters as those of
// the original name, where it has them.
std::string nameWithInitials(const char* original, const unsigned char* digest) {
  char surnameInitial = 0;
  char firstNameInitial = 0;
  // An initial stays 0 when its part is empty, and the name is then picked by the digest word
  // alone: "Doe^Jane" fixes D and J, "^Jane" fixes only J.
  if (original != nullptr && original[0] != '\0' && original[0] != '^') surnameInitial = original[0];
  const char* caret = original ? strchr(original, '^') : nullptr;
  if (caret != nullptr && caret[1] != '\0' && caret[1] != '^') firstNameInitial = caret[1];
  int32_t w0 = profileDigestWord(digest, 0);
  int32_t w1 = profileDigestWord(digest, 1);
  const char* surname = surnameInitial ? KVNamelistGetIndexedWithInitial(kSurnameList, w0, surnameInitial)
                                       : KVNamelistGetIndexed(kSurnameList, w0);
  const char* firstName = firstNameInitial ? KVNamelistGetIndexedWithInitial(kFirstNameList, w1, firstNameInitial)
                                           : KVNamelistGetIndexed(kFirstNameList, w1);
  return personName(surname, firstName);
}

std::string base64Of(const unsigned char* digest) {
  // Base64 writes 4 characters for each started group of 3 bytes, so a 20-byte digest gives 28.
  // The returned length builds the string, so no terminator is relied on.
  char text[4 * ((kShaDigestSize + 2) / 3)];
  int length = base64_encode(digest, kShaDigestSize, text);
  return std::string(text, length);
}

// The "direct" pseudonym for an element of VR vr; false for VRs that have none.
bool directValue(DcmEVR vr, const unsigned char* d, std::string* value) {
  char text[96];
  // The day stops at 28 so that it exists in every month, and the year runs from 1900 to 2027.
  // Bytes 200, 14, 30 give 72 + 1900, 14 % 12 + 1 and 30 % 28 + 1, which is 19720303.
  const int year = (d[0] & 0x7F) + 1900, month = d[1] % 12 + 1, day = d[2] % 28 + 1;
  const int hour = d[3] % 24, minute = d[4] % 60, second = d[5] % 60;
  const int32_t w0 = profileDigestWord(d, 0);
  switch (vr) {
    case EVR_AE:
    case EVR_SH:
      *value = base64Of(d).substr(0, kShortBase64Length);
      return true;
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_ST:
    case EVR_UT:
      *value = base64Of(d);
      return true;
    case EVR_AS:
      // Six bits plus 5 give ages from 005Y to 068Y, in the fixed three-digit form that AS
      // requires.
      snprintf(text, sizeof text, "%03dY", (d[0] & 0x3F) + 5);
      break;
    case EVR_DA:
      snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
      break;
    case EVR_DT:
      snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
      break;
    case EVR_TM:
      snprintf(text, sizeof text, "%02d%02d%02d", hour, minute, second);
      break;
    case EVR_DS:
    case EVR_IS:
      // At most ten digits and never negative, so the number fits both the range of IS and the 16
      // characters of DS.
      snprintf(text, sizeof text, "%d", w0);
      break;
    case EVR_UI:
      // The arc and three words add at most 39 characters, which leaves 25 for the root within the
      // 64 a UID may have. %d writes no leading zeros, which UID components must not have.
      snprintf(text, sizeof text, "%s%s.%d.%d.%d", oid_get_root(), kReplacementUidArc, w0, profileDigestWord(d, 1),
               profileDigestWord(d, 2));
      break;
    default:
      return false;
  }
  *value = text;
  return true;
}

}  // namespace

int hashAction(AnonymizeRuleset* ruleset, const AnonymizeRule* rule, DcmItem* dataset, const DcmTagKey& tag) {
  const HashMethod method = methodOf(rule->argument);
  DcmElement* element = nullptr;
  if (dataset->findAndGetElement(tag, element, OFFalse).bad() || element == nullptr) return 1;
  char* current = nullptr;
  if (element->getString(current).bad()) current = nullptr;  // an empty element hashes as no value
  unsigned char digest[kShaDigestSize];
  // With no current value the digest covers the salt alone, so all empty elements of one VR get
  // the same pseudonym from a given method.
  profileDigest(ruleset->salt, current, digest);
  const DcmEVR vr = element->getVR();
  std::string value;
  if (method == kDirect) {
    if (!directValue(vr, digest, &value)) return 1;
  } else if (vr != EVR_PN) {
    return 1;
  } else if (method == kName) {
    value = personName(KVNamelistGetIndexed(kSurnameList, profileDigestWord(digest, 0)),
                       KVNamelistGetIndexed(kFirstNameList, profileDigestWord(digest, 1)));
  } else {
    value = nameWithInitials(current, digest);
  }
  // current belongs to the element being overwritten, so it must not be used after this call;
  // value is a string of its own.
  return anonymizeWriteFoundValue(dataset, element, tag, value.c_str());
}

}  // namespace korva
