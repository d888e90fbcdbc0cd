/*
 * Grows a random point set outward from points already placed, and serves sub-pixel offsets for
 * supersampling from constant tables. Both generating calls pass through Begin, which sizes an
 * empty grid, then put their starting points into the grid and the active list and hand over to
 * Run. Run draws candidates around active points, tests each against the grid with Fits, and
 * records an accepted one in grid, output and active list together, so later tests see it. The
 * table lookups at the end share no state with the sampler.
 */
#include "render/effects/LM_Supersample.h"

#include "core/maths/LM_Random.h"

#include <algorithm>
#include <cmath>

namespace {

// Every active point gets all of these tries, even after some succeed, and then retires. Fewer
// tries run faster but leave more gaps unfilled.
constexpr int32_t CandidatesPerPoint = 30;
constexpr float TwoPi = 6.28318530717958647692f;

bool PositiveFinite(float V) { return std::isfinite(V) && V > 0; }

}  // namespace

// -- The grid ---------------------------------------------------------------------------------------

void TPSGridCell::Add(const TA2f& P) {
    // Testing before the increment keeps count within the array, which Fits relies on when it
    // loops up to count.
    if (count >= int32_t(cpt.size())) return;
    cpt[size_t(count++)] = P;
}

bool TUniformPoissonSampler::Begin(float MinDist, float Width, float Height) {
    // Cleared before the arguments are checked, so a refused call leaves no stale grid. OutPt is
    // not touched here: GeneratePoints empties it itself, while AddPoints needs its contents as
    // seeds.
    Grid.clear();
    NewPt.clear();
    GW = GH = 0;
    if (!PositiveFinite(MinDist) || !PositiveFinite(Width) || !PositiveFinite(Height)) return false;
    MinDst = MinDist;
    CellSize = MinDist / std::sqrt(2.0f);
    Wdt = Width;
    Hgt = Height;
    // Cells are centred on multiples of CellSize because positions are rounded, not truncated, so
    // the far edge needs one index more. With MinDist 1 and Width 10, CellSize is 0.707, 10 /
    // 0.707 = 14.14 rounds to 14, and indices 0 to 14 make 15 cells.
    GW = int32_t(std::lround(Wdt / CellSize)) + 1;
    GH = int32_t(std::lround(Hgt / CellSize)) + 1;
    Grid.assign(size_t(GW) * size_t(GH), TPSGridCell{});
    return true;
}

// Seeds AddPoints brings along may lie outside the rectangle; they go into the nearest edge cell,
// where they still keep new points away.
void TUniformPoissonSampler::Store(const TA2f& P) {
    // The rounding must match the one in Fits, or the neighbour search would look around the wrong
    // cell.
    const int32_t X = std::clamp(int32_t(std::lround(P[0] / CellSize)), 0, GW - 1);
    const int32_t Y = std::clamp(int32_t(std::lround(P[1] / CellSize)), 0, GH - 1);
    Grid[size_t(Y) * size_t(GW) + size_t(X)].Add(P);
}

bool TUniformPoissonSampler::Fits(const TA2f& P) const {
    const float M = MinDst * 0.25f;
    // In a rectangle no wider than MinDst / 2 the two margins meet and every candidate fails, so
    // GeneratePoints then yields just its first point, which skips this test.
    if (!(P[0] > M && P[0] < Wdt - M && P[1] > M && P[1] < Hgt - M)) return false;
    // A cell is MinDst / sqrt 2 wide: two cells each way reach beyond MinDst.
    const int32_t CX = int32_t(std::lround(P[0] / CellSize)), CY = int32_t(std::lround(P[1] / CellSize));
    const float MinSqr = MinDst * MinDst;
    // Rounding leaves a point at most half a cell from its cell's centre, so anything three cells
    // away is at least two cell widths off, 1.41 MinDst, and cannot conflict.
    for (int32_t Y = std::max(CY - 2, 0); Y <= std::min(CY + 2, GH - 1); ++Y)
        for (int32_t X = std::max(CX - 2, 0); X <= std::min(CX + 2, GW - 1); ++X) {
            const TPSGridCell& C = Grid[size_t(Y) * size_t(GW) + size_t(X)];
            for (int32_t I = 0; I < C.count; ++I) {
                const float DX = C.cpt[size_t(I)][0] - P[0], DY = C.cpt[size_t(I)][1] - P[1];
                // Strictly less: two points exactly MinDst apart are both kept.
                if (DX * DX + DY * DY < MinSqr) return false;
            }
        }
    return true;
}

