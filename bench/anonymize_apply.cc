// How fast the basic profile anonymises datasets in memory, measured against
// a plain deep copy of the same datasets (the snapshot apply makes anyway).
//
// Usage: bench-anonymize-apply [count]   (default 10000 datasets)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "support/anon_profile.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

namespace {

using Clock = std::chrono::steady_clock;

// Uncompressed samples with the usual mix of patient, study and image
// attributes, pixel data included.
const char* const kSampleNames[] = {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "waveform_ecg.dcm"};

// Kept in memory, so that no dataset reads from its file while timed.
std::vector<std::unique_ptr<DcmFileFormat>> loadPrototypes() {
  std::vector<std::unique_ptr<DcmFileFormat>> prototypes;
  for (const char* name : kSampleNames) {
    std::unique_ptr<DcmFileFormat> file = test::loadDicomFile(test::sampleFile(name));
    if (!file) {
      std::fprintf(stderr, "cannot load sample %s\n", name);
      std::exit(2);
    }
    file->getDataset()->loadAllDataIntoMemory();
    prototypes.push_back(std::move(file));
  }
  return prototypes;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int benchMain(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 10000;
  constexpr long kBatch = 500;  // datasets alive at once, to bound memory
  const auto prototypes = loadPrototypes();
  AnonymizeRuleset ruleset(test::shippedProfilePath("basic").c_str());
  if (ruleset.rules.empty()) {
    std::fprintf(stderr, "cannot load the basic profile\n");
    return 2;
  }

  double copySeconds = 0, applySeconds = 0;
  for (long done = 0; done < count; done += kBatch) {
    const long size = std::min(kBatch, count - done);
    std::vector<std::unique_ptr<DcmDataset>> batch;
    batch.reserve(size);
    const Clock::time_point copyStart = Clock::now();
    for (long i = 0; i < size; ++i) {
      batch.emplace_back(new DcmDataset(*prototypes[(done + i) % prototypes.size()]->getDataset()));
    }
    copySeconds += secondsSince(copyStart);
    // A different patient in every dataset, as in a real export.
    for (long i = 0; i < size; ++i) {
      batch[i]->putAndInsertString(DCM_PatientID, ("PAT" + std::to_string(done + i)).c_str());
    }
    const Clock::time_point applyStart = Clock::now();
    for (const auto& dataset : batch) ruleset.apply(dataset.get());
    applySeconds += secondsSince(applyStart);
  }

  std::printf("datasets:        %ld (rotating %zu samples), %zu rules\n", count, prototypes.size(),
              ruleset.rules.size());
  std::printf("apply basic.ano: %8.3f s  %10.0f datasets/s\n", applySeconds, count / applySeconds);
  std::printf("deep copy only:  %8.3f s  %10.0f datasets/s\n", copySeconds, count / copySeconds);
  std::printf("apply / copy:    %8.1f\n", applySeconds / copySeconds);
  return 0;
}

}  // namespace korva

int main(int argc, char** argv) { return korva::benchMain(argc, argv); }
