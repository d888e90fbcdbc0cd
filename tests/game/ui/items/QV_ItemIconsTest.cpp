// The item picture cache with a fake picture maker (no GL): handles shared by (UID, appearance key)
// and counted, freed entries reused, handles checked everywhere, pictures made again in place when
// an item's state changes and at the new size when the GUI's scale changes; the appearance keys; the
// alpha thickening on a 4 x 4 picture; and holders letting go of pictures on another thread while the
// main thread adds and draws (this program runs again under ThreadSanitizer).
#include "game/ui/items/QV_ItemIcons.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/images/LMP_PixelFormats.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemIconCache.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "support/LM_CatchSink.h"

namespace {

enum : uint32_t { UID_Sword = 23, UID_Torch = 31, UID_Shield = 80, UID_Letter = 90, UID_NoRecord = 91, UID_Broken = 92 };

// An item with an item record of ItemFlags (and nothing else).
void PutItem(uint32_t UID, uint32_t ItemFlags) {
    TCItem I{};
    I.ItemFlags = ItemFlags;
    I.ItemSize = 2;
    std::vector<uint8_t> Data;
    const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + At, &I, sizeof I);
    int32_t H = -1;
    ASSERT_TRUE(BaseObjectDB().AddEntry(UID, H));
    ASSERT_TRUE(BaseObjectDB().SetEntryData(H, Data));
    BaseObjectDB().SetObjCls(H, PB_ItemRec);
}

// Pictures of the size it was told, their colour naming the UID, the alpha a disc, the extent a
// quarter of the size across and half of it high. It refuses the UIDs in Fails.
class TFakePictures : public TItemPictureMaker {
public:
    struct TCall {
        uint32_t UID, Key;
        int32_t Size;
    };
    void SetIconSize(int32_t S) override { Size = S; }
    bool MakePicture(uint32_t UID, uint32_t Key, TItemPicture& Out) override {
        Calls.push_back({UID, Key, Size});
        if (Fails.count(UID)) return false;
        Out.Image = CreateImageBlock(Size, Size, 0x20000000, PF_RGBA8);
        for (int32_t Y = 0; Y < Size; ++Y)
            for (int32_t X = 0; X < Size; ++X) {
                uint8_t* P = Out.Image->Data + size_t(Y * Size + X) * 4;
                const int32_t DX = 2 * X - Size, DY = 2 * Y - Size;
                const bool In = DX * DX + DY * DY < Size * Size / 4;
                P[0] = uint8_t(UID);
                P[1] = uint8_t(Key >> 16);
                P[2] = 0;
                P[3] = In ? 255 : 0;
            }
        Out.Extent = {float(Size) / 4, float(Size) / 2};
        return true;
    }
    int32_t Size = 0;
    std::vector<TCall> Calls;
    std::set<uint32_t> Fails;
};

class ItemIcons : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ResetGUIMetrics();
        PutItem(UID_Sword, 0);
        PutItem(UID_Shield, 0);
        PutItem(UID_Torch, ItemFlagLookFollowsDepletion);
        PutItem(UID_Letter, 0x1000);
        PutItem(UID_Broken, 0);
        auto F = std::make_unique<TFakePictures>();
        F->Fails = {UID_Broken};
        Fake = F.get();
        SetItemPictureMaker(std::move(F));
    }
    void TearDown() override {
        FinaliseItemGUI();
        BaseObjectDB().Clear();
        ResetGUIMetrics();
        TCatchSinkTest::TearDown();
    }
    TFakePictures* Fake = nullptr;
};

TEST(ItemPictureKeys, StateReducedToTheKey) {
    struct TRow {
        uint32_t Flags, State, Key;
    };
    const TRow Rows[] = {
        {0, 0, 0},
        {0, 0x00FF0105, 0},                                  // an ordinary item's depletion and low bits do not matter
        {0, 0x40000000, 0x40000000},                         // close framing does
        {0, 0xBFFFFFFF, 0},
        {ItemFlagLookFollowsDepletion, 0, 0x20000000},       // a light: every depletion its own picture
        {ItemFlagLookFollowsDepletion, 0x00800000, 0x20800000},
        {ItemFlagLookFollowsDepletion, 0x4080FFFF, 0x60800000},
        {ItemFlagLookFollowsDepletion | 0x1000, 0x8F10000F, 0x20100000},
    };
    for (const TRow& R : Rows) EXPECT_EQ(ItemPictureKey(R.Flags, R.State), R.Key) << std::hex << R.Flags << " " << R.State;
}

