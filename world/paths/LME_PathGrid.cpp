// The path grid of a grid level.
#include "world/paths/LME_PathGrid.h"

#include <algorithm>

#include "scene/world/LM_Sectors.h"
#include "world/grid/LME_GridCells.h"

namespace {
// The centre, the four strips and the four corners tile a cell without overlap: 100 + 4 x 50 + 4 x
// 25 = 400 samples. The two half regions split a strip.
struct TRegion {
    int32_t U = 0, V = 0, W = 0, H = 0;   // origin and size at rotation 0
};
constexpr TRegion TileRegion{0, 0, 20, 20};
constexpr TRegion CentreRegion{5, 5, 10, 10};
// V runs from -5 to 4, so half the mask lies in the neighbour's block. Turned for side 1, sample
// (5, -5) becomes (-5, 14), five columns toward minus x.
constexpr TRegion FullWallRegion{5, -5, 10, 10};
constexpr TRegion DoorRegion{5, 0, 10, 5};
constexpr TRegion LeftHalfRegion{5, 0, 5, 5};
constexpr TRegion RightHalfRegion{10, 0, 5, 5};
constexpr TRegion StripRegion{5, 0, 10, 5};
constexpr TRegion CornerRegion{0, 0, 5, 5};

class TStamper {
public:
    TStamper(const TPathGridView& Grid, const TA2i& Origin) : Grid(Grid), Origin(Origin) {}

    // Overwrites whatever an earlier cell's wall left here, so a cleared region ends walkable
    // unless nothing of it lies on the grid.
    void Clear(const TRegion& R, int32_t K) {
        for (int32_t I = 0; I < R.H; ++I)
            for (int32_t J = 0; J < R.W; ++J)
                if (uint8_t* B = At(K, R.U + J, R.V + I)) *B = 0;
    }
    // The mask of the variant's slot (slot 0's when the variant has none); nothing when there is
    // no mask to take, or it is not the region's size.
    void Mask(const TRegion& R, int32_t K, const TStructElSet& Set, uint32_t Variant) {
        const TStructElement* E = Set.At(int32_t(Variant));
        if (!E || E->PM.empty()) E = Set.At(0);
        // Leaving here keeps the bytes as they were, so samples nothing else has opened stay at
        // the 255 fill and remain blocked.
        if (!E || E->PM.size() != size_t(R.W) * size_t(R.H)) return;
        // The AND can only open samples: 255 & 0 is 0, and a 0 never returns to 255. Where two
        // walls' masks overlap, a sample stays blocked only if both block it.
        for (int32_t I = 0; I < R.H; ++I)
            for (int32_t J = 0; J < R.W; ++J)
                if (uint8_t* B = At(K, R.U + J, R.V + I)) *B &= E->PM[size_t(I * R.W + J)];
    }

private:
    uint8_t* At(int32_t K, int32_t U, int32_t V) {
        // The turn is made within the cell's block, before the origin is added; negative V from
        // the full wall passes through it unchanged in meaning.
        const TA2i T = TurnSample(K, U, V);
        const int32_t X = Origin[0] + T[0], Y = Origin[1] + T[1];
        // Each axis is tested on its own, since a negative X would otherwise index the end of the
        // previous row.
        if (X < 0 || Y < 0 || X >= Grid.Width || Y >= Grid.Height) return nullptr;
        return &Grid.Bytes[size_t(Y) * size_t(Grid.Width) + size_t(X)];
    }
    const TPathGridView& Grid;
    TA2i Origin;
};
}  // namespace

