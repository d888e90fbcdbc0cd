// Item pictures on the real driver (Mesa's llvmpipe under Xvfb), from the sample data mkdata writes
// (the tiny variant: the same item models): the objects database's items whose models are in
// Objects.lpk, rendered by the game's item renderer at the start-up icon size (160).
//
// Printed:
//   - per picture, the median milliseconds of its steps: reading the model, rendering (framing,
//     the colour and coverage passes, read back; the bloom, from the colour pass's end to the
//     bloomed bytes, apart), the Kaiser downsample and the alpha thickening;
//   - opening an inventory of 60 items the cache has not seen (every picture rendered, one atlas
//     upload at the end), goal under 250 ms of icon rendering;
//   - opening it again once it was closed the way a persistent window closes (the pictures stay
//     cached), goal under 5 ms.
// Rounds: each round empties the cache, opens (new), closes, opens again (cached), closes; the
// first round warms the driver's programs and is not counted. Without a display the benchmark
// says so and does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchWindow.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_GLContext.h"
#include "core/gl/LM_Textures.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/program/LM_EngineHost.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "core/window/LM_WindowContext.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemRenderer.h"
#include "render/support/LM_RenderFixture.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

using TClock = std::chrono::steady_clock;
constexpr int32_t InventoryItems = 60;

double Ms(TClock::time_point A, TClock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); }
double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

// The engine up to a drawing renderer in a window, the sample's materials, textures, object
// database and item models open; false with the reason given to State.
bool StartItemPictures(benchmark::State& State, TTempDir& Temp) {
    if (!BenchHasDisplay(State)) return false;
    std::ostringstream Out, Err;
    if (RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err) != 0) {
        State.SkipWithError(("mkdata failed: " + Err.str()).c_str());
        return false;
    }
    static TEngineHost Host;
    if (!OpenBenchWindow(State, Host, 640, 480)) return false;
    StartRenderModules();
    InitialiseSceneEnvironment();
    auto Textures = std::make_unique<TPackageLibrary>();
    Textures->SetSource(Temp.File("Textures.lpk"));
    static TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    TMemoryBlock Nested;
    auto Mats = std::make_unique<TMemBlockLibrary>();
    if (!Textures->Update() || !Resource.Update() || !Resource.GetEntryData_N(StrToCStr("materials"), Nested) || !Mats->LoadMem(Nested)) {
        State.SkipWithError("the sample's packages did not open");
        return false;
    }
    TextureLibraries.push_back(std::move(Textures));
    ProjectManager = std::make_unique<TProjectManager>();
    ProjectManager->MatLib.push_back(std::move(Mats));
    if (InitObjectDB(Resource, Temp.File("Objects.lpk")).Entriesn() <= 0 || !ObjectModels()) {
        State.SkipWithError("no object database or item models");
        return false;
    }
    return true;
}

void StopItemPictures() {
    FinaliseItemGUI();
    BaseObjectDB().Clear();
    ProjectManager.reset();
    TextureLibraries.clear();
    FinaliseSceneEnvironment();
    EndRenderModules();
    CloseBenchWindow();
}

// (UID, state) of Count different items: the database's items whose models the package has, then,
// while more are wanted, new items copied from those (each UID its own picture, as different items
// sharing a model have).
std::vector<std::pair<uint32_t, uint32_t>> InventoryOf(int32_t Count, int32_t& Models) {
    std::vector<std::pair<uint32_t, uint32_t>> Items;
    TDataLibrary* Objects = ObjectModels();
    TObjectDB& DB = BaseObjectDB();
    for (int32_t I = 0; I < DB.Entriesn() && int32_t(Items.size()) < Count; ++I) {
        const uint32_t UID = DB.EntryAt(I).UID;
        TCItem Rec{};
        if (!GetObjRecord(UID, PB_ItemRec, Rec)) continue;
        std::string Entry = CStrToPChar(Rec.ModelName);
        for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
        if (Entry.empty() || Objects->GetEntry(StrToCStr(Entry)) < 0) continue;
        Items.push_back({UID, 0});
    }
    Models = int32_t(Items.size());
    for (int32_t I = 0; Models > 0 && int32_t(Items.size()) < Count; ++I) {
        const uint32_t From = Items[size_t(I % Models)].first;
        std::vector<uint8_t> Data;
        int32_t H = -1;
        const uint32_t UID = DB.NewUID();
        if (!GetObjData(From, Data) || !DB.AddEntry(UID, H) || !DB.SetEntryData(H, Data)) break;
        DB.SetObjCls(H, DB.EntryAt(DB.GetEntryUID(From)).ObjCls);
        Items.push_back({UID, 0});
    }
    return Items;
}

