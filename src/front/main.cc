/*
 * Passes the command line on and exits with the result.
 */
#include "front/sender.h"

int main(int argc, char** argv) { return korva::korva_send_main(argc, argv); }
