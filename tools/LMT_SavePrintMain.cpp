// Command-line entry; the tool itself is RunSavePrint in LMT_SavePrint.cpp.
#include <iostream>

#include "tools/LMT_SaveTools.h"

int main(int Argc, char** Argv) { return RunSavePrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
