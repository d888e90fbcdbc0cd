/*
 * Measures and draws text as one textured quad per character, from font records that hold cell
 * sizes, advances and a texture. InitialiseFontRecords must fill the records first, because
 * LoadFontTexture takes the image source and cell size from them to find the texture and compute
 * its cell fractions. The general text calls share the font chosen by SelectFont and do no drawing
 * while none is selected. The title font is separate: ScaleTitleFont derives TitleFont from the
 * unscaled TitleFontBase, and both refer to one texture. All drawing ends in GlyphQuad, which uses
 * the current GUIColour.
 */
#include "gui/drawing/LM_Text.h"

#include "gui/drawing/LM_FontMetrics.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "core/data/LM_Resources.h"
#include "core/gl/LM_Textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LMFont GUIFonts[4];
LMFont TitleFontBase;
LMFont TitleFont;
namespace {
constinit TTextState TextStateRec;
}
TTextState& TextState() { return TextStateRec; }
void ResetTextState() { TextStateRec = TTextState{}; }

namespace {

TDataSource ResourceSource(const char* Name) {
    // Zeroed first so that a shorter name is followed by zeros; a longer one is cut to the array's
    // size.
    CStr N{};
    std::copy_n(Name, std::min(std::strlen(Name), N.size()), N.begin());
    return MakeNameSource(N, DS_Resource);
}

// For the GUI fonts the stored advance already includes Kerning, so callers add nothing between
// characters.
int32_t Advance(const LMFont& F, uint8_t C) { return F.CharSpc[C]; }

// One glyph quad: (X, Y - y_size) to (X + x_size, Y), the cell's texture origin at the bottom.
void GlyphQuad(const LMFont& F, float U, float V, float X, float Y) {
    // A font without a texture still issues its quads, under texture name 0.
    const GLuint Name = F.Texture ? F.Texture->glName : 0;
    GUIDraw.TexQuad(Name, F.SolidUV, X, Y - float(F.y_size), X + float(F.x_size), Y, U, V + F.v_size, U + F.u_size, V,
                    GUIGraphicsState().GUIColour);
}

// The sheet is a 16 x 16 grid in code order: 'A' (65) is column 1, row 4, so U is 0.0625 and V
// 0.25.
void GlyphAt(const LMFont& F, uint8_t C, float X, float Y) {
    GlyphQuad(F, float(C % 16) / 16.0f, float(C / 16) / 16.0f, X, Y);
}

}  // namespace

// -- Records -------------------------------------------------------------------------------------------

void InitialiseFontRecords() {
    for (int32_t I = 0; I < 4; ++I) {
        const TFontMetrics& S = GUIFontMetrics[I];
        LMFont& F = GUIFonts[I];
        // The texture is moved out because the reset on the next lines would drop it. This lets
        // the records be filled again without reloading images.
        TTextureRef Keep = std::move(F.Texture);
        const bool Loaded = bool(Keep);
        F = LMFont{};
        F.Texture = std::move(Keep);
        F.x_size = S.X;
        F.y_size = S.Y;
        F.CapHgt = S.Cap;
        F.Kerning = S.Kerning;
        F.Leading = S.Leading;
        F.TexSrc = ResourceSource(S.Resource);
        for (int32_t C = 0; C < 256; ++C) F.CharSpc[size_t(C)] = int16_t(S.Kerning + BakedGUIAdvances[I][C]);
        // The opaque texel sits in the cell of code 0, which no text draws.
        F.SolidUV = {2.0f / float(S.TexW), 2.0f / float(S.TexH)};
        // An unloaded font gets these fractions from LoadFontTexture, which uses the real image
        // size.
        if (Loaded) {
            F.u_size = float(F.x_size) / float(S.TexW);
            F.v_size = float(F.y_size) / float(S.TexH);
        }
    }
    TTextureRef Keep = std::move(TitleFontBase.Texture);
    TitleFontBase = LMFont{};
    TitleFontBase.Texture = std::move(Keep);
    TitleFontBase.x_size = TitleFontBase.y_size = 112;
    TitleFontBase.CapHgt = 98;
    TitleFontBase.Kerning = 36;
    TitleFontBase.Leading = 128;
    TitleFontBase.X_Ofs = 16;
    TitleFontBase.Y_Ofs = 32;
    TitleFontBase.Spacing = 6;
    TitleFontBase.TexSrc = ResourceSource("titlefont_lmi");
    for (int32_t K = 0; K < 26; ++K) TitleFontBase.CharSpc[size_t(65 + K)] = BakedTitleAdvances[K];
    // The grid is 4 x 8 cells of 128 pixels. The last column begins at 384, and 2 pixels inside it
    // gives 386.
    TitleFontBase.SolidUV = {386.0f / 512.0f, 2.0f / 1024.0f};   // the unused last cell of the grid
    TitleFontBase.u_size = 112.0f / 512.0f;
    TitleFontBase.v_size = 112.0f / 1024.0f;
    TitleFont = TitleFontBase;
    // Marks the copy as not scaled yet, so the next ScaleTitleFont with an ordinary factor does
    // not return early.
    TitleFont.CurScale = 0;
}

