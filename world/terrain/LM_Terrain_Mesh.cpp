// Terrain mesh tiles: placement, bounds from the block's elevation ranges, collision faces over the
// block's shared positions, and the depth-only drawing.
#include "world/terrain/LM_Terrain_Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_OpenGL.h"
#include "scene/meshes/LM_kdTrees.h"
#include "world/terrain/LM_Terrain.h"

namespace {

constexpr uint32_t TrnMeshNodeFlag = uint32_t(NK_TerrainMesh) | uint32_t(NF_RunTime);   // $1189
constexpr uint32_t TrnMeshObjFlag = 0x640000;
constexpr uint32_t TrnCompiledFlags = uint32_t(OF_Compiled) | uint32_t(OF_ReceivesAO);   // $1001
// Highest index of a tile's patch in the block's positions: 30 rows of 241 and 30 columns.
constexpr GLuint TrnPatchLastIndex = TrnMeshRes * TrnVBWdt + TrnMeshRes;   // 7260

// Distance from a box's centre to its corner, which is the radius of the sphere around that box.
float HalfLength(const TA3f& E) { return std::sqrt(E[0] * E[0] + E[1] * E[1] + E[2] * E[2]); }

}  // namespace

TTerrainMesh::TTerrainMesh() {
    NodeFlag = TrnMeshNodeFlag;
    ObjFlag = TrnMeshObjFlag;
    // The last face index, not the count: 30 x 30 quads of two faces give 1800 faces, so 1799 here
    // and as the end of the part's range.
    Faces = TrnTileFaces - 1;
    Subdiv = 3;
    auto Part = std::make_shared<TSubObject>();
    Part->FRng = {0, Faces};
    // The callback holds this object's address, so a copied or moved tile would still draw through
    // the original.
    Part->RenderProc = [this] { RenderGeometry(); };
    SubObj.push_back(std::move(Part));
    EColBits = 5;
}

// Tile (X, Y) of a block cut into 2^Sub tiles a side, centred on the block's middle. With a block
// of 4800 units and Sub 3, Side is 600 and E is 300 - 2400 = -2100, so columns 0 to 7 have centres
// from -2100 to 2100. The height is provisional until UpdateBounds.
void TTerrainMesh::AssignCoords(int32_t X, int32_t Y, int32_t Sub) {
    BlkCrd = {X, Y};
    Subdiv = Sub;
    const float S = TerrainUnitState().BlockSize;
    const float Side = S / float(1 << Sub);
    const float E = S / float(1 << (Sub + 1)) - S / 2.0f;
    LCnt = {Side * float(X) + E, 0.0f, Side * float(Y) + E};
    CBExt = {Side / 2.0f, 10.0f, Side / 2.0f};
    WCnt = LCnt;
    RExt = HalfLength(CBExt);
}

// Changes only the vertical centre and extent; the radius also uses the sides set by AssignCoords,
// so that must run first.
void TTerrainMesh::UpdateBounds() {
    if (Block && (Block->State.load() & TBS_ElevRanges)) {
        // Range cells per tile side: each further subdivision halves them.
        const int32_t N = TrnRngCells >> std::clamp(Subdiv, 0, 4);
        float Lo = std::numeric_limits<float>::infinity(), Hi = -Lo;
        for (int32_t R = N * BlkCrd[1]; R < std::min(N * BlkCrd[1] + N, TrnRngCells); ++R)
            for (int32_t C = N * BlkCrd[0]; C < std::min(N * BlkCrd[0] + N, TrnRngCells); ++C) {
                const TA2f& E = Block->ElevRng[size_t(R * TrnRngCells + C)];
                Lo = std::min(Lo, E[0]);
                Hi = std::max(Hi, E[1]);
            }
        // A flat tile keeps a sliver of height: a box of no height is culled and missed by rays.
        CBExt[1] = std::max((Hi - Lo) / 2.0f, 0.001f);
        // With heights from 10 to 50 the half extent is 20 and the centre 30.
        LCnt[1] = Lo + (Hi - Lo) / 2.0f;
    } else {
        LCnt[1] = 0.0f;
        CBExt[1] = 10.0f;
    }
    WCnt[1] = LCnt[1];
    RExt = HalfLength(CBExt);
}