TEST_F(ItemIcons, SharedByKeyCountedAndFreedEntriesReused) {
    EXPECT_EQ(ItemIconSize(), 160) << "40 GUI units of 4 pixels";
    uint32_t A = AddGUIItem(UID_Sword, 0);
    uint32_t B = AddGUIItem(UID_Sword, 0x00450001);   // another state, the same look
    ASSERT_NE(A, 0u);
    EXPECT_EQ(B, A);
    EXPECT_EQ(GUIItemRefCount(A), 2u);
    EXPECT_EQ(Fake->Calls.size(), 1u) << "one picture for both";
    EXPECT_EQ(GetGUIItemUID(A), UID_Sword);
    EXPECT_EQ(GUIItemExtent(A), (TA2i{20 + 4, 40 + 4})) << "half the picture plus a GUI unit";

    // Two torches burnt down to different depths look different; the same depth shares.
    uint32_t T1 = AddGUIItem(UID_Torch, 0x00100000);
    uint32_t T2 = AddGUIItem(UID_Torch, 0x00800000);
    uint32_t T3 = AddGUIItem(UID_Torch, 0x00800007);
    EXPECT_NE(T1, T2);
    EXPECT_EQ(T2, T3);
    EXPECT_EQ(GetGUIItemKey(T2), 0x20800000u);
    // The pop-up's close framing is a picture of its own.
    uint32_t Z = AddGUIItem(UID_Sword, ItemStateCloseFramed);
    EXPECT_NE(Z, A);
    EXPECT_EQ(Fake->Calls.size(), 4u);
    EXPECT_EQ(Fake->Calls.back().Key, ItemStateCloseFramed);

    // Two holders let go: 1, then 2; each caller's handle is cleared.
    uint32_t Keep = A;
    EXPECT_EQ(DereferenceGUIItem(A), 1);
    EXPECT_EQ(A, 0u);
    EXPECT_EQ(DereferenceGUIItem(B), 2);
    EXPECT_EQ(B, 0u);
    EXPECT_EQ(GetGUIItemUID(Keep), 0u) << "a freed entry names nothing";
    // The next new picture takes the freed entry instead of a new one.
    uint32_t S = AddGUIItem(UID_Shield, 0);
    EXPECT_EQ(S, Keep);
    EXPECT_EQ(GetGUIItemUID(S), UID_Shield);
    uint32_t L = AddGUIItem(UID_Letter, 0);
    EXPECT_EQ(L, 5u) << "handles 1 to 4 are in use, so the table grows by one";
}

