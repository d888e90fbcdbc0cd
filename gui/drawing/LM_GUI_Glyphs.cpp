// The GUI's glyphs (caption buttons, arrows, boxes, the check mark), drawn pixel by pixel at the
// current GUI unit into alpha-only images, so that they stay crisp at every size; an alpha-only
// atlas takes its colour from the drawing colour.
#include "gui/drawing/LM_GUI_Icons.h"

#include "gui/drawing/LM_GUI_Metrics.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constinit TGlyphState GlyphStateRec;
}
TGlyphState& GlyphState() { return GlyphStateRec; }
void ResetGlyphState() { GlyphStateRec = TGlyphState{}; }

namespace {

constexpr uint8_t Full = 255, Bright = 240, Dimmer = 144, Dim = 128, Edge = 112;

// A square of alpha bytes with rows as displayed (row 0 at the top); pixels outside are dropped.
struct TCanvas {
    int32_t S;
    std::vector<uint8_t> P;
    explicit TCanvas(int32_t Size) : S(Size), P(size_t(Size) * size_t(Size), 0) {}
    bool In(int32_t X, int32_t Y) const { return X >= 0 && Y >= 0 && X < S && Y < S; }
    uint8_t At(int32_t X, int32_t Y) const { return In(X, Y) ? P[size_t(Y * S + X)] : 0; }
    void Put(int32_t X, int32_t Y, uint8_t A) {
        if (In(X, Y)) P[size_t(Y * S + X)] = A;
    }
    // A softened edge pixel: never over a full stroke; drawn twice it becomes half its old value
    // plus the edge value.
    void Soft(int32_t X, int32_t Y, uint8_t A) {
        if (!In(X, Y)) return;
        uint8_t& Px = P[size_t(Y * S + X)];
        if (Px == Full) return;
        Px = uint8_t(std::min(Px / 2 + A, 254));
    }
    void HLine(int32_t X, int32_t Y, int32_t W, uint8_t A) {
        for (int32_t I = 0; I < W; ++I) Put(X + I, Y, A);
    }
    void VLine(int32_t X, int32_t Y, int32_t H, uint8_t A) {
        for (int32_t I = 0; I < H; ++I) Put(X, Y + I, A);
    }
    void Outline(int32_t X, int32_t Y, int32_t W, int32_t H, uint8_t A) {
        HLine(X, Y, W, A);
        HLine(X, Y + H - 1, W, A);
        VLine(X, Y, H, A);
        VLine(X + W - 1, Y, H, A);
    }
    // A full stroke of N pixels from (X, Y) in steps of (Dx, Dy), with softened pixels beside it.
    void Stroke(int32_t X, int32_t Y, int32_t Dx, int32_t Dy, int32_t N) {
        for (int32_t I = 0; I < N; ++I) Put(X + I * Dx, Y + I * Dy, Full);
        for (int32_t I = 0; I < N; ++I) {
            Soft(X + I * Dx - 1, Y + I * Dy, Edge);
            Soft(X + I * Dx + 1, Y + I * Dy, Edge);
        }
    }
};

// ">" with its point at (Tx, Cy), strokes of L pixels.
void RightChevron(TCanvas& C, int32_t Tx, int32_t Cy, int32_t L) {
    C.Stroke(Tx - (L - 1), Cy - (L - 1), 1, 1, L);
    C.Stroke(Tx - (L - 1), Cy + (L - 1), 1, -1, L);
}
// "v" with its point at (Cx, Ty).
void DownChevron(TCanvas& C, int32_t Cx, int32_t Ty, int32_t L) {
    for (int32_t I = 0; I < L; ++I) {
        C.Put(Cx - (L - 1) + I, Ty - (L - 1) + I, Full);
        C.Put(Cx + (L - 1) - I, Ty - (L - 1) + I, Full);
    }
    for (int32_t I = 0; I < L; ++I)
        for (int32_t D : {-1, 1}) {
            C.Soft(Cx - (L - 1) + I, Ty - (L - 1) + I + D, Edge);
            C.Soft(Cx + (L - 1) - I, Ty - (L - 1) + I + D, Edge);
        }
}

// Mirrored within the glyph box from First to Last (both directions alike).
void Mirror(TCanvas& C, bool Horizontal, int32_t First, int32_t Last) {
    TCanvas M(C.S);
    for (int32_t Y = 0; Y < C.S; ++Y)
        for (int32_t X = 0; X < C.S; ++X)
            M.Put(Horizontal ? First + Last - X : X, Horizontal ? Y : First + Last - Y, C.At(X, Y));
    C = M;
}

}  // namespace

