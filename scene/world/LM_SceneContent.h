// The scene-content routines the content loaders and the game share: taking subtrees out of the
// lighting, matrices, appending nodes to a sector, and emptying a whole scene. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class T3DNode;
class TScene;
class TSector;

// Takes the subtree out of the lighting: every node loses NF_InScene; geometry loses its light
// list; a light source leaves its scene's lights and lets go of every alias (so no sector keeps an
// alias whose master is gone); a voxel light leaves its sector's list and goes to the scene's
// ambient-light removal.
void UnlinkNodeLighting(T3DNode& Node);
// Matrices of the children: a child with a non-zero ValidateID is walked into, any other updated
// with its subtree (T3DNode::Updatematrices).
void UpdateNodeMatricesRec(T3DNode& Node);
void UpdateNodesMatrices(std::span<T3DNode* const> Nodes);
// Free nodes become the sector's last children in order, with Parent and Sector the sector.
void AddNodesToSector(TSector& Sector, std::vector<std::unique_ptr<T3DNode>> Nodes);
// Every node below Root (not Root): Sector := Sector, ValidateID := 0, and with ClearInScene
// NF_InScene cleared. Depth-first over a stack that grows with the tree, so no depth is too deep.
void AssignSubtreeSector(T3DNode& Root, TSector* Sector, bool ClearInScene);

// The simulation's side of emptying a scene, set by the physics module. Unset: the scene has no
// simulation to stop.
struct TSimulationPause {
    void (*Request)(TScene& Scene) = nullptr;   // set the pause request on the simulation and its sectors
    bool (*Pending)(TScene& Scene) = nullptr;   // the simulation thread has not taken it yet
    bool (*Running)(TScene& Scene) = nullptr;   // the simulation thread still runs
    void (*Finish)(TScene& Scene) = nullptr;    // clear the sectors' pause bits again
};
// The unit's state in one record: tests reset it with ResetSceneContentState(). Main thread.
struct TSceneContentState {
    TSimulationPause SimulationPause;
};
TSceneContentState& SceneContentState();
void ResetSceneContentState();
inline constexpr int32_t SimulationPauseTimeoutMs = 2000;

// Empties a loaded scene: listeners told of every sector's removal, the path finder reset, the
// simulation paused (waiting in 4 ms steps while its thread runs, at most
// SimulationPauseTimeoutMs: reported, "Scene", when it does not answer), the scene's own lights
// back to their aliases in the scene itself, then every child deleted and the sectors forgotten.
void ClearScene(TScene& Scene);
