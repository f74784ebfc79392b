// --decompress: compressed files reach a peer that accepts only explicit VR
// little endian, and file:// targets, uncompressed and intact.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include "support/dicom_fixtures.h"
#include "support/peers.h"
#include "support/sender.h"

namespace korva {

using namespace test;

namespace {

// The UID that the meta header of a decoded file must name, both at the peer and on disk.
constexpr char kExplicitLittleEndian[] = "1.2.840.10008.1.2.1";

// An association profile of storescp that accepts the storage classes of
// the samples in explicit VR little endian only.
constexpr char kExplicitOnlyProfile[] =
    "[[TransferSyntaxes]]\n"
    "[ExplicitLittle]\n"
    "TransferSyntax1 = LittleEndianExplicit\n"
    "[[PresentationContexts]]\n"
    "[ExplicitOnly]\n"
    "PresentationContext1 = SecondaryCaptureImageStorage\\ExplicitLittle\n"
    "PresentationContext2 = MRImageStorage\\ExplicitLittle\n"
    "PresentationContext3 = CTImageStorage\\ExplicitLittle\n"
    "[[Profiles]]\n"
    "[ExplicitOnly]\n"
    "PresentationContexts = ExplicitOnly\n";

// Gives the raw bytes of the pixel data, or an empty string when the file cannot be loaded or has
// no such element. Two failures would compare equal, so a caller needs to know that at least one
// side is not empty.
std::string pixelBytes(const std::string& path) {
  auto file = loadDicomFile(path);
  const Uint8* bytes = nullptr;
  unsigned long count = 0;
  if (!file || file->getDataset()->findAndGetUint8Array(DCM_PixelData, bytes, &count).bad() || !bytes) return "";
  // The bytes are copied because the pointer leads into the dataset, which goes away with file on
  // return.
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

class ExplicitOnlyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile must be on disk before storescp starts, since its path and the profile name in
    // it are passed on the command line.
    writeFile(profileDir_.file("explicit.cfg"), kExplicitOnlyProfile);
    peer_ = startStoreScp("PLAIN", {"-xf", profileDir_.file("explicit.cfg"), "ExplicitOnly"});
    // A fatal failure in SetUp keeps the test body from running, so the tests can use peer_
    // without a check.
    ASSERT_TRUE(peer_);
  }
  // Gives AE title and address directly, so the sender needs no AETitleMap entry.
  std::string target() const { return "dcmstore://PLAIN@" + peer_->address(); }

  // Members are destroyed in reverse order, so the directory with the profile outlives the peer
  // that was started from it.
  TempDir profileDir_;
  SenderHome home_;
  std::unique_ptr<DicomPeer> peer_;
};

TEST_F(ExplicitOnlyPeer, CompressedFilesArriveDecodedWithTheOption) {
  const std::string jpeg = sampleFile("JPEG-lossy.dcm");
  // The run without the option shows that this peer does refuse compressed data; otherwise the
  // success below would prove nothing. It must also leave the storage directory empty, because the
  // files counted later have to come from the second run alone.
  RunResult without = runSender({target(), jpeg}, home_);
  EXPECT_EQ(without.exitStatus, 2);
  EXPECT_TRUE(listFiles(peer_->storageDirectory()).empty());

  // JPEG extended, RLE and JPEG-LS; the lossless ones decode to the
  // uncompressed original's pixels.
  const std::string rle = sampleFile("MR_small_RLE.dcm");
  const std::string jpegLs = sampleFile("MR_small_jpeg_ls_lossless.dcm");
  RunResult run = runSender({"--decompress", target(), jpeg, rle, jpegLs}, home_);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const auto received = listFiles(peer_->storageDirectory());
  ASSERT_EQ(received.size(), 2u);  // both MR files carry the same SOP instance UID
  for (const auto& file : received) {
    SCOPED_TRACE(file);
    // These checks hold for the JPEG file too. Its compression is lossy, so no exact pixels can be
    // demanded of it, only that there are some.
    EXPECT_EQ(metaTransferSyntax(file), kExplicitLittleEndian);
    EXPECT_FALSE(pixelBytes(file).empty());
  }
  const std::string original = pixelBytes(sampleFile("MR_small.dcm"));
  // Guards the comparison below, where an unreadable sample would otherwise equal an unreadable
  // result.
  ASSERT_FALSE(original.empty());
  for (const auto& file : received) {
    // Picks the MR file by the "MR." in its stored name. RLE and JPEG-LS were both lossless here,
    // so the expected pixels are the same whichever of the two inputs the stored file came from.
    if (file.find("MR.") != std::string::npos) {
      EXPECT_EQ(pixelBytes(file), original);
    }
  }
}

TEST(DecompressFileTarget, WritesUncompressedWithTheOptionOnly) {
  SenderHome home;
  const std::string output = home.file("out.dcm");
  RunResult without = runSender({"file://" + output, sampleFile("MR_small_RLE.dcm")}, home);
  EXPECT_EQ(without.exitStatus, 2);
  // Nothing may be left by the refused run, so that the file examined below can only come from the
  // run with --decompress.
  EXPECT_FALSE(fileExists(output));

  RunResult run = runSender({"--decompress", "file://" + output, sampleFile("MR_small_RLE.dcm")}, home);
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(metaTransferSyntax(output), kExplicitLittleEndian);
  // RLE loses nothing, so the decoded pixels must match the uncompressed sample exactly.
  EXPECT_EQ(pixelBytes(output), pixelBytes(sampleFile("MR_small.dcm")));
}

}  // namespace

}  // namespace korva
