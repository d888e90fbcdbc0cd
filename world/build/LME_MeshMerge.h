// Merging meshes: a level's cell floor and ceiling are each one mesh, merged from many small
// tile-set pieces. Appending keeps one part (sub-object) per material; the regrouping pass then
// gives each part one face range.
//
// The target is worked on in corner form (its maps per face corner, as a new TMesh is): while
// merging, MatID holds each face's part and a part's FRng[1] its face count less one, until
// SortFacesBySubObject turns the counts into ranges. The source may be in either form and is only
// read.
//
// Threads: main thread (the source may be a shared tile-set piece).
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class TMesh;
class TScene;

// Appends Source's faces to Target, its positions taken through Transform (Source's frame to
// Target's); normal streams and maps are left out (the merged mesh computes its own). A stream
// the target lacks is added, its entries before the source's filled (vertex colours with 255 bytes,
// everything else with zeros); a map the target lacks is added with index 0 for its earlier faces.
// Returns the target's new face high index.
int32_t AppendMeshTransformed(TMesh& Target, const TMesh& Source, const TA4x3f& Transform);
// Each part's faces brought together in part order, maps, smoothing groups and face ids alike;
// MatID is freed.
void SortFacesBySubObject(TMesh& Mesh);

// Above this face high index a merged mesh keeps its vertices unwelded and stops being collision
// geometry (the simulation would test every face of it).
inline constexpr int32_t MergeWeldLimit = 300000;
// Every mesh in the scene (kind $89, in the scene) merged into one new mesh that takes the name,
// parent and place of Named (when given) or of the first mesh found; the merged meshes are deleted
// and their children move to the new mesh, keeping their place in the world. The new mesh is
// compacted, welded (below MergeWeldLimit), compiled and appended to the scene, and the scene's
// bounds are recomputed. Returns the new mesh (its parent owns it), or null when the scene has no
// mesh. Main thread.
TMesh* MergeSceneMeshes(TScene& Scene, const TMesh* Named);
