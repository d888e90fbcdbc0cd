// Icon atlases without GL: how the atlas grows and keeps every icon's pixels and handle, preparing
// added images (resampling, conversion, refusal), freeing and finding cells, the alpha lookup, the
// quads drawing puts into the draw list, and the GUI's two managers across size changes.
#include "support/LM_GUIFixture.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "core/images/LMP_PixelFormats.h"

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A Size x Size RGBA8 image filled with (V, 255 - V, V / 2, 255).
PLMImage Solid(int32_t Size, uint8_t V) {
    PLMImage I = CreateImage(Size, Size, 0x20000000, PF_RGBA8);
    for (int32_t P = 0; P < Size * Size; ++P) {
        uint8_t* Px = I->Data + P * 4;
        // For V = 90 the pixel is (90, 165, 45, 255). The alpha is full whatever V is, so a
        // conversion to alpha alone loses V.
        Px[0] = V, Px[1] = uint8_t(255 - V), Px[2] = uint8_t(V / 2), Px[3] = 255;
    }
    return I;
}

// True when every pixel of the icon's cell holds the first channel V.
bool CellHolds(const TIconManager& M, int32_t Handle, uint8_t V) {
    // The atlas is dereferenced unchecked, so an icon must have been added before this is called.
    const TLMImage& A = *M.Atlas();
    // Handles count from 1 and cells from 0.
    const int32_t K = Handle - 1, S = M.IconSize, Bpp = PixelFormatBytes(A.PixelFormat);
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X) {
            // Cells run along the rows, IconsX to a row. With icons of 20 pixels and 3 columns,
            // handle 4 is cell 3, which starts at pixel (0, 20).
            const int64_t Px = K % M.IconsX * S + X, Py = K / M.IconsX * S + Y;
            if (A.Data[(Py * A.Size[0] + Px) * Bpp] != V) return false;
        }
    return true;
}

// True when the icon's cell holds exactly the one-byte image Want.
bool CellMatches(const TIconManager& M, int32_t Handle, const TLMImage& Want) {
    // There is no bytes-per-pixel factor below, so both images need one byte per pixel, and Want
    // must be exactly IconSize wide.
    const TLMImage& A = *M.Atlas();
    const int32_t K = Handle - 1, S = M.IconSize;
    for (int32_t Y = 0; Y < S; ++Y)
        for (int32_t X = 0; X < S; ++X)
            if (A.Data[(K / M.IconsX * S + Y) * A.Size[0] + K % M.IconsX * S + X] != Want.Data[Y * S + X]) return false;
    return true;
}

class IconTest : public TGUITest {
protected:
    // The pixel formats come first so that they are ready for any image the base fixture makes.
    void SetUp() override {
        InitialisePixelFormats();
        TGUITest::SetUp();
    }
};

TEST_F(IconTest, TheAtlasGrowsByDoublingItsSmallerSide) {
    struct TCase {
        // The icon size and number of adds, then the expected atlas width and height and its cells
        // across and down.
        int32_t IconSize, Adds, W, H, X, Y;
    };
    // The atlas starts at the power of two that holds one icon and, when its sides are equal,
    // doubles its height first. For size 20, 32 x 32 holds one cell and 32 x 64 holds 1 x 3, so
    // the fourth icon widens it to 64 x 64 with 3 x 3 cells. Pixels left over at the edges stay
    // unused.
    const TCase Cases[] = {
        {32, 1, 32, 32, 1, 1},  {32, 2, 32, 64, 1, 2},   {32, 3, 64, 64, 2, 2},   {32, 5, 64, 128, 2, 4},
        {32, 9, 128, 128, 4, 4}, {24, 1, 32, 32, 1, 1}, {24, 2, 32, 64, 1, 2},   {24, 3, 64, 64, 2, 2},
        {16, 4, 32, 32, 2, 2},  {20, 2, 32, 64, 1, 3},   {20, 4, 64, 64, 3, 3},
    };
    for (const TCase& C : Cases) {
        TIconManager M;
        M.IconSize = C.IconSize;
        for (int32_t I = 0; I < C.Adds; ++I) EXPECT_EQ(M.AddIcon(*Solid(C.IconSize, uint8_t(I * 10)), I), I + 1);
        EXPECT_EQ(M.AtlasWidth(), C.W) << C.IconSize << " x " << C.Adds;
        EXPECT_EQ(M.AtlasHeight(), C.H) << C.IconSize << " x " << C.Adds;
        EXPECT_EQ(M.IconsX, C.X);
        EXPECT_EQ(M.IconsY, C.Y);
        EXPECT_EQ(M.CellCount(), C.X * C.Y);
        EXPECT_TRUE(M.TextureInvalid);
    }
}

