// Path finder set-up, static cost, obstacles, character kernels, position cost and the module's
// current path finder. Planning lives in QV_Pathfinding_Plot.cpp, corrections in
// QV_Pathfinding_Adjust.cpp.
#include "characters/ai/QV_Pathfinding.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/maths/LM_Matrices.h"
#include "scene/meshes/LM_Mesh.h"

namespace {

// Added to CstGrid around a character's cell; rows top to bottom.
constexpr std::array<std::array<uint8_t, 5>, 5> CharacterKernel = {{
    {7, 14, 15, 14, 7},
    {14, 26, 29, 26, 14},
    {15, 29, 32, 29, 15},
    {14, 26, 29, 26, 14},
    {7, 14, 15, 14, 7},
}};

// Separable max-convolution weights: 0.2 .. 1.0 .. 0.2.
constexpr std::array<float, 9> ConvolveWeight = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f};

constexpr uint32_t WG_Interior = 0x80000;      // level grid: room (interior) cell

enum : int32_t { OM_Insert = 0, OM_Update = 1, OM_NewWeight = 2 };

// Subtracts without wrapping below zero: a removal that does not match an insertion must not
// turn a cell into a 65535-weight wall.
inline void SubSat(uint16_t& V, int32_t W) { V = uint16_t(std::max(0, int32_t(V) - W)); }
inline void AddSat(uint16_t& V, int32_t W) { V = uint16_t(std::min(0xFFFF, int32_t(V) + W)); }

void Grow(TA2x2i& R, const TA2i& C) {
    R[0][0] = std::min(R[0][0], C[0]);
    R[0][1] = std::min(R[0][1], C[1]);
    R[1][0] = std::max(R[1][0], C[0]);
    R[1][1] = std::max(R[1][1], C[1]);
}
constexpr TA2x2i EmptyRegion = {{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}}};
bool IsEmpty(const TA2x2i& R) { return R[0][0] > R[1][0]; }

thread_local TAbstractPathFinder* Current = nullptr;

}  // namespace

// ====================================================================================================
// Set-up
// ====================================================================================================
TPathFinder::TPathFinder() = default;
TPathFinder::~TPathFinder() = default;

TDummyPathFinder::TDummyPathFinder() {
    GrdSz = {640, 640};
    Plain = false;
}

void TPathFinder::AssignSector(TSector* S) {
    OwnerSect = S;
    ObstRgn.clear();
    GrdScl = PathCellSize;
    ResetDataBuffers();
}

TA2i TPathFinder::SectorGridSize() const {
    TA2i Size{};
    if (OwnerSect) Size = {PathCellsPerLevelCell * OwnerSect->GridExt[0], PathCellsPerLevelCell * OwnerSect->GridExt[1]};
    return {std::max(Size[0], 0), std::max(Size[1], 0)};
}

void TPathFinder::ResetDataBuffers() {
    const TA2i Size = SectorGridSize();
    const size_t N = size_t(Size[0]) * size_t(Size[1]);
    const bool Sized = Size == GrdSz && EnvBaseI.size() == N && EnvBase.size() == N && ObstclBas.size() == N &&
                       ObstclTmp.size() == N && ObstclDil.size() == N && CstGrid.size() == N;
    if (!Sized) {
        // New grids, made in their reset state; the old ones' memory goes with them.
        GrdSz = Size;
        EnvBaseI = std::vector<uint8_t>(N, 255);
        EnvBase = std::vector<uint8_t>(N, 255);
        ObstclBas = std::vector<uint16_t>(N, 0);
        ObstclTmp = std::vector<uint8_t>(N, 0);
        ObstclDil = std::vector<uint8_t>(N, 0);
        CstGrid = std::vector<uint16_t>(N, 0);
    } else if (!GridsFresh) {
        std::fill(EnvBaseI.begin(), EnvBaseI.end(), uint8_t(255));
        std::fill(ObstclBas.begin(), ObstclBas.end(), uint16_t(0));
        std::fill(ObstclTmp.begin(), ObstclTmp.end(), uint8_t(0));
        std::fill(ObstclDil.begin(), ObstclDil.end(), uint8_t(0));
        std::fill(CstGrid.begin(), CstGrid.end(), uint16_t(0));
    }
    GridsFresh = true;
}

void* TPathFinder::GetGridEnvStruct() {
    ResetDataBuffers();
    GridsFresh = false;
    if (OnBuildPathGrid) OnBuildPathGrid(*this);
    ConvolveBaseGrid();
    return nullptr;
}