TEST_F(ItemIcons, EveryHandleChecked) {
    uint32_t Sword = AddGUIItem(UID_Sword, 0);
    uint32_t Torch = AddGUIItem(UID_Torch, 0x00200000);
    ASSERT_EQ(Torch, 2u);
    // 0, beyond the table, and a freed entry: nothing happens, the caller's handle is kept.
    struct TRow {
        uint32_t Handle;
        const char* Why;
    };
    uint32_t Freed = AddGUIItem(UID_Shield, 0);
    uint32_t F = Freed;
    ASSERT_EQ(DereferenceGUIItem(F), 2);
    for (const TRow& R : {TRow{0, "no picture"}, TRow{4, "beyond the table"}, TRow{0xFFFFFFFF, "far beyond"}, TRow{Freed, "freed"}}) {
        uint32_t H = R.Handle;
        EXPECT_EQ(DereferenceGUIItem(H), 0) << R.Why;
        EXPECT_EQ(DereferenceGUIItem_SO(H), 0) << R.Why;
        EXPECT_EQ(H, R.Handle) << R.Why;
        EXPECT_FALSE(ReferenceGUIItem(H)) << R.Why;
        EXPECT_EQ(GetGUIItemUID(H), 0u) << R.Why;
        EXPECT_EQ(GetGUIItemKey(H), 0u) << R.Why;
        EXPECT_EQ(GUIItemExtent(H), (TA2i{0, 0})) << R.Why;
        EXPECT_FALSE(IsGUIItemHit(H, 80, 80)) << R.Why;
        DrawGUIItem(H, 0, 0);   // draws nothing, touches nothing
    }
    EXPECT_EQ(GUIItemRefCount(Sword), 1u);
    // The persistent windows' release keeps ordinary pictures and lets go of depletion-keyed ones.
    uint32_t H = Sword;
    EXPECT_EQ(DereferenceGUIItem_SO(H), 0);
    EXPECT_EQ(H, Sword);
    EXPECT_EQ(GUIItemRefCount(Sword), 1u);
    // The last entry's handle (equal to the table's size) is a valid one.
    ASSERT_TRUE(ReferenceGUIItem(Torch));
    H = Torch;
    EXPECT_EQ(DereferenceGUIItem_SO(H), 1);
    EXPECT_EQ(H, 0u);
    H = Torch;
    EXPECT_EQ(DereferenceGUIItem_SO(H), 2);
    // The picture's own alpha decides a hit: the fake's disc, rows counted from the bottom.
    EXPECT_TRUE(IsGUIItemHit(Sword, 80, 80));
    EXPECT_FALSE(IsGUIItemHit(Sword, 2, 2));
    EXPECT_FALSE(IsGUIItemHit(Sword, 80, 0)) << "row 0 is below the picture";
}

TEST_F(ItemIcons, FailuresLeaveNothingBehind) {
    // No item record: not even asked to render. A refused picture: no entry, no handle.
    EXPECT_EQ(AddGUIItem(UID_NoRecord, 0), 0u);
    EXPECT_EQ(AddGUIItem(0, 0), 0u);
    EXPECT_TRUE(Fake->Calls.empty());
    EXPECT_EQ(AddGUIItem(UID_Broken, 0), 0u);
    EXPECT_EQ(Fake->Calls.size(), 1u);
    EXPECT_EQ(AddGUIItem(UID_Sword, 0), 1u) << "the refused item took no entry";

    // An update that cannot render leaves the entry and its picture as they were.
    uint32_t T = AddGUIItem(UID_Torch, 0x00100000);
    const TA2i Before = GUIItemExtent(T);
    Fake->Fails.insert(UID_Torch);
    EXPECT_EQ(UpdateGUIItem(UID_Torch, 0x00100000), 0u);
    EXPECT_EQ(GUIItemRefCount(T), 1u);
    EXPECT_EQ(GUIItemExtent(T), Before);
    EXPECT_EQ(GetGUIItemKey(T), 0x20100000u);
}

TEST_F(ItemIcons, UpdatesRenderAgainInPlace) {
    uint32_t T = AddGUIItem(UID_Torch, 0x00100000);
    ASSERT_NE(T, 0u);
    // The same key: rendered again into its cell, the handle returned, no reference added.
    EXPECT_EQ(UpdateGUIItem(UID_Torch, 0x00100003), T);
    EXPECT_EQ(Fake->Calls.size(), 2u);
    EXPECT_EQ(GUIItemRefCount(T), 1u);
    // A new depth: a new picture, with a reference for the caller.
    uint32_t U = UpdateGUIItem(UID_Torch, 0x00C00000);
    EXPECT_NE(U, T);
    EXPECT_EQ(GUIItemRefCount(U), 1u);
    EXPECT_EQ(GetGUIItemKey(U), 0x20C00000u);
    EXPECT_EQ(UpdateGUIItem(UID_NoRecord, 0), 0u);
}

