#include "anon/value_write.h"

int anonymizeWriteValue(DcmItem* dataset, const DcmTagKey& tag, const char* value) {
  return dataset->putAndInsertString(DcmTag(tag), value, OFTrue).good() ? 0 : 1;
}
