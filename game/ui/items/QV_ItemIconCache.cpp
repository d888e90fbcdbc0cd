/*
 * Shares one atlas cell among all holders of the same item in the same appearance. The state is
 * first reduced to a key; a live entry with that UID and key just gains a reference, and only a
 * miss has the maker render an image into a new cell. The maker runs without EntryLock, which
 * guards the entry table and the queued cells, so results are stored in a second locked step. When
 * the last holder lets go on another thread, the cell waits in PendingCells until the main thread
 * next adds, updates or draws.
 */
#include "game/ui/items/QV_ItemIconCache.h"

#include <algorithm>
#include <cmath>

#include "core/images/LMP_PixelFormats.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/items/QV_ItemRecords.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"

// States that look alike must give the same key, or they would not share a picture. Depletion
// counts only for items whose flag asks for it, and the extra ItemKeyDepletion bit marks such keys
// for Dereference.
uint32_t ItemPictureKey(uint32_t ItemFlags, uint32_t State) {
    if (ItemFlags & ItemFlagLookFollowsDepletion) return (State & (ItemStateCloseFramed | ItemStateDepletionBits)) | ItemKeyDepletion;
    return State & ItemStateCloseFramed;
}

// Half of each side, rounded, plus U: an Extent of 40 by 30 with U 4 gives 24 by 19.
TA2i PictureFootprint(const TA2f& Extent, int32_t U) {
    return {int32_t(std::lrint(Extent[0] * 0.5f)) + U, int32_t(std::lrint(Extent[1] * 0.5f)) + U};
}

void ThickenAlpha(TLMImage& Image) {
    const int32_t W = Image.Size[0], H = Image.Size[1];
    if (Image.PixelFormat != PF_RGBA8 || !Image.Data || W < 3 || H < 3) return;
    // Sums read from the alphas as they were: one row of the old alphas above, one of the current.
    std::vector<uint8_t> Old(size_t(W) * size_t(H));
    for (size_t I = 0; I < Old.size(); ++I) Old[I] = Image.Data[I * 4 + 3];
    for (int32_t Y = 1; Y < H - 1; ++Y)
        for (int32_t X = 1; X < W - 1; ++X) {
            const size_t I = size_t(Y) * size_t(W) + size_t(X);
            // An alpha of 100 with neighbours 60, 60, 0 and 0 gives 220; 200 with four of 40 gives
            // 360, stored as 255. Border pixels lack a neighbour and are skipped, which keeps
            // these indexes inside Old.
            const int32_t Sum = Old[I] + Old[I - 1] + Old[I + 1] + Old[I - size_t(W)] + Old[I + size_t(W)];
            Image.Data[I * 4 + 3] = uint8_t(std::min(Sum, 255));
        }
}

// -- The manager ----------------------------------------------------------------------------------

TItemGUIManager::TItemGUIManager(int32_t IconSize, std::unique_ptr<TItemPictureMaker> Maker) : PictureMaker(std::move(Maker)) {
    ItemIcons.IconSize = IconSize;
    ItemIcons.PixelFormat = PF_RGBA8;
    ItemIcons.BlendFunc = 0x103;   // one, one minus source alpha: the pictures are premultiplied
    ItemIcons.Owner = this;
    if (PictureMaker) PictureMaker->SetIconSize(IconSize);
}

TItemGUIManager::~TItemGUIManager() = default;

// Existing entries keep the former maker's pictures until UpdateItem or Rebuild renders them
// again.
void TItemGUIManager::SetMaker(std::unique_ptr<TItemPictureMaker> NewMaker) {
    PictureMaker = std::move(NewMaker);
    if (PictureMaker) PictureMaker->SetIconSize(ItemIcons.IconSize);
}

int32_t TItemGUIManager::Items() const {
    std::scoped_lock Lock(EntryLock);
    return int32_t(Item.size());
}

// Handle 0 is refused before the subtraction, which would wrap it; handle 5 is index 4. A freed
// entry keeps its index but is not live.
int32_t TItemGUIManager::LiveIndex(uint32_t Handle) const {
    if (Handle == 0 || Handle > Item.size()) return -1;
    const TUserItem& E = Item[Handle - 1];
    return E.ObjID != 0 && E.RefCount > 0 ? int32_t(Handle - 1) : -1;
}