void TTerrainMesh::ObjectCompile() {
    const bool Kept = (ObjFlag & OF_Precompiled) != 0;
    ObjFlag |= TrnCompiledFlags;
    SdwBias = 0.97f;
    // A precompiled tile keeps the faces it has, and without vertices there is nothing for faces
    // to point at.
    if (Kept || !Block || !Block->VrtxDat) return;
    auto Faces_ = std::make_shared<TACFace>();
    Faces_->Face.resize(static_cast<size_t>(TrnTileFaces));
    // The faces keep the positions they point into alive: a share of the terrain's vertex buffer.
    if (VertexOwner) Faces_->Positions = std::shared_ptr<std::byte[]>(VertexOwner, reinterpret_cast<std::byte*>(VertexOwner.get()));
    const TA3f* const P = Block->Positions();
    const int32_t TX = BlkCrd[0], TY = BlkCrd[1];
    for (int32_t R = 0; R < TrnMeshRes; ++R)
        for (int32_t Q = 0; Q < TrnMeshRes; ++Q) {
            // Quad and face numbers must match the lists TTerrainkdTree::BuildTree makes: row 1,
            // column 2 is quad 32, faces 64 and 65.
            const int32_t K = TrnMeshRes * R + Q;
            const TA3f* const A = P + TileVertex(TX, TY, Q + 1, R);
            const TA3f* const B = P + TileVertex(TX, TY, Q, R);
            const TA3f* const C = P + TileVertex(TX, TY, Q, R + 1);
            const TA3f* const D = P + TileVertex(TX, TY, Q + 1, R + 1);
            // Both faces share the diagonal A-C and wind the same way. Corners are pointers, so
            // changed heights reach them without a rebuild.
            Faces_->Face[size_t(2 * K)].vp = {A, B, C};
            Faces_->Face[size_t(2 * K + 1)].vp = {A, C, D};
        }
    // Stored only when every corner is set; Faces_ is empty after the move.
    cFace.Store(std::move(Faces_));
    MaxLitOut = {1.0f, 1.0f, 1.0f};
    GetFaceNormals();
    // The tree takes its root box from the tile's centre and extents, so the bounds must be
    // current by now. A null tree fails the cast and is skipped.
    if (auto* T = dynamic_cast<TkdTree*>(FkdTree.get())) T->AssignMesh(this);
}

void TTerrainMesh::Precompile() {
    // The flag must follow the compile, which would otherwise return before building faces.
    ObjectCompile();
    ObjFlag |= OF_Precompiled;
}

void TTerrainMesh::RenderGeometry() {
    if (!Block || !Block->VrtxDat || !GLPrims || !GL.VertexPointer) return;
    // Starting the pointers at the tile's first vertex lets one index list serve every tile.
    const int32_t First = TileVertex(BlkCrd[0], BlkCrd[1], 0, 0);
    const bool Buffered = Block->VBOName != 0 && GL.BindBufferARB;
    uintptr_t Base = 0;   // with a buffer bound, the pointers are offsets into it
    if (Buffered) {
        // GLPrims is an address in client memory; with an element buffer bound, GL would read it
        // as an offset.
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, Block->VBOName);
    } else {
        Base = reinterpret_cast<uintptr_t>(Block->VrtxDat);
    }
    const auto At = [Base](int32_t Vertex) { return reinterpret_cast<const void*>(Base + size_t(Vertex) * sizeof(TA3f)); };
    GL.VertexPointer(3, GL_FLOAT, 0, At(First));
    GLint NormalsOn = 0;   // the pass's client-array state says whether it wants normals
    if (GL.GetIntegerv) GL.GetIntegerv(GL_NORMAL_ARRAY, &NormalsOn);
    // Normals follow the block's positions in the same storage, TrnVrtxCount vectors further on.
    if (NormalsOn && GL.NormalPointer)
        GL.NormalPointer(GL_FLOAT, 0, At(First + TrnVrtxCount));
    constexpr GLsizei Indices = TrnMeshRes * TrnMeshRes * 6;   // 5400
    if (GLContextState().GLCaps.VendorIntel || !GL.DrawRangeElements) {
        if (GL.DrawElements) GL.DrawElements(GL_TRIANGLES, Indices, GL_UNSIGNED_SHORT, GLPrims);
    } else {
        // The range promises GL that no index exceeds 7260 (30 x 241 + 30), so a changed index
        // list must keep to it.
        GL.DrawRangeElements(GL_TRIANGLES, 0, TrnPatchLastIndex, Indices, GL_UNSIGNED_SHORT, GLPrims);
    }
}