// The cache's picture maker (installed by the benchmark, owned by the cache).
TItemModelPictures* CacheMaker = nullptr;
// The steps of the last picture the cache's maker made, in milliseconds.
double LastRenderMs() {
    const TItemRenderer* R = CacheMaker ? CacheMaker->Renderer() : nullptr;
    return R ? R->Times.Read + R->Times.Render + R->Times.Downsample + R->Times.Thicken : 0;
}

void BM_ItemIcons(benchmark::State& State) {
    TTempDir Temp{"itemicon_bench"};
    if (!StartItemPictures(State, Temp)) return;
    {
        int32_t Models = 0;
        const auto Inventory = InventoryOf(InventoryItems, Models);
        auto Installed = std::make_unique<TItemModelPictures>();
        CacheMaker = Installed.get();
        SetItemPictureMaker(std::move(Installed));
        TItemModelPictures Maker;
        Maker.SetIconSize(ItemIconSize());
        std::vector<double> Read, Render, Bloom, Down, Thicken, Open, Reopen, OpenRender, Upload;
        int32_t Made = 0, Round = 0, Cached = 0;
        for (auto _ : State) {
            // The steps of single pictures, one of each model.
            for (int32_t I = 0; I < Models; ++I) {
                TItemPicture P;
                if (!Maker.MakePicture(Inventory[size_t(I)].first, 0, P)) continue;
                const TItemRenderTimes& T = Maker.Renderer()->Times;
                if (Round == 0) continue;
                Read.push_back(T.Read);
                Render.push_back(T.Render);
                Bloom.push_back(T.Bloom);
                Down.push_back(T.Downsample);
                Thicken.push_back(T.Thicken);
            }
            // The inventory, new then cached.
            ResetItemGUI();
            std::vector<uint32_t> Handles;
            const auto T0 = TClock::now();
            TClock::time_point TAdded;
            double RenderSum = 0;
            {
                TItemIconBatch Batch;
                for (auto [UID, S] : Inventory) {
                    Handles.push_back(AddGUIItem(UID, S));
                    RenderSum += LastRenderMs();
                }
                TAdded = TClock::now();
            }
            const auto T1 = TClock::now();
            Made = int32_t(std::count_if(Handles.begin(), Handles.end(), [](uint32_t H) { return H != 0; }));
            for (uint32_t& H : Handles) DereferenceGUIItem_SO(H);
            const auto T2 = TClock::now();
            {
                TItemIconBatch Batch;
                for (size_t I = 0; I < Inventory.size(); ++I) Handles[I] = AddGUIItem(Inventory[I].first, Inventory[I].second);
            }
            const auto T3 = TClock::now();
            Cached = 0;
            for (uint32_t H : Handles) Cached += GUIItemRefCount(H) >= 1 ? 1 : 0;
            for (uint32_t& H : Handles) {
                DereferenceGUIItem_SO(H);
                if (H) DereferenceGUIItem(H);
            }
            if (Round++ > 0) {
                Open.push_back(Ms(T0, T1));
                OpenRender.push_back(RenderSum);
                Upload.push_back(Ms(TAdded, T1));
                Reopen.push_back(Ms(T2, T3));
            }
        }
        State.counters["render_ms"] = Median(Render);
        State.counters["open_new_ms"] = Median(Open);
        State.counters["open_cached_ms"] = Median(Reopen);
        std::printf("\nItem pictures at %d x %d (rendered at %d x %d), %zu counted rounds, %d models:\n", ItemIconSize(), ItemIconSize(),
                    2 * ItemIconSize(), 2 * ItemIconSize(), Open.size(), Models);
        std::printf("  per picture (median): read %.2f ms, render %.2f ms (of which bloom %.2f ms), downsample %.2f ms, thicken %.3f ms\n",
                    Median(Read), Median(Render), Median(Bloom), Median(Down), Median(Thicken));
        std::printf("  inventory of %zu new items: %.1f ms (%d pictures made; goal under 250 ms), of which rendering %.1f ms "
                    "(read, render, downsample, thicken) and the atlas's one upload %.1f ms\n",
                    Inventory.size(), Median(Open), Made, Median(OpenRender), Median(Upload));
        std::printf("  the same inventory reopened, cached: %.3f ms (%d of %zu found; goal under 5 ms)\n", Median(Reopen), Cached,
                    Inventory.size());
    }
    CacheMaker = nullptr;
    StopItemPictures();
}
BENCHMARK(BM_ItemIcons)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
