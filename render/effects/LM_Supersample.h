// Spreading samples evenly. Two things live here:
//   - TUniformPoissonSampler fills a rectangle with random points no two of which are closer than a
//     minimum distance (a Poisson-disk set); the terrain grass places its blades with it;
//   - the supersample tables: eight modes, each a number of sub-pixel samples and where its offsets
//     start in one constant table of 123 offsets. The viewport's supersampling, render-to-image and
//     the shadow-sample set-up of the program builder look modes up here.
// The sampler draws from the program-wide random generator (LM_Random): seed it before a call for a
// repeatable set (the grass does). A sampler belongs to one caller at a time; the tables are
// constant and may be read from any thread.
#pragma once

#include "core/maths/LM_Vectors.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// -- The Poisson-disk sampler --------------------------------------------------------------------

// One cell of the acceleration grid. A cell is MinDst / sqrt 2 wide, so a valid set never puts two
// points in one; the four slots only matter for the seeds AddPoints brings along.
struct TPSGridCell {
    int32_t count = 0;                 // points stored, at most 4
    std::array<TA2f, 4> cpt{};
    void Add(const TA2f& P);           // a fifth point is not stored
};

class TUniformPoissonSampler {
public:
    // A new set in the rectangle (0, 0)-(Width, Height): the first point anywhere inside it, every
    // further one at least MinDist / 4 from the edges. Returns the number of points, which are in
    // OutPt (take it with std::move). Stops early once MaxPoints is reached. A distance or size that
    // is not positive and finite gives no points.
    int32_t GeneratePoints(float MinDist, float Width, float Height);
    // The same without the MaxPoints limit.
    void GeneratePointsN(float MinDist, float Width, float Height);
    // Grows the set already in OutPt: its points seed the search and stay first, in their order.
    // No extra hidden seed point is placed (it would leave a hole around a point nobody sees).
    void AddPoints(float MinDist, float Width, float Height);

    // -- State (read freely) --
    float MinDst = 0;                  // minimum distance between points
    float CellSize = 0;                // MinDst / sqrt 2
    int32_t GW = 0, GH = 0;            // grid size in cells: round(size / CellSize) + 1
    std::vector<TPSGridCell> Grid;     // row-major, GW per row; empty outside a generation
    float Wdt = 0, Hgt = 0;            // the rectangle
    std::vector<TA2f> NewPt;           // the active list; empty outside a generation
    TA2f Cnt{};                        // centre and radius of the area, for callers; unused here
    float Rds = 0;
    std::vector<TA2f> OutPt;           // the output points
    int32_t MaxPoints = 0;             // stop once the last point's index reaches this; 0 = no limit

    int32_t OutPts() const { return int32_t(OutPt.size()) - 1; }   // index of the last point

private:
    bool Begin(float MinDist, float Width, float Height);   // sizes and an empty grid; false: no set
    void Store(const TA2f& P);                              // into its cell (clamped to the grid)
    bool Fits(const TA2f& P) const;                         // inside the margin, no point too near
    void Run(bool Limited);                                 // the active-list search, then the grid goes
};

// -- Supersample modes ---------------------------------------------------------------------------
// Sample k of a mode (0 <= k < Samples) renders with the projection shifted by offset First + k, in
// pixels; every mode's offsets have zero mean and lie within +-0.5 pixel.

struct TSupersampleMode {
    int32_t Samples = 1;
    int32_t First = 0;                 // index of its first offset in SupersampleOffset
};

inline constexpr int32_t SupersampleModeCount = 8;
inline constexpr int32_t SupersampleOffsetCount = 123;
extern const std::array<TSupersampleMode, SupersampleModeCount> SupersampleMode;
extern const std::array<TA2f, SupersampleOffsetCount> SupersampleOffset;

// The mode's offsets. A mode outside 0..7 (a hand-edited setting) is taken as the nearest one.
const TSupersampleMode& GetSupersampleMode(int32_t Mode);
std::span<const TA2f> SupersampleOffsets(int32_t Mode);
