/*
 * Turns fixed-width store records into query responses. requestedFields picks the layout fields a
 * query names, and putRequestedFields copies their texts from a record into the response that
 * prepareResponse created or was handed. Both of these writers go through putResponseText, which
 * reuses an element already present, so one dataset can be filled repeatedly. joinModalitySlots
 * and identityIs read record bytes directly and touch no response.
 */
#include "store/query_cursors.h"

#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dicom/dataset_helpers.h"
#include "store/study_catalogue.h"

namespace korva {

namespace {

// Longest field of any record layout, plus its terminator.
constexpr size_t kLongestFieldText = 257;

// The response's element of `tag`, found by walking its (short) element list
// without the toolkit's search stack.
DcmElement* responseElement(DcmDataset* response, const DcmTagKey& tag) {
  for (DcmObject* object = response->nextInContainer(nullptr); object;
       object = response->nextInContainer(object)) {
    // A match that is not a DcmElement casts to null, which putResponseText treats like a missing
    // element.
    if (object->getTag() == tag) return dynamic_cast<DcmElement*>(object);
  }
  return nullptr;
}

}  // namespace

DcmDataset* prepareResponse(DcmDataset** response, const char* level) {
  if (!*response) *response = DCMTK_Dataset_Create();
  putResponseText(*response, DCM_QueryRetrieveLevel, level);
  return *response;
}

std::vector<const RecordField*> requestedFields(const RecordLayout& layout, DcmItem* query) {
  std::vector<const RecordField*> fields;
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    if (query->tagExists(layout.fields[i].tag)) fields.push_back(&layout.fields[i]);
  }
  return fields;
}

void putRequestedFields(const std::vector<const RecordField*>& fields, const char* record,
                        DcmDataset* response) {
  for (const RecordField* field : fields) {
    char text[kLongestFieldText] = {};
    // Capping at one byte less than the zeroed buffer keeps the text terminated even when the
    // field has no zero byte.
    const unsigned width = field->width < sizeof text ? field->width : sizeof text - 1;
    memcpy(text, record + field->offset, strnlen(record + field->offset, width));
    putResponseText(response, field->tag, text);
  }
}

void putResponseText(DcmDataset* response, const DcmTagKey& tag, const char* text) {
  DcmElement* existing = responseElement(response, tag);
  // If the element refuses the text, control falls through and DCMTK_Key_Add is used as for an
  // absent one.
  if (existing && existing->putString(text).good()) return;
  DCMTK_Key_Add(response, tag.getGroup(), tag.getElement(), text);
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
  // Comparing lengths first rejects prefixes: "1.2" against a stored "1.23" fails on 3 != 4.
  return length <= kRecordIdentityWidth && strnlen(record, kRecordIdentityWidth) == length &&
         memcmp(record, uid, length) == 0;
}

}  // namespace korva
