// Store queries from command-line keys: the query levels, the keys each
// level can match on, and the attributes a match of each level returns.
//
// A key is KEYWORD=VALUE with a keyword of the toolkit's data dictionary.
// Only keys that the store's query actually matches at a level are
// accepted, so that no key is silently ignored:
//   study:  the catalogue texts (one leading and/or trailing * as wildcard),
//           PatientBirthDate and StudyDate (a date or a range), Modality (a
//           code the catalogue keeps a bit for), StudyInstanceUID (exact);
//   series: StudyInstanceUID (required), SeriesInstanceUID (exact);
//   image:  StudyInstanceUID (required), SeriesInstanceUID, SOPInstanceUID
//           (exact).
// An empty value matches everything.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dctagkey.h"

namespace korva {

enum class QueryLevel { kStudy, kSeries, kImage };

// "study", "series" or "image", in any case. False for anything else.
bool parseQueryLevel(const std::string& text, QueryLevel* level);
// The level text the store's query takes: "STUDY", "SERIES" or "IMAGE".
const char* queryLevelName(QueryLevel level);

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
