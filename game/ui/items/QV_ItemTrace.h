// The development start's trace of the item windows: while a level entered from the command line
// plays (kelmora --scene=NAME), every change of the open item windows is written to the log as
// one line, so a run driven from outside can find them: each window's class and caption with its
// rectangle, each item panel's rectangle and its items' UIDs with the centres and half extents of
// their pictures, all in window pixels. Once the windows so described have been drawn, none of
// them fading, "Item windows on screen" follows. Nothing is written in any other start.
//
// Threads: main thread.
#pragma once

#include <string>

// The line for the windows open now ("" when none is open).
std::string DescribeItemWindows();
// Joins and leaves the frame's application handlers (the item pop-up hooks do it).
void StartItemWindowTrace();
void StopItemWindowTrace();
