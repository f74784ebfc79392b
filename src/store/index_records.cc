/*
 * Maps DICOM attributes to fixed byte ranges of index records. fillRecord walks a layout table and
 * stores each value through putFixedField; fixedFieldText and sameRecordIdentity read by the same
 * rule, stopping at a zero byte or the field's width. Identity comparison relies on each table
 * placing the record's own UID at offset 0.
 */
#include "store/index_records.h"

#include <cstring>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"

namespace korva {

namespace {

// These offsets are the stored format, so changing one misreads existing files. The fields end at
// 302 + 2 = 304, leaving 16 reserved bytes.
const RecordField kSeriesFields[] = {
    {DCM_SeriesInstanceUID, 0, 64},  {DCM_StudyInstanceUID, 64, 64},
    {DCM_SeriesDescription, 128, 64}, {DCM_ProtocolName, 192, 64},
    {DCM_SeriesDate, 256, 8},         {DCM_SeriesTime, 264, 6},
    {DCM_SeriesNumber, 270, 12},      {DCM_BodyPartExamined, 282, 16},
    {DCM_PatientPosition, 298, 4},    {DCM_Modality, 302, 2},
};

// The fields end at 760 + 6 = 766, leaving 2 reserved bytes.
const RecordField kImageFields[] = {
    {DCM_SOPInstanceUID, 0, 64},
    {DCM_SeriesInstanceUID, 64, 64},
    {DCM_StudyInstanceUID, 128, 64},
    {DCM_ImageType, 192, 64},
    {DCM_ImageComments, 256, 256},
    {DCM_PatientOrientation, 512, 32},
    {DCM_SliceLocation, 544, 16},
    {DCM_ImagePositionPatient, 560, 52},
    {DCM_ImageOrientationPatient, 612, 104},
    {DCM_AcquisitionNumber, 716, 12},
    {DCM_InstanceNumber, 728, 12},
    {DCM_ImagesInAcquisition, 740, 12},
    {DCM_AcquisitionDate, 752, 8},
    {DCM_AcquisitionTime, 760, 6},
};

}  // namespace

const RecordLayout kSeriesLayout = {kSeriesFields, sizeof kSeriesFields / sizeof kSeriesFields[0],
                                    kSeriesRecordSize};
const RecordLayout kImageLayout = {kImageFields, sizeof kImageFields / sizeof kImageFields[0],
                                   kImageRecordSize};

const RecordField* findRecordField(const RecordLayout& layout, const DcmTagKey& tag) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    if (layout.fields[i].tag == tag) return &layout.fields[i];
  }
  return nullptr;
}

void putFixedField(char* field, unsigned width, const char* value) {
  memset(field, 0, width);
  // A 70-character value in a 64-byte field keeps its first 64 characters.
  if (value) memcpy(field, value, strnlen(value, width));
}

std::string fixedFieldText(const char* field, unsigned width) {
  // The bound matters because a full field runs straight into the next one.
  return std::string(field, strnlen(field, width));
}

bool sameRecordIdentity(const char* record, const char* other) {
  return strncmp(record, other, kRecordIdentityWidth) == 0;
}

void fillRecord(const RecordLayout& layout, DcmItem* item, char* record) {
  // Clearing the reserved bytes too lets findSlot's memcmp recognise an unchanged record.
  memset(record, 0, layout.recordSize);
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField& field = layout.fields[i];
    putFixedField(record + field.offset, field.width, DCMTK_getTagString(item, field.tag));
  }
}

}  // namespace korva
