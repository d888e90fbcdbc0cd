// Terrain brushes: lookup by name, the error for a missing sub-brush, height-band scaling, and the
// walk's blending at and inside a band.
#include "world/terrain/LM_TerrainBrushes.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/LM_CatchSink.h"

namespace {
// Makes a node that chooses by the input at index Param: Below becomes Subs[0] and takes
// everything at V0 and under, Above becomes Subs[1] and takes everything at V1 and over, and
// between the two both share.
TTrnBrushDesc Split(const char* Name, int32_t Param, const char* Below, const char* Above, float V0, float V1) {
    TTrnBrushDesc D;
    D.Name = StrToCStr(Name);
    D.Param = Param;
    D.Sub0 = StrToCStr(Below);
    D.Sub1 = StrToCStr(Above);
    D.Val0 = V0;
    D.Val1 = V1;
    return D;
}
// Param keeps its default, so the walk ends at this node and hands its material all the weight
// that arrived.
TTrnBrushDesc Leaf(const char* Name, int32_t Mat) {
    TTrnBrushDesc D;
    D.Name = StrToCStr(Name);
    D.MatIdx = Mat;
    return D;
}

// Material weights a walk from Root gives.
std::map<int32_t, float> Walk(const TTrnBrush* Root, const TBrushInputs& In, float W = 1) {
    std::map<int32_t, float> Out;
    // Added up rather than assigned, because several paths can end at the same material. A
    // material that gets no call has no key, which the tests on empty results and on missing sides
    // depend on.
    WalkTerrainBrush(Root, In, W, [&](int32_t M, float X) { Out[M] += X; });
    return Out;
}

class TerrainBrushes : public TCatchSinkTest {};
}  // namespace

TEST_F(TerrainBrushes, NamesAreFoundWithoutLetterCase) {
    TTerrainBrushMgr M;
    // The rows name sub-brushes that come later in the table and in other letter case, so links
    // must be resolved once all rows are in.
    M.SetBrushes(std::vector{Split("Default", 1, "Mat Rock", "MAT GRASS", 0, 1), Leaf("Mat Grass", 1), Leaf("Mat Rock", 10)});
    EXPECT_EQ(M.GetBrush(StrToCStr("DEFAULT")), M.Root());
    EXPECT_EQ(M.GetBrush(StrToCStr("mat rock"))->MatIdx, 10);
    // Only a whole name matches, not the start of one.
    EXPECT_EQ(M.GetBrush(StrToCStr("mat")), nullptr);
    EXPECT_EQ(M.Root()->Subs[1], M.GetBrush(StrToCStr("mat grass")));
    EXPECT_TRUE(CaughtErrors().empty());
}

TEST_F(TerrainBrushes, AMissingSubBrushIsReportedAndBecomesGrass) {
    TTerrainBrushMgr M;
    M.SetBrushes(std::vector{Split("Default", 0, "Nowhere", "Mat Rock", 0, 1), Leaf("Mat Rock", 10), Leaf("mat grass", 1)});
    ASSERT_EQ(CaughtErrors(), std::vector<std::string>{"Terrain brush error: Brush Nowhere does not exist."});
    EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
    EXPECT_EQ(M.Root()->Subs[0], M.GetBrush(StrToCStr("Mat Grass")));
    // Without "mat grass" either, the walk just ends there.
    ClearCaught();
    TTerrainBrushMgr Bare;
    Bare.SetBrushes(std::vector{Split("Default", 0, "Nowhere", "Elsewhere", 0, 1)});
    // One error for each missing side; the failed search for grass adds none.
    EXPECT_EQ(CaughtErrors().size(), 2u);
    EXPECT_TRUE(Walk(Bare.Root(), TBrushInputs{0.5f}).empty());
}

