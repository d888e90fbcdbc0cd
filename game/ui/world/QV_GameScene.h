// The scene the game plays in: at most one is open, read from a content entry of the project's
// resource package. As it opens it gets its simulation before its content arrives, so everything
// it holds joins the simulation through the scene's append hooks; the first simulation starts the
// simulation thread, which from then on also runs the per-frame work (audio). Its sectors share
// the scene's simulation sector. Each frame, before drawing, the scene is validated, which places
// its moving bodies between their last two steps. Closing it hands it to the scenes' deferred
// free: it goes once the simulation thread has let go of it; the thread then sleeps between its
// passes until another scene opens.
//
// Threads: the main thread.
#pragma once

#include <string>

class TScene;

// The scene the game opens first.
inline constexpr const char* FirstGameScene = "t_scene.lmc";

// Closes the open scene first. False, reported (the game goes on without a scene), when the resource
// package is not open, has no such entry, or the entry cannot be read.
bool OpenGameScene(const std::string& Entry);
void CloseGameScene();
TScene* GameScene();   // null while none is open

// -- Module (the game's module table, after the simulation thread) -------------------------------
void InitialiseGameScene();   // validates the open scene once a frame (an application handler)
void FinaliseGameScene();     // closes the open scene
