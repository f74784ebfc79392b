// Small DICOM datasets built in code, and a file-backed dataset loader.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dctagkey.h"

namespace korva {

namespace test {

struct TagValue {
  DcmTagKey tag;
  const char* value;
};

// A new dataset with the given string elements (value representation from
// the data dictionary); later entries replace earlier ones of the same tag.
std::unique_ptr<DcmDataset> makeDataset(std::initializer_list<TagValue> elements);

// Sets one string element (replacing it), or removes it for a null value.
void setTag(DcmDataset& dataset, const DcmTagKey& tag, const char* value);

// Adds `bytes` bytes of OB pixel data, enough to make a file large.
void addPixelData(DcmDataset& dataset, size_t bytes);

// The DICOM file at path, loaded whole; null when it cannot be read.
std::unique_ptr<DcmFileFormat> loadDicomFile(const std::string& path);

// The string value of tag in the dataset of the DICOM file at path; empty
// when the file cannot be read or lacks it.
std::string datasetValueOf(const std::string& path, const DcmTagKey& tag);

}  // namespace test

}  // namespace korva
