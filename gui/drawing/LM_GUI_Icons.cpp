// Icon atlases and the GUI's two managers.
#include "gui/drawing/LM_GUI_Icons.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "core/images/LME_ImageUtils.h"
#include "core/images/LMP_Resample_Kaiser.h"

#include <algorithm>

namespace {
// Passed with every atlas and cell image NewCell creates, so pictures copied between an old and a
// new atlas have the same shape flags.
constexpr uint32_t Shape2D = 0x20000000;
constexpr uint32_t RepeatBits = 0x00070000;
}  // namespace

// Doubles P from 1, so 20 gives 32, while 0 or a negative N gives 1. The 65536 bound also stops P
// from overflowing for a very large N.
int32_t NextPow2(int32_t N) {
    int32_t P = 1;
    while (P < N && P < 65536) P *= 2;
    return P;
}

// -- TIconManager ---------------------------------------------------------------------------------

TIconManager::~TIconManager() { TIconManager::Clear(); }

// Emptying IconUse makes CellCount() 0, so every handle fails the range checks that stand before
// each use of Img. The cell counts and the image must therefore go together.
void TIconManager::Clear() {
    IconUse.clear();
    IconsX = IconsY = 0;
    Img.Reset();
}

// Works on a copy, sized first and converted last, so resampling runs in the source's own pixel
// format. Both steps are skipped when the copy already matches. Rejecting an IconSize below 1 here
// also protects the divisions in NewCell, which AddIcon calls only after this succeeds.
PLMImage TIconManager::Prepare(const TLMImage& Image) const {
    if (!Image.Data || Image.Size[0] < 1 || Image.Size[1] < 1 || IconSize < 1) return nullptr;
    PLMImage Copy;
    if (!CopyImage(Image, Copy, true)) return nullptr;
    if (Copy->Size[0] != IconSize || Copy->Size[1] != IconSize) {
        Copy->ImgFlgs &= ~RepeatBits;   // a cell never wraps into its neighbours
        if (!ResampleImage(*Copy, Copy, IconSize, IconSize)) return nullptr;
    }
    if (Copy->PixelFormat != PixelFormat && !ConvertImageFormat(Copy, PixelFormat)) return nullptr;
    return Copy;
}

// Tries three sources in turn: a freed cell, a first atlas, a larger atlas. The cell is still
// marked -1 on return, so the caller must record a handle in IconUse or the next call finds the
// same cell. Failure is -1.
int32_t TIconManager::NewCell() {
    const auto Free = std::find(IconUse.begin(), IconUse.end(), -1);
    if (Free != IconUse.end()) return int32_t(Free - IconUse.begin());
    if (!Img) {
        // The side is a power of two, not a multiple of IconSize: size 20 gives a 32 pixel atlas
        // with one cell and an unused margin.
        const int32_t S = NextPow2(IconSize);
        PLMImage A = CreateImage(S, S, Shape2D, PixelFormat);
        if (!A) return -1;
        Img = std::move(A);
        IconsX = IconsY = S / IconSize;
        IconUse.assign(size_t(IconsX) * size_t(IconsY), -1);
        return IconUse.empty() ? -1 : 0;
    }
    const int32_t W = Img->Size[0], H = Img->Size[1], OldCount = int32_t(IconUse.size());
    // A square atlas grows in height, which leaves IconsX and so each cell's column and row alone.
    // A tall one grows in width, which changes IconsX and forces the cells to move. With size 20
    // the grid goes from 32 x 32 (1 cell) to 32 x 64 (3 cells) to 64 x 64 (9 cells).
    if (W < H) {
        // A wider atlas: the cells (all in use) move into the new grid in row order, so each
        // keeps its index and handle.
        PLMImage A = CreateImage(2 * W, H, Shape2D, PixelFormat);
        PLMImage Cell = CreateImage(IconSize, IconSize, Shape2D, PixelFormat);
        if (!A || !Cell) return -1;
        const int32_t NewX = 2 * W / IconSize;
        // Going from 1 to 3 columns, cell 2 leaves column 0, row 2 and lands in column 2, row 0.
        // Img is replaced only after the loop, since the old picture is read until then.
        for (int32_t K = 0; K < OldCount; ++K) {
            CopySubImage(*Img, *Cell, K % IconsX * IconSize, K / IconsX * IconSize);
            PasteImage(*Cell, *A, K % NewX * IconSize, K / NewX * IconSize);
        }
        Img = std::move(A);
    } else if (!ResizeImageCanvas(Img, W, 2 * H, 0, 0, nullptr)) {
        return -1;
    }
    IconsX = Img->Size[0] / IconSize;
    IconsY = Img->Size[1] / IconSize;
    // The old entries keep their places and the added cells start free. No old cell was free, so
    // the first usable one is at OldCount.
    IconUse.resize(size_t(IconsX) * size_t(IconsY), -1);
    return int32_t(IconUse.size()) > OldCount ? OldCount : -1;
}

