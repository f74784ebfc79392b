/*
 * Program entry point: archive_main gets the arguments and its result becomes the exit status.
 */
#include "net/archive_service.h"

int main(int argc, char** argv) { return archive_main(argc, argv); }