TEST_F(ItemIcons, UpdateBeforeAnyWindowMakesNothing) {
    FinaliseItemGUI();
    EXPECT_EQ(UpdateGUIItem(UID_Sword, 0), 0u);
    uint32_t H = 1;
    EXPECT_EQ(DereferenceGUIItem(H), 0);
    EXPECT_EQ(H, 1u);
    auto F = std::make_unique<TFakePictures>();
    TFakePictures* Again = F.get();
    SetItemPictureMaker(std::move(F));
    EXPECT_EQ(AddGUIItem(UID_Sword, 0), 1u) << "the update made no entry";
    EXPECT_EQ(Again->Calls.size(), 1u);
}

TEST_F(ItemIcons, ScaleChangeRendersEveryPictureAgainHandlesKept) {
    uint32_t S = AddGUIItem(UID_Sword, 0);
    uint32_t T = AddGUIItem(UID_Torch, 0x00400000);
    uint32_t Gone = AddGUIItem(UID_Shield, 0);
    ASSERT_TRUE(ReferenceGUIItem(S));
    uint32_t G = Gone;
    ASSERT_EQ(DereferenceGUIItem(G), 2);
    const size_t Before = Fake->Calls.size();

    GUIMetrics().GUIUnit = 2;
    IconRebuildHook.Execute();
    EXPECT_EQ(ItemIconSize(), 80);
    EXPECT_EQ(Fake->Size, 80);
    ASSERT_EQ(Fake->Calls.size(), Before + 2) << "the free entry is skipped";
    EXPECT_EQ(Fake->Calls[Before].UID, UID_Sword);
    EXPECT_EQ(Fake->Calls[Before + 1].Key, 0x20400000u);
    EXPECT_EQ(GUIItemRefCount(S), 2u);
    EXPECT_EQ(GUIItemRefCount(T), 1u);
    EXPECT_EQ(GUIItemExtent(S), (TA2i{10 + 2, 20 + 2}));
    EXPECT_TRUE(IsGUIItemHit(S, 40, 40));
    EXPECT_FALSE(IsGUIItemHit(S, 80, 80)) << "outside the smaller picture";

    // A picture that fails at the new size stays an entry that draws nothing.
    Fake->Fails.insert(UID_Torch);
    GUIMetrics().GUIUnit = 3;
    IconRebuildHook.Execute();
    EXPECT_EQ(GUIItemRefCount(T), 1u);
    EXPECT_FALSE(IsGUIItemHit(T, 60, 60));
    EXPECT_TRUE(IsGUIItemHit(S, 60, 60));
    EXPECT_EQ(GetGUIItemUID(T), UID_Torch);
    uint32_t H = T;
    EXPECT_EQ(DereferenceGUIItem(H), 2);
}

TEST_F(ItemIcons, ResetForgetsEveryHandle) {
    uint32_t S = AddGUIItem(UID_Sword, 0);
    ResetItemGUI();
    EXPECT_EQ(GetGUIItemUID(S), 0u);
    uint32_t H = S;
    EXPECT_EQ(DereferenceGUIItem(H), 0);
    EXPECT_EQ(AddGUIItem(UID_Shield, 0), 1u);
}

// The thickening on a 4 x 4 picture: only the inner four pixels change, each to its own alpha plus
// its four edge neighbours' as they were before, at most 255; colour is untouched.
TEST(ItemPictureSteps, AlphaThickenedOnTheInnerPixels) {
    const uint8_t In[16] = {
        10, 20, 30, 40,
        50, 0, 100, 60,
        70, 200, 1, 80,
        90, 5, 0, 255,
    };
    const int32_t Want[16] = {
        10, 20, 30, 40,
        50, 20 + 50 + 100 + 200 + 0, 30 + 0 + 60 + 1 + 100, 60,
        70, 0 + 70 + 1 + 5 + 200, 100 + 200 + 80 + 0 + 1, 80,
        90, 5, 0, 255,
    };
    PLMImage Img = CreateImageBlock(4, 4, 0x20000000, PF_RGBA8);
    for (int32_t I = 0; I < 16; ++I) {
        Img->Data[I * 4 + 0] = uint8_t(I);
        Img->Data[I * 4 + 1] = uint8_t(100 + I);
        Img->Data[I * 4 + 2] = uint8_t(200 + I);
        Img->Data[I * 4 + 3] = In[I];
    }
    ThickenAlpha(*Img);
    for (int32_t I = 0; I < 16; ++I) {
        EXPECT_EQ(Img->Data[I * 4 + 3], std::min<int32_t>(Want[I], 255)) << "pixel " << I;
        EXPECT_EQ(Img->Data[I * 4 + 0], I);
        EXPECT_EQ(Img->Data[I * 4 + 1], 100 + I);
        EXPECT_EQ(Img->Data[I * 4 + 2], 200 + I);
    }
    // Not RGBA8, or too small to have an inside: left alone.
    PLMImage Two = CreateImageBlock(2, 2, 0x20000000, PF_RGBA8);
    std::memset(Two->Data, 9, 16);
    ThickenAlpha(*Two);
    for (int32_t I = 0; I < 16; ++I) EXPECT_EQ(Two->Data[I], 9);
}