namespace {
// The convolution below in small integers. Along a row, the largest weight over the samples not
// free within four is the weight of the nearest one: its "row level" is 5 minus that distance
// (0 when none lies that near), and ConvolveWeight[Level - 1] the first pass's value. Along a
// column, ColumnCost[Level][I] is 255 x (that value x ConvolveWeight[I]) rounded exactly as the
// float form rounds it; rounding keeps order, so the largest rounded product is the rounded
// largest product.
struct TConvolveTables {
    std::array<std::array<uint8_t, 9>, 6> ColumnCost{};
    TConvolveTables() {
        for (size_t L = 0; L < 6; ++L)
            for (size_t I = 0; I < 9; ++I) {
                const float F = L == 0 ? 0.0f : ConvolveWeight[L - 1];
                ColumnCost[L][I] = uint8_t(std::lround(255.0f * (F * ConvolveWeight[I])));
            }
    }
};
const TConvolveTables& ConvolveTables() {
    static const TConvolveTables T;
    return T;
}

constexpr int32_t ConvolveReach = 4;   // samples the kernel reaches each way

// The row levels of samples X0 .. X1 - 1 of a row W samples long: a sweep from each side keeps
// the nearest sample not free.
void RowLevels(const uint8_t* Row, int32_t W, int32_t X0, int32_t X1, uint8_t* Out) {
    auto Level = [](int32_t D) { return uint8_t(D <= ConvolveReach ? ConvolveReach + 1 - D : 0); };
    int32_t Last = INT32_MIN / 2;
    for (int32_t X = std::max(X0 - ConvolveReach, 0); X < X1; ++X) {
        if (Row[X] != 0) Last = X;
        if (X >= X0) Out[X - X0] = Level(X - Last);
    }
    int32_t Next = INT32_MAX / 2;
    for (int32_t X = std::min(X1 + ConvolveReach, W) - 1; X >= X0; --X) {
        if (Row[X] != 0) Next = X;
        if (X < X1) Out[X - X0] = std::max(Out[X - X0], Level(Next - X));
    }
}
}  // namespace

// The level cost falls off linearly over four cells from anything not free: a wall cell costs
// 255, then 204, 153, 102 and 51 straight out, 163 on the diagonal. Only the cells of interior
// level cells inside the outermost ring are computed; the rest stays 255. A computed cell next to
// one that is not still sees the walls standing in it: each level cell's rows are taken with the
// four rows beyond it each way, whoever those samples belong to.
void TPathFinder::ConvolveBaseGrid() {
    const int32_t W = GrdSz[0], H = GrdSz[1];
    const size_t N = size_t(W) * size_t(H);
    EnvBase.assign(N, 255);
    if (N == 0 || EnvBaseI.size() != N) return;
    const auto& Cost = ConvolveTables().ColumnCost;
    constexpr int32_t C = PathCellsPerLevelCell, Rows = C + 2 * ConvolveReach;
    std::array<std::array<uint8_t, C>, Rows> Level;   // row levels of the cell's columns

    const TA2i Ext = OwnerSect ? OwnerSect->GridExt : TA2i{W / C, H / C};
    const std::vector<uint32_t>* WGrid = OwnerSect ? &OwnerSect->WGrid : nullptr;
    for (int32_t LY = 1; LY < Ext[1] - 1; ++LY)
        for (int32_t LX = 1; LX < Ext[0] - 1; ++LX) {
            const size_t L = size_t(LY * Ext[0] + LX);
            // A level grid shorter than its extent (not built yet) marks nothing as interior.
            if (!WGrid || L >= WGrid->size() || ((*WGrid)[L] & WG_Interior) == 0) continue;
            const int32_t X0 = LX * C, Y0 = LY * C;
            if (X0 >= W || Y0 >= H) continue;
            const int32_t X1 = std::min(X0 + C, W), Y1 = std::min(Y0 + C, H);
            const int32_t R0 = std::max(Y0 - ConvolveReach, 0), R1 = std::min(Y1 + ConvolveReach, H);
            for (int32_t Y = R0; Y < R1; ++Y) RowLevels(&EnvBaseI[size_t(Y) * size_t(W)], W, X0, X1, Level[size_t(Y - R0)].data());
            for (int32_t Y = Y0; Y < Y1; ++Y) {
                const int32_t I0 = std::max(0, R0 - (Y - ConvolveReach)), I1 = std::min(9, R1 - (Y - ConvolveReach));
                for (int32_t X = X0; X < X1; ++X) {
                    uint8_t Best = 0;
                    for (int32_t I = I0; I < I1; ++I)
                        Best = std::max(Best, Cost[Level[size_t(Y - ConvolveReach + I - R0)][size_t(X - X0)]][size_t(I)]);
                    EnvBase[size_t(Y) * size_t(W) + size_t(X)] = Best;
                }
            }
        }
}

