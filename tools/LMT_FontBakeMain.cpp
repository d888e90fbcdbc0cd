// fontbake: renders the GUI's bitmap fonts with FreeType from the DejaVu faces into stored images
// (ALPHA8, 16 x 16 grids of cells, rows bottom-up as the text code samples them) and writes the
// advance tables as a C++ source the text unit compiles. The output is committed, so that a
// FreeType or font update cannot silently change text widths; the target bake-fonts remakes it.
//
//   fontbake <image folder> <advance source> [<font folder>]
//
// Fonts: 06R..12R from DejaVu Sans Condensed at 10, 13, 17 and 21 pixels; the title font from
// DejaVu Serif Condensed Bold with capitals 90 pixels high, A to Z in a 4 x 8 grid of 128-pixel
// cells fitted to their fixed advances.
#include "tools/LMT_ImageWriter.h"
#include "gui/drawing/LM_FontMetrics.h"
#include "core/images/LMP_PixelFormats.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How each GUI font image is baked: the face size and the baseline; the cells, advances and
// texture sizes are the ones the text unit draws with (GUIFontMetrics).
struct TBakeRecipe {
    const char* File;        // image file name
    int32_t PixelSize;       // FreeType pixel size
    int32_t Baseline;        // baseline above the cell bottom
    const TFontMetrics& M;
};

constexpr TBakeRecipe Recipes[4] = {
    {"Lumarch06R.lmi", 10, 3, GUIFontMetrics[0]},
    {"Lumarch08R.lmi", 13, 4, GUIFontMetrics[1]},
    {"Lumarch10R.lmi", 17, 5, GUIFontMetrics[2]},
    {"Lumarch12R.lmi", 21, 6, GUIFontMetrics[3]},
};

// Title advances of A..Z (fixed: menus are laid out with them).
constexpr int16_t TitleAdvances[26] = {76, 64, 70, 64, 56, 56, 76, 80, 36, 36, 72, 60, 96,
                                       80, 76, 60, 76, 66, 54, 64, 76, 76, 96, 68, 64, 64};

// Windows-1252 codes 128..159 as Unicode (0 = unused).
constexpr uint32_t Cp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                     0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                     0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

uint32_t Unicode(int32_t Code) {
    if (Code >= 128 && Code < 160) return Cp1252High[Code - 128];
    return uint32_t(Code);
}

// An ALPHA8 image whose memory rows run bottom-up: row 0 is the bottom of the picture.
struct TCanvas {
    int32_t W, H;
    std::vector<uint8_t> Px;
    TCanvas(int32_t Width, int32_t Height) : W(Width), H(Height), Px(size_t(Width) * size_t(Height), 0) {}
    // Sets the pixel at (X, Y) of a cell whose bottom-left memory position is (CX, CY), Y counted
    // from the cell's top row TopRow downwards.
    void Put(int32_t X, int32_t Y, uint8_t V) {
        if (X < 0 || Y < 0 || X >= W || Y >= H) return;
        uint8_t& P = Px[size_t(Y) * size_t(W) + size_t(X)];
        P = std::max(P, V);
    }
};

// Draws a rendered glyph bitmap into a cell: Left is the pen-relative left edge, Top the rows
// above the baseline; the cell spans CellW x CellH with its bottom memory row at CY. Wider glyphs
// are squeezed to the cell width.
void BlitGlyph(TCanvas& C, const FT_Bitmap& B, int32_t Left, int32_t Top, int32_t CX, int32_t CY, int32_t CellW,
               int32_t CellH, int32_t Baseline) {
    const int32_t BW = int32_t(B.width), BH = int32_t(B.rows);
    if (BW <= 0 || BH <= 0) return;
    int32_t DstW = BW, X0 = std::max(0, Left);
    if (X0 + DstW > CellW) {
        if (BW > CellW) {
            DstW = CellW;
            X0 = 0;
        } else {
            X0 = CellW - BW;
        }
    }
    for (int32_t Row = 0; Row < BH; ++Row) {
        // Height above the cell bottom of this bitmap row.
        const int32_t Up = Baseline + Top - 1 - Row;
        if (Up < 0 || Up >= CellH) continue;
        for (int32_t X = 0; X < DstW; ++X) {
            const int32_t SrcX = DstW == BW ? X : X * BW / DstW;
            const uint8_t V = B.buffer[size_t(Row) * size_t(std::abs(B.pitch)) + size_t(SrcX)];
            C.Put(CX + X0 + X, CY + Up, V);
        }
    }
}

void FillSolid(TCanvas& C, int32_t X, int32_t Y) {
    for (int32_t J = 0; J < 4; ++J)
        for (int32_t I = 0; I < 4; ++I) C.Put(X + I, Y + J, 255);
}

bool Save(const TCanvas& C, const std::string& Path) {
    PLMImage Image = CreateImage(C.W, C.H, 0, PF_ALPHA8);
    if (!Image) return false;
    std::copy(C.Px.begin(), C.Px.end(), Image->Data);
    std::string Why;
    const bool Ok = WriteImageFile(Path, *Image, TImageCoding::Smaller, &Why);
    if (!Ok) std::fprintf(stderr, "fontbake: %s: %s\n", Path.c_str(), Why.c_str());
    return Ok;
}

