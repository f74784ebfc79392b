// Sets of DICOM files for archive tests: copies of one sample image written
// as several studies, series and images with their own UIDs and study-level
// attributes that queries can tell apart.
#pragma once

#include <string>
#include <vector>

namespace korva {

namespace test {

struct StudyFile {
  std::string path;
  std::string study;
  std::string series;
  std::string instance;
  int studyNumber;  // 0 .. studies-1
};

struct StudyFilesLayout {
  int studies = 1;
  int seriesPerStudy = 1;
  int imagesPerSeries = 1;
  // pydicom sample the images are made from; empty: a minimal CT image
  // header without pixel data (a few hundred bytes), for large sets.
  std::string sample = "CT_small.dcm";
};

// Writes the files into directory (explicit VR little endian). Study k gets
// PatientName "Patient^<k>", PatientID "PID<k>", StudyDate 2020-01-01 plus
// k days, StudyDescription "Study <k>", AccessionNumber "ACC<k>". UIDs are
// unique to the call. Empty when a file cannot be written.
std::vector<StudyFile> writeStudyFiles(const std::string& directory, const StudyFilesLayout& layout);

// The StudyDate writeStudyFiles gives study k ("YYYYMMDD").
std::string studyDateOf(int studyNumber);

// The paths of files, in order.
std::vector<std::string> pathsOf(const std::vector<StudyFile>& files);

}  // namespace test

}  // namespace korva