void TUniformPoissonSampler::Run(bool Limited) {
    while (!NewPt.empty()) {
        const size_t Pick = size_t(ViewRandomI(int32_t(NewPt.size())));
        // A copy, because the push_back on NewPt below may reallocate the list and would leave a
        // reference dangling.
        const TA2f From = NewPt[Pick];
        for (int32_t K = 0; K < CandidatesPerPoint; ++K) {
            // Angle and distance are drawn in separate statements, which fixes their order;
            // swapping them would change the set a given seed produces.
            const float Angle = ViewRandomF() * TwoPi;
            const float Dist = (1.0f + ViewRandomF()) * MinDst;
            const TA2f P{From[0] + std::cos(Angle) * Dist, From[1] + std::sin(Angle) * Dist};
            if (!Fits(P)) continue;
            // Stored at once, so the remaining candidates of the same point are also kept clear of
            // this one.
            Store(P);
            OutPt.push_back(P);
            NewPt.push_back(P);
            // OutPts() is an index, so a MaxPoints of 10 stops at 11 points. Emptying the active
            // list ends the outer loop as well.
            if (Limited && MaxPoints > 0 && OutPts() >= MaxPoints) {
                NewPt.clear();
                break;
            }
        }
        // After a stop at the limit the list is empty, and Pick and back() below would refer to
        // nothing.
        if (NewPt.empty()) break;
        // The picked point is done whether or not it placed any: the last active one takes its slot.
        NewPt[Pick] = NewPt.back();
        NewPt.pop_back();
    }
    NewPt = {};
    Grid = {};
}

// -- Entry points -----------------------------------------------------------------------------------

int32_t TUniformPoissonSampler::GeneratePoints(float MinDist, float Width, float Height) {
    // Emptied before Begin can refuse, so bad arguments return 0 with an empty OutPt, not the
    // previous set.
    OutPt.clear();
    if (!Begin(MinDist, Width, Height)) return 0;
    // Braces evaluate left to right, so x takes the first random number and y the second.
    const TA2f First{ViewRandomF() * Wdt, ViewRandomF() * Hgt};
    Store(First);
    OutPt.push_back(First);
    NewPt.push_back(First);
    if (MaxPoints > 0 && OutPts() >= MaxPoints) NewPt.clear();
    Run(true);
    return int32_t(OutPt.size());
}

void TUniformPoissonSampler::GeneratePointsN(float MinDist, float Width, float Height) {
    const int32_t Limit = MaxPoints;
    // Zero turns the limit off in Run; the caller's value is put back afterwards.
    MaxPoints = 0;
    GeneratePoints(MinDist, Width, Height);
    MaxPoints = Limit;
}

void TUniformPoissonSampler::AddPoints(float MinDist, float Width, float Height) {
    if (!Begin(MinDist, Width, Height)) return;
    // The seeds are not tested against each other, so any that are already too close stay. An
    // empty OutPt gives Run no active point, and nothing is added.
    for (const TA2f& P : OutPt) {
        Store(P);
        NewPt.push_back(P);
    }
    Run(true);
}

// -- Supersample tables -----------------------------------------------------------------------------

const std::array<TSupersampleMode, SupersampleModeCount> SupersampleMode{{
    {1, 0}, {2, 1}, {3, 3}, {4, 6}, {8, 10}, {15, 18}, {24, 33}, {66, 57},
}};

