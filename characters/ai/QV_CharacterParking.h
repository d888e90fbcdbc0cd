// Parking a character: its nodes taken out of the scene into the scene's temporary sector while it
// is far from the player (the AI decides when), its behaviour going on from the simulation thread's
// pass, and its nodes brought back. A parked body stays on its simulation's list of bodies
// (SimMotiles) while its nodes are out of the scene: that is how RunSimBehaviours finds it. No
// sector holds it then, so a parked body freed takes itself off the list (its end does).
//
// The AI parks and brings back through the game-action manager's queue (QueueHideCharacter,
// QueueShowCharacter): the scene's node lists are the main thread's.
//
// Threads: see each group.
#pragma once

#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Vectors.h"

#include <cstdint>

class T3DNode;
class TMotileBehaviour;
class TSimulation;

// -- The simulation thread's per-simulation pass (the thread's SimPassCallback) --------------------
void RunSimBehaviours(TSimulation& Sim);
// Main thread, once a frame (the scene's validation, InitialiseSceneAI joins it): each body of Sim
// notes whether some view saw its node (NodeSeen), for the pass to read. A node's VisBits are the
// main thread's: its visibility pass rewrites them without any lock.
void NoteBodiesSeen(TSimulation& Sim);

// -- Parking ----------------------------------------------------------------------------------------
// Main thread (the queue's actions; the front end parks the player at a portal directly). Hide: the
// owner's node tree goes to its scene's temporary sector (not seen by any view, lights no longer
// shadowed by it, light sources out of the scene), the scene's simulation sector drops it on its
// next pass, VisMode := VM_Parked. A character whose nodes are in no scene is reported ("Attempt
// to remove absent scene nodes.") and left as it is, in the scene (VisMode := VM_InScene). Show:
// the body's step count is set to its simulation's current step (it does not catch up on the steps
// it missed), its node tree appended to the behaviour's CurSect (the scene when it has none),
// VisMode := VM_InScene; with nowhere to go it is reported and stays parked (VisMode :=
// VM_Parked). Both return false (done).
bool HideCharacterNodes(TMotileBehaviour& B);
bool ShowCharacterNodes(TMotileBehaviour& B);
// Any thread (the AI parking or bringing back a character): the action queued for the main thread.
// Without a manager (no game scene was prepared) the action is refused, reported, and false.
bool QueueHideCharacter(TMotileBehaviour& B);
bool QueueShowCharacter(TMotileBehaviour& B);
// The behaviour is going: its queued actions go with it. Any thread.
void ForgetCharacterActions(const TMotileBehaviour& B);

// Shifts the simulation coordinates of Node's subtree by Offset: every physics controller's, and the
// geometry controller of every geometry. Main thread (the front end moving a character).
void ShiftNodeTreeCoords(const TA3f& Offset, T3DNode& Node);
