// Voxel maps of closed meshes: surface and inside cells, mass, and the collision spheres fitted to
// them.
#include "physics/bodies/LM_Dynamics_Volumes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string>

#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics.h"
#include "scene/meshes/LM_kdTrees.h"

namespace {

// Turns a mesh's kd-tree into a grid of solid cells, and that grid into a mass, a mass centre and
// a list of spheres. GetSurface comes first: it sets the box, the cell counts and the surface
// marks that later steps read, and GetSurface2 then fills the inside. GetCoverage gathers the
// cells into overlapping 2 x 2 x 2 blocks, from which the merge methods place spheres. The blocks
// are not rebuilt when GetSurface2 changes cells, so the inside must be filled before the first
// merge. EstimateMass reads the cells themselves and has to run before FreeVoxels.
constexpr float Sqrt2 = 1.41421356f;

// The 26 neighbour offsets, dx, dy, dz each from -1 to 1 (x slowest), without (0, 0, 0).
struct TOffsets {
    TA3i O[26];
    TOffsets() {
        int32_t N = 0;
        for (int32_t X = -1; X <= 1; ++X)
            for (int32_t Y = -1; Y <= 1; ++Y)
                for (int32_t Z = -1; Z <= 1; ++Z)
                    if (X || Y || Z) O[N++] = {X, Y, Z};
    }
};
const TOffsets Near;

// Corner j of a block at (+-1, +-1, +-1): x from bit 2, y from bit 1, z from bit 0.
TA3i CornerOffset(int32_t J) { return {J & 4 ? 1 : -1, J & 2 ? 1 : -1, J & 1 ? 1 : -1}; }

// The query callback of the yes/no sphere tests: the contacts themselves are not wanted.
void IgnoreContact(void*, TSphere&, const TA3f&, int32_t) {}
TSPColProc DummyColProc() { return {&IgnoreContact, nullptr}; }

bool SphereTouches(TkdTree& Tree, const TA3f& C, float R) {
    TSphere S{C, R};
    return Tree.SphereIntersects(S, DummyColProc());
}

bool BackFaceHit(TkdTree& Tree, const TA3f& From, int32_t Axis, float Sign, float Length) {
    // A start point level with the box side leaves no ray to cast; that counts as no hit, so the
    // cell is taken as outside.
    if (!(Length > 0)) return false;
    TRayCastData D;
    D.RO = From;
    D.RD = {0, 0, 0};
    D.RD[size_t(Axis)] = Sign;
    D.RI1 = Length;
    return Tree.CastRayBF(&D) >= 0;
}

// Where the neighbour block at offset O has its cells among this block's corners: its mask moved
// onto this block's corner numbering, keeping only the corners both share.
uint8_t ShiftMask(uint8_t Mask, const TA3i& O) {
    uint8_t R = 0;
    for (int32_t J = 0; J < 8; ++J) {
        if (!(Mask & (1u << J))) continue;
        // Adding the offset gives the corner's place in this block; a result outside 0..1 belongs
        // to the neighbour alone. With O = (1, 0, 0) a full mask 0xFF becomes 0xF0: the
        // neighbour's low-x corners are this block's high-x ones.
        const int32_t X = ((J >> 2) & 1) + O[0], Y = ((J >> 1) & 1) + O[1], Z = (J & 1) + O[2];
        if (X < 0 || X > 1 || Y < 0 || Y > 1 || Z < 0 || Z > 1) continue;
        R |= uint8_t(1u << (4 * X + 2 * Y + Z));
    }
    return R;
}

// The mask mirrored in all three axes: corner j becomes corner 7 - j.
uint8_t MirrorMask(uint8_t M) {
    uint8_t R = 0;
    for (int32_t J = 0; J < 8; ++J)
        if (M & (1u << J)) R |= uint8_t(1u << (7 - J));
    return R;
}

}  // namespace

TA3f TVoxelMap::VoxelEdge() const {
    TA3f V;
    // An axis with no cells, as before GetSurface has run, gives an edge of 0 instead of a
    // division by zero.
    for (size_t I = 0; I < 3; ++I) V[I] = Size[I] > 0 ? 2 * VExt[I] / float(Size[I]) : 0.0f;
    return V;
}

