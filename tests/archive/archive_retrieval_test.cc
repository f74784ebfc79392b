// korva-storescp retrieving images it stored compressed, as received. A
// peer that takes an image's own syntax gets it as stored; a peer that took
// only uncompressed syntaxes gets it decoded, pixel for pixel what the
// toolkit's own decoders (dcmdjpeg, dcmdjpls, dcmdrle) make of the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "support/archive.h"
#include "support/dicom_fixtures.h"

namespace korva {

using namespace test;

namespace {

std::string valueIn(DcmDataset* dataset, const DcmTagKey& tag) {
  OFString value;
  dataset->findAndGetOFStringArray(tag, value);
  return value.c_str();
}

// The file below directory holding the SOP instance, or "".
std::string fileOfInstance(const std::string& directory, const std::string& sopInstance) {
  for (const std::string& path : listFiles(directory)) {
    auto file = loadDicomFile(path);
    if (file && valueIn(file->getDataset(), DCM_SOPInstanceUID) == sopInstance) return path;
  }
  return "";
}

// Compressed images, each sent by storescu in its own syntax (storescu can
// neither compress nor decompress, so the archive must accept that syntax),
// go to a destination that takes every syntax but prefers explicit little
// endian: each must arrive as stored, on a context of its own, element for
// element as it was sent.
TEST(ArchiveRetrieval, CompressedImagesArriveAsStoredAtADestinationPreferringLittleEndian) {
  TempDir work;
  const std::string nearLossless = work.file("jpeg_ls_near_lossless.dcm");
  // SC_rgb_jpeg_dcmd.dcm is uncompressed (a decompressed JPEG), 8-bit RGB as near-lossless coding needs.
  const RunResult made = runTool({"dcmcjpls", "+en", sampleFile("SC_rgb_jpeg_dcmd.dcm"), nearLossless});
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  std::unique_ptr<DicomPeer> destination = startStoreScp("DEST", {"+xa"});
  ASSERT_TRUE(destination);
  ArchiveSetup setup;
  setup.aeTitleMap = aeTitleMapLine("Mover", "MOVESCU", "127.0.0.1:1", "FM") +
                     aeTitleMapLine("Dest", "DEST", destination->address());
  std::unique_ptr<ArchiveService> service = startArchive(setup);
  ASSERT_TRUE(service);
  const std::string port = std::to_string(service->peer().port());
  const struct {
    std::string file;
    const char* transferSyntax;
    const char* storescuProposal;  // the default syntax of that kind, beside the uncompressed ones
  } cases[] = {
      {sampleFile("SC_rgb_jpeg_dcmtk.dcm"), "1.2.840.10008.1.2.4.50", "-xy"},          // JPEG baseline
      {sampleFile("SC_rgb_jpeg_gdcm.dcm"), "1.2.840.10008.1.2.4.70", "-xs"},           // JPEG lossless, SV1
      {sampleFile("MR_small_jpeg_ls_lossless.dcm"), "1.2.840.10008.1.2.4.80", "-xt"},  // JPEG-LS lossless
      {nearLossless, "1.2.840.10008.1.2.4.81", "-xu"},                                  // JPEG-LS near-lossless
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transferSyntax);
    ASSERT_EQ(metaTransferSyntax(c.file), c.transferSyntax);
    const RunResult stored = runTool({"storescu", "-v", c.storescuProposal, "-aec", "KORVA", "127.0.0.1", port, c.file});
    ASSERT_EQ(stored.exitStatus, 0) << stored.standardError << service->log();
    auto original = loadDicomFile(c.file);
    ASSERT_TRUE(original);
    DcmDataset* dataset = original->getDataset();
    const std::string instance = valueIn(dataset, DCM_SOPInstanceUID);
    const RunResult moved = runTool(
        {"movescu", "-v", "-S", "-aet", "MOVESCU", "-aem", "DEST", "-aec", "KORVA", "-k", "QueryRetrieveLevel=IMAGE",
         "-k", "StudyInstanceUID=" + valueIn(dataset, DCM_StudyInstanceUID), "-k",
         "SeriesInstanceUID=" + valueIn(dataset, DCM_SeriesInstanceUID), "-k", "SOPInstanceUID=" + instance,
         "127.0.0.1", port});
    EXPECT_EQ(moved.exitStatus, 0) << moved.standardError;
    EXPECT_NE(moved.standardError.find("Received Final Move Response (Success)"), std::string::npos)
        << moved.standardError;
    const std::string arrived = fileOfInstance(destination->storageDirectory(), instance);
    ASSERT_FALSE(arrived.empty()) << service->log();
    EXPECT_EQ(metaTransferSyntax(arrived), c.transferSyntax);
    const std::string expected = canonicalDataset(c.file, c.transferSyntax);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(canonicalDataset(arrived, c.transferSyntax) == expected);
  }
}

// What a viewer shows of an uncompressed file: how its pixels are to be
// read, and the pixel data's bytes in little endian order.
struct Pixels {
  std::string photometric, planarConfiguration, rows, columns, bitsAllocated;
  std::string bytes;
  bool operator==(const Pixels& other) const {
    return photometric == other.photometric && planarConfiguration == other.planarConfiguration &&
           rows == other.rows && columns == other.columns && bitsAllocated == other.bitsAllocated &&
           bytes == other.bytes;
  }
};

Pixels pixelsOf(const std::string& path) {
  auto file = loadDicomFile(path);
  if (!file) return {};
  DcmDataset* dataset = file->getDataset();
  Pixels pixels = {valueIn(dataset, DCM_PhotometricInterpretation), valueIn(dataset, DCM_PlanarConfiguration),
                   valueIn(dataset, DCM_Rows), valueIn(dataset, DCM_Columns), valueIn(dataset, DCM_BitsAllocated),
                   ""};
  DcmElement* element = nullptr;
  Uint8* bytes = nullptr;
  if (dataset->findAndGetElement(DCM_PixelData, element).good() && element->getUint8Array(bytes).good() && bytes)
    pixels.bytes.assign(reinterpret_cast<const char*>(bytes), element->getLength());
  return pixels;
}

bool isCompressed(const std::string& path) { return DcmXfer(metaTransferSyntax(path).c_str()).isEncapsulated(); }

// The pixels of a file, decoded first by `decoder` (a toolkit tool) when
// the file is compressed.
Pixels decodedPixels(const std::string& path, const std::string& decoder, const TempDir& work) {
  if (!isCompressed(path)) return pixelsOf(path);
  const std::string decoded = work.file(std::filesystem::path(path).filename().string() + ".decoded");
  const RunResult run = runTool({decoder, path, decoded});
  EXPECT_EQ(run.exitStatus, 0) << decoder << ": " << run.standardError;
  return pixelsOf(decoded);
}

struct CompressedSample {
  std::string file;
  const char* transferSyntax;
  const char* storescuProposal;  // storescu's option proposing that syntax beside the uncompressed ones
  const char* decoder;           // the toolkit's tool that decodes it
};

// A requester that proposes only uncompressed syntaxes, one that prefers
// JPEG lossless (offering it with the uncompressed ones in one context per
// SOP class, where the archive takes explicit little endian) and a C-MOVE
// destination that accepts uncompressed syntaxes only: each gets every
// compressed image decoded, none counted as failed.
TEST(ArchiveRetrieval, CompressedImagesGoDecodedWhereOnlyUncompressedSyntaxesWereAccepted) {
  TempDir work;
  // MR_small_RLE.dcm shares its UIDs with the JPEG-LS sample: a copy under
  // an instance UID of its own, still RLE.
  const std::string rle = work.file("MR_small_RLE.dcm");
  std::filesystem::copy_file(sampleFile("MR_small_RLE.dcm"), rle);
  const RunResult renamed =
      runTool({"dcmodify", "-nb", "-m", "SOPInstanceUID=1.2.826.0.1.3680043.9.7781.77.1", rle});
  ASSERT_EQ(renamed.exitStatus, 0) << renamed.standardError;
  const CompressedSample samples[] = {
      {sampleFile("SC_rgb_jpeg_dcmtk.dcm"), "1.2.840.10008.1.2.4.50", "-xy", "dcmdjpeg"},          // JPEG baseline
      {sampleFile("JPGExtended.dcm"), "1.2.840.10008.1.2.4.51", "-xx", "dcmdjpeg"},                // JPEG extended, 12 bits
      {sampleFile("SC_rgb_jpeg_gdcm.dcm"), "1.2.840.10008.1.2.4.70", "-xs", "dcmdjpeg"},           // JPEG lossless, SV1
      {sampleFile("MR_small_jpeg_ls_lossless.dcm"), "1.2.840.10008.1.2.4.80", "-xt", "dcmdjpls"},  // JPEG-LS lossless
      {rle, "1.2.840.10008.1.2.5", "-xr", "dcmdrle"},                                              // RLE lossless
  };
  std::unique_ptr<DicomPeer> destination = startStoreScp("DEST");  // uncompressed syntaxes only
  ASSERT_TRUE(destination);
  ArchiveSetup setup;
  setup.aeTitleMap = aeTitleMapLine("Getter", "GETSCU", "127.0.0.1:1", "FM") +
                     aeTitleMapLine("Mover", "MOVESCU", "127.0.0.1:1", "FM") +
                     aeTitleMapLine("Dest", "DEST", destination->address());
  std::unique_ptr<ArchiveService> service = startArchive(setup);
  ASSERT_TRUE(service);
  const std::string port = std::to_string(service->peer().port());
  for (const CompressedSample& sample : samples) {
    ASSERT_EQ(metaTransferSyntax(sample.file), sample.transferSyntax);
    const RunResult stored =
        runTool({"storescu", "-v", sample.storescuProposal, "-aec", "KORVA", "127.0.0.1", port, sample.file});
    ASSERT_EQ(stored.exitStatus, 0) << stored.standardError << service->log();
  }
  const struct {
    const char* name;
    std::vector<std::string> command;  // up to the keys
    bool toDestination;
    const char* finalSuccess;  // what the tool says of a final success status
  } retrievals[] = {
      {"getscu, uncompressed", {"getscu", "-v", "-S", "-aet", "GETSCU", "-aec", "KORVA"}, false,
       "Received C-GET Response (Success)"},
      {"getscu +xs", {"getscu", "-v", "-S", "+xs", "-aet", "GETSCU", "-aec", "KORVA"}, false,
       "Received C-GET Response (Success)"},
      {"movescu", {"movescu", "-v", "-S", "-aet", "MOVESCU", "-aem", "DEST", "-aec", "KORVA"}, true,
       "Received Final Move Response (Success)"},
  };
  for (const auto& retrieval : retrievals) {
    for (const CompressedSample& sample : samples) {
      SCOPED_TRACE(std::string(retrieval.name) + ", " + sample.transferSyntax);
      auto original = loadDicomFile(sample.file);
      ASSERT_TRUE(original);
      DcmDataset* dataset = original->getDataset();
      const std::string instance = valueIn(dataset, DCM_SOPInstanceUID);
      TempDir received;
      std::vector<std::string> argv = retrieval.command;
      if (!retrieval.toDestination) argv.insert(argv.end(), {"-od", received.path()});
      argv.insert(argv.end(), {"-k", "QueryRetrieveLevel=IMAGE", "-k",
                               "StudyInstanceUID=" + valueIn(dataset, DCM_StudyInstanceUID), "-k",
                               "SeriesInstanceUID=" + valueIn(dataset, DCM_SeriesInstanceUID), "-k",
                               "SOPInstanceUID=" + instance, "127.0.0.1", port});
      const RunResult run = runTool(argv);
      EXPECT_EQ(run.exitStatus, 0) << run.standardError;
      EXPECT_NE(run.standardError.find(retrieval.finalSuccess), std::string::npos) << run.standardError;
      const std::string arrived =
          fileOfInstance(retrieval.toDestination ? destination->storageDirectory() : received.path(), instance);
      ASSERT_FALSE(arrived.empty()) << run.standardError << service->log();
      EXPECT_FALSE(isCompressed(arrived)) << metaTransferSyntax(arrived);
      const Pixels expected = decodedPixels(sample.file, sample.decoder, work);
      ASSERT_FALSE(expected.bytes.empty());
      EXPECT_TRUE(decodedPixels(arrived, sample.decoder, work) == expected);
      if (retrieval.toDestination) std::filesystem::remove(arrived);
    }
  }
}

}  // namespace

}  // namespace korva
