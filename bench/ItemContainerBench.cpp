// The item containers' own work on a bag of 60 items, without GL (the GUI started headless, so the
// draw list only collects quads; the pictures come from a picture maker of the benchmark's own):
//   - opening: the bag read from a character's item list (60 pictures looked up, positions
//     converted and pulled inside the client);
//   - arranging all 60 (six passes over every pair);
//   - placing one new item among 59 others (twelve passes over the others);
//   - one frame's drawing of the bag (60 pictures into the draw list);
//   - a hit test at the bag's middle (the topmost item under the pointer).
// What the frame costs on the driver (the quads drawn by GL) is the item pictures' benchmark's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_Main.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "gui/controls/LM_GUI_Host.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"

namespace {

constexpr int32_t BagItems = 60;
constexpr uint32_t FirstUID = 1000;

// Opaque pictures whose visible size varies from item to item (20 to 59 pixels across).
class TBenchPictures : public TItemPictureMaker {
public:
    void SetIconSize(int32_t S) override { Size = S; }
    bool MakePicture(uint32_t UID, uint32_t, TItemPicture& Out) override {
        Out.Image = CreateImageBlock(Size, Size, 0x20000000, PF_RGBA8);
        std::memset(Out.Image->Data, 255, size_t(Size) * size_t(Size) * 4);
        Out.Extent = {float(20 + UID * 7 % 40), float(20 + UID * 13 % 40)};
        return true;
    }
    int32_t Size = 0;
};

// The GUI headless with the items in the base database; ends with the benchmark's process.
struct TBenchWorld {
    TGUIHost Host;
    TQVItemContainer Record;
    TBenchWorld() {
        InstallHost(&Host);
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseGUI();
        StartGUIScale();
        SetItemPictureMaker(std::make_unique<TBenchPictures>());
        EnsureItemGUI();
        for (uint32_t I = 0; I < BagItems; ++I) {
            const uint32_t UID = FirstUID + I;
            TCItem Item{};
            Item.ItemSize = uint8_t(1 + I % 5);
            std::vector<uint8_t> Data;
            const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof Item);
            std::memcpy(Data.data() + At, &Item, sizeof Item);
            int32_t H = -1;
            BaseObjectDB().AddEntry(UID, H);
            BaseObjectDB().SetEntryData(H, Data);
            BaseObjectDB().SetObjCls(H, PB_ItemRec);
            Record.CItem.push_back({UID, 0, {int16_t(I % 10 * 60), int16_t(I / 10 * 40)}});
        }
    }
    // A bag as the inventory makes it (228 x 180), filled from the record.
    TGUIItemContainer* Bag() {
        auto* C = new TGUIItemContainer(GUIState().ActiveTask);
        C->Wdt = 228;
        C->Hgt = 180;
        C->Open();
        C->ReadState(Record);
        return C;
    }
};

TBenchWorld& World() {
    static TBenchWorld W;
    return W;
}

void BM_OpenBag60(benchmark::State& State) {
    TBenchWorld& W = World();
    TGUIItemContainer* C = W.Bag();
    for (auto _ : State) {
        C->ReadState(W.Record);
        benchmark::DoNotOptimize(C->Item.data());
    }
    C->Close(nullptr);
    FreeClosedForms();
}
BENCHMARK(BM_OpenBag60)->Unit(benchmark::kMicrosecond);

void BM_Arrange60(benchmark::State& State) {
    TGUIItemContainer* C = World().Bag();
    for (auto _ : State) {
        C->AutoArrange();
        benchmark::DoNotOptimize(C->Item.data());
    }
    C->Close(nullptr);
    FreeClosedForms();
}
BENCHMARK(BM_Arrange60)->Unit(benchmark::kMicrosecond);

void BM_PlaceOneAmong60(benchmark::State& State) {
    TGUIItemContainer* C = World().Bag();
    SmartPosRandom().Seed = 1;
    for (auto _ : State) {
        C->SmartPos(BagItems - 1);
        benchmark::DoNotOptimize(C->Item.data());
    }
    C->Close(nullptr);
    FreeClosedForms();
}
BENCHMARK(BM_PlaceOneAmong60)->Unit(benchmark::kMicrosecond);

void BM_DrawBag60(benchmark::State& State) {
    TGUIItemContainer* C = World().Bag();
    for (auto _ : State) {
        C->DrawClient();
        GUIDraw.Flush();
    }
    C->Close(nullptr);
    FreeClosedForms();
}
BENCHMARK(BM_DrawBag60)->Unit(benchmark::kMicrosecond);

void BM_HitTestBag60(benchmark::State& State) {
    TGUIItemContainer* C = World().Bag();
    const TA2i Mid{C->ClientSize()[0] / 2, C->ClientSize()[1] / 2};
    for (auto _ : State) benchmark::DoNotOptimize(C->ItemAt(Mid[0], Mid[1]));
    C->Close(nullptr);
    FreeClosedForms();
}
BENCHMARK(BM_HitTestBag60)->Unit(benchmark::kMicrosecond);

}  // namespace
