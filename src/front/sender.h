// The sender program's run: start-up, command line, dispatch, clean-up.
#pragma once

// Runs korva-send with the process's arguments and returns its exit status.
int korva_send_main(int argc, char** argv);
