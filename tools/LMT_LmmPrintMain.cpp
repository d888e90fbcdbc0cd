// Command-line entry; the tool itself is RunLmmPrint in LMT_MaterialTools.cpp.
#include <iostream>

#include "tools/LMT_MaterialTools.h"

int main(int Argc, char** Argv) { return RunLmmPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