bool TItemGUIManager::Entry(uint32_t Handle, TUserItem& Out) const {
    std::scoped_lock Lock(EntryLock);
    const int32_t I = LiveIndex(Handle);
    if (I < 0) return false;
    Out = Item[size_t(I)];
    return true;
}

// Main thread only. The queue is swapped out under the lock, so the atlas work does not hold up
// releases on other threads.
void TItemGUIManager::FreePendingCells() {
    std::vector<int32_t> Cells;
    {
        std::scoped_lock Lock(EntryLock);
        Cells.swap(PendingCells);
    }
    for (int32_t C : Cells) ItemIcons.FreeIcon(C);
}

int32_t TItemGUIManager::Picture(uint32_t UID, uint32_t Key, int32_t Cell, TA2i& BExt) {
    if (!PictureMaker) return 0;
    TItemPicture P;
    if (!PictureMaker->MakePicture(UID, Key, P) || !P.Image) return 0;
    BExt = PictureFootprint(P.Extent, GUIMetrics().GUIUnit);
    return Cell > 0 ? ItemIcons.ReplaceIcon(*P.Image, Cell) : ItemIcons.AddIcon(*P.Image, 0);
}

uint32_t TItemGUIManager::AddItem(uint32_t UID, uint32_t State) {
    TCItem Rec{};
    if (UID == 0 || !GetObjRecord(UID, PB_ItemRec, Rec)) return 0;
    return AddKeyed(UID, ItemPictureKey(Rec.ItemFlags, State));
}

uint32_t TItemGUIManager::AddKeyed(uint32_t UID, uint32_t Key) {
    FreePendingCells();
    {
        std::scoped_lock Lock(EntryLock);
        for (size_t I = 0; I < Item.size(); ++I) {
            TUserItem& E = Item[I];
            if (E.ObjID == UID && E.ObjState == Key && E.RefCount > 0) {
                ++E.RefCount;
                return uint32_t(I + 1);
            }
        }
    }
    // Rendered without the lock: only the main thread adds, so no other entry of (UID, Key) can
    // appear meanwhile; other threads may only free entries.
    TA2i BExt{};
    const int32_t Cell = Picture(UID, Key, 0, BExt);
    if (Cell == 0) return 0;
    size_t Index = 0;
    {
        std::scoped_lock Lock(EntryLock);
        // Searched only now, since another thread may have freed an entry during the rendering.
        // With handle 2 free among three entries, 2 is used again; with none free, the new handle
        // is 4.
        const auto Free = std::find_if(Item.begin(), Item.end(), [](const TUserItem& E) { return E.ObjID == 0; });
        Index = Free != Item.end() ? size_t(Free - Item.begin()) : Item.size();
        if (Index == Item.size()) Item.emplace_back();
        Item[Index] = {UID, Cell, Key, BExt, 1};
    }
    ItemIcons.IconUse[size_t(Cell - 1)] = int32_t(Index + 1);
    if (Batches == 0) ItemIcons.ValidateTexture();
    return uint32_t(Index + 1);
}

uint32_t TItemGUIManager::UpdateItem(uint32_t UID, uint32_t State) {
    TCItem Rec{};
    if (UID == 0 || !GetObjRecord(UID, PB_ItemRec, Rec)) return 0;
    const uint32_t Key = ItemPictureKey(Rec.ItemFlags, State);
    FreePendingCells();
    int32_t Index = -1, Cell = 0;
    {
        std::scoped_lock Lock(EntryLock);
        for (size_t I = 0; I < Item.size() && Index < 0; ++I)
            if (Item[I].ObjID == UID && Item[I].ObjState == Key && Item[I].RefCount > 0) {
                Index = int32_t(I);
                Cell = Item[I].DGraphic;
            }
    }
    // A miss returns a handle that carries a new reference; the path below returns one that does
    // not.
    if (Index < 0) return AddKeyed(UID, Key);
    TA2i BExt{};
    const int32_t NewCell = Picture(UID, Key, Cell, BExt);
    if (NewCell == 0) return 0;
    {
        std::scoped_lock Lock(EntryLock);
        TUserItem& E = Item[size_t(Index)];
        E.DGraphic = NewCell;
        E.BExt = BExt;
    }
    ItemIcons.IconUse[size_t(NewCell - 1)] = Index + 1;
    ItemIcons.ValidateTexture();
    return uint32_t(Index + 1);
}

