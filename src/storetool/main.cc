/*
 * Hands the process's arguments to korva_store_main, whose result becomes the exit status.
 */
#include "storetool/store_tool.h"

int main(int argc, char** argv) { return korva::korva_store_main(argc, argv); }
