// What the game's audio and physics add to a scene opened in a viewport task: the scene gets a
// simulation (unless the task is opened without one), an audio environment of its own when the task
// asks for audio, and the audio listener follows the view's camera. A module of the game's table
// installs the hooks and takes them out again.
//
// A scene's audio environment lives with the scene (as one of its plug-ins). While the scene task
// runs it is the environment the listener moves, and the task's run drives its update; the main
// environment keeps its own per-frame update. The hooks' end lets go of every scene environment
// before audio stops, so a scene freed later frees none.
// Threads: main thread (module start and end, the scene task's run).
#pragma once

class TScene;
class TAudioEnvironment;

void InstallSceneTaskHooks();
void RemoveSceneTaskHooks();
// The environment the scene's sounds go to: its own, the main one, or null before audio was asked for.
TAudioEnvironment* SceneAudioEnv(TScene& Scene);
