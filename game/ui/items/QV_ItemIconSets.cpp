// The value controls' pictures (see the header).
#include "game/ui/items/QV_ItemIconSets.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/LM_MessageSink.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LMP_Resample_Kaiser.h"
#include "core/names/LM_Names.h"
#include "core/state/LM_ProgramState.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/drawing/LM_GUI_Metrics.h"

namespace {

// After the item pictures (their handles do not depend on these).
constexpr int32_t IconRebuildControlPictures = 200;
// Their textures go with the context, with the item pictures' (HookOrder).
constexpr int32_t ShutdownControlPictures = 231;
constexpr int32_t SetCell = 64, CoinCell = 28;
// The source handles the dots' cells record in the GUI's shared atlas (the rating control's class).
constexpr int32_t DotSources = 0xAC01;

struct TCell {
    int32_t X, Y;
};
constexpr std::array<TCell, 3> DotCells{{{0, 128}, {0, 64}, {0, 0}}};   // full, half, socket
constexpr std::array<TCell, 3> CoinCells{{{0, 0}, {28, 0}, {56, 0}}};
constexpr std::array<TCell, 6> CrystalCells{{{0, 128}, {64, 128}, {0, 64}, {0, 0}, {64, 0}, {64, 64}}};

struct TIconSetState {
    TItemControlIconSet Set;
    std::array<int32_t, 3> Coin{};
    std::array<int32_t, 6> Crystal{};
    std::unique_ptr<TIconManager> Coins, Crystals;
    TDataLibrary* Source = nullptr;
};
TIconSetState& IconSets() {
    static TIconSetState S;
    return S;
}

// The picture Name of the source, decoded; null (reported) when missing or refused.
PLMImage LoadSetImage(const char* Name) {
    TDataLibrary* Src = IconSets().Source ? IconSets().Source : ResourcePackage.get();
    if (!Src) return nullptr;
    TMemoryBlock Block(MB_Heap);
    if (!Src->GetEntryData_N(StrToCStr(Name), Block)) {
        ReportMessage(MK_LogOnly, "Item controls", std::string("The picture \"") + Name + "\" is missing from the resource package.");
        return nullptr;
    }
    PLMImage Img;
    if (!ImageFromMemBlock(Img, Block, Name) || !Img) return nullptr;
    return Img;
}

// The alpha bytes of an RGBA8 picture as an ALPHA8 picture.
PLMImage AlphaOf(const TLMImage& Rgba) {
    PLMImage A = CreateImage(Rgba.Size[0], Rgba.Size[1], 0, PF_ALPHA8);
    if (!A) return nullptr;
    const size_t N = size_t(Rgba.Size[0]) * size_t(Rgba.Size[1]);
    for (size_t I = 0; I < N; ++I) A->Data[I] = Rgba.Data[I * 4 + 3];
    return A;
}

// Cuts the cells of Src into Atlas in order; the handles to Handles (0 for a cell that failed).
template <size_t N>
void AddCells(const TLMImage& Src, const std::array<TCell, N>& Cells, int32_t Size, TIconManager& Atlas, int32_t SourceBase, int32_t* Handles) {
    for (size_t I = 0; I < N; ++I) {
        PLMImage C = CutIconCell(Src, Cells[I].X, Cells[I].Y, Size);
        // A tinted atlas of coverage only takes the picture's alpha, which no converter makes: the
        // cell is brought to the atlas's size in its own format first (a coverage-only picture
        // does not resample as coverage), then its alpha taken.
        if (C && Atlas.PixelFormat == PF_ALPHA8 && C->PixelFormat == PF_RGBA8) {
            if (C->Size[0] != Atlas.IconSize && !ResampleImage(*C, C, Atlas.IconSize, Atlas.IconSize)) C = nullptr;
            if (C) C = AlphaOf(*C);
        }
        // The cell records which picture it holds (a cell recording -1 counts as free).
        Handles[I] = C ? Atlas.AddIcon(*C, SourceBase + int32_t(I)) : 0;
    }
}

void MakeAtlas(std::unique_ptr<TIconManager>& M, int32_t Size) {
    if (!M) M = std::make_unique<TIconManager>();
    else M->Clear();
    M->IconSize = Size;
    M->PixelFormat = PF_RGBA8;
    M->BlendFunc = 0x203;
}

void ControlIconsContextShutdown() {
    if (IconSets().Coins) IconSets().Coins->ReleaseTex();
    if (IconSets().Crystals) IconSets().Crystals->ReleaseTex();
}

}  // namespace

