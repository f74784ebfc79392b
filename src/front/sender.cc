#include "front/sender.h"

#include <cstdlib>

#include "front/command_line.h"
#include "front/pfl_list.h"
#include "front/send_file.h"
#include "front/settings.h"
#include "front/stdin_input.h"
#include "ident/aetitle_map.h"
#include "ident/installpath.h"
#include "ident/uid.h"

namespace korva {

namespace {

void startUp(const char* startupName) {
  // Without this every C-STORE waits for a delayed acknowledgement; a value
  // the user set is kept.
  setenv("TCP_NODELAY", "1", 0);
  detect_installpath(startupName);
  oid_init();  // on failure it has said so, and UIDs use the default host part
  AETitleMap_Create(&aetitle_map);
  AETitleMap_Load(&aetitle_map, nullptr);  // a missing map leaves it empty
}

int dispatch(const CommandLine& commandLine) {
  const char* target = commandLine.target.c_str();
  if (commandLine.inputs.empty()) {
    return commandLine.inputMode == InputMode::PflLists ? sendPflList(nullptr, connect_timeout, target)
                                                        : sendStandardInput(connect_timeout, target);
  }
  int result = kSendOk;
  for (const std::string& input : commandLine.inputs) {
    result |= commandLine.inputMode == InputMode::PflLists
                  ? sendPflList(input.c_str(), connect_timeout, target)
                  : sendFile(input.c_str(), connect_timeout, target);
  }
  return result;
}

}  // namespace

int korva_send_main(int argc, char** argv) {
  startUp(argc > 0 ? argv[0] : "");
  CommandLine commandLine;
  int status = parseCommandLine(argc, argv, commandLine);
  if (status < 0) status = dispatch(commandLine);
  AETitleMap_Destroy(&aetitle_map);
  releaseAnonymizeProfile();
  return status;
}

}  // namespace korva
