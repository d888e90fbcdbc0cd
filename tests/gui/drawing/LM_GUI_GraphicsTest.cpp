// Skins and the draw list without GL: the colour ramps of the default skin, opacity, skin
// selection, the pixels primitives cover, and batching (flat fills share the font's draw call).
#include "support/LM_GUIFixture.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Textures.h"

#include <set>

namespace {

using GraphicsTest = TGUITest;

// Zeroes the fourth byte so that two colours compare by their first three alone. The expected
// values in these tests carry 0 there for the same reason.
TA4b RGB(const TA4b& C) { return {C[0], C[1], C[2], 0}; }

TEST_F(GraphicsTest, TheDefaultSkinRampsHaveTheirExactValues) {
    const TGUISkin& S = DefaultGUISkin;
    ASSERT_TRUE(S.Flags & SKF_Built);
    // Frame 4: the base desaturated by 0.2 (luminance 39.032): (36.6, 39.8, 41.4).
    EXPECT_EQ(RGB(S.FrameCol[4]), (TA4b{37, 40, 41, 0}));
    // Frame 5: (36, 40, 42) x 1.6 = (58, 64, 67), then desaturated by 0.4 towards 62.548.
    EXPECT_EQ(RGB(S.FrameCol[5]), (TA4b{60, 63, 65, 0}));
    // The products are 57.6, 64 and 67.2, so the results are rounded to nearest; truncating would
    // give 57 in the first channel.
    EXPECT_EQ(RGB(ScaleColour({36, 40, 42, 0}, 1.6)), (TA4b{58, 64, 67, 0}));
    EXPECT_EQ(RGB(S.TextCol[10]), (TA4b{255, 255, 255, 0}));
    // Darker entries shrink, brighter ones grow.
    for (int I = 0; I < 11; ++I) EXPECT_LE(int(S.FrameCol[size_t(I)][1]), int(S.FrameCol[size_t(I + 1)][1]) + 1) << I;
}

TEST_F(GraphicsTest, OpacityScalesTheSkinAlphasHalfToEven) {
    SelectGUISkin(&DefaultGUISkin);
    SetGUIOpacity(0.75f, 0.5f);
    // At full opacity this alpha is 224, as the end of the test reads back, and 224 x 0.75 = 168.
    EXPECT_EQ(GUIGraphicsState().SkinFrame[3][3], 168);
    EXPECT_EQ(GUIGraphicsState().SkinFace[3][3], 62) << "125 x 0.5 = 62.5 rounds to even";
    EXPECT_EQ(GUIGraphicsState().SkinFrameBk[7][3], 62);
    // The two entries differ in alpha only, so scaling must leave the three colour bytes alone.
    EXPECT_EQ(RGB(GUIGraphicsState().SkinFrameBk[7]), RGB(GUIGraphicsState().SkinFrame[7]));
    EXPECT_EQ(GUIGraphicsState().WindowColour[3], 168);
    EXPECT_EQ(GUIGraphicsState().GUIAlphaByte, 128);
    // Going back to 224 shows that scaling starts from the skin's own alphas: applied to the last
    // result, a factor of 1 would leave 168. It also restores full opacity in the shared state.
    SetGUIOpacity(1, 1);
    EXPECT_EQ(GUIGraphicsState().SkinFrame[3][3], 224);
}

TEST_F(GraphicsTest, SelectingTheSameSkinTwiceChangesNothing) {
    SelectGUISkin(&DefaultGUISkin);
    // A copy by value, because the second selection gets the same object and a reference would
    // compare the skin with itself.
    const TGUISkin Before = DefaultGUISkin;
    const TA4b Window = GUIGraphicsState().WindowColour, Panel = GUIGraphicsState().PanelColour;
    SelectGUISkin(&DefaultGUISkin);
    EXPECT_EQ(DefaultGUISkin.FrameCol, Before.FrameCol);
    EXPECT_EQ(DefaultGUISkin.PanelCol, Before.PanelCol);
    EXPECT_EQ(GUIGraphicsState().WindowColour, Window);
    EXPECT_EQ(GUIGraphicsState().PanelColour, Panel);
    EXPECT_EQ(BevelProc, &DrawGradientBevelBox);
}

TEST_F(GraphicsTest, ASkinWithATextureNameButNoContextStaysUntextured) {
    TGUISkin S = MakeDefaultSkinParams();
    S.TextureName = "guitex";
    BuildGUISkin(S);
    EXPECT_EQ(S.Texture, nullptr);
    // The flag is cleared after the build, so the plain bevel has to be picked when the skin is
    // selected.
    S.Flags &= ~SKF_GradientBevels;
    SelectGUISkin(&S);
    EXPECT_EQ(BevelProc, &DrawBevelBox);
    // S is a local whose address was handed to the GUI, so the default skin is selected again
    // before S goes out of scope.
    SelectGUISkin(&DefaultGUISkin);
}

// The set of pixels the draw list's triangles cover, by sampling pixel centres.
std::set<std::pair<int, int>> Covered() {
    // A set counts a pixel once even when several quads cover it. Only x and y from -2 to 39 are
    // sampled, so whatever a test measures this way has to be drawn inside that window.
    std::set<std::pair<int, int>> Px;
    const auto& V = GUIDraw.Verts();
    // The sign tells on which side of the line A to B the point lies, and zero means on the line
    // itself.
    auto Edge = [](const TGUIVertex& A, const TGUIVertex& B, float X, float Y) {
        return (B.x - A.x) * (Y - A.y) - (B.y - A.y) * (X - A.x);
    };
    // Each quad as the triangles (0, 1, 2) and (0, 2, 3).
    for (size_t Q = 0; Q + 3 < V.size(); Q += 4)
        for (size_t K : {size_t(1), size_t(2)}) {
            const TGUIVertex &A = V[Q], &B = V[Q + K], &C = V[Q + K + 1];
            for (int Y = -2; Y < 40; ++Y)
                for (int X = -2; X < 40; ++X) {
                    const float CX = X + 0.5f, CY = Y + 0.5f;
                    const float E0 = Edge(A, B, CX, CY), E1 = Edge(B, C, CX, CY), E2 = Edge(C, A, CX, CY);
                    // Either winding is accepted. A centre exactly on an edge counts for neither
                    // triangle, the shared diagonal included: a 4 x 4 square would lose its four
                    // diagonal pixels. The 4 x 3 fill tested below has no centre on its diagonal.
                    if ((E0 > 0 && E1 > 0 && E2 > 0) || (E0 < 0 && E1 < 0 && E2 < 0)) Px.insert({X, Y});
                }
        }
    return Px;
}

TEST_F(GraphicsTest, OutlinesCoverTheBorderPixelsAndFillsTheInside) {
    GUIDraw.Clear();
    SetGUIColour({255, 255, 255, 255});
    DrawRectOutline({2, 3, 12, 9});
    const auto Px = Covered();
    // The rectangle is given by its edges with right and bottom exclusive: 10 wide and 6 high.
    // That makes two rows of 10 and, between them, two columns of 4, or 28 pixels.
    EXPECT_EQ(Px.size(), size_t(2 * 10 + 2 * 4));
    EXPECT_TRUE(Px.count({2, 3}) && Px.count({11, 3}) && Px.count({2, 8}) && Px.count({11, 8}));
    EXPECT_FALSE(Px.count({12, 3}) || Px.count({5, 5}));
    GUIDraw.Clear();
    // Unlike the outline, the fill takes a position and a size, hence 4 x 3 = 12 pixels.
    DrawFilledRect(1, 1, 4, 3, {1, 2, 3, 4});
    EXPECT_EQ(Covered().size(), 12u);
    GUIDraw.Clear();
}

TEST_F(GraphicsTest, DrawingMovesWithTheMatrixStack) {
    GUIDraw.Clear();
    ResetMatrixStack();
    PushTranslate2D(10, 20);
    DrawFilledRect(0, 0, 1, 1, {9, 9, 9, 9});
    PopMatrix();
    ASSERT_FALSE(GUIDraw.Verts().empty());
    // The matrix is already popped here, so the vertices must have been transformed when they were
    // added to the list.
    EXPECT_EQ(GUIDraw.Verts()[0].x, 10);
    EXPECT_EQ(GUIDraw.Verts()[0].y, 20);
    GUIDraw.Clear();
}

TEST_F(GraphicsTest, FlatFillsAndTextOfOneFontShareADrawCall) {
    GUIDraw.Clear();
    GUIDraw.DrawCalls = 0;
    // Stands for the uploaded glyph texture: a private texture whose upload waits for a context.
    GUIFonts[1].Texture = AddTextureDeferred(nullptr, nullptr, CStr{}, 0);
    // A made-up GL name, which the batch check below recognises.
    GUIFonts[1].Texture->glName = 5;
    SelectFont(&GUIFonts[1]);
    DrawFilledRect(0, 0, 50, 20, GUIGraphicsState().SkinFrame[3]);   // before any text: joins the font's batch later
    DrawTextLine("Hello", 2, 15);
    DrawBevelBox(0, 30, 60, 20, false, false);
    DrawTextLine("World", 2, 45);
    DrawSelectionBox(0, 60, 60, 20);   // additive blending: a batch of its own
    DrawTextLine("Again", 2, 90);
    // The first fill, both early texts and the bevel box form one batch, the selection box the
    // second, and the last text the third, because its blending differs from the one before.
    ASSERT_EQ(GUIDraw.Batches().size(), 3u);
    EXPECT_EQ(GUIDraw.Batches()[1].Blend, GUIBlendAdd);
    // The flat fill now samples the font's opaque texel.
    EXPECT_FLOAT_EQ(GUIDraw.Verts()[0].u, GUIFonts[1].SolidUV[0]);
    EXPECT_EQ(GUIDraw.Batches()[0].Texture, 5u);
    GUIDraw.Flush();
    EXPECT_EQ(GUIDraw.DrawCalls, 3);
    EXPECT_TRUE(GUIDraw.Verts().empty());
    // GUIFonts is shared, so the font must not keep the made-up texture for later tests.
    GUIFonts[1].Texture = nullptr;
}

TEST_F(GraphicsTest, DropShadowLiesRightOfAndBelowTheWindow) {
    GUIDraw.Clear();
    DrawDropShadow(255, 0, 0, 20, 20);
    for (size_t I = 0; I < GUIDraw.Verts().size(); ++I) {
        const TGUIVertex& V = GUIDraw.Verts()[I];
        // A vertex above and to the left of (20, 20) may exist only at alpha zero, where the
        // shadow has faded out.
        EXPECT_TRUE(V.x >= 20 || V.y >= 20 || V.c[3] == 0) << V.x << "," << V.y;
        EXPECT_LE(V.x, 20 + 2 * GUIMetrics().GUIUnit);
        EXPECT_LE(V.y, 20 + 2 * GUIMetrics().GUIUnit);
    }
    // Each division truncates by itself: 127 + 31 = 158, whereas 255 x 5 / 8 would give 159.
    EXPECT_EQ(GUIDraw.Verts()[0].c[3], 255 / 2 + 255 / 8);
    GUIDraw.Clear();
}

}  // namespace