bool TItemGUIManager::Reference(uint32_t Handle) {
    std::scoped_lock Lock(EntryLock);
    const int32_t I = LiveIndex(Handle);
    if (I < 0) return false;
    ++Item[size_t(I)].RefCount;
    return true;
}

// Returns 0 when nothing was given up, 1 while other holders remain and 2 when the entry became
// free. Handle is zeroed exactly when a reference is dropped, so the same variable cannot release
// it twice.
int32_t TItemGUIManager::Dereference(uint32_t& Handle, bool OnlyDepletionKeyed) {
    int32_t Cell = 0;
    int32_t Result = 0;
    {
        std::scoped_lock Lock(EntryLock);
        const int32_t I = LiveIndex(Handle);
        if (I < 0) return 0;
        TUserItem& E = Item[size_t(I)];
        if (OnlyDepletionKeyed && !(E.ObjState & ItemKeyDepletion)) return 0;
        Handle = 0;
        if (--E.RefCount > 0) return 1;
        Cell = E.DGraphic;
        E = TUserItem{};
        Result = 2;
        if (Cell > 0 && !IsMainThread()) {
            PendingCells.push_back(Cell);
            Cell = 0;
        }
    }
    if (Cell > 0) ItemIcons.FreeIcon(Cell);
    return Result;
}

void TItemGUIManager::DrawItem(uint32_t Handle, float X, float Y) {
    FreePendingCells();
    TUserItem E;
    if (!Entry(Handle, E) || E.DGraphic <= 0) return;
    const uint8_t O = GUIGraphicsState().GUIAlphaByte;
    const TA4b Kept = GUIGraphicsState().GUIColour;
    // Premultiplied colour has to fade together with alpha, so the opacity goes into all four
    // channels: 128 roughly halves each of them.
    SetGUIColour({O, O, O, O});
    ItemIcons.DrawIcon(E.DGraphic, X, Y);
    SetGUIColour(Kept);
}

bool TItemGUIManager::IsIconHit(uint32_t Handle, int32_t X, int32_t Y) {
    TUserItem E;
    return Entry(Handle, E) && E.DGraphic > 0 && ItemIcons.GetIconAlpha(E.DGraphic, X, Y) > 0;
}

void TItemGUIManager::Reset() {
    {
        std::scoped_lock Lock(EntryLock);
        Item.clear();
        // The cells go with the atlas; a number left here would later free a cell already given to
        // a new picture.
        PendingCells.clear();
    }
    ItemIcons.Clear();
}

void TItemGUIManager::EndBatch() {
    if (Batches > 0 && --Batches == 0) ItemIcons.ValidateTexture();
}

void TItemGUIManager::ValidateAtlas() { ItemIcons.ValidateTexture(); }

void TItemGUIManager::Rebuild(int32_t NewIconSize) {
    {
        std::scoped_lock Lock(EntryLock);
        PendingCells.clear();
    }
    ItemIcons.Clear();
    ItemIcons.IconSize = NewIconSize;
    if (PictureMaker) PictureMaker->SetIconSize(NewIconSize);
    // Entries may be freed by other threads meanwhile: each is looked at under the lock, rendered
    // without it, and stored only when it still holds the same item.
    for (int32_t I = 0; I < Items(); ++I) {
        TUserItem E;
        {
            std::scoped_lock Lock(EntryLock);
            E = Item[size_t(I)];
            if (E.ObjID == 0) continue;
            // The atlas was cleared, so the old number means nothing now. With 0 here, a release
            // on another thread during the rendering queues no cell, and a failed render draws
            // nothing.
            Item[size_t(I)].DGraphic = 0;
        }
        TA2i BExt{};
        const int32_t Cell = Picture(E.ObjID, E.ObjState, 0, BExt);
        if (Cell == 0) continue;
        std::scoped_lock Lock(EntryLock);
        TUserItem& Now = Item[size_t(I)];
        // The entry may have been freed while its picture was made; the new cell then has no user
        // and goes back to the atlas.
        if (Now.ObjID == E.ObjID && Now.ObjState == E.ObjState) {
            Now.DGraphic = Cell;
            Now.BExt = BExt;
            ItemIcons.IconUse[size_t(Cell - 1)] = I + 1;
        } else {
            ItemIcons.FreeIcon(Cell);
        }
    }
    ItemIcons.ValidateTexture();
}