TEST_F(IconTest, EveryIconKeepsItsHandleAndPixelsWhileTheAtlasGrows) {
    TIconManager M;
    M.IconSize = 8;
    for (int32_t N = 0; N < 40; ++N) {
        // The values run from 1 to 235: they fit a byte, differ from icon to icon and are never 0,
        // so a blank cell cannot pass for an icon. Source handles start at 100 to keep them apart
        // from icon handles.
        ASSERT_EQ(M.AddIcon(*Solid(8, uint8_t(N * 6 + 1)), 100 + N), N + 1);
        // All earlier icons are checked after each add, because widening the atlas moves cells.
        // Handle 2 sits at column 0, row 1 of the 8 x 16 atlas, and at column 1, row 0 once it is
        // 16 x 16.
        for (int32_t H = 1; H <= N + 1; ++H) {
            ASSERT_TRUE(CellHolds(M, H, uint8_t((H - 1) * 6 + 1))) << "icon " << H << " after " << N + 1 << " adds";
            ASSERT_EQ(M.GetIconIndex(100 + H - 1), H);
        }
    }
    // 32 x 64 pixels hold 32 cells of size 8, so the 33rd icon takes the atlas to 64 x 64, which
    // has room for 64.
    EXPECT_EQ(M.AtlasWidth(), 64);
    EXPECT_EQ(M.AtlasHeight(), 64);
}

TEST_F(IconTest, AddedImagesAreResampledAndConvertedOrRefused) {
    TIconManager M;
    M.IconSize = 32;
    M.PixelFormat = PF_ALPHA8;
    PLMImage Small = Solid(16, 90);
    Small->ImgFlgs |= 0x00070000;   // repeating: the copy drops it, the caller's image keeps it
    EXPECT_EQ(M.AddIcon(*Small, 7), 1);
    // Resampling to 32 pixels must work on a copy: the caller's image keeps its size.
    EXPECT_EQ(Small->Size[0], 16);
    EXPECT_EQ(Small->ImgFlgs & 0x00070000, 0x00070000u);
    EXPECT_EQ(M.Atlas()->PixelFormat, PF_ALPHA8);
    EXPECT_TRUE(CellHolds(M, 1, 255)) << "an opaque picture becomes full alpha";

    // Float pixels have no way into an 8-bit alpha atlas: nothing is added.
    PLMImage Float = CreateImage(32, 32, 0x20000000, PF_RGBAf);
    ASSERT_TRUE(Float);
    EXPECT_EQ(M.AddIcon(*Float, 8), 0);
    // A refused image must not claim a cell or grow the atlas, and its source handle stays
    // unknown.
    EXPECT_EQ(M.CellCount(), 1);
    EXPECT_EQ(M.GetIconIndex(8), -1);
    TLMImage Empty{};
    EXPECT_EQ(M.AddIcon(Empty, 9), 0);
    // Replacing refuses the same images as adding, and also a handle without a cell, each time
    // with 0.
    EXPECT_EQ(M.ReplaceIcon(*Float, 1), 0);
    EXPECT_EQ(M.ReplaceIcon(*Small, 2), 0) << "no such icon";
}

