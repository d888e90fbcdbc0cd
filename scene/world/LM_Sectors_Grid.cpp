// The light grid of grid-built levels: per 600-unit cell the lights that reach it and the angle
// through which each enters, a flood of point lights through open cell edges (walls stop it), and
// the reach test the light effect asks first. Light entries live in the scene's grid; grid
// positions of nodes use their own sector's GridExt. Every cell index is checked against the grid:
// a light at the border never touches a cell outside it.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
constexpr float EveryDirection = 200.0f;   // a start angle above 100: every direction
constexpr size_t FloodStackCells = 31;

struct TEdge {
    int32_t DX, DZ;                    // neighbour across the edge
    float NX, NZ;                      // direction n(d)
    float SeedStart, SeedEnd;
    TA2f PlainStart, PlainEnd, Code1Start, ShiftedStart, Code2End, WordEnd;
    uint32_t WordBit;
};

constexpr TEdge Edges[4] = {
    {0, -1, 0, 1, -Pi / 2, Pi / 2, {-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.15f, -0.51f}, {-0.4f, -0.51f}, {0.15f, -0.51f},
     {0.4f, -0.51f}, 0x40000000},
    {-1, 0, 1, 0, -Pi, 0, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {-0.51f, 0.15f}, {-0.51f, 0.4f}, {-0.51f, -0.15f},
     {-0.51f, -0.4f}, 0x40000},
    {0, 1, 0, -1, Pi / 2, -Pi / 2, {0.5f, 0.5f}, {-0.5f, 0.5f}, {0.15f, 0.51f}, {0.4f, 0.51f}, {-0.15f, 0.51f},
     {-0.4f, 0.51f}, 0x400000},
    {1, 0, -1, 0, 0, Pi, {0.5f, -0.5f}, {0.5f, 0.5f}, {0.51f, -0.15f}, {0.51f, -0.4f}, {0.51f, 0.15f}, {0.51f, 0.4f},
     0x4000000},
};

float WrapPi(float A) {
    while (A > Pi) A -= 2 * Pi;
    while (A < -Pi) A += 2 * Pi;
    return A;
}

float Positive(float A) { return A < 0 ? A + 2 * Pi : A; }

// Angle of a grid point seen from the light (cell units).
float PointAngle(const TA2f& Light, float PX, float PZ) { return std::atan2(PX - Light[0], Light[1] - PZ); }

// The light's position in the scene frame.
TA3f ScenePosition(const T3DNode& N) {
    TA3f P = N.WCnt;
    if (N.Sector && N.Sector != N.Sector->Scene && N.Sector->Scene) TransformVec3(P, N.WCnt, N.Sector->WrlMat);
    return P;
}

// Start and end angle of edge E of cell (CX, CZ) with wall word W.
void EdgeAngles(const TEdge& E, uint32_t W, int D, int32_t CX, int32_t CZ, const TA2f& L, bool Seed, float& Start,
                float& End) {
    const uint32_t Code = (W >> (4 * D)) & 0xF;
    auto At = [&](const TA2f& O) { return PointAngle(L, float(CX) + O[0], float(CZ) + O[1]); };
    if (Code & 1) Start = At(E.Code1Start);
    else if ((W >> (4 * D)) & 0x40000) Start = At(E.ShiftedStart);
    else Start = Seed ? E.SeedStart : At(E.PlainStart);
    if (Code & 2) End = At(E.Code2End);
    else if (W & E.WordBit) End = At(E.WordEnd);
    else End = Seed ? E.SeedEnd : At(E.PlainEnd);
}

}  // namespace

float SpotFalloff(float Value, float Cut, float Exponent) {
    const float S = Cut + Value;
    if (Cut >= 0) return S > 1 ? 1.0f : std::pow(std::max(S, 0.0f), Exponent);
    if (S < 0) return 0.0f;
    return std::pow(S / (Cut + 1), Exponent);
}

bool TSector::SetGridSize(int32_t ExtX, int32_t ExtZ) {
    if (ExtX < 1 || ExtZ < 1 || ExtX > GridMaxExtent || ExtZ > GridMaxExtent) {
        ReportMessage(MK_Error, "Sector management",
                      "Grid of " + std::to_string(ExtX) + " x " + std::to_string(ExtZ) + " cells refused in " +
                          CStrToPChar(Name) + ": each side must be 1 to 256 cells.");
        return false;
    }
    GridExt = {ExtX, ExtZ};
    WGrid.assign(size_t(ExtX) * size_t(ExtZ), 0);
    LGrid.assign(size_t(ExtX) * size_t(ExtZ), TLightGridCell{});
    return true;
}