TEST_F(TerrainBrushes, TheBandSplitsTheWeightBetweenItsSides) {
    TTerrainBrushMgr M;
    M.SetBrushes(std::vector{Split("Default", 3, "Low", "High", 0.2f, 0.6f), Leaf("Low", 1), Leaf("High", 2)});
    // Low and High are the shares of the starting weight. For V = 0.3 the upper side gets (0.3 -
    // 0.2) / (0.6 - 0.2) = 0.25 and the lower side the other 0.75.
    struct TCase {
        float V, Low, High;
    } Cases[] = {{0.2f, 1, 0}, {0.6f, 0, 1}, {0.4f, 0.5f, 0.5f}, {0.3f, 0.75f, 0.25f}, {-5, 1, 0}, {9, 0, 1}};
    for (const TCase& C : Cases) {
        TBrushInputs In{};
        In[3] = C.V;
        auto W = Walk(M.Root(), In, 0.8f);
        // Copied before the checks below, since W[1] and W[2] insert a zero entry for an absent
        // key and would spoil the counts.
        const auto Seen = W;
        EXPECT_NEAR(W[1], 0.8f * C.Low, 1e-6f) << C.V;
        EXPECT_NEAR(W[2], 0.8f * C.High, 1e-6f) << C.V;
        // At and beyond the band's ends the other side gets no call at all.
        if (C.Low == 0) EXPECT_EQ(Seen.count(1), 0u) << C.V;
        if (C.High == 0) EXPECT_EQ(Seen.count(2), 0u) << C.V;
    }
}

TEST_F(TerrainBrushes, NestedBandsShareTheWeightDownTheTree) {
    // The seaside root on water proximity, then height: inside both bands four leaves share.
    TTerrainBrushMgr M;
    M.SetBrushes(std::vector{Split("Default", 2, "A", "B", 0, 1), Split("A", 0, "Mat 1", "Mat 2", 0, 4),
                             Split("B", 7, "Mat 3", "Mat 4", 0, 1), Leaf("Mat 1", 1), Leaf("Mat 2", 2), Leaf("Mat 3", 3),
                             Leaf("Mat 4", 4)});
    TBrushInputs In{};
    // Water 0.25 in the band 0 to 1 sends 0.75 to A and 0.25 to B. Height 1 in the band 0 to 4
    // then gives Mat 2 a quarter of A's part, and noise 0.5 halves B's.
    In[TBI_Water] = 0.25f;
    In[TBI_Height] = 1;
    In[TBI_NoiseC] = 0.5f;
    auto W = Walk(M.Root(), In);
    EXPECT_NEAR(W[1], 0.75f * 0.75f, 1e-6f);
    EXPECT_NEAR(W[2], 0.75f * 0.25f, 1e-6f);
    EXPECT_NEAR(W[3], 0.25f * 0.5f, 1e-6f);
    EXPECT_NEAR(W[4], 0.25f * 0.5f, 1e-6f);
}

TEST_F(TerrainBrushes, HeightBandsScaleAndALoopingTableEnds) {
    TTerrainBrushMgr M;
    M.SetBrushes(std::vector{Split("Default", 0, "Flat", "Mat", -4, 2), Split("Flat", 1, "Mat", "Mat", 0.5f, 1),
                             Leaf("Mat", 0)});
    // Band ends become value x 100 + 5: -4 gives -395 and 2 gives 205.
    M.SetElevVals(100, 5);
    EXPECT_FLOAT_EQ(M.Root()->Val0, -395);
    EXPECT_FLOAT_EQ(M.Root()->Val1, 205);
    EXPECT_FLOAT_EQ(M.GetBrush(StrToCStr("flat"))->Val0, 0.5f) << "only height bands scale";
    // A table whose brush leads back to itself: the walk stops instead of hanging.
    TTerrainBrushMgr Loop;
    Loop.SetBrushes(std::vector{Split("Default", 4, "Default", "Default", 0, 1)});
    TBrushInputs In{};
    // The middle of the band, so neither side is ruled out and both lead back to the root.
    In[4] = 0.5f;
    EXPECT_TRUE(Walk(Loop.Root(), In).empty());
}
