// The game's start: what runs once the engine has its context. The screens, menus and modes of the
// game hang off InitialiseGame. Main thread.
#pragma once

// The last step of the engine's GameStart. On the first run (the ini's "FirstRun") it measures the
// machine and stores the graphics preset that fits it; then the key bindings and audio.
void InitialiseGame();
void InitialiseGameModule(); // installs InitialiseGame into the engine's start and the settings link