// The new texture is held in a local until its size is checked, so a failed load leaves the font's
// old texture and fractions as they were. Flags of -1 selects the default of 3.
bool LoadFontTexture(LMFont& F, int32_t Flags) {
    if (Flags == -1) Flags = 3;
    const uint32_t Params = uint32_t(Flags) | TP_LinearData;
    TTextureRef Tex;
    if ((F.TexSrc.SrcType & DS_LocationMask) == DS_Resource) {
        // The texture loaders show a placeholder for a missing image; a font without its image
        // must rather stay unloaded.
        if (FindResourceEntry(GetDataSourceName(F.TexSrc))) Tex = LoadTexture(nullptr, F.TexSrc, Params);
    } else if (F.TexSrc.SrcType & DS_File) {
        Tex = TryLoadResourceTexture(F.TexSrc.Name, TextureManager.get(), Params);
    } else {
        Tex = LoadTexture(TextureManager.get(), F.TexSrc, Params);
    }
    if (!Tex) return false;
    const int32_t W = Tex->Image.Size[0], H = Tex->Image.Size[1];
    // Also keeps the two divisions below from dividing by zero.
    if (W <= 0 || H <= 0) return false;
    F.Texture = std::move(Tex);
    F.u_size = float(F.x_size) / float(W);
    F.v_size = float(F.y_size) / float(H);
    return true;
}

void LoadGUIFontTextures() {
    for (LMFont& F : GUIFonts) LoadFontTexture(F, -1);
    LoadFontTexture(TitleFontBase, 0x2F3);
    // The scaled font shares the base's texture. The cell fractions are relative to the image, so
    // they hold at every scale and can be copied as they are.
    TitleFont.Texture = TitleFontBase.Texture;
    TitleFont.u_size = TitleFontBase.u_size;
    TitleFont.v_size = TitleFontBase.v_size;
}

// TitleFont holds its own reference to the base's texture, so both must be dropped. The metrics
// stay, and text can still be measured.
void ReleaseFontTextures() {
    for (LMFont& F : GUIFonts) F.Texture.Reset();
    TitleFontBase.Texture.Reset();
    TitleFont.Texture.Reset();
}

// -- Text ----------------------------------------------------------------------------------------------

void SelectFont(LMFont* Font) { TextState().CurrentFont = Font; }

int32_t TextWidth(std::string_view Text) {
    if (!TextState().CurrentFont) return 0;
    int32_t W = 0;
    // The cast keeps characters above 127 from becoming negative indexes where char is signed.
    for (char C : Text) W += Advance(*TextState().CurrentFont, uint8_t(C));
    return W;
}