TA3f TVoxelMap::CellCentre(int32_t X, int32_t Y, int32_t Z) const {
    const TA3f V = VoxelEdge();
    const int32_t N[3] = {X, Y, Z};
    TA3f C;
    // Cells inside the box count from 1, hence the half step back: with centre 0, half extent 8
    // and 16 cells, cell 1 lies at -7.5 and cell 16 at 7.5. Border cells 0 and Size + 1 lie half
    // an edge outside the box.
    for (size_t I = 0; I < 3; ++I) C[I] = VCnt[I] - VExt[I] + (float(N[I]) - 0.5f) * V[I];
    return C;
}

// The spheres, mass centre, box and cell counts stay; whatever reads cells needs a new GetSurface
// after this.
void TVoxelMap::FreeVoxels() {
    Voxel.clear();
    Voxel.shrink_to_fit();
    Shell.clear();
    VoxelC.clear();
    VoxelC.shrink_to_fit();
}

void TVoxelMap::GetSurface(TkdTree& Tree, int32_t Reduce, int32_t MinRes, float Spr) {
    for (size_t I = 0; I < 3; ++I) {
        VCnt[I] = (Tree.BBMin[I] + Tree.BBMax[I]) / 2;
        // The floor keeps a flat mesh from giving a zero extent, which would make cells of no
        // thickness.
        VExt[I] = std::max((Tree.BBMax[I] - Tree.BBMin[I]) / 2, 1e-3f);
    }
    LAxis = 0;
    for (int32_t I = 1; I < 3; ++I)
        if (VExt[size_t(I)] > VExt[size_t(LAxis)]) LAxis = I;
    const size_t L = size_t(LAxis);
    // Spr multiplies the half extent: 10 x 1.5 gives 15, made even as 16 cells, each 20 / 16 =
    // 1.25 long.
    int32_t N = int32_t(std::lround(VExt[L] * Spr));
    if (N & 1) ++N;
    N = std::clamp(N, std::max(MinRes, 1), VoxelMaxCells);
    for (size_t I = 0; I < 3; ++I) {
        if (I == L) {
            Size[I] = N;
            continue;
        }
        // Rounding up keeps cells on the shorter axes no longer than those on the longest: with 16
        // cells for half extent 10, a half extent of 3.3 gives 5.28, so 6 cells of 1.1 against
        // 1.25.
        int32_t S = int32_t(std::ceil(float(N) * VExt[I] / VExt[L]));
        if (Reduce > 0 && (S & 1)) ++S;
        Size[I] = std::clamp(S, 1, VoxelMaxCells);
    }
    Voxel.assign(size_t(Cells()), 0);
    // Coverage of the old grid must go, since the merge methods build it only when it is empty.
    VoxelC.clear();

    // Half a cell edge on the longest axis. The first test sphere is about 0.71 of this, so a
    // surface that only clips a cell's corner can be missed; the second pass uses about 1.06 of
    // it.
    const float Half = VExt[L] / float(Size[L]);
    for (int32_t X = 1; X <= Size[0]; ++X)
        for (int32_t Y = 1; Y <= Size[1]; ++Y)
            for (int32_t Z = 1; Z <= Size[2]; ++Z)
                if (SphereTouches(Tree, CellCentre(X, Y, Z), Sqrt2 / 2 * Half)) Voxel[size_t(CellIndex(X, Y, Z))] = 1;

    // Gaps: a cell surrounded by surface cells on more than four sides, not all on one side, is
    // tested again with a larger sphere.
    const float Wide = Sqrt2 * 0.75f * Half;
    for (int32_t X = 1; X <= Size[0]; ++X)
        for (int32_t Y = 1; Y <= Size[1]; ++Y)
            for (int32_t Z = 1; Z <= Size[2]; ++Z) {
                if (Voxel[size_t(CellIndex(X, Y, Z))]) continue;
                int32_t Marked = 0;
                TA3i Sum{0, 0, 0};
                // Only cells marked 1 are counted and filled gaps are marked 2, so the outcome
                // does not depend on the scan order. The border keeps these neighbour indices
                // inside the array.
                for (const TA3i& O : Near.O)
                    if (Voxel[size_t(CellIndex(X + O[0], Y + O[1], Z + O[2]))] == 1) {
                        ++Marked;
                        for (size_t K = 0; K < 3; ++K) Sum[K] += O[K];
                    }
                // The offset sum tells a gap from a cell beside a flat wall: nine marked cells at
                // dx = 1 sum to 9 and are turned away, while marks on opposite sides cancel.
                if (Marked > 4 && std::abs(Sum[0]) <= 3 && std::abs(Sum[1]) <= 3 && std::abs(Sum[2]) <= 3 &&
                    SphereTouches(Tree, CellCentre(X, Y, Z), Wide))
                    Voxel[size_t(CellIndex(X, Y, Z))] = 2;
            }
    // Shell keeps the surface marks apart, because GetSurface2 writes the same 1 for inside cells
    // and EstimateMass must still tell them apart.
    Shell.assign(Voxel.size(), 0);
    for (size_t I = 0; I < Voxel.size(); ++I)
        if (Voxel[I]) {
            Voxel[I] = 1;
            Shell[I] = 1;
        }
}

