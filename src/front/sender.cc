#include "front/sender.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "front/command_line.h"
#include "front/decoders.h"
#include "front/folder_target.h"
#include "front/input_scan.h"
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

int dispatchInputs(const CommandLine& commandLine) {
  const char* target = commandLine.target.c_str();
  if (commandLine.inputs.empty()) {
    announceStandardInput(commandLine.inputMode);
    return commandLine.inputMode == InputMode::PflLists ? sendPflList(nullptr, connect_timeout, target)
                                                        : sendStandardInput(connect_timeout, target);
  }
  if (commandLine.inputMode == InputMode::PflLists) {
    int result = kSendOk;
    for (const std::string& input : commandLine.inputs)
      result |= sendPflList(input.c_str(), connect_timeout, target);
    return result;
  }
  const ScannedInputs scanned = scanInputs(commandLine.inputs);
  setInputCount(static_cast<int>(scanned.files.size()));
  int result = scanned.failed ? kSendFailed : kSendOk;
  for (const std::string& file : scanned.files) result |= sendCountedFile(file.c_str(), connect_timeout, target);
  return result;
}

int dispatch(const CommandLine& commandLine) {
  std::optional<DecoderRegistration> decoders;
  if (decompress_input) decoders.emplace();
  beginRun();
  const int result = dispatchInputs(commandLine) | finishFolderTargets();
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