void StampCell(const TPathGridView& Grid, const TA2i& Origin, uint32_t Se, uint32_t Sv, uint32_t St, const TResolvedSets& Sets) {
    TStamper S(Grid, Origin);
    // 15 is ruled out before the lookup, so a level table with 16 entries cannot give it a set.
    const TGEWallSet* WS = WallSetOf(St) == NoTileSet ? nullptr : Sets.Wall(WallSetOf(St));
    if (!WS) {
        S.Clear(TileRegion, 0);
        return;
    }
    uint32_t Cover = 0;
    if (const uint32_t Kind = TileKind(St)) {
        // The slot the builder takes.
        S.Mask(TileRegion, int32_t(TileRotation(St)), WS->FlTil, uint32_t(SpecialTileSlot(*WS, Kind, TileVariant(St))));
        // Kinds 6 and 7 fit the tile word's three bits but get mask 0, so all their sides and
        // corners are still stamped from the structure word.
        Cover = TileCoverMask(Kind, TileRotation(St));
    } else {
        S.Clear(CentreRegion, 0);
    }
    // Covered sides and corners are skipped, because a clear there would wipe out the special
    // tile's mask.
    for (int32_t K = 0; K < 4; ++K) {
        if (!SideCovered(Cover, K)) {
            const uint32_t V = SideVariant(Sv, K);
            switch (SideCode(Se, K)) {
            // The half without a wall must be cleared explicitly, or it would keep the blocked
            // fill.
            case SC_HalfLeft:
                S.Mask(LeftHalfRegion, K, WS->WlLft, V);
                S.Clear(RightHalfRegion, K);
                break;
            case SC_HalfRight:
                S.Mask(RightHalfRegion, K, WS->WlRgt, V);
                S.Clear(LeftHalfRegion, K);
                break;
            case SC_HalfBoth:
                S.Mask(LeftHalfRegion, K, WS->WlLft, V);
                S.Mask(RightHalfRegion, K, WS->WlRgt, V);
                break;
            case SC_Wall: S.Mask(FullWallRegion, K, WS->WlCnt, V); break;
            case SC_Door: S.Mask(DoorRegion, K, WS->WlDor, V); break;
            default: S.Clear(StripRegion, K); break;
            }
        }
        if (!CornerCovered(Cover, K)) {
            const uint32_t V = CornerVariant(Sv, K);
            switch (CornerCode(Se, K)) {
            case CN_Left: S.Mask(CornerRegion, K, WS->CrLft, V); break;
            case CN_Right: S.Mask(CornerRegion, K, WS->CrRgt, V); break;
            case CN_Inner: S.Mask(CornerRegion, K, WS->CrInr, V); break;
            case CN_Outer: S.Mask(CornerRegion, K, WS->CrOtr, V); break;
            default: S.Clear(CornerRegion, K); break;
            }
        }
    }
}

void BuildPathGrid(const TSector& Level, const TResolvedSets& Sets, const TPathGridView& Grid) {
    const TA2i Ext = Level.GridExt;
    // Negative extents count as 0; cast directly to size_t they would become huge.
    const size_t Cells = size_t(std::max(Ext[0], 0)) * size_t(std::max(Ext[1], 0));
    if (Level.WGrid.size() < Cells || Level.WGridV.size() < Cells || Level.WGridT.size() < Cells) return;
    if (Grid.Width != Ext[0] * CellSamples || Grid.Height != Ext[1] * CellSamples ||
        Grid.Bytes.size() < size_t(Grid.Width) * size_t(Grid.Height))
        return;
    // The outer ring is not stamped itself, but a full wall on side 1 of column 1 still reaches
    // its sample columns 15 to 19. Extents below 3 stamp nothing.
    for (int32_t Row = 1; Row <= Ext[1] - 2; ++Row)
        for (int32_t Col = 1; Col <= Ext[0] - 2; ++Col) {
            const size_t I = size_t(Row) * size_t(Ext[0]) + size_t(Col);
            // Column 3, row 2 starts at sample (60, 40). An absent cell keeps its fill, except
            // where a neighbour's full wall reaches in.
            if (Level.WGrid[I] & CW_Present)
                StampCell(Grid, {Col * CellSamples, Row * CellSamples}, Level.WGrid[I], Level.WGridV[I], Level.WGridT[I], Sets);
        }
}
