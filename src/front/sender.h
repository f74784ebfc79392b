// The sender program's run: start-up, command line, dispatch, clean-up.
#pragma once

namespace korva {

// Runs korva-send with the process's arguments and returns its exit status.
int korva_send_main(int argc, char** argv);

}  // namespace korva
