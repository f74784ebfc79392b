/*
 * Writes sets of small DICOM files whose studies, series and images have related, predictable
 * identifiers. One file object in memory is retagged and saved again for each image, so a value
 * set in an outer loop stays in force for the saves inside it. Any tag that has to differ between
 * images must therefore be set again at its own level.
 */
#include "support/study_files.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

namespace test {
namespace {

// Distinct UID prefix per call, so sets written in one process never share UIDs.
std::string uidPrefix() {
  // The process ID separates test programs running at the same time, the atomic counter the calls
  // within one. In process 812 the second call returns "2.25.4711.812.1".
  static std::atomic<int> calls{0};
  return "2.25.4711." + std::to_string(getpid()) + "." + std::to_string(calls++);
}

// The identifying header of a CT image and nothing else.
std::unique_ptr<DcmFileFormat> minimalImage() {
  auto file = std::make_unique<DcmFileFormat>();
  DcmDataset& dataset = *file->getDataset();
  for (const auto& element : {TagValue{DCM_SOPClassUID, UID_CTImageStorage}, TagValue{DCM_Modality, "CT"},
                              TagValue{DCM_StudyTime, "120000"}, TagValue{DCM_StudyID, "1"},
                              TagValue{DCM_PatientBirthDate, "19700101"}, TagValue{DCM_PatientSex, "O"}})
    setTag(dataset, element.tag, element.value);
  return file;
}

}  // namespace

std::string studyDateOf(int studyNumber) {
  std::tm day{};
  // Years count from 1900 and the month stays 0, so study 0 falls on 20200101. Study 31 starts as
  // 32 January and becomes 20200201.
  day.tm_year = 120;
  day.tm_mday = 1 + studyNumber;
  // Noon keeps a daylight saving shift of an hour from changing the date.
  day.tm_hour = 12;
  std::mktime(&day);  // normalises the day into months and years
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  return text;
}

std::vector<StudyFile> writeStudyFiles(const std::string& directory, const StudyFilesLayout& layout) {
  auto file = layout.sample.empty() ? minimalImage() : loadDicomFile(sampleFile(layout.sample));
  // An empty result means failure here, but a layout without any images gives the same.
  if (!file) return {};
  DcmDataset& dataset = *file->getDataset();
  const std::string prefix = uidPrefix();
  std::vector<StudyFile> written;
  for (int k = 0; k < layout.studies; ++k) {
    const std::string study = prefix + "." + std::to_string(k);
    const std::string number = std::to_string(k);
    setTag(dataset, DCM_StudyInstanceUID, study.c_str());
    setTag(dataset, DCM_PatientName, ("Patient^" + number).c_str());
    setTag(dataset, DCM_PatientID, ("PID" + number).c_str());
    setTag(dataset, DCM_StudyDate, studyDateOf(k).c_str());
    setTag(dataset, DCM_StudyDescription, ("Study " + number).c_str());
    setTag(dataset, DCM_AccessionNumber, ("ACC" + number).c_str());
    for (int j = 0; j < layout.seriesPerStudy; ++j) {
      const std::string series = study + "." + std::to_string(j + 1);
      setTag(dataset, DCM_SeriesInstanceUID, series.c_str());
      setTag(dataset, DCM_SeriesNumber, std::to_string(j + 1).c_str());
      for (int i = 0; i < layout.imagesPerSeries; ++i) {
        // File names count from 0 and UIDs from 1 below the study: k=0, j=1, i=2 gives "0_1_2.dcm"
        // with an instance UID ending in ".0.2.3".
        StudyFile entry{directory + "/" + number + "_" + std::to_string(j) + "_" + std::to_string(i) + ".dcm",
                        study, series, series + "." + std::to_string(i + 1), k};
        setTag(dataset, DCM_SOPInstanceUID, entry.instance.c_str());
        setTag(dataset, DCM_InstanceNumber, std::to_string(i + 1).c_str());
        // Lets the save build a fresh meta header from the dataset; one kept from the sample or
        // the previous image could still name another instance.
        file->getMetaInfo()->clear();
        // Files saved before a failure stay in the directory, although the returned list is empty.
        if (file->saveFile(entry.path.c_str(), EXS_LittleEndianExplicit).bad()) return {};
        written.push_back(entry);
      }
    }
  }
  return written;
}

// Keeps the order, so equal positions in both lists mean the same image.
std::vector<std::string> pathsOf(const std::vector<StudyFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

}  // namespace test

}  // namespace korva
