#include "front/sender.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "front/association_pool.h"
#include "front/command_line.h"
#include "front/file_sequence.h"
#include "front/parallel_send.h"
#include "front/pfl_list.h"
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
  detect_installpath(startupName);
  oid_init();  // on failure it has said so, and UIDs use the default host part
  AETitleMapOwner map(AETitleMap_Create(&aetitle_map));
  AETitleMap_Load(map.get(), nullptr);  // a missing map leaves it empty
  return map;
}

// The files a run with parallel associations spreads: the input files, or
// the entries of the PFL lists (standard input's list without inputs). The
// lists' own results are OR-ed into listResult.
std::vector<std::string> filesToSpread(const CommandLine& commandLine, int& listResult) {
  if (commandLine.inputMode == InputMode::Files) return commandLine.inputs;
  std::vector<std::string> files;
  if (commandLine.inputs.empty()) listResult |= readPflList(nullptr, files);
  for (const std::string& list : commandLine.inputs) listResult |= readPflList(list.c_str(), files);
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
    return commandLine.inputMode == InputMode::PflLists ? sendPflList(nullptr, connect_timeout, target)
                                                        : sendStandardInput(connect_timeout, target);
  }
  if (commandLine.inputMode == InputMode::Files)
    return sendFileRange(commandLine.inputs, 0, commandLine.inputs.size(), connect_timeout, target);
  int result = kSendOk;
  for (const std::string& list : commandLine.inputs) result |= sendPflList(list.c_str(), connect_timeout, target);
  return result;
}

int dispatch(const CommandLine& commandLine) {
  // Only associations are spread: file targets, and one file from standard
  // input, are sent in turn.
  const bool spread = concurrent_associations > 1 && commandLine.target.rfind("dcmstore://", 0) == 0 &&
                      !(commandLine.inputMode == InputMode::Files && commandLine.inputs.empty());
  if (spread) return dispatchInParallel(commandLine);
  const int result = dispatchInTurn(commandLine);
  return result | closeStoreAssociations();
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
