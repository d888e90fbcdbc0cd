// The item windows' picture cache: the rendered icons unless a test sets its own (see the header).
#include "game/ui/items/QV_ItemPictures.h"

#include <memory>

#include "game/ui/items/QV_ItemIcons.h"

namespace {

// The icon cache as the windows see it. Its hit test counts rows from the bottom; the windows'
// icon pixels count from the top.
class TIconPictures final : public TItemPictures {
public:
    void Ensure() override { EnsureItemGUI(); }
    uint32_t Add(uint32_t UID, uint32_t State) override { return AddGUIItem(UID, State); }
    int32_t Release(uint32_t& Handle) override { return DereferenceGUIItem(Handle); }
    int32_t ReleaseIfDepletionKeyed(uint32_t& Handle) override { return DereferenceGUIItem_SO(Handle); }
    uint32_t ItemUID(uint32_t Handle) const override { return GetGUIItemUID(Handle); }
    TA2i Extent(uint32_t Handle) const override { return GUIItemExtent(Handle); }
    int32_t IconSize() const override { return ItemIconSize(); }
    void Draw(uint32_t Handle, int32_t X, int32_t Y) override { DrawGUIItem(Handle, float(X), float(Y)); }
    bool IsHit(uint32_t Handle, int32_t X, int32_t Y) const override { return IsGUIItemHit(Handle, X, ItemIconSize() - Y); }
    void BeginBatch() override {
        if (!Batch) Batch = std::make_unique<TItemIconBatch>();
    }
    // The batch's end uploads the atlas once.
    void EndBatch(bool) override { Batch.reset(); }

private:
    std::unique_ptr<TItemIconBatch> Batch;
};

TItemPictures* Current = nullptr;

}  // namespace

TItemPictures& ItemPictures() {
    static TIconPictures Icons;
    return Current ? *Current : Icons;
}

void SetItemPictures(TItemPictures* Pictures) { Current = Pictures; }
