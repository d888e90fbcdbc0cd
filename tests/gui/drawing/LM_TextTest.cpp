// Bitmap fonts without GL: the baked advance tables, widths, truncation, clipping, wrapping and
// the title font's scaling, read back from the glyph quads the draw list receives; and the
// embedded font images themselves (present, decodable, the expected grid).
#include "support/LM_GUIFixture.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using TextTest = TGUITest;

// The character codes of the glyph quads in the draw list, from their texture origins.
std::vector<int> DrawnCodes(const LMFont& F) {
    // Relies on each character being one quad of four vertices, in the order they were drawn.
    std::vector<int> Codes;
    const auto& V = GUIDraw.Verts();
    for (size_t I = 0; I + 3 < V.size(); I += 4) {
        const float U = V[I].u, Vt = V[I + 2].v;   // top-left u; bottom v (the cell origin)
        // The font is a grid of 16 x 16 cells, with rows counted from v = 0 upwards. 'A' is 65: u
        // = 1/16 and v = 4/16 give column 1 and row 4, and 4 x 16 + 1 = 65.
        const int Col = int(std::lround(U * 16)), Row = int(std::lround(Vt * 16));
        (void)F;
        Codes.push_back(Row * 16 + Col);
    }
    return Codes;
}

// Base lines of the glyph quads (their bottom y).
std::vector<float> BaseLines() {
    std::vector<float> Y;
    const auto& V = GUIDraw.Verts();
    for (size_t I = 0; I + 3 < V.size(); I += 4) Y.push_back(V[I + 2].y);
    return Y;
}

TEST_F(TextTest, WidthsComeFromTheBakedTablesAndTheKnownAdvancesHold) {
    SelectFont(&GUIFonts[0]);
    struct TCase {
        const char* Text;
        int32_t Want;
    };
    // Font 0 has a base advance of 6, and the tables hold each character's own advance. The last
    // case has three codes outside the tables, so 3 x 6 = 18.
    const TCase Cases[] = {
        {"", 0},
        {"A", 7},      // 6 + 1
        {"\"", 5},     // 6 - 1
        {"&", 7},      // 6 + 1
        {"'", 2},      // 6 - 4
        {"i", 2},      // 6 - 4
        {"\x01\x85\xFF", 18},   // outside 33..126: Kerning each
    };
    for (const TCase& C : Cases) EXPECT_EQ(TextWidth(C.Text), C.Want) << C.Text;
    for (int F = 0; F < 4; ++F)
        for (int C = 33; C <= 126; ++C) {
            // The distance from the base advance, 1 for 'A' and -4 for 'i' in font 0. The bounds
            // catch a table that is shifted or paired with the wrong font.
            const int D = GUIFonts[F].CharSpc[size_t(C)] - GUIFonts[F].Kerning;
            EXPECT_TRUE(D >= -7 && D <= 4) << "font " << F << " code " << C;
        }
    EXPECT_GT(TextWidth("WWW"), TextWidth("iii"));
}

TEST_F(TextTest, AGapBetweenWordsIsTheFacesOwnSpaceNotAWholeLetter) {
    // The faces' spaces at 10, 13, 17 and 21 pixels: half the base advance of each font, where a
    // space at the base advance reads as a double gap.
    const int32_t Space[4] = {3, 4, 5, 6};
    for (int F = 0; F < 4; ++F) {
        SelectFont(&GUIFonts[F]);
        EXPECT_EQ(TextWidth("a b"), TextWidth("ab") + Space[F]) << "font " << F;
        EXPECT_EQ(TextWidth("Data Package"), TextWidth("DataPackage") + Space[F]) << "font " << F;
        GUIDraw.Clear();
        DrawTextLine("a b", 10, 20);
        ASSERT_EQ(GUIDraw.Verts().size(), 12u);
        // The space has a quad too, so vertex 8 is the first corner of the third character.
        EXPECT_EQ(GUIDraw.Verts()[8].x, 10 + TextWidth("a") + Space[F]) << "font " << F << ": where b is drawn";
    }
}

TEST_F(TextTest, TruncationMeasuresTheWholeText) {
    SelectFont(&GUIFonts[1]);
    const std::string Text = "Inventory";
    // Measured from the font, so the limits below follow the advances if they change.
    const int32_t Full = TextWidth(Text);
    std::string R;
    TruncateText(Text, Full, R);
    EXPECT_EQ(R, Text) << "fits exactly";
    // One pixel short: the last character no longer fits, so the text must be cut.
    TruncateText(Text, Full - 1, R);
    ASSERT_FALSE(R.empty());
    // The cast is needed because char may be signed, and a code above 127 would then compare as
    // negative.
    EXPECT_EQ(uint8_t(R.back()), EllipsisChar);
    EXPECT_LE(TextWidth(R), Full - 1);
    TruncateText(Text, 0, R);
    // The ellipsis stays even when there is no room for it, so the result can be wider than the
    // limit.
    EXPECT_EQ(R, std::string(1, char(EllipsisChar)));

    // A cut text keeps the longest start that fits with the ellipsis: fitting to the pixel counts
    // as fitting, one pixel less loses a character.
    const std::string E(1, char(EllipsisChar));
    const int32_t Cut = TextWidth(E) + TextWidth("Inve");
    // The checks below need a limit at which the whole text does not fit.
    ASSERT_LT(Cut, Full - 1);
    TruncateText(Text, Cut, R);
    EXPECT_EQ(R, "Inve" + E) << "exact fit";
    TruncateText(Text, Cut - 1, R);
    EXPECT_EQ(R, "Inv" + E);
    // One spare pixel is not enough for the next letter, so the result stays the same.
    TruncateText(Text, Cut + 1, R);
    EXPECT_EQ(R, "Inve" + E);
}

