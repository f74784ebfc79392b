/*
 * Builds datasets in memory and reads them back from files. makeDataset() passes its entries
 * through setTag() in order, and datasetValueOf() relies on loadDicomFile() for its reading.
 */
#include "support/dicom_fixtures.h"

#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcvrobow.h"

namespace korva {

namespace test {

std::unique_ptr<DcmDataset> makeDataset(std::initializer_list<TagValue> elements) {
  auto dataset = std::make_unique<DcmDataset>();
  for (const TagValue& element : elements) setTag(*dataset, element.tag, element.value);
  return dataset;
}

void setTag(DcmDataset& dataset, const DcmTagKey& tag, const char* value) {
  if (value) {
    // The last argument replaces an existing element, which lets a later entry win.
    dataset.putAndInsertString(DcmTag(tag), value, true);
  } else {
    dataset.findAndDeleteElement(tag);
  }
}

void addPixelData(DcmDataset& dataset, size_t bytes) {
  std::vector<Uint8> pixels(bytes, 0x5A);
  dataset.putAndInsertUint8Array(DCM_PixelData, pixels.data(), static_cast<unsigned long>(bytes));
}

std::unique_ptr<DcmFileFormat> loadDicomFile(const std::string& path) {
  auto file = std::make_unique<DcmFileFormat>();
  if (file->loadFile(path.c_str()).bad()) return nullptr;
  // DCMTK may leave large values on disk until used; reading them now frees the dataset from the
  // file.
  file->loadAllDataIntoMemory();
  return file;
}

std::string datasetValueOf(const std::string& path, const DcmTagKey& tag) {
  auto file = loadDicomFile(path);
  OFString value;
  // After a failed load the value simply stays empty.
  if (file) file->getDataset()->findAndGetOFString(tag, value);
  return value.c_str();
}

}  // namespace test

}  // namespace korva
