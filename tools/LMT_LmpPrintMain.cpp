// Command-line entry; the tool itself is RunLmpPrint in LMT_ProjectTools.cpp.
#include <iostream>

#include "tools/LMT_ProjectTools.h"

int main(int Argc, char** Argv) { return RunLmpPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