TEST_F(TextTest, ClippedTextEndsInAnEllipsisAtTheEstimatedCount) {
    SelectFont(&GUIFonts[0]);
    GUIDraw.Clear();
    DrawTextClipped("Hello world", 0, 20, 30);
    const std::vector<int> Codes = DrawnCodes(GUIFonts[0]);
    // The count is estimated from the base advance: 30 / 6 = 5 characters, the last of which
    // becomes the ellipsis. Real widths are not summed.
    EXPECT_EQ(Codes, (std::vector<int>{'H', 'e', 'l', 'l', EllipsisChar}));
    GUIDraw.Clear();
    DrawTextClipped("Hi", 0, 20, 30);
    EXPECT_EQ(DrawnCodes(GUIFonts[0]), (std::vector<int>{'H', 'i'}));
    GUIDraw.Clear();
    DrawTextClipped("Hello", 0, 20, 5);
    // 5 / 6 leaves no characters, so not even the ellipsis is drawn.
    EXPECT_TRUE(GUIDraw.Verts().empty()) << "narrower than one character";
}

TEST_F(TextTest, WrappingBreaksAfterSpacesAndOnceForCarriageReturnLineFeed) {
    SelectFont(&GUIFonts[0]);
    const LMFont& F = GUIFonts[0];
    GUIDraw.Clear();
    const std::string T = "aaa bbb";
    // One letter short of the whole text, so the last b does not fit and the whole word has to
    // move down.
    const int32_t SixChars = TextWidth("aaa bb");
    EXPECT_EQ(DrawTextWrapped(T, int32_t(T.size()), 0, 20, SixChars, 200, 0, false), 2);
    // The space before the break is drawn as well, which makes entry 4 of the base lines the first
    // b.
    EXPECT_EQ(DrawnCodes(F), (std::vector<int>{'a', 'a', 'a', ' ', 'b', 'b', 'b'}));
    const std::vector<float> Y = BaseLines();
    EXPECT_EQ(Y[0], 20);
    EXPECT_EQ(Y[4], 20 + F.Leading) << "bbb on the next line";

    GUIDraw.Clear();
    const std::string CRLF = "one\r\ntwo";
    EXPECT_EQ(DrawTextWrapped(CRLF, int32_t(CRLF.size()), 0, 20, 500, 200, 0, false), 2);
    const std::vector<int> Codes = DrawnCodes(F);
    // 10 is the line feed. The carriage return before it makes the break, and the pair must not
    // count as two.
    EXPECT_EQ(std::count(Codes.begin(), Codes.end(), 10), 0) << "line feeds are not drawn";
    EXPECT_EQ(BaseLines().back(), 20 + F.Leading) << "exactly one line break";

    // Each word is as wide as the limit, so the text would need six lines, but the height has room
    // for two.
    GUIDraw.Clear();
    EXPECT_EQ(DrawTextWrapped("a b c d e f", 11, 0, 20, TextWidth("a"), F.Leading * 2, 0, false), 2)
        << "stops at the height";
}

TEST_F(TextTest, ARangeDrawsItsCharactersOnlyAndReturnsTheEnd) {
    SelectFont(&GUIFonts[2]);
    GUIDraw.Clear();
    // The range counts from 1 and includes both ends: 2 to 4 is b, c, d. The result is the x
    // position after the last character.
    const int32_t End = DrawTextRange(10, 30, "abcdef", 2, 4);
    EXPECT_EQ(DrawnCodes(GUIFonts[2]), (std::vector<int>{'b', 'c', 'd'}));
    EXPECT_EQ(End, 10 + TextWidth("bcd"));
    GUIDraw.Clear();
    EXPECT_EQ(DrawTextRange(10, 30, "abc", 3, 9), 10 + TextWidth("c")) << "a range past the end is cut";
    // A range that ends before it starts is empty and returns the start position.
    EXPECT_EQ(DrawTextRange(10, 30, "abc", 3, 2), 10);
    GUIDraw.Clear();
}

