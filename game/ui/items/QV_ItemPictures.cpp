// The item windows' picture cache and the plain stand-in tiles (see the header).
#include "game/ui/items/QV_ItemPictures.h"

#include <vector>

#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"

namespace {

// Depletion-keyed items (ItemFlags bit 0) get a picture per depletion byte; others one per framing.
constexpr uint32_t DepletionKeyBits = 0x40FF0000, DepletionKeyMark = 0x20000000, FramingBit = 0x40000000;

class TPlainItemPictures final : public TItemPictures {
public:
    void Ensure() override {}

    uint32_t Add(uint32_t UID, uint32_t State) override {
        TCItem Item{};
        if (UID == 0 || !GetObjRecord(UID, PB_ItemRec, Item)) return 0;
        const uint32_t Key = (Item.ItemFlags & 1) ? ((State & DepletionKeyBits) | DepletionKeyMark) : (State & FramingBit);
        size_t Free = Entries.size();
        for (size_t I = 0; I < Entries.size(); ++I) {
            TEntry& E = Entries[I];
            if (E.UID == UID && E.Key == Key) {
                ++E.Refs;
                return uint32_t(I + 1);
            }
            if (E.UID == 0 && Free == Entries.size()) Free = I;
        }
        if (Free == Entries.size()) Entries.emplace_back();
        Entries[Free] = {UID, Key, 1};
        return uint32_t(Free + 1);
    }

    int32_t Release(uint32_t& Handle) override {
        TEntry* E = Find(Handle);
        if (!E) return 0;
        Handle = 0;
        if (--E->Refs > 0) return 1;
        *E = {};
        return 2;
    }

    int32_t ReleaseIfDepletionKeyed(uint32_t& Handle) override {
        const TEntry* E = Find(Handle);
        if (!E || !(E->Key & DepletionKeyMark)) return 0;
        return Release(Handle);
    }

    uint32_t ItemUID(uint32_t Handle) const override {
        const TEntry* E = Find(Handle);
        return E ? E->UID : 0;
    }

    TA2i Extent(uint32_t Handle) const override {
        if (!Find(Handle)) return {0, 0};
        const int32_t E = IconSize() / 4 + GUIMetrics().GUIUnit;
        return {E, E};
    }

    int32_t IconSize() const override { return GUIMetrics().GUIUnit * 40; }

    void Draw(uint32_t Handle, int32_t X, int32_t Y) override {
        const TEntry* E = Find(Handle);
        if (!E) return;
        const int32_t Half = IconSize() / 2;
        const TA2i Ext = Extent(Handle);
        const uint8_t A = GUIGraphicsState().GUIAlphaByte;
        // A shade per item, so neighbouring tiles can be told apart.
        const uint32_t H = E->UID * 2654435761u;
        const TA4b Fill{uint8_t(90 + (H >> 24) % 120), uint8_t(90 + (H >> 16) % 120), uint8_t(90 + (H >> 8) % 120), A};
        const TA4b Edge{230, 220, 190, A};
        const int32_t L = X + Half - Ext[0], T = Y + Half - Ext[1];
        DrawFilledRect(L, T, 2 * Ext[0], 2 * Ext[1], Edge);
        DrawFilledRect(L + 2, T + 2, 2 * Ext[0] - 4, 2 * Ext[1] - 4, Fill);
    }

    bool IsHit(uint32_t Handle, int32_t X, int32_t Y) const override {
        if (!Find(Handle)) return false;
        const int32_t Half = IconSize() / 2;
        const TA2i Ext = Extent(Handle);
        return X >= Half - Ext[0] && X < Half + Ext[0] && Y >= Half - Ext[1] && Y < Half + Ext[1];
    }

    void BeginBatch() override {}
    void EndBatch(bool) override {}

private:
    struct TEntry {
        uint32_t UID = 0, Key = 0;   // UID 0: a free entry, taken by the next new picture
        int32_t Refs = 0;
    };
    TEntry* Find(uint32_t Handle) { return Handle == 0 || Handle > Entries.size() || Entries[Handle - 1].UID == 0 ? nullptr : &Entries[Handle - 1]; }
    const TEntry* Find(uint32_t Handle) const { return const_cast<TPlainItemPictures*>(this)->Find(Handle); }
    std::vector<TEntry> Entries;
};

TItemPictures* Current = nullptr;

}  // namespace

TItemPictures& PlainItemPictures() {
    static TPlainItemPictures Plain;
    return Plain;
}

TItemPictures& ItemPictures() { return Current ? *Current : PlainItemPictures(); }

void SetItemPictures(TItemPictures* Pictures) { Current = Pictures; }