TLightGridCell* TSector::GridCell(int32_t Cell) {
    return Cell >= 0 && Cell < int32_t(LGrid.size()) ? &LGrid[size_t(Cell)] : nullptr;
}

void TSector::UpdateGridPos(T3DNode& Node) {
    if (GridExt[0] < 3 || GridExt[1] < 3) return;
    uint16_t Flags = 16;
    uint8_t Cell[2];
    for (int A = 0; A < 2; ++A) {
        const size_t Axis = A == 0 ? 0 : 2;
        const float P = Node.WCnt[Axis];
        const float Floor = std::floor(P / GridCellSize);
        const int32_t Ext = GridExt[size_t(A)];
        Cell[A] = uint8_t(std::clamp(int32_t(Floor) + Ext / 2, 1, Ext - 2));
        float Extent = 0;
        for (size_t R = 0; R < 3; ++R) Extent += std::fabs(Node.WrlMat[R][Axis]) * Node.CBExt[R];
        const float Offset = P - Floor * GridCellSize;
        if (Offset - Extent < -1) Flags |= A == 0 ? 1 : 2;
        else if (Offset + Extent > GridCellSize + 1) Flags |= A == 0 ? 4 : 8;
    }
    const bool Moved = Node.GridPos.gc[0] != Cell[0] || Node.GridPos.gc[1] != Cell[1];
    Node.GridPos.gc = {Cell[0], Cell[1]};
    Node.GridPos.gf = Flags;
    if (Moved && Node.Parent && IsSectorFlag(Node.Parent->NodeFlag) && OnNodeGridPosChanged) OnNodeGridPosChanged(Node);
}

void TSector::GridCellAddLight(int32_t Cell, TLightSource& L, float Start, float End) {
    TLightGridCell* C = GridCell(Cell);
    if (!C) return;
    for (int32_t I = 0; I < C->Count; ++I) {
        TLightGridEntry& E = C->ALgt[size_t(I)];
        if (E.Lgt != &L) continue;
        if (E.Start <= 100 && Start <= 100) {
            if (WrapPi(Start - E.Start) < 0) E.Start = Start;
            if (WrapPi(End - E.End) > 0) E.End = End;
        } else if (Start > 100) {
            E.Start = E.End = EveryDirection;
        }
        if (OnLightInGridCell) OnLightInGridCell(L, Cell);
        return;
    }
    if (C->Count >= GridCellLights) return;
    if (OnLightInGridCell) OnLightInGridCell(L, Cell);
    C->ALgt[size_t(C->Count++)] = {&L, Start, End};
}

namespace {

void RemoveFromCell(TLightGridCell& C, const TLightSource& L) {
    for (int32_t I = 0; I < C.Count; ++I) {
        if (C.ALgt[size_t(I)].Lgt != &L) continue;
        C.ALgt[size_t(I)] = C.ALgt[size_t(C.Count - 1)];
        C.ALgt[size_t(--C.Count)] = {};
        return;
    }
}

bool CellHolds(const TLightGridCell& C, const TLightSource& L) {
    for (int32_t I = 0; I < C.Count; ++I)
        if (C.ALgt[size_t(I)].Lgt == &L) return true;
    return false;
}

}  // namespace

void TSector::GridAddLight(TLightSource& L) {
    for (TLightGridCell& C : LGrid)
        if (!CellHolds(C, L) && C.Count < GridCellLights) C.ALgt[size_t(C.Count++)] = {&L, 0.0f, 0.0f};
    if (L.Alias.empty()) return;
    TLightAlias& First = *L.Alias[0];
    for (TSector* N : Neighbour)
        if (N) PropagateAlias(First, *N);
}

void TSector::GridRemoveLight(TLightSource& L) {
    if (L.PosAxis == 2 || GridExt[0] <= 0) {
        for (TLightGridCell& C : LGrid) RemoveFromCell(C, L);
        return;
    }
    const TA3f P = ScenePosition(L);
    // The light's cell kept inside the grid, as the flood keeps it.
    const int32_t CX = std::clamp(int32_t(P[0] / GridCellSize + float(GridExt[0] / 2)), 0, GridExt[0] - 1);
    const int32_t CZ = std::clamp(int32_t(P[2] / GridCellSize + float(GridExt[1] / 2)), 0, GridExt[1] - 1);
    const int32_t R = int32_t(std::ceil(std::min(L.RExt / GridCellSize, float(GridExt[0] + GridExt[1])))) + 1;
    for (int32_t Z = std::max(CZ - R, 0); Z <= std::min(CZ + R, GridExt[1] - 1); ++Z)
        for (int32_t X = std::max(CX - R, 0); X <= std::min(CX + R, GridExt[0] - 1); ++X)
            RemoveFromCell(LGrid[size_t(Z * GridExt[0] + X)], L);
}