TEST_F(IconTest, FreedCellsAreReusedAndNeverFoundAsSources) {
    TIconManager M;
    M.IconSize = 16;
    // The source handles are 0, 5 and 10, so icon handle 2 is the one found under 5.
    for (int32_t I = 0; I < 3; ++I) ASSERT_EQ(M.AddIcon(*Solid(16, uint8_t(I + 1)), I * 5), I + 1);
    M.FreeIcon(2);
    M.FreeIcon(0);    // no such handles: ignored
    M.FreeIcon(99);
    EXPECT_EQ(M.GetIconIndex(5), -1);
    EXPECT_EQ(M.GetIconIndex(-1), -1) << "a free cell records -1 but is never found";
    // Three icons of 16 pixels take a 32 x 32 atlas, whose fourth cell has not been used yet.
    EXPECT_EQ(M.CellCount(), 4);
    EXPECT_EQ(M.AddIcon(*Solid(16, 77), 42), 2) << "the freed cell before the never-used one";
    // The last empty cell is filled before the atlas has to grow.
    EXPECT_EQ(M.AddIcon(*Solid(16, 78), 43), 4);
}

TEST_F(IconTest, TheFirstFreeCellInRowOrderIsTaken) {
    TIconManager M;
    M.IconSize = 16;
    for (int32_t I = 0; I < 4; ++I) ASSERT_EQ(M.AddIcon(*Solid(16, uint8_t(I + 1)), I), I + 1);
    M.FreeIcon(2);
    // All four cells were in use, so without reuse this add would have grown the atlas and
    // returned 5.
    EXPECT_EQ(M.AddIcon(*Solid(16, 77), 42), 2);
    EXPECT_TRUE(CellHolds(M, 2, 77));
    EXPECT_TRUE(CellHolds(M, 3, 3));
    EXPECT_EQ(M.GetIconIndex(42), 2);
    EXPECT_EQ(M.ReplaceIcon(*Solid(16, 55), 3), 3);
    EXPECT_TRUE(CellHolds(M, 3, 55));
    EXPECT_EQ(M.GetIconIndex(2), 3) << "a replaced icon keeps its source handle";
    // Clearing drops the atlas as well as the icons, so the next add starts again at handle 1 with
    // the smallest atlas.
    M.Clear();
    EXPECT_EQ(M.CellCount(), 0);
    EXPECT_EQ(M.AtlasWidth(), 0);
    EXPECT_EQ(M.AddIcon(*Solid(16, 9), 1), 1);
    EXPECT_EQ(M.AtlasWidth(), 16);
}

