/*
 * Program entry: runs the command line and exits with Run's status.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return kalvi::cli::Run(argc, argv); }
