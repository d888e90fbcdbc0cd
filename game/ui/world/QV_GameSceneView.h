// The game viewport: the game scene shown full-window behind the GUI's forms (the menus, the splash,
// the game's windows lie over it). Opened once, at the game's first start, as a scene task of its
// own (GameSceneTask) whose viewport takes the scene over; from then on the task validates the
// scene each frame and draws it through the viewport's view, and every level, the menu's backdrop
// included, is drawn through it as the scene is refilled. The camera the backdrop asks for
// (GameCameraPlacement) is put on the view's camera.
//
// What the scene's content is drawn with comes from here too: the scene gets a renderer and a
// material manager of its own (the project's material libraries), handed to every content read
// into the scene and into the tile sets its levels are built from.
//
// The end, in order, while the GL context lives: at the window's close (the host's before-destroy
// step, the simulation thread still running) the scene is emptied, its task closed and the scene
// freed once the simulation has let go of it; at the context's shutdown, after the character
// factory has let go of the materials it made for the scene, the tile sets and the material
// manager go.
//
// Threads: the main thread.
#pragma once

class T3DViewport;
class TGUITask;
class TMaterialManager3;

// Opens the game viewport when there is none: the game scene made if needed, its renderer and
// materials, the task and its maximised viewport behind every form of the GUI. Content read into
// the scene before this is not drawn until the scene is refilled. True when the viewport exists;
// false (logged) without a running GL context or GUI, where the scene stays unshown and validated
// by the scene's module.
bool OpenGameView();
// Development (kelmora --no-bloom): the game view opens without its bloom, so a test reads the
// picture as the scene draws it. Set before the view opens.
bool& GameViewWithoutBloom();
// The ordered end of the viewport (see the header); nothing when there is none.
void CloseGameView();
// The tile sets and the scene's material manager go (after CloseGameView).
void FreeGameViewMaterials();
// The scene module's end: both of the above, and the context-shutdown step taken out.
void FinaliseGameView();

T3DViewport* GameSceneViewport();     // null while there is no game viewport
TGUITask* GameViewTask();             // its GUI task; null while there is none
TMaterialManager3* GameMaterials();   // the game scene's material manager; null before the viewport

// A screen that covers the world (character creation, the class select) hides the viewport and
// disables its task, so the scene is neither validated nor drawn; showing it again enables both.
void ShowGameView(bool Show);
bool GameViewShown();
// The program's version in the viewport's lower left corner (the main menu shows it).
void ShowGameViewVersion(bool Show);

// Puts the recorded camera placement (GameCameraPlacement) on the viewport's camera; nothing
// without a viewport or a placement.
void ApplyGameCamera();
