// Helpers shared by the mesh tools' implementation files (LME_MeshTools*.cpp); not for other units.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/meshes/LME_MeshTools.h"
#include "scene/meshes/LM_Mesh_Local.h"

namespace MeshTools {

using MeshLocal::NameOf;
// Reports (kind 2, no caption) that Operation found an index outside the data it names.
void ReportRange(const TMesh& Mesh, const char* Operation);
// Reports (kind 2, no caption) that Operation was given a mesh whose maps have the other form.
void ReportWrongForm(const TMesh& Mesh, const char* Operation);
// Face corners of the mesh: (Faces + 1) x 3.
inline size_t CornerCount(const TMesh& Mesh) { return Mesh.Faces < 0 ? 0 : size_t(Mesh.Faces + 1) * 3; }
// The mesh is in corner form and every stream's map has an entry for each corner that lies inside
// the stream. Reported under Operation when not.
bool CheckCornerMaps(const TMesh& Mesh, const char* Operation);
// The maps as a new array the caller may change (the index arrays are copied).
std::vector<TVertexMapping> CopyMaps(const TMesh& Mesh);
// The streams as a new array; the entries still share the mesh's data blocks until replaced.
std::vector<TVertexData> CopyStreams(const TMesh& Mesh);
// FGrp and VFRef hold one run per stream-0 entry, covering every corner exactly once.
bool CheckFaceGroups(const TMesh& Mesh, const char* Operation);

}  // namespace MeshTools

namespace MeshTools {

// Hoare quicksort of Ind[L..R] ascending by Key[Ind[i]], the middle element as pivot. Recurses into
// the smaller part only, so the depth stays logarithmic whatever the input.
template <class TKey>
void QuickSortByKey(int32_t* Ind, int32_t L, int32_t R, const TKey* Key) {
    while (L < R) {
        int32_t I = L, J = R;
        const TKey Pivot = Key[Ind[L + (R - L) / 2]];
        while (I <= J) {
            while (Key[Ind[I]] < Pivot) ++I;
            while (Pivot < Key[Ind[J]]) --J;
            if (I <= J) std::swap(Ind[I++], Ind[J--]);
        }
        if (J - L < R - I) {
            QuickSortByKey(Ind, L, J, Key);
            L = I;
        } else {
            QuickSortByKey(Ind, I, R, Key);
            R = J;
        }
    }
}

}  // namespace MeshTools
