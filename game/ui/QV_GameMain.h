// The game's start: what runs once the engine has its context. The screens, menus and modes of the
// game hang off InitialiseGame. Main thread.
#pragma once

void InitialiseGame();       // the last step of the engine's GameStart
void InitialiseGameModule(); // installs InitialiseGame into the engine's start