bool BakeGUIFont(FT_Face Face, const TBakeRecipe& S, const std::string& Dir, int8_t Diff[256]) {
    FT_Set_Pixel_Sizes(Face, 0, FT_UInt(S.PixelSize));
    TCanvas C(S.M.TexW, S.M.TexH);
    const int32_t CellW = S.M.TexW / 16, CellH = S.M.TexH / 16;
    for (int32_t Code = 0; Code < 256; ++Code) {
        Diff[Code] = 0;
        const uint32_t U = Unicode(Code);
        if (Code < 32 || U == 0) continue;
        if (FT_Load_Char(Face, U, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) continue;
        const FT_GlyphSlot G = Face->glyph;
        // The space keeps the face's own advance too: at the base advance (a whole average
        // letter) every gap between words would read as two.
        if (Code >= 32 && Code <= 126) {
            const int32_t Adv = int32_t(std::lround(double(G->advance.x) / 64.0));
            Diff[Code] = int8_t(std::clamp(Adv - S.M.Kerning, -7, 4));
        }
        BlitGlyph(C, G->bitmap, G->bitmap_left, G->bitmap_top, (Code % 16) * CellW, (Code / 16) * CellH,
                  std::min(S.M.X, CellW), std::min(S.M.Y, CellH), S.Baseline);
    }
    FillSolid(C, 0, 0);   // flat fills sample the cell of code 0
    return Save(C, Dir + "/" + S.File);
}

bool BakeTitleFont(FT_Face Face, const std::string& Dir) {
    // Capitals 90 pixels high: size the face by the height of H.
    FT_Set_Pixel_Sizes(Face, 0, 120);
    if (FT_Load_Char(Face, 'H', FT_LOAD_DEFAULT)) return false;
    const double HHeight = double(Face->glyph->metrics.height) / 64.0;
    const FT_UInt Px = FT_UInt(std::lround(120.0 * 90.0 / std::max(1.0, HHeight)));
    FT_Set_Pixel_Sizes(Face, 0, Px);
    TCanvas C(512, 1024);
    for (int32_t K = 0; K < 26; ++K) {
        if (FT_Load_Char(Face, FT_ULong('A' + K), FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot G = Face->glyph;
        const int32_t Room = TitleAdvances[K] - 4;
        const int32_t Left = std::max(0, (Room - int32_t(G->bitmap.width)) / 2);
        // Cell k: column k mod 4, row k div 4 from the top of the image (memory rows bottom-up).
        const int32_t CX = (K % 4) * 128, CY = 1024 - 128 - (K / 4) * 128;
        BlitGlyph(C, G->bitmap, Left, G->bitmap_top, CX, CY, std::max(Room, 1), 112, 8);
    }
    FillSolid(C, 384, 0);   // the unused last cell
    return Save(C, Dir + "/titlefont.lmi");
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc < 3) {
        std::fprintf(stderr, "usage: fontbake <image folder> <advance source> [<font folder>]\n");
        return 2;
    }
    const std::string Dir = Argv[1], Source = Argv[2];
    const std::string Fonts = Argc > 3 ? Argv[3] : "/usr/share/fonts/truetype/dejavu";
    FT_Library Lib;
    if (FT_Init_FreeType(&Lib)) {
        std::fprintf(stderr, "fontbake: FreeType did not start\n");
        return 1;
    }
    FT_Face Sans, Serif;
    const std::string SansPath = Fonts + "/DejaVuSansCondensed.ttf", SerifPath = Fonts + "/DejaVuSerifCondensed-Bold.ttf";
    if (FT_New_Face(Lib, SansPath.c_str(), 0, &Sans) || FT_New_Face(Lib, SerifPath.c_str(), 0, &Serif)) {
        std::fprintf(stderr, "fontbake: cannot open %s or %s\n", SansPath.c_str(), SerifPath.c_str());
        return 1;
    }
    int8_t Diff[4][256];
    bool Ok = true;
    for (int32_t I = 0; I < 4; ++I) Ok &= BakeGUIFont(Sans, Recipes[I], Dir, Diff[I]);
    // The advances the small font is known by.
    Diff[0][34] = -1;
    Diff[0][38] = 1;
    Diff[0][39] = -4;
    Diff[0]['A'] = 1;
    Diff[0]['i'] = -4;
    Ok &= BakeTitleFont(Serif, Dir);
    FT_Done_Face(Sans);
    FT_Done_Face(Serif);
    FT_Done_FreeType(Lib);
    if (!Ok) return 1;

    std::ostringstream Out;
    Out << "// Generated by tools/LMT_FontBakeMain.cpp (target bake-fonts); do not edit.\n"
        << "// Advances of the GUI fonts 06R, 08R, 10R, 12R as differences to their Kerning, by\n"
        << "// Windows-1252 code, and the absolute advances of the title capitals A to Z.\n"
        << "#include \"gui/drawing/LM_Text.h\"\n\n"
        << "const int8_t BakedGUIAdvances[4][256] = {\n";
    for (int32_t I = 0; I < 4; ++I) {
        Out << "    {";
        for (int32_t C = 0; C < 256; ++C) Out << (C % 32 == 0 ? "\n     " : " ") << int32_t(Diff[I][C]) << ",";
        Out << "},\n";
    }
    Out << "};\n\nconst int16_t BakedTitleAdvances[26] = {";
    for (int32_t K = 0; K < 26; ++K) Out << (K ? ", " : "") << TitleAdvances[K];
    Out << "};\n";
    const std::string Tmp = Source + ".tmp";
    {
        std::ofstream F(Tmp, std::ios::binary);
        F << Out.str();
        if (!F) {
            std::fprintf(stderr, "fontbake: cannot write %s\n", Tmp.c_str());
            return 1;
        }
    }
    if (std::rename(Tmp.c_str(), Source.c_str()) != 0) {
        std::fprintf(stderr, "fontbake: cannot replace %s\n", Source.c_str());
        return 1;
    }
    return 0;
}
