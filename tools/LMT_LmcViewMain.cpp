// lmcview: the content viewer's command line (see LMT_ContentViewer.h).
#include <iostream>

#include "core/state/LM_ProgramState.h"
#include "platform/LP_System.h"
#include "tools/LMT_ContentViewer.h"

int main(int Argc, char** Argv) {
    // Ctrl+C in the terminal (or a quit signal) closes the window and ends the viewer as its close
    // button does, at the next frame.
    PlatCatchQuitSignals(&QuitRequested);
    return RunLmcView({Argv + 1, Argv + Argc}, std::cout, std::cerr);
}
