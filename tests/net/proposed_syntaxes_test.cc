#include "net/proposed_syntaxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "support/files.h"

namespace korva {

namespace {

std::vector<std::string> strings(const std::vector<const char*>& uids) { return {uids.begin(), uids.end()}; }

std::vector<std::string> proposedFor(const std::string& sample) {
  DcmFileFormat file;
  EXPECT_TRUE(file.loadFile(test::sampleFile(sample).c_str()).good()) << sample;
  return strings(proposedTransferSyntaxes(file.getDataset()));
}

const std::vector<std::string> kUncompressed = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2",
                                                "1.2.840.10008.1.2.1.99"};

// The decoders the sender's --decompress registers, for one test.
class Decoders {
 public:
  Decoders() {
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
  }
  ~Decoders() {
    DcmRLEDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
  }
};

// Only what can be written from the dataset's own syntax is offered: a peer
// that prefers a compressed syntax must never be able to pick one we cannot
// produce. Expected lists from the standard list's order, by hand.
TEST(ProposedTransferSyntaxes, OnlyWhatTheDatasetCanBeWrittenIn) {
  const std::vector<std::string>& uncompressed = kUncompressed;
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

// A file looked at before it is decoded is proposed in the unencapsulated
// syntaxes, every one of which the decoded dataset can be written in; what
// decoding really gives, by hand: RLE stays writable beside them (between
// implicit little endian and deflated), lossy JPEG does not.
TEST(ProposedTransferSyntaxes, OnceDecodedOnlyWhatDecodingMakesWritable) {
  EXPECT_EQ(strings(unencapsulatedTransferSyntaxes()), kUncompressed);
  const Decoders decoders;
  std::vector<std::string> withRle = kUncompressed;
  withRle.insert(withRle.begin() + 3, "1.2.840.10008.1.2.5");
  const struct {
    const char* sample;
    std::vector<std::string> decoded;
  } cases[] = {
      {"CT_small.dcm", kUncompressed},
      {"MR_small_RLE.dcm", withRle},
      {"SC_rgb_jpeg_dcmtk.dcm", kUncompressed},
      {"MR_small_jpeg_ls_lossless.dcm", kUncompressed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(test::sampleFile(c.sample).c_str()).good());
    DcmDataset* dataset = file.getDataset();
    ASSERT_TRUE(dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    EXPECT_EQ(strings(proposedTransferSyntaxes(dataset)), c.decoded);
  }
}

}  // namespace

}  // namespace korva
