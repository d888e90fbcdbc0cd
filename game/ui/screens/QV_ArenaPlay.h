// The arena played through the front end: a click in the hub on its boards or counter, the match
// board's "Enter" taking the entered team through the transition screen onto the fight's map, the
// fight watched every frame until a side has no one standing, the fight-end menu and the way on
// from it (ContinueAfterFight: back to the hub with the prize and the shared skill points, or to
// the main menu when the arena player died), and ARENA -> CONTINUE's list of arena careers.
//
// Threads: the main thread.
#pragma once

// The hub's and the fight's hooks; at the game's set-up, taken away at its end.
void InstallArenaPlay();
void RemoveArenaPlay();
// The session monitor while the arena plays: the fight's end while a fight runs; in the hub, where
// the match board shows on the screen (logged when it moves).
void ArenaMonitor();
// The fight-end menu's button: the way AfterFightWay names.
void ContinueAfterFight();
// Whether a fight's map is the game scene (from the board's Enter to the way back).
bool ArenaFightRunning();
// ARENA -> CONTINUE: the arena's careers listed; the chosen one continued through the transition.
void OpenArenaContinueList();