namespace {

// A cell the flood is to visit, with the angles (from the light) it is reached through.
struct TFloodCell {
    int32_t X, Z;
    float Start, End;
};

// The cells waiting for the flood, bounded: a flood that outgrows it stops and is reported.
struct TFloodStack {
    int32_t EX, EZ;
    std::vector<TFloodCell> Cells;
    bool Overflow = false;

    void Push(int32_t X, int32_t Z, float S, float E) {
        if (X < 0 || Z < 0 || X >= EX || Z >= EZ) return;   // outside the grid: nothing to reach
        if (Cells.size() >= FloodStackCells) {
            Overflow = true;
            return;
        }
        Cells.push_back({X, Z, S, E});
    }
};

// The light's old entries in the cells within R of its own go.
void ClearAround(TSector& S, const TLightSource& L, int32_t LX, int32_t LZ, int32_t R) {
    const int32_t EX = S.GridExt[0], EZ = S.GridExt[1];
    for (int32_t Z = std::max(LZ - R, 0); Z <= std::min(LZ + R, EZ - 1); ++Z)
        for (int32_t X = std::max(LX - R, 0); X <= std::min(LX + R, EX - 1); ++X)
            RemoveFromCell(S.LGrid[size_t(Z * EX + X)], L);
}

// The light's own cell passes the light on through each of its open edges.
void SeedFromLightCell(TFloodStack& Stack, uint32_t LW, int32_t LX, int32_t LZ, const TA2f& Pos) {
    for (int D = 3; D >= 0; --D) {
        if ((LW >> (4 * D)) & 4) continue;
        float S, E;
        EdgeAngles(Edges[D], LW, D, LX, LZ, Pos, true, S, E);
        Stack.Push(LX + Edges[D].DX, LZ + Edges[D].DZ, S, E);
    }
}

// A cell the light does not reach: a cone (H cells above the ground) whose light there is too
// faint, any other light beyond Reach cells. D2 is the squared distance in cells.
bool OutOfReach(const TLightSource& L, bool Cone, float H, float D2, float Reach) {
    if (!Cone) return D2 > Reach * Reach;
    const float K = L.AttenFactor;
    const float D = std::sqrt(D2);
    float F = D <= 0.7f ? 1.0f : H / std::sqrt((D - 0.7f) * (D - 0.7f) + H * H);
    F = SpotFalloff(F, L.SpotCut, L.SpotSft);
    const float Dist = D2 * GridCellSize * GridCellSize;
    const float KK = K * K * Dist;
    return F / (KK * KK + 1) * L.MaxInt <= 0.01f;
}

// On from cell C (wall code W) through each open edge that faces away from the light, narrowed to
// what the edge lets by.
void PassThroughEdges(TFloodStack& Stack, const TFloodCell& C, uint32_t W, const TA2f& Pos) {
    for (int D = 3; D >= 0; --D) {
        const TEdge& Ed = Edges[D];
        if ((W >> (4 * D)) & 4) continue;
        if (!(Pos[0] * Ed.NX + Pos[1] * Ed.NZ > float(C.X) * Ed.NX + float(C.Z) * Ed.NZ - 0.5f)) continue;
        float S, E;
        EdgeAngles(Ed, W, D, C.X, C.Z, Pos, false, S, E);
        const float Span = Positive(C.End - C.Start);
        const float A = Positive(S - C.Start), B = Positive(E - C.Start);
        if (Span < A && A < B) continue;
        if (A > B) S = C.Start;
        if (Span < B) E = C.End;
        Stack.Push(C.X + Ed.DX, C.Z + Ed.DZ, S, E);
    }
}

// Aliases the flood did not reach this frame go.
void DropUnreachedAliases(TLightSource& L) {
    const uint32_t Now = uint32_t(MainState().FrameCount);
    for (TLightAlias* A : std::vector<TLightAlias*>(L.Alias))
        if (A->PropagateID != Now && A->Sector != L.Sector) L.RemoveAlias(A);
}

}  // namespace

