// Command-line entry; the tool itself is RunObjDBPrint in LMT_ObjDBTools.cpp.
#include <iostream>

#include "tools/LMT_ObjDBTools.h"

int main(int Argc, char** Argv) { return RunObjDBPrint({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
