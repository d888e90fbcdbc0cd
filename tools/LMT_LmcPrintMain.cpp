// Command-line entry; the tool itself is RunLmcPrint in LMT_ContentTools.cpp.
#include <iostream>

#include "tools/LMT_ContentTools.h"

int main(int Argc, char** Argv) { return RunLmcPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
