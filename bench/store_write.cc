// Images per second through LocalStore::WriteDataset, against the floor of
// only saving the same datasets as files with the toolkit.
//
//   bench-store-write [file [counts ...]]
//
// Defaults: the pydicom sample CT_small.dcm (also for an empty file
// argument), N = 1000 and 10000. For each N the file is written N times as
// images of one series, and N times as one-image studies, each time with new
// UIDs, into a fresh store in a temporary directory. The floor saves the
// same datasets into one flat directory, once with an fsync per file (the
// store syncs every file before moving it into place) and once without.
// Directories are removed and the disk synced outside the timed parts.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "ident/uid.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using namespace test;

namespace {

struct ImageUids {
  std::string study, series, instance;
};

// N images with new UIDs: all in one series, or each in a study of its own.
std::vector<ImageUids> makeUids(int count, bool studyPerImage) {
  std::vector<ImageUids> uids(count);
  std::string study = oid_get_new_study_id();
  std::string series = oid_get_new_series_id();
  for (int i = 0; i < count; ++i) {
    if (studyPerImage && i > 0) {
      study = oid_get_new_study_id();
      series = oid_get_new_series_id();
    }
    uids[i] = {study, series, oid_get_new_instance_id()};
  }
  return uids;
}

void applyUids(DcmDataset& dataset, const ImageUids& uids) {
  dataset.putAndInsertString(DCM_StudyInstanceUID, uids.study.c_str());
  dataset.putAndInsertString(DCM_SeriesInstanceUID, uids.series.c_str());
  dataset.putAndInsertString(DCM_SOPInstanceUID, uids.instance.c_str());
}

// Seconds for one pass of write over every image; negative when one failed.
double timePass(DcmFileFormat& file, const std::vector<ImageUids>& uids,
                const std::function<bool(DcmFileFormat&, const ImageUids&)>& write) {
  sync();  // earlier passes' writeback must not land in this one
  const auto start = std::chrono::steady_clock::now();
  for (const ImageUids& image : uids) {
    applyUids(*file.getDataset(), image);
    if (!write(file, image)) return -1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

double storePass(DcmFileFormat& file, const std::vector<ImageUids>& uids) {
  TempDir directory;
  const std::string base = directory.file("store");
  LocalStore store(base.c_str());
  store.setLogfile(stderr);
  return timePass(file, uids, [&](DcmFileFormat& f, const ImageUids& image) {
    const int result = store.WriteDataset(f.getDataset(), 0);
    if (result != kStoreOk) std::fprintf(stderr, "WriteDataset %s: %d\n", image.instance.c_str(), result);
    return result == kStoreOk;
  });
}

double floorPass(DcmFileFormat& file, const std::vector<ImageUids>& uids, bool withFsync) {
  TempDir directory;
  return timePass(file, uids, [&](DcmFileFormat& f, const ImageUids& image) {
    const std::string path = directory.file(image.instance + ".dcm");
    if (f.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                   EPD_withoutPadding, 0, 0, EWM_createNewMeta)
            .bad())
      return false;
    if (!withFsync) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
  });
}

}  // namespace

int benchMain(int argc, char** argv) {
  const std::string input = argc > 1 && *argv[1] ? argv[1] : sampleFile("CT_small.dcm");
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000};
  auto file = loadDicomFile(input);
  if (!file) {
    std::fprintf(stderr, "usage: %s [file [counts ...]]: cannot read %s\n", argv[0], input.c_str());
    return 2;
  }
  file->loadAllDataIntoMemory();

  std::printf("store-write: %s\n", input.c_str());
  std::printf("%-8s %7s | %-20s | %-20s | %-20s | %s\n", "layout", "N", "WriteDataset", "floor, fsync",
              "floor, no fsync", "store/floor (fsync, no fsync)");
  for (const bool studyPerImage : {false, true}) {
    for (const int count : counts) {
      if (count < 1) continue;
      const std::vector<ImageUids> uids = makeUids(count, studyPerImage);
      const double store = storePass(*file, uids);
      const double floorSynced = floorPass(*file, uids, true);
      const double floorUnsynced = floorPass(*file, uids, false);
      if (store < 0 || floorSynced < 0 || floorUnsynced < 0) return 1;
      const auto cell = [count](double seconds) {
        char text[64];
        std::snprintf(text, sizeof text, "%6.0f/s %7.1f us", count / seconds, seconds * 1e6 / count);
        return std::string(text);
      };
      std::printf("%-8s %7d | %-20s | %-20s | %-20s | %.2f, %.2f\n", studyPerImage ? "studies" : "series",
                  count, cell(store).c_str(), cell(floorSynced).c_str(), cell(floorUnsynced).c_str(),
                  store / floorSynced, store / floorUnsynced);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
