// The square cloth the cloth tests and the cloth benchmark hang: an N x N grid of points Step apart
// in the horizontal plane at height Y, rows along x, row 0 at z = 0; each cell two triangles whose
// shared diagonal is not a visible edge (so the constraints run along the rows and columns and two
// edges apart). The faces of the cells touching row 0 get smoothing group RowGroup (0x40000000
// pins that row rigidly), the others 0. Visible false marks no edge visible.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/meshes/LM_Mesh.h"
#include "scene/support/LM_SoupMesh.h"

inline std::unique_ptr<TMesh> ClothGrid(int32_t N, float Step, float Y, uint32_t RowGroup, bool Visible = true) {
    TSoup S;
    for (int32_t Z = 0; Z < N; ++Z)
        for (int32_t X = 0; X < N; ++X) S.Pos.push_back({float(X) * Step, Y, float(Z) * Step});
    std::vector<uint8_t> Flags;
    std::vector<uint32_t> Groups;
    for (int32_t Z = 0; Z + 1 < N; ++Z)
        for (int32_t X = 0; X + 1 < N; ++X) {
            const int32_t A = Z * N + X, B = A + 1, C = A + N, D = C + 1;
            S.Tri.push_back({A, C, D});   // A-C and C-D visible
            S.Tri.push_back({A, D, B});   // D-B and B-A visible
            Flags.push_back(Visible ? 6 : 0);
            Flags.push_back(Visible ? 3 : 0);
            Groups.insert(Groups.end(), 2, Z == 0 ? RowGroup : 0u);
        }
    auto M = MakeSoupMesh(S);
    if (!M) return nullptr;
    M->FcFlag.Assign(Flags);
    M->SmoothGrp.Assign(Groups);
    return M;
}
