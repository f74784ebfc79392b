#include "store/query_cursors.h"

#include <fcntl.h>

#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "net/dataset_helpers.h"
#include "store/study_catalogue.h"

namespace {

// Longest field of any record layout, plus its terminator.
constexpr size_t kLongestFieldText = 257;

void putFieldText(DcmDataset* response, const DcmTagKey& tag, const char* field, unsigned width) {
  char text[kLongestFieldText] = {};
  memcpy(text, field, strnlen(field, width < sizeof text ? width : sizeof text - 1));
  DCMTK_Key_Add(response, tag.getGroup(), tag.getElement(), text);
}

}  // namespace

bool IndexFileReader::open(const OFString& path) {
  close();
  if (path.empty()) return false;
  file_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return file_.valid();
}

void IndexFileReader::close() {
  file_.reset();
  offset_ = 0;
}

bool IndexFileReader::next(char* record, unsigned size) {
  if (!file_.valid()) return false;
  if (readFullAt(file_.get(), record, size, offset_) != static_cast<ssize_t>(size)) return false;
  offset_ += size;
  return true;
}

DcmDataset* prepareResponse(DcmDataset** response, const char* level) {
  if (!*response) *response = DCMTK_Dataset_Create();
  DCMTK_Key_Add(*response, DCM_QueryRetrieveLevel.getGroup(), DCM_QueryRetrieveLevel.getElement(),
                level);
  return *response;
}

void putRequestedFields(const RecordLayout& layout, const char* record, DcmItem* query,
                        DcmDataset* response) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField& field = layout.fields[i];
    if (query->tagExists(field.tag)) putFieldText(response, field.tag, record + field.offset, field.width);
  }
}

std::string joinModalitySlots(const studydata& record) {
  std::string joined;
  const char* slots = record.bytes + kStudyModalitySlotsOffset;
  for (unsigned i = 0; i < kStudyModalitySlotCount; ++i) {
    const char* slot = slots + i * kStudyModalitySlotWidth;
    if (slot[0] == '\0') break;
    if (i > 0) joined += '\\';
    joined += fixedFieldText(slot, kStudyModalitySlotWidth);
  }
  return joined;
}

bool identityIs(const char* record, const char* uid) {
  const size_t length = strlen(uid);
  return length <= kRecordIdentityWidth && strnlen(record, kRecordIdentityWidth) == length &&
         memcmp(record, uid, length) == 0;
}