int32_t TVoxelMap::GetSurface2(TkdTree& Tree, int32_t /*Depth*/, int32_t /*Reduce*/) {
    TA3f Lo, Hi;
    for (size_t I = 0; I < 3; ++I) {
        Lo[I] = VCnt[I] - VExt[I];
        Hi[I] = VCnt[I] + VExt[I];
    }
    int32_t Count = 0;
    for (int32_t X = 1; X <= Size[0]; ++X)
        for (int32_t Y = 1; Y <= Size[1]; ++Y)
            for (int32_t Z = 1; Z <= Size[2]; ++Z) {
                uint32_t& V = Voxel[size_t(CellIndex(X, Y, Z))];
                if (V) {
                    ++Count;
                    continue;
                }
                const TA3f C = CellCentre(X, Y, Z);
                bool Inside = true;
                // The first ray that meets no back face ends the test and leaves the cell empty,
                // so a hole in the mesh can empty cells that lie inside it. Rays toward the high
                // side run 0.2 past the box.
                for (int32_t A = 0; A < 3 && Inside; ++A)
                    Inside = BackFaceHit(Tree, C, A, -1, C[size_t(A)] - Lo[size_t(A)]) &&
                             BackFaceHit(Tree, C, A, 1, Hi[size_t(A)] - C[size_t(A)] + 0.2f);
                if (Inside) {
                    V = 1;
                    ++Count;
                }
            }
    return Count;
}

void TVoxelMap::GetCoverage() {
    VoxelC.assign(size_t(Cells()), TCoverage{});
    // Starting at 0 and ending at Size lets the outer blocks take in the empty border, so a block
    // there has at most four solid cells and is never full.
    for (int32_t X = 0; X <= Size[0]; ++X)
        for (int32_t Y = 0; Y <= Size[1]; ++Y)
            for (int32_t Z = 0; Z <= Size[2]; ++Z) {
                TCoverage C;
                for (int32_t J = 0; J < 8; ++J)
                    if (Solid(X + ((J >> 2) & 1), Y + ((J >> 1) & 1), Z + (J & 1))) {
                        ++C.Count;
                        C.Mask |= uint8_t(1u << J);
                    }
                VoxelC[size_t(CellIndex(X, Y, Z))] = C;
            }
}

float TVoxelMap::EstimateMass() {
    double Count = 0;
    double Sum[3] = {0, 0, 0};
    for (int32_t X = 0; X <= Size[0]; ++X)
        for (int32_t Y = 0; Y <= Size[1]; ++Y)
            for (int32_t Z = 0; Z <= Size[2]; ++Z)
                if (Solid(X, Y, Z)) {
                    const size_t I = size_t(CellIndex(X, Y, Z));
                    // If Shell is shorter than the grid, the cells beyond it get full weight.
                    const double W = I < Shell.size() && Shell[I] ? 0.5 : 1.0;
                    Count += W;
                    Sum[0] += W * (X - 0.5);
                    Sum[1] += W * (Y - 0.5);
                    Sum[2] += W * (Z - 0.5);
                }
    // Cleared before the check, so a grid with no solid cell reports mass 0 with its centre at the
    // box centre.
    MassCnt = {0, 0, 0};
    if (!(Count > 0)) return 0;
    // The mean cell centre: (mean index - 0.5) voxel edges from the box's low side, as an offset
    // from the box centre. (A whole edge is 2 VExt / Size; half of that would put the centre of a
    // lopsided part halfway to the box centre.)
    for (size_t I = 0; I < 3; ++I)
        MassCnt[I] = float((Sum[I] / Count / Size[I] - 0.5) * 2 * VExt[I]);
    const TA3f V = VoxelEdge();
    return float(Count) * V[0] * V[1] * V[2];
}

