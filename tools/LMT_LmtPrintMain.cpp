// Command-line entry; the tool itself is RunLmtPrint in LMT_TerrainTools.cpp.
#include <iostream>

#include "tools/LMT_TerrainTools.h"

int main(int Argc, char** Argv) { return RunLmtPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