// The image is prepared before a cell is sought, so one that cannot be used never makes the atlas
// grow. The paste position is worked out after NewCell, which may have changed both Img and
// IconsX.
int32_t TIconManager::AddIcon(const TLMImage& Image, int32_t SrcHandle) {
    PLMImage P = Prepare(Image);
    if (!P) return 0;
    const int32_t K = NewCell();
    if (K < 0) return 0;
    PasteImage(*P, *Img, K % IconsX * IconSize, K / IconsX * IconSize);
    TextureInvalid = true;
    IconUse[size_t(K)] = SrcHandle;
    return K + 1;
}

int32_t TIconManager::ReplaceIcon(const TLMImage& Image, int32_t Handle) {
    if (Handle < 1 || Handle > CellCount()) return 0;
    PLMImage P = Prepare(Image);
    if (!P) return 0;
    const int32_t K = Handle - 1;
    PasteImage(*P, *Img, K % IconsX * IconSize, K / IconsX * IconSize);
    TextureInvalid = true;
    return Handle;
}

void TIconManager::FreeIcon(int32_t Handle) {
    if (Handle >= 1 && Handle <= CellCount()) IconUse[size_t(Handle - 1)] = -1;
}

// Refusing negative values keeps a search for -1 from matching a free cell. The search is linear
// over the cells.
int32_t TIconManager::GetIconIndex(int32_t SrcHandle) const {
    if (SrcHandle < 0) return -1;
    const auto It = std::find(IconUse.begin(), IconUse.end(), SrcHandle);
    return It == IconUse.end() ? -1 : int32_t(It - IconUse.begin()) + 1;
}

float TIconManager::GetIconAlpha(int32_t Handle, int32_t X, int32_t Y) const {
    if (Handle < 1 || Handle > CellCount() || PixelFormatBytes(Img->PixelFormat) != 4) return 0;
    if (X < 0 || X >= IconSize || Y < 1 || Y > IconSize) return 0;
    const int32_t K = Handle - 1;
    // Y counts against the stored rows: with IconSize 16, Y = 1 reads the cell's stored row 15 and
    // Y = 16 its row 0.
    const int64_t Px = K % IconsX * IconSize + X, Py = K / IconsX * IconSize + IconSize - Y;
    return float(Img->Data[(Py * Img->Size[0] + Px) * 4 + 3]) / 255.0f;
}

void TIconManager::ValidateTexture() {
    if (!TextureInvalid) return;
    if (!GL.GenTextures) return;   // no context: the change waits for one
    // Cleared only once a context is known to exist. An empty atlas has nothing to upload, so the
    // flag goes down and an existing texture keeps its pixels.
    TextureInvalid = false;
    if (!Img) return;
    if (!Tex) {
        Tex = AddTexImage(nullptr, *Img, CStr{}, TexFilter | TP_LinearData);
        return;
    }
    // The later uploads reuse the same texture object, with Params set from the current TexFilter
    // before the pixels are handed over.
    Tex->Params = TexFilter | TP_LinearData;
    Tex->BindTexImage(*Img);
}

// Img stays in memory, which is what lets the next ValidateTexture upload the whole atlas again.
// Without an atlas nothing is left pending.
void TIconManager::ReleaseTex() {
    Tex.Reset();
    TextureInvalid = Img != nullptr;
}

// Callers run ValidateTexture first, because this reads TextureName() as it stands. For size 16 in
// a 64 x 32 atlas, handle 6 is cell 5 in column 1, row 1: Du is 0.25 and Dv 0.5, so the cell
// starts at U 0.25, V 0.5. The previous blend mode is put back afterwards.
bool TIconManager::Quad(int32_t Handle, float X, float Y, const TA4b& C, uint16_t Blend) {
    if (Handle < 1 || Handle > CellCount()) return false;
    const int32_t K = Handle - 1;
    const float S = float(IconSize), Du = S / float(Img->Size[0]), Dv = S / float(Img->Size[1]);
    const float U = float(K % IconsX) * Du, V = float(K / IconsX) * Dv;
    const uint16_t Old = GUIDraw.GetBlend();
    GUIDraw.SetBlend(Blend);
    // The cell's top image row (V + Dv) at the quad's top edge.
    GUIDraw.TexQuad(TextureName(), nullptr, X, Y, X + S, Y + S, U, V + Dv, U + Du, V, C);
    GUIDraw.SetBlend(Old);
    return true;
}

