/*
 * Passes the command line to korva_store_main and returns its result.
 */
#include "store/store_tool.h"

int main(int argc, char** argv) { return korva_store_main(argc, argv); }
