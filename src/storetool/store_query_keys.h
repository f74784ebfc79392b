// Store queries from command-line keys: the level and KEYWORD=VALUE
// arguments turned into a query, and the attributes a match of each level
// returns.
//
// A key is KEYWORD=VALUE with a keyword of the toolkit's data dictionary.
// Only the keys of the store's query vocabulary for the level
// (store/query_keys.h) are accepted, so that no key is silently ignored, and
// a value must suit the key's kind: a UID exactly, a text with one leading
// and/or trailing * as wildcard, a date or a range of dates, a modality code
// the catalogue keeps a bit for. An empty value matches everything.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dctagkey.h"
#include "store/query_keys.h"

namespace korva {

// "study", "series" or "image", in any case. False for anything else.
bool parseQueryLevel(const std::string& text, QueryLevel* level);

// Puts the keys into query, together with an empty element for every
// attribute the level returns. False with *error set (a sentence naming the
// key) for an unknown keyword, a keyword the level cannot match on, a value
// the level cannot match, a key given twice or a required key missing.
bool buildStoreQuery(QueryLevel level, const std::vector<std::string>& keys, DcmDataset* query,
                     std::string* error);

// The attributes a match of the level returns, in the order they are shown.
std::vector<DcmTagKey> queryResultTags(QueryLevel level);

// The keywords the level matches on, separated by blanks (required ones
// first), for the usage text.
std::string queryKeyNames(QueryLevel level);

// The dictionary keyword of a tag ("PatientName").
std::string tagKeyword(const DcmTagKey& tag);

}  // namespace korva