void TIconManager::DrawIcon(int32_t Handle, float X, float Y) {
    if (Handle < 1 || Handle > CellCount()) return;
    ValidateTexture();
    Quad(Handle, X, Y, GUIGraphicsState().GUIColour, BlendFunc);
}

namespace {
constexpr int32_t Offsets[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
// Clamped before the narrowing, since a float outside the byte range has no defined conversion:
// alpha 200 becomes 100 at opacity 0.5 and 255 at 2.
TA4b Faded(TA4b C, float Opacity) {
    C[3] = uint8_t(std::clamp(float(C[3]) * Opacity, 0.0f, 255.0f));
    return C;
}
}  // namespace

// Draws nothing until both skin colour tables are set. The plain icon goes first so that the
// additive copies brighten it as well as its rim.
void TIconManager::DrawHighlightIcon(int32_t Handle, int32_t X, int32_t Y, float Opacity) {
    if (Handle < 1 || Handle > CellCount() || !GUIGraphicsState().SkinText || !GUIGraphicsState().SkinAccent) return;
    ValidateTexture();
    Quad(Handle, float(X), float(Y), Faded(GUIGraphicsState().SkinText[7], Opacity), BlendFunc);
    const TA4b Glow = Faded(GUIGraphicsState().SkinAccent[0], Opacity);
    for (const auto& O : Offsets) Quad(Handle, float(X + O[0]), float(Y + O[1]), Glow, GUIBlendAdd);
}

void TIconManager::DrawHighlightIcon2(int32_t Handle, int32_t X, int32_t Y) {
    if (Handle < 1 || Handle > CellCount()) return;
    ValidateTexture();
    const uint8_t O = GUIGraphicsState().GUIAlphaByte;
    // The product is computed as int, so it cannot overflow a byte: opacity 255 gives 254 and 128
    // gives 64. The shadows are drawn first and the icon covers their middle.
    const TA4b Shadow{0, 0, 0, uint8_t(O * O / 256)};
    for (const auto& D : Offsets) Quad(Handle, float(X + D[0]), float(Y + D[1]), Shadow, GUIBlendNormal);
    Quad(Handle, float(X), float(Y), TA4b{O, O, O, O}, BlendFunc);
}

// -- The GUI's managers ---------------------------------------------------------------------------

std::unique_ptr<TIconManager> LargeIcons;
std::unique_ptr<TIconManager> SmallIcons;

// A manager that exists keeps its size and icons; RebuildGUIIcons is the call that follows a
// change of metrics.
void InitialiseGUIIcons() {
    if (!LargeIcons) {
        LargeIcons = std::make_unique<TIconManager>();
        LargeIcons->PixelFormat = PF_LUMA8;
        LargeIcons->IconSize = GUIMetrics().LargeIconSize;
    }
    if (!SmallIcons) {
        SmallIcons = std::make_unique<TIconManager>();
        SmallIcons->PixelFormat = PF_ALPHA8;
        SmallIcons->IconSize = GUIMetrics().SmallIconSize;
    }
}

void FinaliseGUIIcons() {
    LargeIcons.reset();
    SmallIcons.reset();
}

// Each manager is cleared before its IconSize changes, since cell positions are computed from that
// size. Uploading comes last, so all the icons added here share one upload per atlas.
void RebuildGUIIcons() {
    if (!LargeIcons || !SmallIcons) return;
    SmallIcons->Clear();
    SmallIcons->IconSize = GUIMetrics().SmallIconSize;
    LargeIcons->Clear();
    LargeIcons->IconSize = GUIMetrics().LargeIconSize;
    // The glyphs go in before anything a hook adds: forms draw them by handle.
    BuildGUIGlyphs();
    IconRebuildHook.Execute();
    LargeIcons->ValidateTexture();
    SmallIcons->ValidateTexture();
}

void ReleaseGUIIconTextures() {
    for (TIconManager* M : {LargeIcons.get(), SmallIcons.get()}) {
        if (M) M->ReleaseTex();
    }
}
