// Grid cells: cover masks and cell positions.
#include "world/grid/LME_GridCells.h"

#include <cmath>

namespace {
// Kind 3 leaves corner 2 to the cell's own code; the others cover every side and corner.
constexpr std::array<uint32_t, TileKinds> CoverAtRotation0{0x7777FFFF, 0x7777FFFF, 0x7077FFFF, 0x7777FFFF, 0x7777FFFF};

// Kind 3 shows the turn: its mask 0x7077FFFF lacks corner 2, and one quarter turn gives
// 0x0777FFFF, which lacks corner 3.
constexpr std::array<std::array<uint32_t, 4>, TileKinds> MakeCoverMasks() {
    std::array<std::array<uint32_t, 4>, TileKinds> M{};
    for (size_t K = 0; K < M.size(); ++K)
        for (int32_t R = 0; R < 4; ++R) M[K][size_t(R)] = RotateCellCode(CoverAtRotation0[K], R);
    return M;
}
constexpr auto TileCoverMasks = MakeCoverMasks();
}  // namespace

uint32_t TileCoverMask(uint32_t Kind, uint32_t Rotation) {
    if (Kind < 1 || Kind > uint32_t(TileKinds)) return 0;
    return TileCoverMasks[Kind - 1][Rotation & 3];
}

TA3f CellCentre(const TA2i& Ext, int32_t Col, int32_t Row) {
    // The integer half extent must match the one in CellAtPoint, or the two stop being inverses.
    // With 10 columns, column 0 centres at (-5 + 0.5) x 600 = -2700.
    return {(float(Col - Ext[0] / 2) + 0.5f) * GridCellUnits, 0.0f, (float(Row - Ext[1] / 2) + 0.5f) * GridCellUnits};
}

TA2i CellAtPoint(const TA2i& Ext, float X, float Z) {
    if (!std::isfinite(X) || !std::isfinite(Z)) return {-1, -1};
    // Flooring, not truncating, keeps negative points in their own cell: with 10 columns, X = -1
    // gives -1 + 5 = 4. The range test runs on doubles, before the casts, so a huge coordinate
    // cannot overflow int32_t.
    const double C = std::floor(double(X) / GridCellUnits) + Ext[0] / 2;
    const double R = std::floor(double(Z) / GridCellUnits) + Ext[1] / 2;
    if (C < 0 || R < 0 || C >= Ext[0] || R >= Ext[1]) return {-1, -1};
    return {int32_t(C), int32_t(R)};
}

int32_t CellIndexAtPoint(const TA2i& Ext, float X, float Z) {
    const TA2i C = CellAtPoint(Ext, X, Z);
    return C[0] < 0 ? -1 : C[1] * Ext[0] + C[0];
}