// Appends to Sp, so callers clear it first. Cover is a parameter because MergeSpheresF passes a
// copy with the corners its large spheres reach taken out.
void TVoxelMap::CornerPass(const std::vector<TCoverage>& Cover, int32_t MinCoverage, int32_t MinExposed, bool OnlyShared) {
    const TA3f V = VoxelEdge();
    const float Unit = VExt[size_t(LAxis)] / float(Size[size_t(LAxis)]);
    const float Radius = 2 * Unit;
    auto At = [&](int32_t X, int32_t Y, int32_t Z) -> const TCoverage& { return Cover[size_t(CellIndex(X, Y, Z))]; };
    // Leaving out blocks 0 and Size keeps the neighbours read below within the blocks GetCoverage
    // filled. An axis with a single cell has no block in this range and gets no surface sphere.
    for (int32_t X = 1; X < Size[0]; ++X)
        for (int32_t Y = 1; Y < Size[1]; ++Y)
            for (int32_t Z = 1; Z < Size[2]; ++Z) {
                const TCoverage& B = At(X, Y, Z);
                const int32_t C = B.Count;
                if (C <= MinCoverage || (OnlyShared && C <= 1)) continue;
                // Solid corners shared with a neighbour at least two cells fuller are left to that
                // neighbour: a block of 4 yields to one of 6, but not to one of 5.
                uint8_t Exposed = B.Mask;
                for (const TA3i& O : Near.O) {
                    const TCoverage& N = At(X + O[0], Y + O[1], Z + O[2]);
                    if (N.Count > C + 1) Exposed &= uint8_t(~ShiftMask(N.Mask, O));
                }
                int32_t E = std::popcount(unsigned(Exposed));
                // A block of 4 to 6 cells with no corner left still gets a sphere if its pattern
                // is symmetric through its centre or mirrors a face neighbour's. A wall one cell
                // thick shows the second pattern: mask 0xF0 mirrors to 0x0F, the mask of the next
                // block along x. Setting E to 8 then passes any MinExposed below 8.
                if (E == 0) {
                    if (C < 4 || C > 6) continue;
                    const uint8_t M = MirrorMask(B.Mask);
                    bool Even = M == B.Mask;
                    for (int32_t A = 0; A < 3 && !Even; ++A)
                        for (int32_t S : {-1, 1}) {
                            TA3i P{X, Y, Z};
                            P[size_t(A)] += S;
                            if (M == At(P[0], P[1], P[2]).Mask) Even = true;
                        }
                    if (!Even) continue;
                    E = 8;
                }
                if (E <= MinExposed) continue;
                // Empty corners and neighbours that are not full push the sphere away from them.
                // On a thick flat wall facing +x the four empty corners give -16 and the nine
                // empty neighbours -72; the rest cancel. With ShiftStrength 0.02 that is -88 x
                // 0.02 = -1.76 half edges, against a radius of 2.
                TA3f Shift{0, 0, 0};
                for (int32_t J = 0; J < 8; ++J)
                    if (!(B.Mask & (1u << J))) {
                        const TA3i O = CornerOffset(J);
                        for (size_t K = 0; K < 3; ++K) Shift[K] -= 4.0f * float(O[K]);
                    }
                for (const TA3i& O : Near.O) {
                    const int32_t NC = At(X + O[0], Y + O[1], Z + O[2]).Count;
                    if (NC < 8)
                        for (size_t K = 0; K < 3; ++K) Shift[K] -= float(8 - NC) * float(O[K]);
                }
                TSphere S;
                const int32_t Ix[3] = {X, Y, Z};
                // The block's centre is the point its eight cells share, Ix whole edges from the
                // low side of the box, with no half step as in CellCentre.
                for (size_t K = 0; K < 3; ++K)
                    S.Cnt[K] = float(Ix[K]) * V[K] + VCnt[K] - VExt[K] + Shift[K] * Unit * ShiftStrength;
                S.Rds = Radius;
                Sp.push_back(S);
            }
}