const TItemControlIconSet& ItemControlIcons() { return IconSets().Set; }
TIconManager* CoinIcons() { return IconSets().Coins.get(); }
TIconManager* CrystalIcons() { return IconSets().Crystals.get(); }
int32_t CoinPicture(int32_t K) { return K >= 1 && K <= 3 ? IconSets().Coin[size_t(K - 1)] : 0; }
int32_t CrystalPicture(int32_t K) { return K >= 1 && K <= 6 ? IconSets().Crystal[size_t(K - 1)] : 0; }
int32_t CoinCellSize() { return 4 * GUIMetrics().GUIUnit; }

void SetItemControlIconSource(TDataLibrary* Source) { IconSets().Source = Source; }

PLMImage CutIconCell(const TLMImage& Src, int32_t X, int32_t Y, int32_t Size) {
    if (!Src.Data || X < 0 || Y < 0 || Size < 1 || X + Size > Src.Size[0] || Y + Size > Src.Size[1]) return nullptr;
    const int32_t Bpp = PixelFormatBytes(Src.PixelFormat);
    if (Bpp < 1) return nullptr;
    PLMImage Cell = CreateImage(Size, Size, 0, Src.PixelFormat);
    if (!Cell) return nullptr;
    const size_t Row = size_t(Size) * size_t(Bpp);
    for (int32_t R = 0; R < Size; ++R)
        std::memcpy(Cell->Data + size_t(R) * Row, Src.Data + (size_t(Y + R) * size_t(Src.Size[0]) + size_t(X)) * size_t(Bpp), Row);
    return Cell;
}

void LoadItemControlIcons() {
    TIconSetState& S = IconSets();
    S.Set = {};
    S.Coin = {};
    S.Crystal = {};
    MakeAtlas(S.Coins, CoinCellSize());
    MakeAtlas(S.Crystals, GUIMetrics().SmallIconSize);
    // Each set only after the one before it loaded.
    PLMImage Dots = LoadSetImage("dotrating.lmi");
    if (!Dots || !SmallIcons) return;
    int32_t D[3] = {};
    AddCells(*Dots, DotCells, SetCell, *SmallIcons, DotSources, D);
    S.Set = {D[0], D[1], D[2]};
    PLMImage Coins = LoadSetImage("coinicons.lmi");
    if (!Coins) return;
    AddCells(*Coins, CoinCells, CoinCell, *S.Coins, 1, S.Coin.data());
    S.Coins->ValidateTexture();
    PLMImage Crystals = LoadSetImage("crystalicons.lmi");
    if (!Crystals) return;
    AddCells(*Crystals, CrystalCells, SetCell, *S.Crystals, 1, S.Crystal.data());
    S.Crystals->ValidateTexture();
}

void StartItemControlIcons() {
    if (IconRebuildHook.Contains(LoadItemControlIcons)) return;
    IconRebuildHook.Add(LoadItemControlIcons, IconRebuildControlPictures);
    if (!OnContextShutdown.Contains(ControlIconsContextShutdown)) OnContextShutdown.Add(ControlIconsContextShutdown, ShutdownControlPictures);
    // Joined after the GUI built its icons: the pictures are loaded now, not at the next size change.
    if (SmallIcons && SmallIcons->CellCount() > 0) LoadItemControlIcons();
}

void EndItemControlIcons() {
    IconRebuildHook.Remove(LoadItemControlIcons);
    OnContextShutdown.Remove(ControlIconsContextShutdown);
    TIconSetState& S = IconSets();
    S.Set = {};
    S.Coin = {};
    S.Crystal = {};
    S.Coins.reset();
    S.Crystals.reset();
}
