/*
 * Keeps the program's one item picture cache in a function-local state and puts it behind free
 * functions, so callers hold plain handles. Adding a picture, opening a batch or setting a maker
 * first builds the cache through EnsureItemGUI; the calls that take a handle do nothing without
 * it. Building it joins two hooks: one renders the pictures again when the GUI's scale changes,
 * the other frees the cache when the context goes.
 */
#include "game/ui/items/QV_ItemIcons.h"

#include "core/state/LM_ProgramState.h"
#include "game/ui/items/QV_ItemIconCache.h"
#include "game/ui/items/QV_ItemRenderer.h"
#include "gui/drawing/LM_GUI_Metrics.h"

namespace {

// The item pictures join the GUI's icon rebuild (the only unit after the GUI's own glyphs so far)
// and leave the context before the character factory lets go of its models (HookOrder 240): their
// renderer's scene holds materials and textures of its own.
constexpr int32_t IconRebuildItemPictures = 100;
constexpr int32_t ShutdownItemPictures = 230;

struct TItemIconsState {
    std::unique_ptr<TItemGUIManager> Manager;
    // Until the first EnsureItemGUI this gives 4 * 40 = 160 pixels, without asking the GUI for its
    // metrics.
    int32_t IconSize = 4 * ItemIconUnits;
};
TItemIconsState& IconsState() {
    static TItemIconsState S;
    return S;
}

int32_t CurrentIconSize() { return GUIMetrics().GUIUnit * ItemIconUnits; }

// The GUI's scale changed: the pictures are rendered again at the new size, handles kept.
void RebuildItemIcons() {
    TItemIconsState& S = IconsState();
    // Stored before the rebuild, so ItemIconSize already gives the new edge while the pictures are
    // rendered.
    S.IconSize = CurrentIconSize();
    if (S.Manager) S.Manager->Rebuild(S.IconSize);
}

void ItemPicturesContextShutdown() { FinaliseItemGUI(); }

TItemGUIManager* Manager() { return IconsState().Manager.get(); }

}  // namespace

int32_t ItemIconSize() { return IconsState().IconSize; }

void EnsureItemGUI() {
    TItemIconsState& S = IconsState();
    if (S.Manager) return;
    S.IconSize = CurrentIconSize();
    // Contains keeps a handler from joining twice. FinaliseItemGUI removes both, so building the
    // cache again joins them again.
    if (!IconRebuildHook.Contains(RebuildItemIcons)) IconRebuildHook.Add(RebuildItemIcons, IconRebuildItemPictures);
    if (!OnContextShutdown.Contains(ItemPicturesContextShutdown)) OnContextShutdown.Add(ItemPicturesContextShutdown, ShutdownItemPictures);
    S.Manager = std::make_unique<TItemGUIManager>(S.IconSize, std::make_unique<TItemModelPictures>());
}

void SetItemPictureMaker(std::unique_ptr<TItemPictureMaker> Maker) {
    EnsureItemGUI();
    Manager()->SetMaker(Maker ? std::move(Maker) : std::make_unique<TItemModelPictures>());
}

void FinaliseItemGUI() {
    TItemIconsState& S = IconsState();
    S.Manager.reset();
    IconRebuildHook.Remove(RebuildItemIcons);
    OnContextShutdown.Remove(ItemPicturesContextShutdown);
}

uint32_t AddGUIItem(uint32_t UID, uint32_t State) {
    EnsureItemGUI();
    return Manager()->AddItem(UID, State);
}

uint32_t UpdateGUIItem(uint32_t UID, uint32_t State) {
    TItemGUIManager* M = Manager();
    return M ? M->UpdateItem(UID, State) : 0;
}

bool ReferenceGUIItem(uint32_t Handle) {
    TItemGUIManager* M = Manager();
    return M && M->Reference(Handle);
}

// Without a cache the result is 0 and Handle keeps its value, the same answer as for a handle that
// names no live entry.
int32_t DereferenceGUIItem(uint32_t& Handle) {
    TItemGUIManager* M = Manager();
    return M ? M->Dereference(Handle, false) : 0;
}

int32_t DereferenceGUIItem_SO(uint32_t& Handle) {
    TItemGUIManager* M = Manager();
    return M ? M->Dereference(Handle, true) : 0;
}

namespace {
// Fills a local copy of the entry, so the getters below never hold a reference into the table.
// Each getter takes a copy of its own: two calls in a row are two separate looks at the entry.
TUserItem EntryOf(uint32_t Handle) {
    TUserItem E;
    if (TItemGUIManager* M = Manager()) M->Entry(Handle, E);
    return E;
}
}  // namespace

uint32_t GetGUIItemUID(uint32_t Handle) { return EntryOf(Handle).ObjID; }
uint32_t GetGUIItemKey(uint32_t Handle) { return EntryOf(Handle).ObjState; }
TA2i GUIItemExtent(uint32_t Handle) { return EntryOf(Handle).BExt; }
uint32_t GUIItemRefCount(uint32_t Handle) { return EntryOf(Handle).RefCount; }

void DrawGUIItem(uint32_t Handle, float X, float Y) {
    if (TItemGUIManager* M = Manager()) M->DrawItem(Handle, X, Y);
}

bool IsGUIItemHit(uint32_t Handle, int32_t X, int32_t Y) {
    TItemGUIManager* M = Manager();
    return M && M->IsIconHit(Handle, X, Y);
}

TItemIconBatch::TItemIconBatch() {
    EnsureItemGUI();
    Manager()->BeginBatch();
}

TItemIconBatch::~TItemIconBatch() {
    // Looked up again rather than remembered: FinaliseItemGUI may have freed the cache while the
    // batch lived.
    if (TItemGUIManager* M = Manager()) M->EndBatch();
}

// Unlike FinaliseItemGUI this keeps the manager and both hooks.
void ResetItemGUI() {
    if (TItemGUIManager* M = Manager()) M->Reset();
}
