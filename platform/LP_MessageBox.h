// System message boxes, for critical failures and warnings outside the GUI. Main thread.
// In non-interactive mode (tests, CI, no display) a box is not shown: the caller's log line is
// all that remains, and the call returns at once instead of waiting for a click.
#pragma once

#include <string>

void PlatMessageBox(bool IsError, const std::string& Caption, const std::string& Text);

// Non-interactive when set here, when LUMARCH_NONINTERACTIVE or CI is set in the environment,
// or when there is no display to show a box on.
void PlatSetNonInteractive(bool On);
bool PlatIsNonInteractive();

// Boxes that were suppressed in non-interactive mode, counted for tests.
int PlatSuppressedBoxCount();