TEST_F(TextTest, TitleFontScalesItsWorkingCopy) {
    EXPECT_TRUE(ScaleTitleFont(1.0f));
    // The result tells whether the scale changed, so a second call with the same value returns
    // false.
    EXPECT_FALSE(ScaleTitleFont(1.0f));
    EXPECT_EQ(TitleTextWidth("AB"), 76 + 64 - 6);
    EXPECT_TRUE(ScaleTitleFont(0.5f));
    // Half of the base record's 76. The scale applies to that record and not to the last working
    // copy, so repeated changes do not add up.
    EXPECT_EQ(TitleFont.CharSpc['A'], 38);
    EXPECT_EQ(TitleFont.Kerning, 18);
    EXPECT_EQ(TitleFontBase.CharSpc['A'], 76) << "the base record is untouched";
    GUIDraw.Clear();
    const float End = DrawTitleText("A A", 100, 50);
    // The two letters advance 38 each and the space the halved kerning of 18. With the offset of
    // -8 the text ends at 186.
    EXPECT_FLOAT_EQ(End, 100 - 8 + 38 + 18 + 38);
    EXPECT_EQ(GUIDraw.Verts().size(), 8u) << "two glyphs; the space draws nothing";
}

TEST_F(TextTest, AFontWhoseImageIsMissingStaysUnloaded) {
    // A copy, so the shared font keeps its texture and source.
    LMFont F = GUIFonts[0];
    F.Texture = nullptr;
    F.TexSrc = MakeNameSource(CStr{'n', 'o', 'n', 'e'}, DS_Resource);
    // A marker value: a failed load must leave the font's metrics as they were.
    F.u_size = 0.25f;
    EXPECT_FALSE(LoadFontTexture(F, -1));
    EXPECT_EQ(F.u_size, 0.25f);
    EXPECT_EQ(F.Texture, nullptr);
}

TEST_F(TextTest, TheEmbeddedFontImagesDecodeToTheirGrids) {
    struct TCase {
        const char* Name;
        int32_t W, H;
    };
    const TCase Cases[] = {{"Lumarch06R_lmi", 128, 256},
                           {"Lumarch08R_lmi", 256, 512},
                           {"Lumarch10R_lmi", 256, 512},
                           {"Lumarch12R_lmi", 256, 512},
                           {"titlefont_lmi", 512, 1024}};
    // This fixture does not set up image loading or the pixel formats itself, as the icon tests'
    // fixture does for the formats, and decoding needs both.
    InitialiseImages();
    InitialisePixelFormats();
    for (const TCase& C : Cases) {
        // Zero-filled first, so the copied name ends in zeros although the terminator is not
        // copied.
        CStr N{};
        std::copy_n(C.Name, std::strlen(C.Name), N.begin());
        PLMImage Image = nullptr;
        ASSERT_TRUE(LoadImageSource(Image, MakeNameSource(N, DS_Resource))) << C.Name;
        // Run-length data cannot be indexed by pixel, so the decoded image takes its place for all
        // the checks below.
        if (Image->StrFlgs & SF_RunLength) {
            PLMImage Decoded = nullptr;
            ASSERT_TRUE(DecodeImageRLE(*Image, Decoded, C.Name));
            Image = Decoded;
        }
        EXPECT_EQ(Image->Size[0], C.W) << C.Name;
        EXPECT_EQ(Image->Size[1], C.H) << C.Name;
        EXPECT_EQ(Image->PixelFormat, PF_ALPHA8) << C.Name;
        // The opaque texel flat fills sample, and ink in the cell of capital A.
        const LMFont& F = std::string(C.Name) == "titlefont_lmi" ? TitleFontBase : GUIFonts[&C - Cases];
        const int32_t SX = int32_t(F.SolidUV[0] * float(C.W)), SY = int32_t(F.SolidUV[1] * float(C.H));
        EXPECT_EQ(Image->Data[size_t(SY) * size_t(C.W) + size_t(SX)], 255) << C.Name;
        int Ink = 0;
        // In the 16 x 16 grids 'A' is at column 1, row 4: in a 256 x 512 image its cell is 16 x 32
        // and starts at (16, 128). The title font has cells of 128 and keeps its A in the last 128
        // rows, at the left.
        const int32_t CellW = std::string(C.Name) == "titlefont_lmi" ? 128 : C.W / 16;
        const int32_t CellH = std::string(C.Name) == "titlefont_lmi" ? 128 : C.H / 16;
        const int32_t X0 = std::string(C.Name) == "titlefont_lmi" ? 0 : ('A' % 16) * CellW;
        const int32_t Y0 = std::string(C.Name) == "titlefont_lmi" ? C.H - 128 : ('A' / 16) * CellH;
        for (int32_t Y = Y0; Y < Y0 + CellH; ++Y)
            for (int32_t X = X0; X < X0 + CellW; ++X) Ink += Image->Data[size_t(Y) * size_t(C.W) + size_t(X)] > 128;
        EXPECT_GT(Ink, 4) << C.Name;
    }
}

}  // namespace