TEST(ItemPictureSteps, FootprintRoundsHalfTheExtentToEven) {
    EXPECT_EQ(PictureFootprint({40.4f, 81.0f}, 4), (TA2i{24, 44}));   // 20.2 -> 20, 40.5 -> 40
    EXPECT_EQ(PictureFootprint({3.0f, 0.0f}, 2), (TA2i{4, 2}));        // 1.5 -> 2
}

// Holders on another thread (the simulation thread's hand jobs) take and drop references while the
// main thread adds pictures, draws and looks them up: no count is lost, an entry is freed exactly
// when its last holder goes, and the atlas cells of entries freed off the main thread are freed
// there at its next add.
TEST(ItemIconThreads, CountsHoldAcrossThreads) {
    PutItem(UID_Sword, 0);
    PutItem(UID_Shield, 0);
    PutItem(UID_Torch, ItemFlagLookFollowsDepletion);
    TItemGUIManager M(16, std::make_unique<TFakePictures>());
    constexpr int32_t Rounds = 200;
    std::vector<uint32_t> Torches;
    for (uint32_t D = 0; D < 8; ++D) Torches.push_back(M.AddItem(UID_Torch, D << 16));
    const uint32_t Sword = M.AddItem(UID_Sword, 0);
    // Each torch gets Rounds more holders, all let go of by the other thread.
    for (uint32_t H : Torches)
        for (int32_t I = 0; I < Rounds; ++I) ASSERT_TRUE(M.Reference(H));
    std::atomic<bool> Go{false};
    std::thread Jobs([&] {
        while (!Go) std::this_thread::yield();
        for (int32_t I = 0; I < Rounds; ++I)
            for (uint32_t H : Torches) {
                uint32_t Copy = H;
                M.Reference(Sword);
                EXPECT_GE(M.Dereference(Copy, false), 1);
                uint32_t S = Sword;
                EXPECT_EQ(M.Dereference(S, false), 1);
            }
        // The torches' last holders go here too: their entries are freed on this thread.
        for (uint32_t H : Torches) {
            uint32_t Copy = H;
            EXPECT_EQ(M.Dereference(Copy, false), 2);
        }
    });
    Go = true;
    for (int32_t I = 0; I < Rounds; ++I) {
        uint32_t Shield = M.AddItem(UID_Shield, 0);
        ASSERT_NE(Shield, 0u);
        M.DrawItem(Sword, 0, 0);
        TUserItem E;
        EXPECT_TRUE(M.Entry(Sword, E));
        EXPECT_EQ(M.Dereference(Shield, false), 2);
    }
    Jobs.join();
    TUserItem E;
    ASSERT_TRUE(M.Entry(Sword, E));
    EXPECT_EQ(E.RefCount, 1u);
    for (uint32_t H : Torches) EXPECT_FALSE(M.Entry(H, E));
    // The next add on the main thread frees the torches' cells and reuses the first of them.
    const uint32_t Again = M.AddItem(UID_Torch, 0x00330000);
    EXPECT_EQ(Again, Torches[0]);
    int32_t Used = 0;
    for (int32_t U : M.Atlas().IconUse) Used += U > 0 ? 1 : 0;
    EXPECT_EQ(Used, 2) << "the sword's cell and the new torch's";
    BaseObjectDB().Clear();
}

}  // namespace