// ====================================================================================================
// Cells and costs
// ====================================================================================================
TA2i TPathFinder::CellOf(const TA3f& P) const {
    return {int32_t(std::nearbyint(P[0] / GrdScl - 0.5f)) + GrdSz[0] / 2,
            int32_t(std::nearbyint(P[2] / GrdScl - 0.5f)) + GrdSz[1] / 2};
}

TA2f TPathFinder::CellCentre(const TA2i& C) const {
    return {(float(C[0] - GrdSz[0] / 2) + 0.5f) * GrdScl, (float(C[1] - GrdSz[1] / 2) + 0.5f) * GrdScl};
}

bool TPathFinder::SightBlocked(int32_t I) const {
    return EnvBase[size_t(I)] > PlanBlockEnv || ObstclDil[size_t(I)] > SightBlockObstacle ||
           CstGrid[size_t(I)] > SightBlockCharacter;
}

float TPathFinder::PositionCost(const TA3f& Position) {
    const TA2i C = {int32_t(Position[0] / GrdScl + float(GrdSz[0] / 2)), int32_t(Position[2] / GrdScl + float(GrdSz[1] / 2))};
    // Off the grid is as bad as a wall: nobody should want to stand there.
    if (!InGrid(C) || EnvBase.empty()) return 1.0f;
    const size_t I = size_t(Index(C));
    return float(EnvBase[I]) / 255.0f + float(ObstclDil[I]) / 255.0f;
}

// ====================================================================================================
// Characters
// ====================================================================================================
void TPathFinder::AddKernel(const TA2i& Cell, int32_t Sign, int32_t Shift) {
    if (CstGrid.empty()) return;
    GridsFresh = false;
    for (int32_t R = 0; R < 5; ++R)
        for (int32_t K = 0; K < 5; ++K) {
            const TA2i C = {Cell[0] + K - 2, Cell[1] + R - 2};
            if (!InGrid(C)) continue;
            const int32_t W = CharacterKernel[size_t(R)][size_t(K)] >> Shift;
            uint16_t& V = CstGrid[size_t(Index(C))];
            if (Sign > 0) AddSat(V, W); else SubSat(V, W);
        }
}

void TPathFinder::InsertCharacterS1(const TA2i& Cell) { AddKernel(Cell, +1, 0); }
void TPathFinder::RemCharacterS1(const TA2i& Cell) { AddKernel(Cell, -1, 0); }
void TPathFinder::InsertCharacterS2(const TA2i& Cell) { AddKernel(Cell, +1, 1); }
void TPathFinder::RemCharacterS2(const TA2i& Cell) { AddKernel(Cell, -1, 1); }

// ====================================================================================================
// Obstacles
// ====================================================================================================
void TPathFinder::InitStep() { ObstRgn.clear(); }

// Moves each point's weight from the cell it was last entered in to its cell now. Insert: the
// points have entered no cell yet, so nothing is taken away and only new cells make the region.
void TPathFinder::MoveObstaclePoints(std::span<const TA2f> Points, std::span<TA2w> Recorded,
                                     int32_t NewWeight, int32_t OldWeight, int32_t Mode) {
    if (ObstclBas.empty()) return;
    GridsFresh = false;
    TA2x2i Region = EmptyRegion;
    const size_t N = std::min(Points.size(), Recorded.size());
    for (size_t P = 0; P < N; ++P) {
        const TA2i C = CellOf({Points[P][0], 0, Points[P][1]});
        const TA2i Old = {Recorded[P][0], Recorded[P][1]};
        if (!InGrid(C) || C[0] > 0xFFFF || C[1] > 0xFFFF) continue;
        if (Mode != OM_NewWeight && C == Old && Mode != OM_Insert) continue;
        if (Mode != OM_Insert && InGrid(Old)) {
            SubSat(ObstclBas[size_t(Index(Old))], Mode == OM_NewWeight ? OldWeight : NewWeight);
            Grow(Region, Old);
        }
        AddSat(ObstclBas[size_t(Index(C))], NewWeight);
        Recorded[P] = {uint16_t(C[0]), uint16_t(C[1])};
        Grow(Region, C);
    }
    if (!IsEmpty(Region)) IncludeObstacleRegion(Region);
}

