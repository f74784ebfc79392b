#include "anon/value_write.h"

namespace korva {

int anonymizeWriteValue(DcmItem* dataset, const DcmTagKey& tag, const char* value) {
  return dataset->putAndInsertString(DcmTag(tag), value, OFTrue).good() ? 0 : 1;
}

}  // namespace korva
