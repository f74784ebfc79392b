#include "net/proposed_syntaxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "support/files.h"

namespace korva {

namespace {

std::vector<std::string> proposedFor(const std::string& sample) {
  DcmFileFormat file;
  EXPECT_TRUE(file.loadFile(test::sampleFile(sample).c_str()).good()) << sample;
  std::vector<std::string> uids;
  for (const char* uid : proposedTransferSyntaxes(file.getDataset())) uids.push_back(uid);
  return uids;
}

// Only what can be written from the dataset's own syntax is offered: a peer
// that prefers a compressed syntax must never be able to pick one we cannot
// produce. Expected lists from the standard list's order, by hand.
TEST(ProposedTransferSyntaxes, OnlyWhatTheDatasetCanBeWrittenIn) {
  const std::vector<std::string> uncompressed = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                                 "1.2.840.10008.1.2", "1.2.840.10008.1.2.1.99"};
  const struct {
    const char* sample;
    std::vector<std::string> expected;
  } cases[] = {
      {"CT_small.dcm", uncompressed},                                  // explicit little endian
      {"MR_small_implicit.dcm", uncompressed},                         // implicit little endian
      {"MR_small_bigendian.dcm", uncompressed},                        // explicit big endian
      {"MR_small_RLE.dcm", {"1.2.840.10008.1.2.5"}},                   // RLE: only itself
      {"MR_small_jp2klossless.dcm", {"1.2.840.10008.1.2.4.90"}},      // JPEG 2000 lossless
      {"SC_rgb_jpeg_dcmtk.dcm", {"1.2.840.10008.1.2.4.50"}},           // JPEG baseline
      {"MR_small_jpeg_ls_lossless.dcm", {"1.2.840.10008.1.2.4.80"}},  // outside the list: its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(proposedFor(c.sample), c.expected);
  }
}

}  // namespace

}  // namespace korva
