// The class select's layout: which classes are offered for an unlocked mask, where each portrait
// lies (a lone "UNKNOWN" starts at W / 2 - 144 s), and what a point hits, edges included.
#include "game/ui/screens/QV_ClassSelect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ClassSelectLayout, UnknownIsAlwaysOfferedAndTheOthersAsUnlocked) {
    const struct {
        uint32_t Mask;
        std::vector<int32_t> Want;
    } Cases[] = {{0, {0}}, {1, {0, 1}}, {2, {0, 2}}, {4, {0, 3}}, {5, {0, 1, 3}}, {7, {0, 1, 2, 3}}, {0xF8, {0}}};
    for (const auto& C : Cases) EXPECT_EQ(OfferedClasses(C.Mask), C.Want) << C.Mask;
    EXPECT_EQ(std::string(ClassName(2)), "PROCTOR");
    EXPECT_EQ(std::string(ClassName(4)), "");
    for (int32_t K = 0; K < ClassCount; ++K) EXPECT_GT(std::string(ClassBackground(K)).size(), 40u) << K;
}

TEST(ClassSelectLayout, PortraitsSitSideBySideAroundTheMiddle) {
    // 1280 x 800, scale 0.75: top = (800 - 768) / 2 = 16; portraits 192 x 384 from 16 + 105.
    TClassSelectGeometry G{1280, 800, 0.75f, 1};
    EXPECT_EQ(ClassSelectTop(G), 16);
    TRecti R = PortraitRect(G, 0);
    EXPECT_EQ(R.l, 640 - 108);   // W / 2 - 144 s
    EXPECT_EQ(R.t, 121);
    EXPECT_EQ(R.r - R.l, 192);
    EXPECT_EQ(R.b - R.t, 384);
    G.Offered = 4;
    for (int32_t K = 0; K < 4; ++K) {
        R = PortraitRect(G, K);
        EXPECT_EQ(R.l, 640 + 216 * (K - 2)) << K;   // 288 s apart
    }
    // The hit test: horizontal edges excluded, the top row in, the bottom row out.
    const struct {
        const char* Name;
        int32_t X, Y, Want;
    } Cases[] = {
        {"FirstMiddle", 304, 300, 1}, {"FirstLeftEdge", 208, 300, -1}, {"FirstLeftInside", 209, 300, 1},
        {"Gap", 410, 300, -1},        {"ThirdMiddle", 736, 300, 3},    {"FourthTopRow", 900, 121, 4},
        {"FourthBelow", 900, 505, -1}, {"FourthLastRow", 900, 504, 4}, {"Above", 900, 120, -1},
    };
    for (const auto& C : Cases) EXPECT_EQ(ClassSelectHit(G, C.X, C.Y), C.Want) << C.Name;
}

}  // namespace
