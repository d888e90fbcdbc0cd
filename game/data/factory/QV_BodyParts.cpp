// The body-part table and the walks over it.
#include "game/data/factory/QV_BodyParts.h"

#include <cmath>

#include "scene/nodes/LM_SceneNodes.h"

// Numbers a node tree by geometry instead of by node names, and reads part numbers out of garment
// piece names. AssignParts wipes the old handles and starts WalkParts at part 1, which follows the
// table's links downward and matches each linked part to a child node by direction. PieceCoverage
// relies on PiecePart to turn away names that are not pieces.
const std::array<TBodyPartDesc, BodyParts> BodyPartTable{{
    {1, 3, {0, 0, 0}, 3, {2, 5, 8}},
    {2, 7, {-8, -8, 0}, 1, {3, 0, 0}},
    {3, 7, {0, -40, 0}, 1, {4, 0, 0}},
    {4, 3, {0, -40, 0}, 0, {0, 0, 0}},
    {5, 7, {8, -8, 0}, 1, {6, 0, 0}},
    {6, 7, {0, -40, 0}, 1, {7, 0, 0}},
    {7, 3, {0, -40, 0}, 0, {0, 0, 0}},
    {8, 7, {0, 9, 0}, 1, {9, 0, 0}},
    {9, 7, {0, 11, 0}, 3, {10, 11, 14}},
    {10, 7, {0, 35, 5}, 0, {0, 0, 0}},
    {11, 3, {-4, 24, 0}, 1, {12, 0, 0}},
    {12, 7, {-12, 0, 0}, 1, {13, 0, 0}},
    {13, 7, {-30, 0, 0}, 1, {17, 0, 0}},
    {14, 3, {4, 24, 0}, 1, {15, 0, 0}},
    {15, 7, {12, 0, 0}, 1, {16, 0, 0}},
    {16, 7, {30, 0, 0}, 1, {18, 0, 0}},
    {17, 3, {-25, 1, 2}, 0, {0, 0, 0}},
    {18, 3, {25, 1, 2}, 0, {0, 0, 0}},
}};

namespace {

void ClearPartHandles(T3DNode& N) {
    N.ObjHandle = 0;
    for (const auto& C : N.ChildList()) ClearPartHandles(*C);
}

int32_t WalkParts(T3DNode& N, const TBodyPartDesc& D, TBodyPartNodes* Parts, P3DNode Exclude) {
    N.ObjHandle = D.PartID;
    if (Parts) (*Parts)[size_t(D.PartID - 1)] = &N;
    if ((N.NodeFlag & NK_KindMask) == NK_Mesh) N.ObjFlag |= OF_FactorySkinPart;
    int32_t Found = 1;
    for (int32_t L = 0; L < D.Links; ++L) {
        const TBodyPartDesc& C = BodyPart(D.LinkID[size_t(L)]);
        const float DirLen = LengthVec3(C.Dir);
        P3DNode Best = nullptr;
        float BestDot = 0;
        for (const auto& Child : N.ChildList()) {
            if (Child.get() == Exclude) continue;
            TA3f T = Child->LclMat[3];
            const float Len = LengthVec3(T);
            if (Len <= 0 || DirLen <= 0) continue;
            // Dividing by both lengths leaves the cosine of the angle, so distance plays no role.
            // Below part 1, a child at (-6, -6, 0) scores about 1 against part 2's (-8, -8, 0),
            // but 0 against part 5's (8, -8, 0), which does not beat the starting 0.
            const float Dot = DotVec3(T, C.Dir) / (Len * DirLen);
            if (Dot > BestDot) {   // only a positive value counts; a tie keeps the first
                BestDot = Dot;
                Best = Child.get();
            }
        }
        if (Best) Found += WalkParts(*Best, C, Parts, Exclude);
    }
    return Found;
}

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

int32_t AssignParts(T3DNode& Root, TBodyPartNodes* Parts, P3DNode Exclude) {
    if (Parts) Parts->fill(nullptr);
    // Nodes the walk does not reach, the excluded one included, would otherwise keep part numbers
    // from an earlier call.
    ClearPartHandles(Root);
    return WalkParts(Root, BodyPart(1), Parts, Exclude);
}

int32_t PiecePart(const CStr& Name) {
    // A name is a piece only when all four leading characters are digits: a piece name read without
    // that check turned letters into part numbers and coverage masks of any value.
    for (size_t I = 0; I < 4; ++I)
        if (!IsDecimalDigit(char(Name[I]))) return 0;
    const int32_t P = (Name[0] - '0') * 10 + (Name[1] - '0');
    return P >= 1 && P <= BodyParts ? P : 0;
}

int32_t PieceCoverage(const CStr& Name) {
    // "0315" gives part 3 and coverage 15. "0300" also returns 0, so only PiecePart tells a piece
    // without coverage from a name that is no piece.
    if (PiecePart(Name) == 0) return 0;
    return (Name[2] - '0') * 10 + (Name[3] - '0');
}
