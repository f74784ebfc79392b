/*
 * Turns a level word and KEYWORD=VALUE arguments into a query dataset, refusing what the store
 * could not match. buildStoreQuery first puts in an empty element per result attribute, then sends
 * each argument through addKey, which resolves the keyword, looks up the level's key and checks
 * the value by its kind. Required keys are tested last, on the finished query. The first problem
 * stops the work with a sentence in *error, and query may then be partly filled.
 */
#include "storetool/store_query_keys.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dicom/dataset_helpers.h"
#include "store/index_records.h"
#include "store/study_catalogue.h"

namespace korva {

namespace {

// Lower-cases the level's name for messages. The cast to unsigned char is needed because tolower
// is undefined for negative char values.
std::string levelWord(QueryLevel level) {
  std::string word = queryLevelName(level);
  for (char& c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return word;
}

// The length test also keeps an empty text from passing as all digits.
bool isEightDigits(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// YYYYMMDD, YYYYMMDD-YYYYMMDD, YYYYMMDD- or -YYYYMMDD.
bool isDateOrRange(const std::string& value) {
  size_t dash = value.find('-');
  if (dash == std::string::npos) return isEightDigits(value);
  if (value.find('-', dash + 1) != std::string::npos) return false;
  std::string from = value.substr(0, dash);
  std::string to = value.substr(dash + 1);
  // An open end is an empty half: "20240101-" gives from "20240101" and to "", and passes; a lone
  // "-" leaves both empty and is refused.
  if (from.empty() && to.empty()) return false;
  return (from.empty() || isEightDigits(from)) && (to.empty() || isEightDigits(to));
}

// The store matches a star only at either end of a text; anywhere else it,
// and '?', would be taken literally, which is never what was meant.
bool isSupportedPattern(const std::string& value) {
  if (value.find('?') != std::string::npos) return false;
  // Looks at the inner characters only: in "*AB*" those at 1 and 2. Written as i + 1 < size
  // because size - 1 would wrap around for an empty value.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '*') return false;
  }
  return true;
}

// A backslash separates the values of a DICOM element, so it would turn one UID into a list; "/",
// "." and ".." have a meaning in paths.
bool isExactUid(const std::string& value) {
  return value != "." && value != ".." && value.find_first_of("*?\\/") == std::string::npos;
}

// Empty when the value suits the key, else why not.
std::string checkValue(const QueryKey& key, const std::string& keyword, const std::string& value) {
  // Must come before the checks by kind: an empty value matches everything, yet isDateOrRange
  // would refuse it.
  if (value.empty()) return "";
  switch (key.kind) {
    case QueryKeyKind::kUid:
      if (!isExactUid(value)) return keyword + " must be one exact UID (no wildcards, no lists).";
      break;
    case QueryKeyKind::kText:
      if (!isSupportedPattern(value)) {
        return keyword + ": only a * at the start or the end of a text is a wildcard.";
      }
      break;
    case QueryKeyKind::kDate:
      if (!isDateOrRange(value)) {
        return keyword + " must be YYYYMMDD, YYYYMMDD-YYYYMMDD, YYYYMMDD- or -YYYYMMDD.";
      }
      break;
    case QueryKeyKind::kCode:
      // A zero means the code has no bit to match on. The codes in the message are written out by
      // hand and have to follow modalityBit.
      if (modalityBit(value.c_str()) == 0) {
        return keyword + " must be one of CT MR PT ST CR NM US RG XA OT (the codes the study " +
               "catalogue can match).";
      }
      break;
  }
  return "";
}

// Parses one KEYWORD=VALUE argument and puts it into query.
bool addKey(QueryLevel level, const std::string& argument,
            DcmDataset* query, std::vector<DcmTagKey>* given, std::string* error) {
  // Splits at the first equals sign, so a value may contain more: "PatientName=A=B" gives the
  // value "A=B". A sign at position 0 leaves no keyword.
  size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "a key must be KEYWORD=VALUE, not \"" + argument + "\".";
    return false;
  }
  const std::string keyword = argument.substr(0, equals);
  const std::string value = argument.substr(equals + 1);
  DcmTag tag;
  if (DcmTag::findTagFromName(keyword.c_str(), tag).bad()) {
    *error = "unknown keyword " + keyword + ".";
    return false;
  }
  const QueryKey* key = findQueryKey(level, tag);
  if (!key) {
    *error = keyword + " cannot be matched at " + levelWord(level) + " level; keys there: " +
             queryKeyNames(level) + ".";
    return false;
  }
  // Repeats are looked up in given, not in query, which already holds empty elements for the
  // result attributes. Comparing tags rather than text catches one attribute spelled two ways.
  for (const DcmTagKey& earlier : *given) {
    if (earlier == key->tag) {
      *error = keyword + " is given twice.";
      return false;
    }
  }
  *error = checkValue(*key, tagKeyword(key->tag), value);
  if (!error->empty()) return false;
  if (DCMTK_Key_Add(query, key->tag.getGroup(), key->tag.getElement(), value.c_str()) !=
      DCMTK_KEY_ADDED) {
    *error = "the value of " + keyword + " does not suit the attribute.";
    return false;
  }
  given->push_back(key->tag);
  return true;
}

}  // namespace

// *level is written only on a match, so the caller's value survives a false return.
bool parseQueryLevel(const std::string& text, QueryLevel* level) {
  const QueryLevel levels[] = {QueryLevel::kStudy, QueryLevel::kSeries, QueryLevel::kImage};
  for (QueryLevel candidate : levels) {
    if (strcasecmp(text.c_str(), queryLevelName(candidate)) == 0) {
      *level = candidate;
      return true;
    }
  }
  return false;
}

bool buildStoreQuery(QueryLevel level, const std::vector<std::string>& keys, DcmDataset* query,
                     std::string* error) {
  // The store returns exactly the attributes the query names.
  for (const DcmTagKey& tag : queryResultTags(level)) {
    // These go in before the given keys, so no empty element is added after a value for the same
    // tag.
    DCMTK_Key_Add(query, tag.getGroup(), tag.getElement(), "");
  }
  std::vector<DcmTagKey> given;
  for (const std::string& argument : keys) {
    if (!addKey(level, argument, query, &given, error)) return false;
  }
  for (const QueryKey& key : queryKeys(level)) {
    // Reads the value back from the query, so a required key that was left out and one given as
    // "KEYWORD=" are both refused; checkValue lets the latter through.
    const char* value = DCMTK_getTagString(query, key.tag);
    if (key.required && (!value || !*value)) {
      *error = "a " + levelWord(level) + " query needs " + tagKeyword(key.tag) + "=UID.";
      return false;
    }
  }
  return true;
}

std::vector<DcmTagKey> queryResultTags(QueryLevel level) {
  // Taking the tags from the record layouts keeps the results in step with the fields the store's
  // records hold.
  const RecordLayout& layout = level == QueryLevel::kStudy    ? kStudyDataLayout
                               : level == QueryLevel::kSeries ? kSeriesLayout
                                                              : kImageLayout;
  std::vector<DcmTagKey> tags;
  for (size_t i = 0; i < layout.fieldCount; ++i) tags.push_back(layout.fields[i].tag);
  if (level == QueryLevel::kStudy) tags.push_back(DCM_ModalitiesInStudy);
  return tags;
}

std::string queryKeyNames(QueryLevel level) {
  std::string names;
  // Two passes put the required keys first: pass 0 skips the optional ones, pass 1 the required
  // ones, and the order within each group stays that of queryKeys.
  for (int pass = 0; pass < 2; ++pass) {
    for (const QueryKey& key : queryKeys(level)) {
      if (key.required != (pass == 0)) continue;
      if (!names.empty()) names += ' ';
      names += tagKeyword(key.tag);
      if (key.required) names += " (required)";
    }
  }
  return names;
}

std::string tagKeyword(const DcmTagKey& tag) {
  DcmTag named(tag);
  const char* keyword = named.getTagName();
  // The text from toString lives until the end of the return statement, by which time the returned
  // string has copied it.
  return keyword ? keyword : tag.toString().c_str();
}

}  // namespace korva
