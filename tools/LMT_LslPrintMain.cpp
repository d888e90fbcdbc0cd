// Command-line entry; the tool itself is RunLslPrint in LMT_PackageTools.cpp.
#include <iostream>

#include "tools/LMT_PackageWriter.h"

int main(int Argc, char** Argv) { return RunLslPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
