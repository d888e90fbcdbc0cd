// The game's start: what runs once the engine has its context. The screens, menus and modes of the
// game hang off InitialiseGame. Main thread.
#pragma once

// The last step of the engine's GameStart (QV_GameStart.cpp), in its steps, each said in the log:
// the cursor, the GUI skin, on the first run (the ini's "FirstRun", written "0" first) the machine
// measured and its graphics preset stored, the game's data, SetUpGame, audio, then the splash
// screen's entry point, which for now goes straight to the first scene (FirstGameScene), simulated.
void InitialiseGame();
void InitialiseGameModule(); // the game's host runs InitialiseGame from now on; installs the settings link
void FinaliseGameModule();   // no more start, resize or window-destroy hooks; forgets the front end
bool GameModuleStarted();    // between the two

// The game's data, opened by InitialiseGame: the base object database from the resource package
// and the item models of the project's "Objects.lpk" (next to the executable; a project without
// one has no item models). Logs what it opened. Database objects and the scene database then
// reach content files through the hooks of the database-object module (InitialiseDBObjects).
void OpenGameData();