void DrawGUIGlyph(int32_t Glyph, TLMImage& Image, int32_t U) {
    const int32_t S = std::min(Image.Size[0], Image.Size[1]);
    if (!Image.Data || S < 1 || PixelFormatBytes(Image.PixelFormat) != 1) return;
    TCanvas C(S);
    const int32_t N = GUIGlyphBox(U), O = 2, Mid = O + N / 2, L = U + 1;
    switch (Glyph) {
        case 0:   // close: an X of two full diagonals
            for (int32_t I = 0; I < N; ++I) {
                C.Put(O + I, O + I, Full);
                C.Put(O + N - 1 - I, O + I, Full);
            }
            for (int32_t I = 0; I < N; ++I)
                for (int32_t D : {-1, 1}) {
                    C.Soft(O + I + D, O + I, Edge);
                    C.Soft(O + N - 1 - I + D, O + I, Edge);
                }
            break;
        case 1:   // hide: a dim box with a bright bar along the left of its top edge
            C.Outline(O, O, N, N - 1, Dim);
            C.HLine(O, O, L, Full);
            C.HLine(O, O + 1, L, Full);
            break;
        case 2:   // maximise: a bright box with a dimmer small box in its lower-left corner
            C.Outline(O, O, N, N - 1, Bright);
            C.Outline(O, O + U - 1, N - U + 1, N - U, Dimmer);
            break;
        case 3:   // restore: a dim box with a bright small box in its lower-left corner
            C.Outline(O, O, N, N - 1, Dim);
            C.Outline(O, O + U - 1, N - U + 1, N - U, Full);
            break;
        case 4:   // ">"
        case 5:   // "<"
            RightChevron(C, O + (N + L) / 2 - 1, Mid, L);
            if (Glyph == 5) Mirror(C, true, O, O + N - 1);
            break;
        case 6:   // "^"
        case 7:   // "v"
            DownChevron(C, Mid, O + (N + L) / 2 - 1, L);
            if (Glyph == 6) Mirror(C, false, O, O + N - 1);
            break;
        case 8:   // collapse box: a dim square with a bright line through its middle
        case 9: {   // expand box: the same with a bright cross
            const int32_t B = 2 * U + 1, X = O + (N - B) / 2, Y = O + (N - B) / 2;
            C.Outline(X, Y, B, B, Dim);
            C.HLine(X + 2, Y + B / 2, B - 4, Full);
            if (Glyph == 9) C.VLine(X + B / 2, Y + 2, B - 4, Full);
            break;
        }
        case 10: {   // drop to bar: a down chevron above a bar of one bright and one dim row
            const int32_t Ty = O + N - 4;
            DownChevron(C, Mid, Ty, L);
            C.HLine(O, Ty + 2, N, Full);
            C.HLine(O, Ty + 3, N, Dim);
            break;
        }
        case 11: {   // check mark: a short stroke down to the lowest point, a long one up to the right
            const int32_t Sh = U / 2 + 1, Lx = O + Sh, Ly = O + N - 2;
            C.Stroke(Lx - Sh, Ly - Sh, 1, 1, Sh + 1);
            C.Stroke(Lx, Ly, 1, -1, std::min(2 * Sh + 2, N - Sh));
            break;
        }
        default: break;
    }
    // Image rows count from the bottom.
    const int32_t W = Image.Size[0], H = Image.Size[1];
    std::memset(Image.Data, 0, size_t(W) * size_t(H));
    for (int32_t Y = 0; Y < S; ++Y) std::memcpy(Image.Data + size_t(H - 1 - Y) * size_t(W), &C.P[size_t(Y * S)], size_t(S));
}

void BuildGUIGlyphs() {
    if (!SmallIcons) return;
    const int32_t S = SmallIcons->IconSize;
    PLMImage Img = CreateImage(S, S, 0x20000000, PF_ALPHA8);
    if (!Img) return;
    int32_t* const Handles[GUIGlyphCount] = {&GlyphState().GlyphClose, &GlyphState().GlyphHide,     &GlyphState().GlyphMaximise, &GlyphState().GlyphRestore,
                                             &GlyphState().GlyphRight, &GlyphState().GlyphLeft,     &GlyphState().GlyphUp,       &GlyphState().GlyphDown,
                                             &GlyphState().GlyphCollapse, &GlyphState().GlyphExpand, &GlyphState().GlyphDropBar, &GlyphState().GlyphCheck};
    for (int32_t G = 0; G < GUIGlyphCount; ++G) {
        DrawGUIGlyph(G, *Img, GUIMetrics().GUIUnit);
        *Handles[G] = SmallIcons->AddIcon(*Img, 1);
    }
}

void DrawGUIGlyphIn(int32_t Handle, int32_t L, int32_t T, int32_t R, int32_t B, bool Highlight) {
    if (!SmallIcons) return;
    // The glyphs' box of n pixels starts 2 pixels into the image: that box is centred.
    const int32_t N = GUIGlyphBox(GUIMetrics().GUIUnit), X = L + (R - L - N) / 2 - 2, Y = T + (B - T - N) / 2 - 2;
    if (Highlight)
        SmallIcons->DrawHighlightIcon(Handle, X, Y, 1);
    else
        SmallIcons->DrawIcon(Handle, float(X), float(Y));
}