namespace {
// The mesh's voxel points in sector space (x, z), or nothing when it carries none.
std::vector<TA2f> MeshPoints(TMesh& M) {
    std::vector<TA2f> Out;
    const size_t N = std::min({size_t(std::max(M.Voxels, 0)), M.LVoxel.size(), M.GVoxel.size()});
    Out.reserve(N);
    for (size_t I = 0; I < N; ++I) {
        TA3f W{};
        TransformVec3(W, M.LVoxel[I], M.WrlMat);
        Out.push_back({W[0], W[2]});
    }
    return Out;
}
TMesh* VoxelMesh(P3DNode Node) { return Node ? dynamic_cast<TMesh*>(Node) : nullptr; }
}  // namespace

void TPathFinder::InsertObstacle(P3DNode Node) {
    if (TMesh* M = VoxelMesh(Node)) {
        const auto P = MeshPoints(*M);
        MoveObstaclePoints(P, M->GVoxel, M->PathWgt & 0xFF, 0, OM_Insert);
    }
}

void TPathFinder::UpdateObstacle(P3DNode Node) {
    if (TMesh* M = VoxelMesh(Node)) {
        const auto P = MeshPoints(*M);
        MoveObstaclePoints(P, M->GVoxel, M->PathWgt & 0xFF, 0, OM_Update);
    }
}

void TPathFinder::UpdateObstacle_NW(P3DNode Node, int32_t OldWeight) {
    if (TMesh* M = VoxelMesh(Node)) {
        const auto P = MeshPoints(*M);
        MoveObstaclePoints(P, M->GVoxel, M->PathWgt & 0xFF, OldWeight & 0xFF, OM_NewWeight);
    }
}

// The cells whose centres lie within the radius, and always the cell under the centre.
std::vector<TA2f> TPathFinder::FootprintPoints(const TPathObstacle& O) const {
    std::vector<TA2f> Out;
    const TA2i C = CellOf(O.Pos);
    Out.push_back(CellCentre(C));
    const int32_t R = int32_t(std::ceil(std::max(O.Radius, 0.0f) / GrdScl));
    const float R2 = O.Radius * O.Radius;
    for (int32_t DY = -R; DY <= R; ++DY)
        for (int32_t DX = -R; DX <= R; ++DX) {
            if (DX == 0 && DY == 0) continue;
            const TA2f P = CellCentre({C[0] + DX, C[1] + DY});
            const float EX = P[0] - O.Pos[0], EZ = P[1] - O.Pos[2];
            if (EX * EX + EZ * EZ <= R2) Out.push_back(P);
        }
    return Out;
}

void TPathFinder::InsertObstacle(TPathObstacle& O) {
    RemoveObstacle(O);
    UpdateObstacle(O);
}

// Takes the weight out of the cells entered last time and puts it into the cells under the
// footprint now; the region covers both so the next dilation clears the old place.
void TPathFinder::UpdateObstacle(TPathObstacle& O) {
    if (ObstclBas.empty()) return;
    GridsFresh = false;
    std::vector<TA2w> New;
    for (const TA2f& P : FootprintPoints(O)) {
        const TA2i C = CellOf({P[0], 0, P[1]});
        if (InGrid(C)) New.push_back({uint16_t(C[0]), uint16_t(C[1])});
    }
    if (New == O.Cells && O.EnteredWeight == O.Weight) return;
    TA2x2i Region = EmptyRegion;
    for (const TA2w& C : O.Cells) {
        const TA2i G = {C[0], C[1]};
        if (!InGrid(G)) continue;
        SubSat(ObstclBas[size_t(Index(G))], O.EnteredWeight);
        Grow(Region, G);
    }
    for (const TA2w& C : New) {
        const TA2i G = {C[0], C[1]};
        AddSat(ObstclBas[size_t(Index(G))], O.Weight);
        Grow(Region, G);
    }
    O.Cells = std::move(New);
    O.EnteredWeight = O.Weight;
    if (!IsEmpty(Region)) IncludeObstacleRegion(Region);
}

void TPathFinder::RemoveObstacle(TPathObstacle& O) {
    GridsFresh = false;
    TA2x2i Region = EmptyRegion;
    for (const TA2w& C : O.Cells) {
        const TA2i G = {C[0], C[1]};
        if (ObstclBas.empty() || !InGrid(G)) continue;
        SubSat(ObstclBas[size_t(Index(G))], O.EnteredWeight);
        Grow(Region, G);
    }
    O.Cells.clear();
    O.EnteredWeight = 0;
    if (!IsEmpty(Region)) IncludeObstacleRegion(Region);
}

