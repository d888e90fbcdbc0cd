// The item picture cache behind QV_ItemIcons.h: entries keyed by (UID, appearance key), each a cell
// of one RGBA8 icon atlas drawn as premultiplied colour, counted by their holders and addressed by
// 1-based handles. Entries are never removed, only freed and reused, so a handle's index is stable.
// Pictures come from a TItemPictureMaker (the item renderer in the program, a fake in tests).
//
// Owns: the entry table, the atlas, the picture maker.
// Threads: the entry table has one lock (EntryLock); the atlas and the maker are the main thread's.
// Reference, Dereference and the lookups may run on any thread; an entry freed off the main thread
// leaves its atlas cell in PendingCells, which the main thread frees at its next add or draw.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "game/ui/items/QV_ItemIcons.h"
#include "gui/drawing/LM_GUI_Icons.h"

// One cache entry.
struct TUserItem {
    uint32_t ObjID = 0;      // scoped item UID; 0 marks a free entry
    int32_t DGraphic = 0;    // the atlas handle of the picture; 0 draws nothing
    uint32_t ObjState = 0;   // the appearance key the picture was made under
    TA2i BExt{};             // half width and height of the visible picture + a GUI unit, icon pixels
    uint32_t RefCount = 0;   // holders of the entry's handle
};

class TItemGUIManager {
public:
    // An atlas of IconSize cells; Maker renders the pictures (it may be set later).
    TItemGUIManager(int32_t IconSize, std::unique_ptr<TItemPictureMaker> Maker);
    ~TItemGUIManager();
    TItemGUIManager(const TItemGUIManager&) = delete;
    TItemGUIManager& operator=(const TItemGUIManager&) = delete;

    void SetMaker(std::unique_ptr<TItemPictureMaker> NewMaker);
    TItemPictureMaker* Maker() const { return PictureMaker.get(); }

    // -- Main thread --
    // The item record of UID read for its flags, the state reduced to the key, a live entry of the
    // same (UID, key) shared, else a new picture rendered into the first free entry (or a new one).
    uint32_t AddItem(uint32_t UID, uint32_t State);
    // The entry of (UID, key of State) rendered again in its cell (no reference added); none: AddItem.
    uint32_t UpdateItem(uint32_t UID, uint32_t State);
    // AddItem with the key already reduced and the item record's presence already checked.
    uint32_t AddKeyed(uint32_t UID, uint32_t Key);
    void DrawItem(uint32_t Handle, float X, float Y);
    bool IsIconHit(uint32_t Handle, int32_t X, int32_t Y);
    // Every entry gone (the table keeps its memory), the atlas cleared.
    void Reset();
    // The icon edge changed: the maker follows, the atlas is cleared to the new cell size and every
    // live entry's picture is rendered again into a new cell (a failure leaves the entry drawing
    // nothing); one upload at the end. Handles and counts are unchanged.
    void Rebuild(int32_t NewIconSize);
    // Adds do not upload the atlas while Batches > 0; EndBatch uploads once when the last ends.
    void BeginBatch() { ++Batches; }
    void EndBatch();
    void ValidateAtlas();

    // -- Any thread --
    bool Reference(uint32_t Handle);
    // OnlyDepletionKeyed: DereferenceItem_SO's rule.
    int32_t Dereference(uint32_t& Handle, bool OnlyDepletionKeyed);
    // A copy of a live entry; false for any other handle.
    bool Entry(uint32_t Handle, TUserItem& Out) const;
    int32_t Items() const;   // entries in the table, free ones included

    TIconManager& Atlas() { return ItemIcons; }
    int32_t IconSize() const { return ItemIcons.IconSize; }

private:
    // The picture of (UID, Key) from the maker into the atlas: a new cell (Cell 0) or Cell replaced.
    // The cell's handle (0 on failure) and the footprint.
    int32_t Picture(uint32_t UID, uint32_t Key, int32_t Cell, TA2i& BExt);
    void FreePendingCells();
    // Index of the live entry Handle names, -1 otherwise. EntryLock held.
    int32_t LiveIndex(uint32_t Handle) const;

    mutable std::mutex EntryLock;       // guards Item and PendingCells
    std::deque<TUserItem> Item;         // stable addresses; entries are reused, never removed
    std::vector<int32_t> PendingCells;  // atlas cells of entries freed off the main thread
    TIconManager ItemIcons;             // main thread only
    std::unique_ptr<TItemPictureMaker> PictureMaker;
    int32_t Batches = 0;
};

// -- Picture steps (pure, any thread) -----------------------------------------------------------------

// Every pixel off the border rows and columns takes alpha min(255, its own + its four edge
// neighbours'), all read from the image as it was; colour untouched. RGBA8 images only (others,
// and images under 3 x 3, are left alone): soft item edges stay visible at icon size.
void ThickenAlpha(TLMImage& Image);
// The footprint of a picture of Extent (icon pixels) at GUI unit U.
TA2i PictureFootprint(const TA2f& Extent, int32_t U);