void TSector::GridPropagateLight(TLightSource& L) {
    const int32_t EX = GridExt[0], EZ = GridExt[1];
    if (EX <= 0 || EZ <= 0 || LGrid.size() != size_t(EX) * size_t(EZ)) return;
    const TA3f P = ScenePosition(L);
    TA2f Pos{P[0] / GridCellSize + float(EX / 2), P[2] / GridCellSize + float(EZ / 2)};
    const bool Cone = (L.ObjFlag & OF_OrientMask) == OF_ConeDown;
    const float H = P[1] / GridCellSize;
    // The light's cell, kept inside the grid.
    const int32_t LX = std::clamp(int32_t(Pos[0]), 0, EX - 1), LZ = std::clamp(int32_t(Pos[1]), 0, EZ - 1);
    const float RangeCells = std::min(L.RExt / GridCellSize, float(EX + EZ));
    ClearAround(*this, L, LX, LZ, int32_t(std::ceil(RangeCells)) + 1);
    // Positions are measured from cell centres now; the light's own cell is lit in every direction.
    Pos[0] -= 0.5f;
    Pos[1] -= 0.5f;
    GridCellAddLight(LZ * EX + LX, L, EveryDirection, EveryDirection);

    TFloodStack Stack{EX, EZ, {}, false};
    SeedFromLightCell(Stack, LZ * EX + LX < int32_t(WGrid.size()) ? WGrid[size_t(LZ * EX + LX)] : 0, LX, LZ, Pos);
    const float Reach = RangeCells + 0.5f;
    while (!Stack.Cells.empty() && !Stack.Overflow) {
        const TFloodCell C = Stack.Cells.back();
        Stack.Cells.pop_back();
        const float DX = float(C.X) - Pos[0], DZ = float(C.Z) - Pos[1];
        if (OutOfReach(L, Cone, H, DX * DX + DZ * DZ, Reach)) continue;
        // The cell takes the light with the angles it is seen through.
        const int32_t Cell = C.Z * EX + C.X;
        TLightGridCell& GC = LGrid[size_t(Cell)];
        if (GC.Count >= GridCellLights && !CellHolds(GC, L)) continue;   // full: the light stops here
        GridCellAddLight(Cell, L, C.Start, C.End);
        PassThroughEdges(Stack, C, Cell < int32_t(WGrid.size()) ? WGrid[size_t(Cell)] : 0, Pos);
    }
    // A flood that outgrew its stack is reported; the cells it reached keep the light.
    if (Stack.Overflow)
        ReportMessage(MK_Error, "Light propagation", "Stack size exceeded " + std::to_string(Stack.Cells.size() + 1));
    DropUnreachedAliases(L);
}

bool TSector::GridLightReaches(const TLightSource& L, const TGeometry& G) const {
    const int32_t EX = GridExt[0];
    if (EX <= 0 || LGrid.empty()) return true;   // no grid: nothing to rule the light out
    static constexpr struct {
        int32_t DX, DZ;
        uint16_t GfMask;
        uint32_t WallMask;
    } Around[9] = {{-1, -1, 0x3, 0x77},  {0, -1, 0x2, 0x7},    {1, -1, 0x6, 0x7007},
                   {-1, 0, 0x1, 0x70},   {0, 0, 0x10, 0xFFFFFFFF}, {1, 0, 0x4, 0x7000},
                   {-1, 1, 0x9, 0x770},  {0, 1, 0x8, 0x700},   {1, 1, 0xC, 0x7700}};
    const TA3f LP = ScenePosition(L), GP = ScenePosition(G);
    const float DX = GP[0] - LP[0], DZ = GP[2] - LP[2];
    const float Angle = std::atan2(DX, -DZ);
    const float Dist = std::sqrt(DX * DX + DZ * DZ + (GP[1] - LP[1]) * (GP[1] - LP[1]));
    const float Half = Dist > 0 ? std::atan(G.RExt / Dist) : Pi;
    const int32_t Col = G.GridPos.gc[0], Row = G.GridPos.gc[1];
    const int32_t Home = Row * EX + Col;
    const uint32_t HomeWall = Home >= 0 && Home < int32_t(WGrid.size()) ? WGrid[size_t(Home)] : 0;
    const uint16_t Gf = G.GridPos.gf;
    for (const auto& N : Around) {
        if ((Gf & N.GfMask) != N.GfMask) continue;
        if ((HomeWall & N.WallMask) == N.WallMask) continue;
        const int32_t X = Col + N.DX, Z = Row + N.DZ;
        if (X < 0 || Z < 0 || X >= EX || Z >= GridExt[1]) continue;
        const TLightGridCell& C = LGrid[size_t(Z * EX + X)];
        for (int32_t I = 0; I < C.Count; ++I) {
            const TLightGridEntry& E = C.ALgt[size_t(I)];
            if (E.Lgt != &L) continue;
            if (E.Start > 100) return true;
            // Intervals run from start to end increasing, through +-pi when end lies below start.
            const float Span = Positive(E.End - E.Start);
            const float A = Positive(Angle - Half - E.Start), B = Positive(Angle + Half - E.Start);
            if (Span >= A || A >= B) return true;
        }
    }
    return false;
}
