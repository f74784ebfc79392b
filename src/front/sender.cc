#include "front/sender.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/association_pool.h"
#include "front/command_line.h"
#include "front/decoders.h"
#include "front/file_sequence.h"
#include "front/folder_target.h"
#include "front/input_scan.h"
#include "front/parallel_send.h"
#include "front/pfl_list.h"
#include "front/progress.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "front/stdin_input.h"
#include "ident/aetitle_map.h"
#include "ident/installpath.h"
#include "ident/uid.h"

namespace korva {

namespace {

// Prepares the process-wide services; the result owns the loaded map.
AETitleMapOwner startUp(const char* startupName) {
  // Without this every C-STORE waits for a delayed acknowledgement; a value
  // the user set is kept.
  setenv("TCP_NODELAY", "1", 0);
  // Beyond a file-size limit a write must fail with its message and leave
  // nothing partial behind, instead of the signal ending the run.
  signal(SIGXFSZ, SIG_IGN);
  detect_installpath(startupName);
  oid_init();  // on failure it has said so, and UIDs use the default host part
  AETitleMapOwner map(AETitleMap_Create(&aetitle_map));
  AETitleMap_Load(map.get(), nullptr);  // a missing map leaves it empty
  return map;
}

// At a terminal a silent wait for standard input looks like a hang.
void announceStandardInput(InputMode mode) {
  if (!isatty(STDIN_FILENO)) return;
  std::fputs(mode == InputMode::PflLists ? "Reading a PFL list from standard input (end it with Ctrl-D).\n"
                                         : "Reading a DICOM file from standard input (end it with Ctrl-D).\n",
             stderr);
}

// The files that input files stand for (directories scanned as the options
// ask), their number set for the progress lines. A directory that could not
// be read is OR-ed into result.
std::vector<std::string> scannedFiles(const std::vector<std::string>& inputs, int& result) {
  ScannedInputs scanned = scanInputs(inputs);
  setInputCount(static_cast<int>(scanned.files.size()));
  if (scanned.failed) result |= kSendFailed;
  return std::move(scanned.files);
}

// Only associations are spread, over files known before sending starts: a
// file target, and a single file from standard input, are sent in turn.
bool spreadsOverAssociations(const CommandLine& commandLine) {
  return concurrent_associations > 1 && commandLine.target.rfind("dcmstore://", 0) == 0 &&
         !(commandLine.inputMode == InputMode::Files && commandLine.inputs.empty());
}

// The files a run with parallel associations spreads: the scanned input
// files, or the entries of the PFL lists (standard input's list without
// inputs). The lists' and the scan's own results are OR-ed into result.
std::vector<std::string> filesToSpread(const CommandLine& commandLine, int& result) {
  if (commandLine.inputMode == InputMode::Files) return scannedFiles(commandLine.inputs, result);
  std::vector<std::string> files;
  if (commandLine.inputs.empty()) {
    announceStandardInput(commandLine.inputMode);
    result |= readPflList(nullptr, files);
  }
  for (const std::string& list : commandLine.inputs) result |= readPflList(list.c_str(), files);
  return files;
}

int dispatchInParallel(const CommandLine& commandLine) {
  int result = kSendOk;
  const std::vector<std::string> files = filesToSpread(commandLine, result);
  return result | sendFilesInParallel(files, concurrent_associations, connect_timeout, commandLine.target.c_str());
}

int dispatchInTurn(const CommandLine& commandLine) {
  const char* target = commandLine.target.c_str();
  if (commandLine.inputs.empty()) {
    announceStandardInput(commandLine.inputMode);
    return commandLine.inputMode == InputMode::PflLists ? sendPflList(nullptr, connect_timeout, target)
                                                        : sendStandardInput(connect_timeout, target);
  }
  int result = kSendOk;
  if (commandLine.inputMode == InputMode::PflLists) {
    for (const std::string& list : commandLine.inputs) result |= sendPflList(list.c_str(), connect_timeout, target);
    return result;
  }
  const std::vector<std::string> files = scannedFiles(commandLine.inputs, result);
  return result | sendFileRange(files, 0, files.size(), connect_timeout, target);
}

int dispatch(const CommandLine& commandLine) {
  std::optional<DecoderRegistration> decoders;
  if (decompress_input) decoders.emplace();
  beginRun();
  // Kept associations and pending folder outputs are finished before the
  // summary counts them; only dcmstore:// targets are ever spread.
  const int result = spreadsOverAssociations(commandLine)
                         ? dispatchInParallel(commandLine)
                         : dispatchInTurn(commandLine) | closeStoreAssociations() | finishFolderTargets();
  endRun();
  return result;
}

// The run up to the release of the profile; the map is destroyed on the way
// out.
int startAndDispatch(int argc, char** argv) {
  const AETitleMapOwner map = startUp(argc > 0 ? argv[0] : "");
  CommandLine commandLine;
  const int status = parseCommandLine(argc, argv, commandLine);
  return status < 0 ? dispatch(commandLine) : status;
}

}  // namespace

int korva_send_main(int argc, char** argv) {
  const int status = startAndDispatch(argc, argv);
  releaseAnonymizeProfile();
  return status;
}

}  // namespace korva