void TVoxelMap::MergeSpheresS(int32_t MinCoverage, int32_t MinExposed) {
    Sp.clear();
    CutSpheres = 0;
    if (VoxelC.empty()) GetCoverage();
    CornerPass(VoxelC, MinCoverage, MinExposed, false);
    CapSpheres();
}

void TVoxelMap::MergeSpheresF(int32_t MinCoverage, int32_t MinExposed) {
    if (VoxelC.empty()) GetCoverage();
    struct TCand {
        TA3i B;
        float R;
    };
    std::vector<TCand> Cand;
    auto Full = [&](int32_t X, int32_t Y, int32_t Z) { return VoxelC[size_t(CellIndex(X, Y, Z))].Count > 7; };
    // Centres stay three steps from the box sides, so each axis needs at least 6 cells to hold a
    // candidate.
    for (int32_t X = 3; X <= Size[0] - 3; ++X)
        for (int32_t Y = 3; Y <= Size[1] - 3; ++Y)
            for (int32_t Z = 3; Z <= Size[2] - 3; ++Z) {
                if (!Full(X, Y, Z)) continue;
                // Blocks at index 0 or Size are not full, so the nearest side bounds the radius
                // and also keeps the search cube within the grid. The search visits (2 Face + 1)^3
                // blocks, so its cost climbs steeply with resolution.
                const int32_t Face = std::min({X, Y, Z, Size[0] - X, Size[1] - Y, Size[2] - Z});
                int32_t Best = Face * Face;
                for (int32_t I = -Face; I <= Face; ++I)
                    for (int32_t J = -Face; J <= Face; ++J)
                        for (int32_t K = -Face; K <= Face; ++K) {
                            const int32_t D = I * I + J * J + K * K;
                            if (D < Best && !Full(X + I, Y + J, Z + K)) Best = D;
                        }
                if (Best >= 1) Cand.push_back({{X, Y, Z}, std::sqrt(float(Best))});
            }
    if (Cand.empty()) {
        MergeSpheresS(MinCoverage, MinExposed);
        return;
    }
    Sp.clear();
    CutSpheres = 0;
    // The cells each candidate covers, in index space (a cell's offset from a block is its index
    // difference less 0.5 on each axis).
    auto ForCells = [&](const TCand& C, float Within, auto&& Fn) {
        // The upper bounds go one step further than the lower ones because a block's own cells are
        // B and B + 1.
        const int32_t Reach = int32_t(std::ceil(Within)) + 1;
        for (int32_t X = std::max(C.B[0] - Reach, 0); X <= std::min(C.B[0] + Reach + 1, Size[0] + 1); ++X)
            for (int32_t Y = std::max(C.B[1] - Reach, 0); Y <= std::min(C.B[1] + Reach + 1, Size[1] + 1); ++Y)
                for (int32_t Z = std::max(C.B[2] - Reach, 0); Z <= std::min(C.B[2] + Reach + 1, Size[2] + 1); ++Z) {
                    const float Dx = float(X - C.B[0]) - 0.5f, Dy = float(Y - C.B[1]) - 0.5f, Dz = float(Z - C.B[2]) - 0.5f;
                    if (Dx * Dx + Dy * Dy + Dz * Dz <= Within * Within) Fn(CellIndex(X, Y, Z));
                }
    };
    std::vector<int32_t> Cover(size_t(Cells()), 0);
    for (const TCand& C : Cand) ForCells(C, C.R - 0.25f, [&](int32_t I) { ++Cover[size_t(I)]; });
    // Smallest first, so small spheres are given up while larger ones still cover their cells.
    std::stable_sort(Cand.begin(), Cand.end(), [](const TCand& A, const TCand& B) { return A.R < B.R; });
    // A single largest candidate is kept without a test; when two or more tie for largest, they
    // are tested like the others.
    const bool LargestExempt = Cand.size() < 2 || Cand.back().R > Cand[Cand.size() - 2].R;
    std::vector<bool> Kept(Cand.size(), true);
    for (size_t I = 0; I < Cand.size(); ++I) {
        if (LargestExempt && I + 1 == Cand.size()) break;
        bool Twice = true;
        // A candidate is dropped only if each cell it covers has a second cover. One with R = 1
        // reaches 0.75, short of the 0.87 to the nearest cell centres, so it covers nothing and is
        // dropped unless exempt.
        ForCells(Cand[I], Cand[I].R - 0.25f, [&](int32_t C) { Twice = Twice && Cover[size_t(C)] >= 2; });
        if (!Twice) continue;
        Kept[I] = false;
        // Taking its counts away at once means later candidates see the true cover, so no covered
        // cell loses its last sphere.
        ForCells(Cand[I], Cand[I].R - 0.25f, [&](int32_t C) { --Cover[size_t(C)]; });
    }
    const TA3f V = VoxelEdge();
    std::vector<int32_t> Big(size_t(Cells()), 0);
    for (size_t I = 0; I < Cand.size(); ++I) {
        if (!Kept[I]) continue;
        // This reach is half a step beyond the radius, where the cover test stops a quarter step
        // short, so cells just outside a large sphere also count as taken.
        ForCells(Cand[I], Cand[I].R + 0.5f, [&](int32_t C) { ++Big[size_t(C)]; });
        TSphere S;
        for (size_t K = 0; K < 3; ++K) S.Cnt[K] = float(Cand[I].B[K]) * V[K] + VCnt[K] - VExt[K];
        // R is a count of cell steps; the longest axis's edge turns it into a length.
        S.Rds = Cand[I].R * V[size_t(LAxis)];
        Sp.push_back(S);
    }
    // Surface spheres where the big ones do not reach: each block's corners inside a big sphere
    // are taken out first.
    std::vector<TCoverage> Rest = VoxelC;
    for (int32_t X = 0; X <= Size[0]; ++X)
        for (int32_t Y = 0; Y <= Size[1]; ++Y)
            for (int32_t Z = 0; Z <= Size[2]; ++Z) {
                TCoverage& B = Rest[size_t(CellIndex(X, Y, Z))];
                for (int32_t J = 0; J < 8; ++J)
                    if (Big[size_t(CellIndex(X + ((J >> 2) & 1), Y + ((J >> 1) & 1), Z + (J & 1)))] > 0)
                        B.Mask &= uint8_t(~(1u << J));
                // Count must follow the trimmed mask, since CornerPass reads both.
                B.Count = uint8_t(std::popcount(unsigned(B.Mask)));
            }
    // The last argument skips blocks left with a single corner, which would otherwise add spheres
    // along the rim of the large ones.
    CornerPass(Rest, MinCoverage, MinExposed, true);
    CapSpheres();
}