// Y is the bottom edge of the glyph cells. The result is the pen position after the last
// character, so a following piece can continue from it.
float DrawTextLine(std::string_view Text, float X, float Y) {
    if (!TextState().CurrentFont) return X;
    const LMFont& F = *TextState().CurrentFont;
    for (char C : Text) {
        GlyphAt(F, uint8_t(C), X, Y);
        X += float(Advance(F, uint8_t(C)));
    }
    return X;
}

// First and Last are 1-based and inclusive: 2 to 4 of "Hello" draws "ell". Both are clamped to the
// text, and an empty range returns X unchanged.
int32_t DrawTextRange(int32_t X, int32_t Y, std::string_view Text, int32_t First, int32_t Last) {
    First = std::max(First, 1);
    Last = std::min(Last, int32_t(Text.size()));
    if (First > Last) return X;
    return int32_t(DrawTextLine(Text.substr(size_t(First - 1), size_t(Last - First + 1)), float(X), float(Y)));
}

void TruncateText(std::string_view Text, int32_t Width, std::string& Result) {
    // Every character is measured: a text that fits whole is kept, one that does not loses its
    // end to an ellipsis.
    if (!TextState().CurrentFont || TextWidth(Text) <= Width) {
        Result.assign(Text);
        return;
    }
    // The ellipsis is paid for up front. If every advance is 8, "ABCDE" in width 30 reaches 32 at
    // 'C' and becomes "AB" plus the ellipsis. When not even the first character fits, the ellipsis
    // stands alone.
    int32_t Sum = Advance(*TextState().CurrentFont, EllipsisChar);
    for (size_t I = 0; I < Text.size(); ++I) {
        Sum += Advance(*TextState().CurrentFont, uint8_t(Text[I]));
        if (Width < Sum) {
            Result.assign(Text.substr(0, I));
            Result.push_back(char(EllipsisChar));
            return;
        }
    }
    Result.assign(Text);
}

void DrawTextClipped(std::string_view Text, float X, float Y, float Width) {
    if (!TextState().CurrentFont) return;
    const LMFont& F = *TextState().CurrentFont;
    if (F.Kerning <= 0 || Width < float(F.Kerning)) return;
    // The room is counted in steps of Kerning, not by measured advances: width 50 with Kerning 8
    // gives 6 places. Ten characters then show as five and an ellipsis, while six are drawn whole.
    const int32_t N = int32_t(std::nearbyint(Width)) / F.Kerning;
    const int32_t Count = std::min<int32_t>(N, int32_t(Text.size()));
    for (int32_t I = 0; I < Count; ++I) {
        const uint8_t C = uint8_t(Text[size_t(I)]);
        const bool Cut = I == N - 1 && int32_t(Text.size()) > N;
        GlyphAt(F, Cut ? EllipsisChar : C, X, Y);
        X += float(Advance(F, C));
    }
}

