// Command-line entry; the tool itself is RunChrPrint in LMT_SaveTools.cpp.
#include <iostream>

#include "tools/LMT_SaveTools.h"

int main(int Argc, char** Argv) { return RunChrPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
