/*
 * Turns the argument list into a TCommandLine in one pass from left to right. A refusal fills
 * Error and returns at once, so callers must look at Error before using the other fields, which
 * keep what earlier arguments set.
 */
#include "core/program/LM_CommandLine.h"

#include <cstring>

namespace {

constexpr int32_t MaxFrames = 1000000000;

// A whole decimal number from 1 to MaxFrames, nothing else (no sign, no blanks, no junk after it).
bool ReadFrameCount(std::string_view Text, int32_t& Frames) {
    // Ten characters are enough for MaxFrames and keep V far from overflowing. Leading zeros pass:
    // "007" gives 7.
    if (Text.empty() || Text.size() > 10) return false;
    int64_t V = 0;
    for (char C : Text) {
        if (C < '0' || C > '9') return false;
        V = V * 10 + (C - '0');
    }
    if (V < 1 || V > MaxFrames) return false;
    Frames = int32_t(V);
    return true;
}

}  // namespace

TCommandLine ParseCommandLine(std::span<const char* const> Args) {
    TCommandLine Line;
    for (const char* Arg : Args) {
        // A null pointer is read as an empty text, which ends up refused as an unexpected
        // argument.
        const std::string_view A = Arg ? Arg : "";
        if (A == "--help" || A == "-h") {
            // Reading goes on, so Help and Error can both be set.
            Line.Help = true;
        } else if (A.starts_with("--frames=")) {
            // 9 is the length of "--frames=". When the option is repeated, the last value wins.
            if (!ReadFrameCount(A.substr(9), Line.Frames)) {
                Line.Error = "--frames needs a whole number of frames from 1 to " + std::to_string(MaxFrames) +
                             ", not \"" + std::string(A.substr(9)) + "\".";
                return Line;
            }
        } else if (A == "--frames") {
            Line.Error = "--frames needs a value: --frames=N.";
            return Line;
        } else if (A.starts_with("-")) {
            Line.Error = "unknown option \"" + std::string(A) + "\".";
            return Line;
        } else {
            Line.Error = "unexpected argument \"" + std::string(A) + "\".";
            return Line;
        }
    }
    return Line;
}

std::string CommandLineUsage(std::string_view Program) {
    return "Usage: " + std::string(Program) + " [--frames=N] [--help]\n"
           "  --frames=N  quit by itself after N frames (N from 1 to " + std::to_string(MaxFrames) + "); a system\n"
           "              message box left unanswered ends it after the time N frames take at 60 a second\n"
           "  --help      show this text and end\n";
}
