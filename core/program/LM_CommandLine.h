// The game's command line, read strictly: an argument the program does not know or cannot read is
// refused, and the main block then prints the usage and ends with exit status 2 before anything
// starts (--help prints it and ends with 0), so a typo never lets the game run on with a setting the player did not get. Main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct TCommandLine {
    int32_t Frames = 0;   // --frames=N: quit by itself after N frames (smoke tests); 0 = until closed
    bool Help = false;    // --help or -h
    std::string Error;    // what was refused; "" when every argument was read
};

// Args are the arguments after the program's own name. Reading stops at the first refusal.
TCommandLine ParseCommandLine(std::span<const char* const> Args);
// The usage text, one option a line, ending in a line break.
std::string CommandLineUsage(std::string_view Program);
