// System message boxes, for critical failures and warnings outside the GUI. Main thread.
// In non-interactive mode (tests, CI, no display) a box is not shown: the caller's log line is
// all that remains, and the call returns at once instead of waiting for a click.
//
// On X the box is a window of this process on a display connection of its own, so it can never
// outlive the game, and its wait ends when the stop flag is set (a quit signal) or its time limit
// passes: a box nobody can click does not hold the game forever. It takes the keyboard focus when
// it appears, so Return closes it even where no window manager gives focus.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum class TPlatBoxEnd {
    NotShown,   // non-interactive, or no display could be opened
    Closed,     // the player closed it (button, Return, Escape, the window's close box)
    Stopped,    // the stop flag was set while it was up
    TimedOut,   // the time limit passed while it was up
};

TPlatBoxEnd PlatMessageBox(bool IsError, const std::string& Caption, const std::string& Text);

// What ends a box besides the player. Stop is polled while a box is up (any thread or a signal
// handler may set it; null: none); a box up when it is already set returns at once. TimeLimitMs
// 0 means no limit.
void PlatSetMessageBoxStop(const std::atomic<bool>* Stop);
void PlatSetMessageBoxTimeLimit(uint32_t TimeLimitMs);

// Non-interactive when set here, when LUMARCH_NONINTERACTIVE or CI is set in the environment,
// or when there is no display to show a box on.
void PlatSetNonInteractive(bool On);
bool PlatIsNonInteractive();

// Boxes that were suppressed in non-interactive mode, counted for tests.
int PlatSuppressedBoxCount();