int32_t DrawTextWrapped(std::string_view Text, int32_t Length, int32_t X, int32_t Y, int32_t Width, int32_t Height,
                        int32_t FirstLine, bool Centred) {
    if (!TextState().CurrentFont) return 0;
    const LMFont& F = *TextState().CurrentFont;
    Length = std::clamp<int32_t>(Length, 0, int32_t(Text.size()));
    // The lowest base at which a full line still fits. With Height 50, Leading 20 and FirstLine 0,
    // lines start at Y and Y + 20, and the next would pass the limit.
    const int32_t Limit = Y + Height - F.Leading;
    int32_t J = 0, Line = 0, Base = Y;
    while (J < Length && Base <= Limit) {
        int32_t Room = Width, Break = -1, BreakSpare = 0, End = Length, Spare = 0;
        for (int32_t K = J; K < Length; ++K) {
            const uint8_t C = uint8_t(Text[size_t(K)]);
            // A carriage return ends the line and is consumed with it. A line feed right after it
            // is skipped before the next line, so the pair counts as one break.
            if (C == 13) {
                End = K + 1;
                Spare = Room;
                break;
            }
            if (C == ' ') {
                // Break lies after the space, but the spare room is taken before it, so a trailing
                // space does not shift centred text. With advances of 10 and width 100, "HELLO
                // WORLD" overflows at 'D', breaks after the space and has 50 to spare, an indent
                // of 25.
                Break = K + 1;
                BreakSpare = Room;
            }
            Room -= Advance(F, C);
            if (Room < 0) {
                if (Break >= 0) {
                    End = Break;
                    Spare = BreakSpare;
                } else {
                    // A word with no space to break at keeps the overflowing character on this
                    // line. Taking at least one character is what lets the outer loop advance even
                    // when Width is narrower than a glyph.
                    End = K + 1;
                    Spare = Room;
                }
                break;
            }
            if (K == Length - 1) {
                End = Length;
                Spare = Room;
            }
        }
        float PX = float(Centred ? X + Spare / 2 : X);
        for (int32_t K = J; K < End; ++K) {
            const uint8_t C = uint8_t(Text[size_t(K)]);
            if (C == 10) continue;
            GlyphAt(F, C, PX, float(Base));
            PX += float(Advance(F, C));
        }
        J = End;
        if (J < Length && Text[size_t(J)] == 10) ++J;
        if (Line >= FirstLine) Base += F.Leading;
        ++Line;
    }
    return Line;
}

// -- Title font ----------------------------------------------------------------------------------------

bool ScaleTitleFont(float Factor) {
    if (std::fabs(TitleFont.CurScale - Factor) < 0.001f) return false;
    // Scaling starts from the base each time, so rounding errors do not build up over repeated
    // changes. The copy also brings the base's texture and cell fractions.
    TitleFont = TitleFontBase;
    // In the default rounding mode halves go to the even number: 98 at factor 0.25 is 24.5 and
    // becomes 24.
    auto Scale = [&](int32_t& V) { V = int32_t(std::nearbyint(double(V) * Factor)); };
    Scale(TitleFont.x_size);
    Scale(TitleFont.y_size);
    Scale(TitleFont.CapHgt);
    Scale(TitleFont.Kerning);
    Scale(TitleFont.Leading);
    Scale(TitleFont.X_Ofs);
    Scale(TitleFont.Y_Ofs);
    Scale(TitleFont.Spacing);
    for (int32_t C = 65; C <= 97; ++C)
        TitleFont.CharSpc[size_t(C)] = int16_t(std::nearbyint(double(TitleFont.CharSpc[size_t(C)]) * Factor));
    TitleFont.CurScale = Factor;
    return true;
}

int32_t TitleTextWidth(std::string_view Text) {
    int32_t W = 0;
    for (char C : Text) W += C == ' ' ? TitleFont.Kerning : TitleFont.CharSpc[uint8_t(C)];
    // The gap after the last letter is taken off once; empty text therefore measures -Spacing.
    return W - TitleFont.Spacing;
}

float DrawTitleText(std::string_view Text, float X, float Y) {
    const LMFont& F = TitleFont;
    // Shifts the cell left so that the letter, not the cell's margin, begins at X. The returned
    // pen position includes this shift.
    X -= float(F.X_Ofs);
    for (char Ch : Text) {
        const uint8_t C = uint8_t(Ch);
        if (C == ' ') {
            X += float(F.Kerning);
            continue;
        }
        if (C >= 'A' && C <= 'Z') {
            const int32_t K = C - 'A';
            // Letters fill the 4-column grid from the top row down: 'F' is K = 5, column 1 of the
            // second row, at U 0.25, V 0.75. Other characters draw nothing but still advance.
            GlyphQuad(F, float(K % 4) / 4.0f, 0.875f - float(K / 4) / 8.0f, X, Y);
        }
        X += float(F.CharSpc[C]);
    }
    return X;
}
