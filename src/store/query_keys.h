// The query vocabulary of the store: for each query level, the keys its
// query matches on, how a value of each is compared and what the level does
// with it. korva-store's key parsing, the study templates and matcher and the
// series and image queries all read these tables, so a key can only be
// offered where it is matched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctagkey.h"
#include "store/query_template.h"

namespace korva {

enum class QueryLevel { kStudy, kSeries, kImage };

// The level text the store's query takes: "STUDY", "SERIES" or "IMAGE".
const char* queryLevelName(QueryLevel level);

// How the store compares a key's value.
enum class QueryKeyKind {
  kUid,   // whole value, exactly
  kText,  // without regard to case, * only at the start or the end
  kDate,  // a date number or a range of them
  kCode,  // one code of those the catalogue keeps a modality bit for
};

// What the level does with a key's value.
enum class QueryKeyUse {
  kCatalogue,       // compared with each catalogue entry (filter and/or data record)
  kStudyIndex,      // names the study whose index files are read
  kSeriesIndex,     // names the series whose image index is read
  kRecordIdentity,  // compared with the identity field of each index record
};

using StudyFilterWord = uint32_t studyhash_template::*;

struct QueryKey {
  DcmTagKey tag;
  QueryKeyKind kind;
  bool required;  // a query of the level without a value for it cannot run
  QueryKeyUse use;
  // Catalogue keys: the studyhash_template word the value sets (by kind: the
  // UID's CRC-32, the text's signature, the range's lower bound, the code's
  // modality bit), or null; filterTo is a date range's upper bound.
  StudyFilterWord filter;
  StudyFilterWord filterTo;
  // Catalogue keys: position (1, 2, ...) in the comparison of a data
  // record's texts with the studydata_template, 0 when not compared there.
  unsigned textRank;
};

// The keys of one level, in the order they are offered to users.
struct QueryKeyTable {
  const QueryKey* keys;
  size_t count;

  const QueryKey* begin() const { return keys; }
  const QueryKey* end() const { return keys + count; }
};

const QueryKeyTable& queryKeys(QueryLevel level);

// The key of `tag` at the level, or null when the level does not match on it.
const QueryKey* findQueryKey(QueryLevel level, const DcmTagKey& tag);

}  // namespace korva