// Merges the new rectangle into the first region it overlaps enough (the area it would add, by
// the product of the spreads, is no more than the overlap with a four-cell margin); else appends.
void TPathFinder::IncludeObstacleRegion(const TA2x2i& R) {
    for (TA2x2i& Q : ObstRgn) {
        std::array<int32_t, 2> O{}, S{};
        for (int32_t A = 0; A < 2; ++A) {
            const int32_t U = Q[1][size_t(A)] - R[0][size_t(A)];
            const int32_t V = R[1][size_t(A)] - Q[0][size_t(A)];
            O[size_t(A)] = std::max(std::min(U, V) + 4, 0);
            S[size_t(A)] = std::max(U, V) - std::min(U, V);
        }
        if (int64_t(S[0]) * S[1] <= int64_t(O[0]) * O[1]) {
            Grow(Q, R[0]);
            Grow(Q, R[1]);
            return;
        }
    }
    ObstRgn.push_back(R);
}

// Two passes of a 3 x 3 sum halved: a single weight spreads over five cells each way and the
// planner keeps characters off it by its cost before it blocks outright.
void TPathFinder::DilateObstacles() {
    GridsFresh = false;
    const int32_t W = GrdSz[0], H = GrdSz[1];
    if (ObstclBas.size() != size_t(W) * size_t(H) || W < 3 || H < 3) {
        ObstRgn.clear();
        return;
    }
    auto Pass = [&](auto Sample, std::vector<uint8_t>& Out, const TA2x2i& R) {
        // Rows reach one further on the far side, as the region of a moving body trails it there.
        const int32_t X0 = std::max(R[0][0] - 2, 1), X1 = std::min(R[1][0] + 2, W - 2);
        const int32_t Y0 = std::max(R[0][1] - 2, 1), Y1 = std::min(R[1][1] + 3, H - 2);
        for (int32_t Y = Y0; Y <= Y1; ++Y)
            for (int32_t X = X0; X <= X1; ++X) {
                int32_t Sum = 0;
                for (int32_t DY = -1; DY <= 1; ++DY)
                    for (int32_t DX = -1; DX <= 1; ++DX) Sum += Sample(size_t((Y + DY) * W + X + DX));
                Out[size_t(Y * W + X)] = uint8_t(std::min(255, Sum / 2));
            }
    };
    for (const TA2x2i& R : ObstRgn) {
        Pass([&](size_t I) { return int32_t(ObstclBas[I]); }, ObstclTmp, R);
        Pass([&](size_t I) { return int32_t(ObstclTmp[I]); }, ObstclDil, R);
    }
    ObstRgn.clear();
}

void TPathFinder::DebugRender() {
    if (!DebugQuadProc || ObstclDil.empty()) return;
    const float OX = -float(GrdSz[0] / 2) * GrdScl, OZ = -float(GrdSz[1] / 2) * GrdScl;
    for (int32_t Y = 0; Y < GrdSz[1]; ++Y)
        for (int32_t X = 0; X < GrdSz[0]; ++X) {
            const uint8_t V = ObstclDil[size_t(Y * GrdSz[0] + X)];
            if (V == 0) continue;
            DebugQuadProc({OX + float(X) * GrdScl, 1, OZ + float(Y) * GrdScl},
                          {OX + float(X + 1) * GrdScl, 1, OZ + float(Y + 1) * GrdScl}, float(V) / 255.0f);
        }
}

// ====================================================================================================
// Module
// ====================================================================================================
bool PointNearPathSegment(const TA2f& A, const TA2f& D, const TA2f& P) {
    float T = ((P[0] - A[0]) * D[0] + (P[1] - A[1]) * D[1]) / 400.0f;
    if (T <= 0) return false;
    T = std::min(T, 1.0f);
    const float X = A[0] + 400.0f * T * D[0] - P[0], Z = A[1] + 400.0f * T * D[1] - P[1];
    return X * X + Z * Z < 4900.0f;
}

TDummyPathFinder& DummyPathFinder() {
    static TDummyPathFinder Dummy;
    return Dummy;
}

TAbstractPathFinder* GetScenePathFinder(TSector* Sector) {
    if (Sector && Sector->PathFinder) return Sector->PathFinder;
    if (Sector && Sector->Scene && Sector->Scene->PathFinder) return Sector->Scene->PathFinder;
    return &DummyPathFinder();
}

void SelectScenePathFinder(TSector* Sector) { Current = GetScenePathFinder(Sector); }

TAbstractPathFinder* CurrentPathFinder() { return Current ? Current : &DummyPathFinder(); }
