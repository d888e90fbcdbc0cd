// What the game's audio and physics add to a scene opened in a viewport task: the scene gets a
// simulation (unless the task is opened without one) and the audio listener follows the view's
// camera. A module of the game's table installs the hooks and takes them out again.
// Threads: main thread (module start and end).
#pragma once

void InstallSceneTaskHooks();
void RemoveSceneTaskHooks();
