// Helpers shared by the mesh unit's implementation files (LM_Mesh*.cpp); not for other units.
#pragma once

#include <string>
#include <vector>

#include "scene/meshes/LM_Mesh.h"

namespace MeshLocal {

std::string NameOf(const TMesh& Mesh);
// The map stream S reads through; null when its VMap names no map of the mesh.
const std::vector<int32_t>* StreamMap(const TMesh& Mesh, const TVertexData& S);
// Entry of stream S for compact vertex V; -1 when the map or the stream does not hold it.
int32_t StreamEntry(const TMesh& Mesh, const TVertexData& S, int32_t V);
// Every compact vertex of Range has an entry in S (an empty range always has).
bool StreamCovers(const TMesh& Mesh, const TVertexData& S, const TA2i& Range);
// Stream-0 position of compact vertex V, or null.
const TA3f* PositionOf(const TMesh& Mesh, int32_t V);

}  // namespace MeshLocal
