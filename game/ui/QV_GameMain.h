// The game's start: what runs once the engine has its context. The screens, menus and modes of the
// game hang off InitialiseGame. Main thread.
#pragma once

// The last step of the engine's GameStart. On the first run (the ini's "FirstRun") it measures the
// machine and stores the graphics preset that fits it; then the game's data, key bindings, audio and
// its first scene (FirstGameScene), simulated.
void InitialiseGame();
void InitialiseGameModule(); // installs InitialiseGame into the engine's start and the settings link

// The game's data, opened by InitialiseGame: the base object database from the resource package
// and the item models of the project's "Objects.lpk" (next to the executable; a project without
// one has no item models). Logs what it opened. Database objects and the scene database then
// reach content files through the hooks of the database-object module (InitialiseDBObjects).
void OpenGameData();