TEST_F(IconTest, IconAlphaCountsRowsFromTheTopAsDrawn) {
    TIconManager M;
    M.IconSize = 4;
    // Takes handle 1, so that the image under test lies in the second cell and the lookup has to
    // add the cell's offset.
    M.AddIcon(*Solid(4, 1), 0);
    PLMImage I = Solid(4, 2);
    for (int32_t X = 0; X < 4; ++X) I->Data[(0 * 4 + X) * 4 + 3] = 0;   // image row 0: the bottom as drawn
    I->Data[(3 * 4 + 2) * 4 + 3] = 51;                                     // top row, column 2
    ASSERT_EQ(M.AddIcon(*I, 1), 2);
    // Y runs from 1 at the top to IconSize at the bottom, so Y = 1 reads image row 3 and Y = 4
    // reads image row 0. The alpha there is 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(M.GetIconAlpha(2, 2, 1), 0.2f);
    EXPECT_FLOAT_EQ(M.GetIconAlpha(2, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(M.GetIconAlpha(2, 0, 4), 0.0f);
    EXPECT_FLOAT_EQ(M.GetIconAlpha(1, 0, 4), 1.0f);
    // In turn: handle 0, a handle past the two cells, X one too low and one too high, and Y one
    // too low and one too high. Each answers 0 instead of reading outside the cell.
    for (auto [H, X, Y] : {std::tuple{0, 0, 1}, {3, 0, 1}, {2, -1, 1}, {2, 4, 1}, {2, 0, 0}, {2, 0, 5}})
        EXPECT_EQ(M.GetIconAlpha(H, X, Y), 0.0f) << H << " " << X << " " << Y;
    TIconManager Alpha;
    Alpha.IconSize = 4;
    Alpha.PixelFormat = PF_ALPHA8;
    // The stored alpha is 255, so the 0 below comes from the atlas format and not from the pixel.
    Alpha.AddIcon(*Solid(4, 1), 0);
    EXPECT_EQ(Alpha.GetIconAlpha(1, 0, 1), 0.0f) << "only four-byte atlases answer";
}

TEST_F(IconTest, DrawingPutsTheCellsQuadIntoTheDrawList) {
    TIconManager M;
    M.IconSize = 32;
    for (int32_t I = 0; I < 3; ++I) M.AddIcon(*Solid(32, uint8_t(I)), I);   // 64 x 64, 2 x 2 cells
    GUIDraw.Clear();
    GUIDraw.SetBlend(GUIBlendNormal);
    M.DrawIcon(0, 10, 20);
    // Of the five calls only this one adds a quad, which accounts for the four vertices.
    M.DrawIcon(4, 10, 20);   // a free cell inside the atlas still draws: owners decide
    M.DrawIcon(5, 10, 20);
    M.DrawHighlightIcon(0, 1, 1, 1);
    M.DrawHighlightIcon2(-3, 1, 1);
    EXPECT_EQ(GUIDraw.Verts().size(), 4u) << "handles outside the atlas draw nothing";
    GUIDraw.Clear();
    SetGUIColour({10, 20, 30, 200});
    // The manager's own blend word goes into the batch, and the draw list's current one must be
    // put back afterwards.
    M.BlendFunc = 0x302;
    M.DrawIcon(3, 10.5f, 20);   // column 0, row 1
    ASSERT_EQ(GUIDraw.Verts().size(), 4u);
    const TGUIVertex& Tl = GUIDraw.Verts()[0];
    const TGUIVertex& Br = GUIDraw.Verts()[2];
    // Image rows count upwards, so the top of row 1 in an atlas of two rows is v = 1 and its
    // bottom 0.5. One cell of 32 in 64 pixels spans 0.5 in each direction.
    EXPECT_EQ((TA4f{Tl.x, Tl.y, Tl.u, Tl.v}), (TA4f{10.5f, 20, 0, 1}));
    EXPECT_EQ((TA4f{Br.x, Br.y, Br.u, Br.v}), (TA4f{42.5f, 52, 0.5f, 0.5f}));
    EXPECT_EQ(Tl.c, (TA4b{10, 20, 30, 200}));
    ASSERT_EQ(GUIDraw.Batches().size(), 1u);
    EXPECT_EQ(GUIDraw.Batches()[0].Blend, 0x302);
    EXPECT_EQ(GUIDraw.GetBlend(), GUIBlendNormal) << "the blend word comes back";
    EXPECT_TRUE(M.TextureInvalid) << "without a context the upload waits";
}

TEST_F(IconTest, HighlightsGlowAndOutlineAroundTheIcon) {
    TIconManager M;
    M.IconSize = 16;
    M.AddIcon(*Solid(16, 1), 0);
    GUIDraw.Clear();
    M.DrawHighlightIcon(1, 100, 50, 0.5f);
    // Five quads of four vertices: the icon in its place, then copies moved one pixel left, right,
    // down and up.
    ASSERT_EQ(GUIDraw.Verts().size(), 20u);
    std::vector<std::pair<float, float>> Corners;
    for (size_t Q = 0; Q < 5; ++Q) Corners.push_back({GUIDraw.Verts()[Q * 4].x, GUIDraw.Verts()[Q * 4].y});
    EXPECT_EQ(Corners, (std::vector<std::pair<float, float>>{{100, 50}, {99, 50}, {101, 50}, {100, 51}, {100, 49}}));
    // The strength of 0.5 halves the alpha of the skin colour, and the fraction is dropped.
    EXPECT_EQ(GUIDraw.Verts()[0].c[3], uint8_t(GUIGraphicsState().SkinText[7][3] / 2));
    EXPECT_EQ(GUIDraw.Verts()[4].c[3], uint8_t(GUIGraphicsState().SkinAccent[0][3] / 2));
    ASSERT_EQ(GUIDraw.Batches().size(), 2u);
    EXPECT_EQ(GUIDraw.Batches()[1].Blend, GUIBlendAdd);
    // The four copies make 16 vertices. The icon itself is not additive and so has the first batch
    // to itself.
    EXPECT_EQ(GUIDraw.Batches()[1].Count, 16);

    GUIDraw.Clear();
    SetGUIOpacity(1, 0.5f);
    const uint8_t O = GUIGraphicsState().GUIAlphaByte;
    M.DrawHighlightIcon2(1, 100, 50);
    ASSERT_EQ(GUIDraw.Verts().size(), 20u);
    // The opacity enters twice: with O = 128 the outline's alpha is 128 x 128 / 256 = 64.
    EXPECT_EQ(GUIDraw.Verts()[0].c, (TA4b{0, 0, 0, uint8_t(O * O / 256)}));
    // The quad from vertex 16 on is the icon itself, drawn after the dark copies so that it covers
    // them. The opacity scales its colour as well as its alpha.
    EXPECT_EQ(GUIDraw.Verts()[16].c, (TA4b{O, O, O, O}));
    EXPECT_EQ(GUIDraw.Verts()[16].x, 100);
    // The opacity is shared state, so it goes back to full for later tests.
    SetGUIOpacity(1, 1);
}

// Written by the hook and read by the test: the hook takes no arguments, so it can only pass
// results through variables at this level.
int32_t HookHandle = 0, HookIconSize = 0;
// Reads the icon size at the time of the call, which shows whether the manager was resized before
// the hook ran. The picture is made at that size, so it needs no resampling.
void AddOneIcon() {
    HookIconSize = SmallIcons->IconSize;
    HookHandle = SmallIcons->AddIcon(*Solid(SmallIcons->IconSize, 200), 999);
}

TEST_F(IconTest, TheGUIManagersAreClearedAndResizedAtEverySizeChange) {
    ASSERT_TRUE(SmallIcons && LargeIcons);
    EXPECT_EQ(SmallIcons->PixelFormat, PF_ALPHA8);
    EXPECT_EQ(LargeIcons->PixelFormat, PF_LUMA8);
    IconRebuildHook.Add(AddOneIcon, 0);
    // The size goes down from level 3 to 0 and up again to 1, so both shrinking and growing are
    // covered.
    for (auto [Level, Small, Large] : {std::tuple{3, 24, 32}, {0, 12, 16}, {1, 16, 20}}) {
        SetGUIScale(Level);
        EXPECT_EQ(SmallIcons->IconSize, Small);
        EXPECT_EQ(LargeIcons->IconSize, Large);
        EXPECT_EQ(HookIconSize, Small) << "the hook sees the new size";
        EXPECT_EQ(SmallIcons->GetIconIndex(999), HookHandle);
        // The handle would be higher if icons from the previous size were still there, and lower
        // if the hook ran before the glyphs were added.
        EXPECT_EQ(HookHandle, GUIGlyphCount + 1) << "the old icons went first; the glyphs come before the hook's";
        // The glyphs hold the first handles whatever the hook adds, and show the new size.
        const int32_t Handles[GUIGlyphCount] = {GlyphState().GlyphClose, GlyphState().GlyphHide,     GlyphState().GlyphMaximise, GlyphState().GlyphRestore,
                                                GlyphState().GlyphRight, GlyphState().GlyphLeft,     GlyphState().GlyphUp,       GlyphState().GlyphDown,
                                                GlyphState().GlyphCollapse, GlyphState().GlyphExpand, GlyphState().GlyphDropBar, GlyphState().GlyphCheck};
        PLMImage Want = CreateImage(Small, Small, 0x20000000, PF_ALPHA8);
        for (int32_t G = 0; G < GUIGlyphCount; ++G) {
            EXPECT_EQ(Handles[G], G + 1);
            // Drawing clears the image first, so one reference image serves all glyphs of a level.
            DrawGUIGlyph(G, *Want, GUIMetrics().GUIUnit);
            EXPECT_TRUE(CellMatches(*SmallIcons, G + 1, *Want)) << "glyph " << G << " at level " << Level;
        }
        EXPECT_EQ(SmallIcons->Atlas()->PixelFormat, PF_ALPHA8);
    }
    // Left in place, the hook would run at size changes in later tests too.
    IconRebuildHook.Remove(AddOneIcon);
}

// -- Glyphs ----------------------------------------------------------------------------------------

// The glyph as displayed (row 0 at the top), one character per pixel: '#' full, '.' none, '+' other.
std::vector<std::string> Picture(int32_t Glyph, int32_t U, int32_t S) {
    PLMImage I = CreateImage(S, S, 0x20000000, PF_ALPHA8);
    // Any 7 left behind would show up as '+' in the picture.
    std::memset(I->Data, 7, size_t(S * S));   // drawing clears it first
    DrawGUIGlyph(Glyph, *I, U);
    std::vector<std::string> Rows;
    // Image rows count from the bottom, so the last one is written first to put the top of the
    // glyph in row 0.
    for (int32_t Y = S - 1; Y >= 0; --Y) {
        std::string R;
        for (int32_t X = 0; X < S; ++X) {
            const uint8_t A = I->Data[Y * S + X];
            R += A == 255 ? '#' : A == 0 ? '.' : '+';
        }
        Rows.push_back(R);
    }
    return Rows;
}

// The box (left, top, width, height) of the full pixels (Any: of every drawn pixel).
std::array<int32_t, 4> FullBox(const std::vector<std::string>& P, bool Any = false) {
    // The start values lie outside any image used here. If no pixel matches, the width comes out
    // as -1 - 99 + 1 = -99, which fails the size checks instead of passing as a small box.
    int32_t L = 99, T = 99, R = -1, B = -1;
    for (int32_t Y = 0; Y < int32_t(P.size()); ++Y)
        for (int32_t X = 0; X < int32_t(P[size_t(Y)].size()); ++X)
            if (Any ? P[size_t(Y)][size_t(X)] != '.' : P[size_t(Y)][size_t(X)] == '#') L = std::min(L, X), T = std::min(T, Y), R = std::max(R, X), B = std::max(B, Y);
    return {L, T, R - L + 1, B - T + 1};
}

TEST_F(IconTest, TheCloseGlyphIsAnXOfTheBoxSizeAtEveryUnit) {
    // The unit, the image size of four units, and the expected side of the box.
    for (auto [U, S, N] : {std::tuple{3, 12, 7}, {4, 16, 9}, {5, 20, 13}, {6, 24, 15}}) {
        const auto P = Picture(0, U, S);
        EXPECT_EQ(FullBox(P), (std::array<int32_t, 4>{2, 2, N, N})) << "unit " << U;
        int32_t Full = 0;
        for (const auto& R : P) Full += int32_t(std::count(R.begin(), R.end(), '#'));
        // N is odd, so the diagonals meet in the centre pixel, which counts once: 13 full pixels
        // for N = 7.
        EXPECT_EQ(Full, 2 * N - 1) << "two diagonals crossing in one pixel";
        for (int32_t I = 0; I < N; ++I) {
            EXPECT_EQ(P[size_t(2 + I)][size_t(2 + I)], '#');
            EXPECT_EQ(P[size_t(2 + I)][size_t(2 + N - 1 - I)], '#');
        }
        EXPECT_EQ(P[3][2], '+') << "softened beside the stroke";
    }
}

TEST_F(IconTest, EveryGlyphIsDistinctInsideTheImageAndMirroredWhereItShouldBe) {
    for (auto [U, S] : {std::pair{3, 12}, {4, 16}, {5, 20}, {6, 24}}) {
        // Keeps the pictures of one unit, indexed by glyph number, for the comparison of pairs and
        // the mirror checks after the loop.
        std::vector<std::vector<std::string>> All;
        for (int32_t G = 0; G < GUIGlyphCount; ++G) {
            const auto P = Picture(G, U, S);
            const auto Box = FullBox(P, true);
            EXPECT_GE(Box[2], 3) << "glyph " << G << " is drawn at unit " << U;
            // Glyph 2 draws its outlines at 240 and 144, as the box glyph test below reads back,
            // so it is not asked for full pixels.
            if (G != 2) {
                EXPECT_GE(FullBox(P)[2], 1) << "glyph " << G << " has full strokes at unit " << U;
            }
            // At least one column stays clear on the left and on the right, and one row at the
            // bottom.
            EXPECT_GE(Box[0], 1);
            EXPECT_LE(Box[0] + Box[2], S - 1) << "glyph " << G << " unit " << U;
            EXPECT_LE(Box[1] + Box[3], S - 1) << "glyph " << G << " unit " << U;
            for (const auto& Other : All) EXPECT_NE(P, Other) << "glyph " << G << " unit " << U;
            All.push_back(P);
        }
        // "<" is ">" mirrored in the box, "^" is "v" flipped; the chevrons' strokes are u + 1 long.
        const int32_t N = GUIGlyphBox(U);
        for (int32_t Y = 0; Y < S; ++Y)
            for (int32_t X = 2; X < 2 + N; ++X) {
                // The box covers columns 2 to N + 1, so column X mirrors to N + 3 - X: for N = 9,
                // column 2 pairs with 10.
                EXPECT_EQ(All[4][size_t(Y)][size_t(X)], All[5][size_t(Y)][size_t(2 + 2 + N - 1 - X)]);
                // Rows need this guard because the flipped index is used on the picture: with N =
                // 9, row 15 would map to -3.
                if (Y >= 2 && Y < 2 + N) {
                    EXPECT_EQ(All[7][size_t(Y)][size_t(X)], All[6][size_t(2 + 2 + N - 1 - Y)][size_t(X)]);
                }
            }
        // The sideways chevrons are taller than wide and the vertical ones the reverse: at unit 4,
        // 5 x 9 and 9 x 5.
        EXPECT_EQ(FullBox(All[4])[2], U + 1);
        EXPECT_EQ(FullBox(All[4])[3], 2 * U + 1);
        EXPECT_EQ(FullBox(All[7])[2], 2 * U + 1);
        EXPECT_EQ(FullBox(All[7])[3], U + 1);
    }
}

TEST_F(IconTest, TheBoxGlyphsHaveTheirParts) {
    const auto Hide = Picture(1, 4, 16), Max = Picture(2, 4, 16);
    EXPECT_EQ(FullBox(Hide), (std::array<int32_t, 4>{2, 2, 5, 2})) << "a bar u + 1 long and 2 thick at the top left";
    // The box takes rows 2 to 9 and columns 2 to 10, so this is its bottom edge and the next row
    // is already empty.
    EXPECT_EQ(Hide[9].substr(2, 9), "+++++++++") << "the dim box: 9 wide, 8 high";
    EXPECT_EQ(Hide[10].substr(2, 9), ".........");
    // The raw bytes are needed here, since Picture shows 240 and 144 both as '+'.
    PLMImage I = CreateImage(16, 16, 0x20000000, PF_ALPHA8);
    DrawGUIGlyph(2, *I, 4);
    // Takes Y from the top, as displayed: Y = 2 reads image row 13.
    auto At = [&](int32_t X, int32_t Y) { return int(I->Data[(15 - Y) * 16 + X]); };
    EXPECT_EQ(At(10, 2), 240) << "the large outline's right edge";
    EXPECT_EQ(At(2, 9), 144) << "the small outline's lower-left corner";
    // The outline spans columns 2 to 7 and rows 5 to 9, so this is its upper right corner. One
    // column further right lies between the two outlines and must be blank.
    EXPECT_EQ(At(7, 5), 144) << "the small outline: 6 wide, 5 high from (2, 5)";
    EXPECT_EQ(At(8, 5), 0);
    EXPECT_EQ(Max[0], std::string(16, '.'));
}

TEST_F(IconTest, CaptionButtonsAndScrollArrowsDrawTheirGlyphs) {
    for (int32_t Level : {1, 3}) {
        SetGUIScale(Level);
        TGUIForm* F = NewForm();
        // Turns on the caption buttons and both scroll bars, which together show seven different
        // glyphs.
        F->FormStyle |= FF_Caption | FF_CloseBtn | FF_HideBtn | FF_MaxBtn | FF_VScroll | FF_HScroll;
        F->SetSize(300, 200);
        GUIDraw.Clear();
        F->DrawPage();
        // Which glyph cells the quads of glyph size show, by their top-left texture coordinate.
        const TIconManager& M = *SmallIcons;
        // The part of the texture one cell spans. It depends on the icon and atlas size, so it is
        // worked out anew for each level.
        const float S = float(M.IconSize), Du = S / float(M.AtlasWidth()), Dv = S / float(M.AtlasHeight());
        std::set<int32_t> Shown;
        const auto& V = GUIDraw.Verts();
        for (size_t Q = 0; Q + 3 < V.size(); Q += 4) {
            // Vertex 0 is the top left corner and vertex 2 the bottom right. Quads of any other
            // size cannot be a whole glyph.
            if (V[Q + 2].x - V[Q].x != S || V[Q + 2].y - V[Q].y != S || V[Q].u >= 1) continue;
            // v at the top left corner is the upper edge of the cell, one row above its origin,
            // hence the - 1: the first row has v = Dv, which gives row 0.
            const int32_t C = int32_t(std::lround(V[Q].u / Du)), R = int32_t(std::lround(V[Q].v / Dv)) - 1;
            // Other quads can happen to have the size of a glyph. Only those that also span one
            // cell's width of texture count.
            if (std::fabs(V[Q + 2].u - V[Q].u - Du) < 1e-6f) Shown.insert(R * M.IconsX + C + 1);
        }
        // The sets must be equal, so a restore glyph on a form that is not maximised fails here.
        EXPECT_EQ(Shown, (std::set<int32_t>{GlyphState().GlyphClose, GlyphState().GlyphHide, GlyphState().GlyphMaximise, GlyphState().GlyphRight, GlyphState().GlyphLeft, GlyphState().GlyphUp, GlyphState().GlyphDown}))
            << "level " << Level;
        // The bit is set directly, which changes the caption button without resizing the form.
        F->State |= FST_Maximised;
        GUIDraw.Clear();
        F->DrawPage();
        bool Restore = false;
        for (size_t Q = 0; Q + 3 < GUIDraw.Verts().size(); Q += 4)
            if (GUIDraw.Verts()[Q + 2].x - GUIDraw.Verts()[Q].x == S) {
                const int32_t C = int32_t(std::lround(GUIDraw.Verts()[Q].u / Du)),
                              R = int32_t(std::lround(GUIDraw.Verts()[Q].v / Dv)) - 1;
                Restore |= R * M.IconsX + C + 1 == GlyphState().GlyphRestore;
            }
        EXPECT_TRUE(Restore) << "a maximised form offers to restore";
        // A hovered button glows: the glyph in text colour 7, then four additive copies.
        F->HitCode = HC_Close;
        GUIDraw.Clear();
        F->DrawPage();
        int32_t Glow = 0;
        // Counts vertices over all additive batches, so the result does not depend on how the
        // copies are grouped.
        for (const TGUIBatch& B : GUIDraw.Batches())
            if (B.Blend == GUIBlendAdd) Glow += B.Count / 4;
        EXPECT_EQ(Glow, 4);
        F->HitCode = 0;
        F->Close(nullptr);
    }
}

}  // namespace
