// lmcview's character bodies in its simulate mode: the sample body (t_body.lmc of the data folder's
// Resource.lpk) standing on the sample floor (t_floor.lmc), pushed or dropped from a height by a
// key; and the two armed, hostile NPCs of the game's AI meeting on that floor (the fight mode).
// The bodies are made ready the way the game hands a body to its simulation (handles and sequences
// from the animation set, standing under control in the idle pose); the scene is then stepped by
// the program's simulation thread, as the game's scenes are.
//
// Threads: the set-up runs on the main thread before the bodies join the scene; PushBody and
// DropBody run on the simulation thread (queued there by the viewer's keys), which owns the body's
// state while it steps.
#pragma once

#include <memory>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes.h"

class TMotileDynamics;
class TMotilePart;
class TMotileAI;
class TScene;
class TAsciiLevel;

// The character bodies among Nodes (a body is the controller of its root node).
std::vector<TMotileDynamics*> ContentBodies(const std::vector<OwnedNode>& Nodes);

// Readies a body read from content to stand under control in its idle pose: its handles and
// sequences from the module's animation set, its set-up done. False when the set refused it (the
// set said why through the message sink). Main thread, before the body joins a simulation.
bool StandBody(TMotileDynamics& Body);

// A push along the horizontal Dir (unit length) of Strength (units per step): every part moves
// that much faster, and the body loses stability as to a blow (it staggers) while its feet step
// after its balance. Simulation thread.
void PushBody(TMotileDynamics& Body, const TA3f& Dir, float Strength);
// The whole body lifted by Height where it stands, its motion kept: it falls as a body that lost
// the ground under it. Simulation thread.
void DropBody(TMotileDynamics& Body, float Height);

// Places a body read from content (not yet in a scene) at Where, turned by Heading radians about the
// vertical from facing +z toward +x: its root node and the rigid bodies of its parts. Main thread.
void PlaceBody(TMotileDynamics& Body, const TA3f& Where, float Heading);

// The fight: the AI's scene set-up (the game-action manager joined to the simulation thread's
// passes and to the frame; the rooms and path finder of a level of three rooms over the floor) and
// two hostile fighters with their NPC brains, each then armed with the sample data's short sword
// (UID 23 of the object database, whose weapon values the game's item lookup reads) taken into its
// right hand as the game arms a body. Main thread, except where said.
class TViewerFight {
public:
    TViewerFight();
    ~TViewerFight();
    TViewerFight(const TViewerFight&) = delete;
    TViewerFight& operator=(const TViewerFight&) = delete;

    // Before the bodies join Scene: the object database from Resources, the AI on Scene with the
    // level's rooms, and A and B standing as fighters two rooms apart, facing each other. False when
    // the database cannot be read (said).
    bool Prepare(TScene& Scene, class TDataLibrary& Resources, TMotileDynamics& A, TMotileDynamics& B);
    // Once the bodies joined the scene's simulation: the two swords join it beside the floor's edge,
    // and a request on the simulation thread takes each into its fighter's right hand as soon as
    // the simulation has set its body up.
    void Arm(TScene& Scene);
    // Where a camera sees the fight: the middle of the two rooms the fighters start in, and how
    // far either start is from it.
    TA3f Centre() const;
    float Reach() const;

private:
    std::unique_ptr<TAsciiLevel> Level;
    TScene* Scene = nullptr;
    std::vector<TMotileDynamics*> Fighters;
    bool Joined = false;
};