// Modes 4 to 7 are point-symmetric about the pixel centre (15 samples: the centre itself and seven
// mirrored pairs), so their mean is exactly zero; their closest pairs lie 0.49, 0.30, 0.24 and 0.13
// pixel apart, and they keep 0.01 to 0.03 pixel inside the pixel's edges so that no sample coincides with
// one of the neighbouring pixel.
const std::array<TA2f, SupersampleOffsetCount> SupersampleOffset{{
    // mode 0: one pass, no offset
    {0.0f, 0.0f},
    // mode 1: 2 samples
    {0.2465f, 0.25f}, {-0.2465f, -0.25f},
    // mode 2: 3 samples
    {0.1171f, -0.1176f}, {0.2563f, 0.3681f}, {-0.3734f, -0.2506f},
    // mode 3: 4 samples
    {-0.2926f, -0.1499f}, {0.2969f, 0.15f}, {0.2038f, -0.3538f}, {-0.2081f, 0.3537f},
    // mode 4: 8 samples
    {0.49f, 0.0f}, {-0.49f, -0.49f}, {0.0f, -0.2753f}, {0.49f, -0.49f}, {-0.49f, 0.0f}, {0.49f, 0.49f},
    {0.0f, 0.2753f}, {-0.49f, 0.49f},
    // mode 5: 15 samples
    {0.1901f, 0.2439f}, {0.4568f, 0.48f}, {-0.0001f, 0.48f}, {-0.48f, 0.1554f}, {0.48f, 0.1567f},
    {0.48f, -0.48f}, {0.1906f, -0.2441f}, {-0.1901f, -0.2439f}, {-0.4568f, -0.48f}, {0.0001f, -0.48f},
    {0.48f, -0.1554f}, {-0.48f, -0.1567f}, {-0.48f, 0.48f}, {-0.1906f, 0.2441f}, {0.0f, 0.0f},
    // mode 6: 24 samples
    {0.227f, 0.2404f}, {-0.0001f, -0.3817f}, {0.0f, -0.1262f}, {0.48f, -0.24f}, {-0.2265f, 0.0f}, {0.48f, 0.0f},
    {-0.48f, 0.48f}, {0.2296f, -0.48f}, {0.48f, 0.48f}, {0.2297f, 0.48f}, {-0.227f, 0.2404f},
    {0.48f, 0.24f}, {-0.227f, -0.2404f}, {0.0001f, 0.3817f}, {0.0f, 0.1262f}, {-0.48f, 0.24f}, {0.2265f, 0.0f},
    {-0.48f, 0.0f}, {0.48f, -0.48f}, {-0.2296f, 0.48f}, {-0.48f, -0.48f}, {-0.2297f, -0.48f},
    {0.227f, -0.2404f}, {-0.48f, -0.24f},
    // mode 7: 66 samples
    {0.47f, 0.1941f}, {-0.47f, -0.331f}, {0.3379f, 0.0714f}, {0.2197f, -0.1334f}, {0.1049f, 0.0692f},
    {0.1283f, -0.3528f}, {0.11f, -0.2158f}, {0.1985f, 0.47f}, {0.47f, -0.0743f}, {-0.1078f, -0.2177f},
    {-0.47f, -0.47f}, {0.2292f, -0.2693f}, {-0.2041f, 0.47f}, {-0.0009f, 0.1453f}, {-0.3338f, -0.47f},
    {-0.2265f, -0.2751f}, {0.0616f, 0.47f}, {0.3393f, -0.3381f}, {0.47f, 0.0592f}, {0.3395f, 0.3399f},
    {0.3393f, 0.2051f}, {-0.47f, 0.47f}, {0.47f, -0.3386f}, {0.22f, 0.1395f}, {-0.1036f, 0.064f},
    {-0.0699f, 0.47f}, {-0.0026f, 0.3021f}, {-0.3371f, 0.47f}, {0.47f, -0.2069f}, {0.1222f, 0.3541f},
    {0.338f, -0.0634f}, {-0.2214f, -0.0029f}, {0.3398f, -0.1976f}, {-0.47f, -0.1941f}, {0.47f, 0.331f},
    {-0.3379f, -0.0714f}, {-0.2197f, 0.1334f}, {-0.1049f, -0.0692f}, {-0.1283f, 0.3528f}, {-0.11f, 0.2158f},
    {-0.1985f, -0.47f}, {-0.47f, 0.0743f}, {0.1078f, 0.2177f}, {0.47f, 0.47f}, {-0.2292f, 0.2693f},
    {0.2041f, -0.47f}, {0.0009f, -0.1453f}, {0.3338f, 0.47f}, {0.2265f, 0.2751f}, {-0.0616f, -0.47f},
    {-0.3393f, 0.3381f}, {-0.47f, -0.0592f}, {-0.3395f, -0.3399f}, {-0.3393f, -0.2051f}, {0.47f, -0.47f},
    {-0.47f, 0.3386f}, {-0.22f, -0.1395f}, {0.1036f, -0.064f}, {0.0699f, -0.47f}, {0.0026f, -0.3021f},
    {0.3371f, -0.47f}, {-0.47f, 0.2069f}, {-0.1222f, -0.3541f}, {-0.338f, 0.0634f}, {0.2214f, 0.0029f},
    {-0.3398f, 0.1976f},
}};

const TSupersampleMode& GetSupersampleMode(int32_t Mode) {
    // Mode -3 gives mode 0 and mode 12 gives mode 7.
    return SupersampleMode[size_t(std::clamp(Mode, 0, SupersampleModeCount - 1))];
}

std::span<const TA2f> SupersampleOffsets(int32_t Mode) {
    const TSupersampleMode& M = GetSupersampleMode(Mode);
    // A view into the constant table, not a copy. Mode 3 has First 6 and Samples 4, so it covers
    // offsets 6 to 9. Each First must equal the sum of the Samples before it; mode 7 ends at 57 +
    // 66 = 123, the table's size.
    return std::span<const TA2f>(SupersampleOffset).subspan(size_t(M.First), size_t(M.Samples));
}
