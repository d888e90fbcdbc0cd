// The terrain kd-tree: cells from the quad grid alone, their shift to a tile, and instances.
#include "world/terrain/LM_Terrain_Geometry.h"

#include <vector>

namespace {

constexpr uint32_t TrnLeafBit = 0x80000000u;
constexpr int32_t TrnLeafQuads = 3;   // a cell with no side longer than this is a leaf

// Quad range of a cell while the tree is built: [X0, X1) x [Z0, Z1).
struct TQuadRange {
    int32_t X0, X1, Z0, Z1;
};

}  // namespace

// Splits the longer side (x on a tie) at the middle of its quad range until no side is longer than
// three quads: a 30-quad side goes 30, 15, 7/8, 3/4, 2, so leaves hold 2 or 3 quads a side (8 to
// 18 faces). Faces of a leaf run row by row, quad k giving faces 2k and 2k + 1.
void TTerrainkdTree::BuildTree() {
    const int32_t Res = MeshRes;
    ACell.assign(1, TkdCell{});
    ACell.reserve(512);
    PrimListMem.clear();
    PrimListMem.reserve(size_t(Res * Res * 2));
    std::vector<TQuadRange> Range{{0, Res, 0, Res}};
    std::vector<int32_t> Work{0};
    Work.reserve(128);
    const auto MakeLeaf = [&](int32_t Cell, const TQuadRange& Q) {
        ACell[size_t(Cell)].bits = TrnLeafBit | uint32_t((Q.X1 - Q.X0) * (Q.Z1 - Q.Z0) * 2);
        ACell[size_t(Cell)].Item = uint32_t(PrimListMem.size());
        for (int32_t Z = Q.Z0; Z < Q.Z1; ++Z)
            for (int32_t X = Q.X0; X < Q.X1; ++X) {
                PrimListMem.push_back(2 * (Res * Z + X));
                PrimListMem.push_back(2 * (Res * Z + X) + 1);
            }
    };
    if (Res <= TrnLeafQuads) MakeLeaf(0, Range[0]);
    else {
        while (!Work.empty()) {
            const int32_t Cell = Work.back();
            Work.pop_back();
            const TQuadRange Q = Range[size_t(Cell)];
            const bool AlongZ = (Q.Z1 - Q.Z0) > (Q.X1 - Q.X0);
            const int32_t Lo = AlongZ ? Q.Z0 : Q.X0, Hi = AlongZ ? Q.Z1 : Q.X1;
            const int32_t Mid = Lo + (Hi - Lo) / 2;
            const int32_t First = int32_t(ACell.size());
            ACell.resize(ACell.size() + 2);
            ACell[size_t(Cell)].bits = uint32_t(First - Cell) * uint32_t(sizeof(TkdCell)) | (AlongZ ? 2u : 0u);
            ACell[size_t(Cell)].SpltPt = float(Mid - Res / 2) * GridSize;
            TQuadRange Child[2] = {Q, Q};
            if (AlongZ) {
                Child[0].Z1 = Mid;
                Child[1].Z0 = Mid;
            } else {
                Child[0].X1 = Mid;
                Child[1].X0 = Mid;
            }
            for (int32_t K = 0; K < 2; ++K) {
                Range.push_back(Child[K]);
                if (Child[K].X1 - Child[K].X0 > TrnLeafQuads || Child[K].Z1 - Child[K].Z0 > TrnLeafQuads)
                    Work.push_back(First + K);
                else
                    MakeLeaf(First + K, Child[K]);
            }
        }
    }
    ACell.shrink_to_fit();
    ACells = int32_t(ACell.size()) - 1;
    TotalCells = int32_t(ACell.size());
    PrimListSize = int32_t(PrimListMem.size());
    // Until a mesh is bound, the box is the patch about its centre, of any height.
    const float Half = float(Res) * GridSize / 2.0f;
    BBMin = {-Half, -1e30f, -Half};
    BBMax = {Half, 1e30f, Half};
}

void TTerrainkdTree::ShiftCells(const TA3f& Shift) {
    for (TkdCell& C : ACell)
        if (!(C.bits & TrnLeafBit)) C.SpltPt += Shift[C.bits & 3u];
    for (int A = 0; A < 3; A += 2) {
        BBMin[A] += Shift[A];
        BBMax[A] += Shift[A];
    }
}

std::shared_ptr<TTerrainkdTree> TTerrainkdTree::CreateInstance() {
    auto I = std::make_shared<TTerrainkdTree>();
    I->ACell = ACell;
    I->ACells = ACells;
    I->PrimListMem = PrimListMem;
    I->PrimListSize = PrimListSize;
    I->BBMin = BBMin;
    I->BBMax = BBMax;
    I->GridSize = GridSize;
    I->MeshRes = MeshRes;
    I->TotalCells = TotalCells;
    I->InstanceOf = InstanceOf ? InstanceOf : std::static_pointer_cast<TTerrainkdTree>(shared_from_this());
    return I;
}
