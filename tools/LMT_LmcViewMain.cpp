// lmcview: the content viewer's command line (see LMT_ContentViewer.h).
#include <iostream>

#include "tools/LMT_ContentViewer.h"

int main(int Argc, char** Argv) { return RunLmcView({Argv + 1, Argv + Argc}, std::cout, std::cerr); }
