// Command-line entry; the tool itself is RunLsqPrint in LMT_AnimSetTools.cpp.
#include <iostream>

#include "tools/LMT_AnimSetTools.h"

int main(int Argc, char** Argv) { return RunLsqPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
