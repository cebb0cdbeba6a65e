#include "cli/cli_app.h"

int main(int argc, char** argv) { return ecu::cli::RunCli(argc, argv); }
