// Item pictures for the game's windows. Items have no drawn icons: every picture a window shows (bag,
// chest, loot, pop-up, trade, the item under the cursor) is rendered once from the item's 3D model and
// kept as a cell of one icon atlas, shared by every window through a reference-counted handle.
//
// How a window uses it:
//   EnsureItemGUI();                              // before anything else (cheap after the first call)
//   uint32_t H = AddGUIItem(UID, State);          // 0: the item has no picture (say so in your words)
//   DrawGUIItem(H, X, Y);                         // each frame, top-left corner at (X, Y)
//   TA2i Half = GUIItemExtent(H);                 // the footprint: half width and height + a GUI unit
//   DereferenceGUIItem(H);                        // when the window lets go; H becomes 0
// A second holder of the same picture (a drag, a pop-up) takes its own reference: ReferenceGUIItem(H).
//
// Handles: h names entry h - 1 of the cache, 0 is "no picture". A handle stays valid until its last
// holder lets go of it or the cache is reset (ResetItemGUI, when a game or scene is replaced: the
// windows holding handles are closed or rebuilt by whoever resets). Every call checks its handle: one
// that names no live entry does nothing and gives 0 / false / {0, 0}.
//
// Pictures are keyed by (UID, appearance key). The key is reduced from the item state the containers
// and character records keep beside a UID: for items whose look follows their depletion (item flag
// bit 0: torches, gems) key = (state & $40FF0000) | $20000000, else key = state & $40000000. Bit 30
// (ItemStateCloseFramed) asks for a tightly framed picture (the pop-up's).
//
// A GUI scale change re-renders every cached picture at the new ItemIconSize; handles and counts
// stay as they were.
//
// Threads: rendering, drawing, adding and resetting on the main thread (they need the GL context).
// ReferenceGUIItem, DereferenceGUIItem(_SO), GetGUIItemUID, GetGUIItemKey and GUIItemExtent may be
// called from any thread (the simulation thread's hand jobs let go of pictures they carried): the
// entry table has one lock, and a count that drops to zero off the main thread frees the entry there
// too (the atlas cell's pixels are only touched by the main thread).
#pragma once

#include <cstdint>
#include <memory>

#include "core/images/LM_Images.h"
#include "core/maths/LM_Vectors.h"

// -- Sizes and key bits ---------------------------------------------------------------------------

constexpr int32_t ItemIconUnits = 40;                    // an icon's edge in GUI units
constexpr uint32_t ItemStateCloseFramed = 0x40000000;    // state/key bit: tightly framed picture
constexpr uint32_t ItemKeyDepletion = 0x20000000;        // key bit: a depletion-keyed picture
constexpr uint32_t ItemStateDepletionBits = 0x00FF0000;  // state bits 16-23: how far an item is spent
constexpr uint32_t ItemFlagLookFollowsDepletion = 1;     // TCItem::ItemFlags bit 0

// The edge of an item icon in pixels: GUI unit x 40 (160 at the start-up unit 4), as of the last
// EnsureItemGUI or scale change. Container positions, pop-up layouts and drag offsets measure by it.
int32_t ItemIconSize();
// The appearance key of State for an item with ItemFlags (see the header's comment).
uint32_t ItemPictureKey(uint32_t ItemFlags, uint32_t State);

// -- The cache, for windows ------------------------------------------------------------------------

// Makes the cache on first need (and joins the GUI's icon rebuild); later calls do nothing.
void EnsureItemGUI();
// A handle of the picture of item UID in State, with one reference for the caller; a picture made
// before is shared. 0 when the item has no item record, its model is missing or unreadable, or
// nothing could be rendered. Main thread.
uint32_t AddGUIItem(uint32_t UID, uint32_t State);
// The item's state changed (a torch burnt down): its picture under the new key is rendered again in
// place when an entry exists (the handle returned, no reference added), else added as AddGUIItem
// does (a reference added). 0 without a cache (nothing is made) or when rendering fails (the entry
// keeps its picture). Main thread.
uint32_t UpdateGUIItem(uint32_t UID, uint32_t State);
// Another holder of a live handle: true and the count raised; false (nothing changed) otherwise.
bool ReferenceGUIItem(uint32_t Handle);
// The caller lets go of Handle. 0: the handle named no live entry (it is left as it was); 1: other
// holders remain; 2: it was the last, and the entry is free for reuse. With 1 and 2 Handle becomes 0.
int32_t DereferenceGUIItem(uint32_t& Handle);
// As DereferenceGUIItem, for depletion-keyed pictures only: any other entry gives 0 and keeps its
// reference (persistent windows let go this way, so ordinary pictures stay cached for next time).
int32_t DereferenceGUIItem_SO(uint32_t& Handle);
// The item UID / appearance key / footprint (half width and height of the visible picture in icon
// pixels, each plus one GUI unit) of a live handle; 0 / 0 / {0, 0} for any other.
uint32_t GetGUIItemUID(uint32_t Handle);
uint32_t GetGUIItemKey(uint32_t Handle);
TA2i GUIItemExtent(uint32_t Handle);
// Holders of a live handle (0 for any other).
uint32_t GUIItemRefCount(uint32_t Handle);

// Draws the picture with its top-left corner at (X, Y) of the current GUI drawing origin, in colour
// (o, o, o, o) for the GUI opacity byte o, so a fading window fades its pictures too. Main thread.
void DrawGUIItem(uint32_t Handle, float X, float Y);
// True when the picture's pixel at column X (0 at the left) and row Y (1 at the bottom up to
// ItemIconSize at the top) is not fully transparent.
bool IsGUIItemHit(uint32_t Handle, int32_t X, int32_t Y);

// While one of these lives, adding pictures does not upload the atlas; the last one to go uploads it
// once (a container reading its whole contents). Main thread.
class TItemIconBatch {
public:
    TItemIconBatch();
    ~TItemIconBatch();
    TItemIconBatch(const TItemIconBatch&) = delete;
    TItemIconBatch& operator=(const TItemIconBatch&) = delete;
};

// Empties the cache: every handle held anywhere becomes meaningless. Main thread.
void ResetItemGUI();

// -- Picture makers -----------------------------------------------------------------------------------

// What the cache renders pictures with. The program's is the item renderer (QV_ItemRenderer.h);
// tests install a fake one.
struct TItemPicture {
    PLMImage Image;    // ItemIconSize square, RGBA8, premultiplied colour
    TA2f Extent{};     // width and height of the item's visible picture, in icon pixels
};
class TItemPictureMaker {
public:
    virtual ~TItemPictureMaker() = default;
    // The icon edge changed (the next pictures are made at this size).
    virtual void SetIconSize(int32_t Size) = 0;
    // The picture of item UID under appearance Key into Out; false (Out's image unset) when it
    // cannot be made.
    virtual bool MakePicture(uint32_t UID, uint32_t Key, TItemPicture& Out) = 0;
};
// Installs Maker as the cache's picture maker (null: the item renderer, made on first need). The
// cache is made if needed; pictures already cached are kept.
void SetItemPictureMaker(std::unique_ptr<TItemPictureMaker> Maker);

// The cache and its renderer freed (the program's end and tests); the next EnsureItemGUI starts anew.
void FinaliseItemGUI();
