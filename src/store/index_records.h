// Fixed-width text records of the store: the field rule shared by every
// record, and the layouts of the series index ("SERIESINDEX.dat", 320-byte
// seriesdata) and the image index ("IMAGEINDEX.dat", 768-byte imagedata).
//
// A field of width W holds the first W bytes of the attribute's whole string
// value, zero bytes after a shorter value and no terminator when the value
// fills it; an absent attribute leaves it all zero. A record's identity is
// its first field (64 bytes); a record whose first byte is zero is empty.
// The layouts are tables that the writer, the query side and the tests share.
#pragma once

#include <cstddef>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctagkey.h"

namespace korva {

// One text field of a record: the attribute, its byte offset and width.
struct RecordField {
  DcmTagKey tag;
  unsigned offset;
  unsigned width;
};

// A record layout: its fields in table order and the record size in bytes.
// Bytes not covered by a field are reserved and stay zero.
struct RecordLayout {
  const RecordField* fields;
  size_t fieldCount;
  unsigned recordSize;
};

constexpr unsigned kSeriesRecordSize = 320;
constexpr unsigned kImageRecordSize = 768;
// Width of the identity field that starts every index and catalogue record.
constexpr unsigned kRecordIdentityWidth = 64;

struct seriesdata {
  char bytes[kSeriesRecordSize];
};
struct imagedata {
  char bytes[kImageRecordSize];
};

extern const RecordLayout kSeriesLayout;
extern const RecordLayout kImageLayout;

// The field of `tag` in layout, or null when the layout has none.
const RecordField* findRecordField(const RecordLayout& layout, const DcmTagKey& tag);

// Puts value into the field of `width` bytes at `field` by the field rule;
// a null value leaves the field all zero.
void putFixedField(char* field, unsigned width, const char* value);

// The field's text: its bytes up to the first zero byte or its width.
std::string fixedFieldText(const char* field, unsigned width);

// True when the identity fields of two records name the same object: their
// texts (up to a zero byte, at most 64 bytes) are equal.
bool sameRecordIdentity(const char* record, const char* other);

// Zeroes `record` (layout.recordSize bytes) and fills every field of the
// layout from the item's attributes; absent attributes leave zero fields.
void fillRecord(const RecordLayout& layout, DcmItem* item, char* record);

}  // namespace korva
