/*
 * Passes the command line to archive_main and exits with its result.
 */
#include "archive/archive_service.h"

int main(int argc, char** argv) { return korva::archive_main(argc, argv); }
