/*
 * Runs the sender program with a temporary HOME and reads DICOM files back through DCMTK for
 * comparison. A SenderHome comes first, since its constructor creates the directories its writers
 * fill; the run functions then hand its path to the child through the environment. The option
 * helpers return a RunOptions that can be passed straight to those functions.
 */
#include "support/sender.h"

#include <unistd.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <filesystem>

namespace korva {

namespace test {

SenderHome::SenderHome() { std::filesystem::create_directories(dir_.file(".korva/etc")); }

void SenderHome::writeAETitleMap(const std::string& content) const {
  writeFile(dir_.file(".korva/etc/AETitleMap"), content);
}

void SenderHome::setLocalStoreDir(const std::string& baseDir) const {
  writeFile(dir_.file(".korva/LocalStoreDir"), baseDir + "\n");
}

RunResult runSender(const std::vector<std::string>& args, const SenderHome& home, RunOptions options) {
  std::vector<std::string> argv{KORVA_SEND_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // emplace leaves an existing key alone, so a HOME already present in the options wins over home.
  options.environment.emplace("HOME", home.path());
  return runProgram(argv, options);
}

namespace {

// A command prefix: setpriv changes the user and group, drops the supplementary groups and then
// executes the program named after it.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

}  // namespace

RunResult runSenderUnprivileged(const std::vector<std::string>& args, const SenderHome& home,
                                RunOptions options) {
  std::vector<std::string> argv = kAsNobody;
  argv.push_back(KORVA_SEND_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  options.environment.emplace("HOME", home.path());
  return runProgram(argv, options);
}

bool canRunSenderUnprivileged() {
  if (geteuid() != 0) return false;
  std::vector<std::string> argv = kAsNobody;
  argv.push_back(KORVA_SEND_PATH);
  argv.push_back("--help");
  const RunResult run = runProgram(argv);
  // Asks for the usage text as well as status 1, so that a failed launch which merely returns 1
  // does not count as a start.
  return run.exitStatus == 1 && run.standardError.find("Usage:") != std::string::npos;
}

RunOptions withStandardInput(const std::string& text) {
  RunOptions options;
  options.standardInput = text;
  return options;
}

RunOptions withEmptyStandardInput() {
  RunOptions options;
  options.closeStandardInput = false;
  return options;
}

std::string metaTransferSyntax(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "";
  OFString uid;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
  return uid.c_str();
}

std::string canonicalDataset(const std::string& path, const std::string& transferSyntax) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "";
  DcmDataset* dataset = file.getDataset();
  const E_TransferSyntax xfer =
      transferSyntax.empty() ? EXS_LittleEndianExplicit : DcmXfer(transferSyntax.c_str()).getXfer();
  // Fails, for example, when the pixel data exists only in a compressed form that the target
  // syntax cannot hold; nothing is decompressed here.
  if (!dataset->canWriteXfer(xfer, dataset->getOriginalXfer())) return "";
  // loadFile may leave large values in the file until they are needed.
  dataset->loadAllDataIntoMemory();
  const Uint32 length = dataset->calcElementLength(xfer, EET_ExplicitLength);
  // Leaves some room beyond the calculated length; the resize below trims the string to what was
  // written.
  std::string bytes(length + 1024, '\0');
  DcmOutputBufferStream out(bytes.data(), static_cast<offile_off_t>(bytes.size()));
  // Resets the write state of the elements and has to precede write. transferEnd closes the pass
  // even after a failed write, so the result is checked only after it.
  dataset->transferInit();
  OFCondition written = dataset->write(out, xfer, EET_ExplicitLength, nullptr, EGL_withoutGL, EPD_withoutPadding);
  dataset->transferEnd();
  if (written.bad()) return "";
  void* buffer = nullptr;
  offile_off_t used = 0;
  // The stream wrote straight into bytes, so only the count is of interest here.
  out.flushBuffer(buffer, used);
  bytes.resize(static_cast<size_t>(used));
  return bytes;
}

}  // namespace test

}  // namespace korva