void TVoxelMap::CapSpheres() {
    if (Sp.size() <= size_t(MaxColSpheres)) return;
    CutSpheres = int32_t(Sp.size()) - MaxColSpheres;
    // Large spheres have at least the radius of surface ones and were added first, so this stable
    // sort keeps them ahead and the cut falls first on the surface spheres found last.
    std::stable_sort(Sp.begin(), Sp.end(), [](const TSphere& A, const TSphere& B) { return A.Rds > B.Rds; });
    Sp.resize(size_t(MaxColSpheres));
    ReportMessage(MK_Warning, "Dynamics Volumes",
                  "The collision volume fit made " + std::to_string(MaxColSpheres + CutSpheres) + " spheres; the " +
                      std::to_string(MaxColSpheres) + " largest are kept.");
}

void SortSpheresByDistance(std::vector<TSphere>& Spheres, const TA3f& Ref) {
    const size_t N = Spheres.size();
    // A selection sort: each pass compares all the spheres left, so time grows with the square of
    // their number.
    for (size_t I = 0; I < N; ++I) {
        size_t Best = I;
        float BestD = DistSqVec3(Spheres[I].Cnt, Ref);
        for (size_t K = I + 1; K < N; ++K) {
            const float D = DistSqVec3(Spheres[K].Cnt, Ref);
            if (D < BestD) {
                Best = K;
                BestD = D;
            } else if (D == BestD && I > 0 &&
                       DistSqVec3(Spheres[K].Cnt, Spheres[I - 1].Cnt) > DistSqVec3(Spheres[Best].Cnt, Spheres[I - 1].Cnt)) {
                // BestD stays as it is because the distances are equal. The first pass has no
                // sphere before it, so a tie there keeps the earlier one.
                Best = K;
            }
        }
        std::swap(Spheres[I], Spheres[Best]);
    }
}
