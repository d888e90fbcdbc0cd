// Item pictures drawn by the real renderer (under Xvfb, Mesa's software driver) from the sample data
// mkdata writes: the sword and the shield from Objects.lpk with the project's materials. Each picture
// is covered where the item is and clear around it, its colour premultiplied on black, its measured
// size fits what it covers; through the cache the same items draw and hit-test, and a GUI scale
// change renders them again at the new size. A model whose content is cut short is refused (no
// picture, never the last item's left in the renderer), and so is a model the package lacks.
// LM_SAVE_PICTURE=prefix keeps the pictures as PNG. Without a display the tests skip.
#include "game/ui/items/QV_ItemIcons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_FrameBuffer.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemIconCache.h"
#include "game/ui/items/QV_ItemRenderer.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "render/support/LM_RenderFixture.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_RealGL.h"
#include "support/LM_SampleMaterials.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_PngFiles.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

enum : uint32_t { UID_Sword = 23, UID_Torch = 31, UID_Shield = 80, UID_CutModel = 990, UID_NoModel = 991 };

// The sample data once per program: materials and textures opened as the game opens them, the base
// object database read, and the item models' package with one more entry: the sword's content cut
// in half, for an item of our own that names it.
struct TSampleItems {
    TSampleItems() {
        InitialiseImages();
        OpenSampleMaterials(Temp);
        if (::testing::Test::HasFatalFailure()) return;
        Resources.SetSource(Temp.File("Resource.lpk"));
        TPackageLibrary Objects;
        Objects.SetSource(Temp.File("Objects.lpk"));
        if (!Resources.Update() || !Objects.Update()) return;
        TPackageWriter W;
        for (int32_t I = 0; I < Objects.Entriesn(); ++I) {
            TMemoryBlock B(MB_Heap);
            if (!Objects.GetEntryData(I, B)) return;
            std::vector<uint8_t> Bytes(B.Memory(), B.Memory() + B.Size());
            const std::string Name = CStrToPChar(Objects.Entry[size_t(I)].Name);
            if (Name == "wpn_sword01") W.AddEntry("itm_cut01", std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + ptrdiff_t(Bytes.size() / 2)));
            W.AddEntry(Name, std::move(Bytes));
        }
        if (!W.Save(Temp.File("Objects2.lpk"))) return;
        if (InitObjectDB(Resources, Temp.File("Objects2.lpk")).Entriesn() <= 0 || !ObjectModels()) return;
        for (auto [UID, Model] : {std::pair{UID_CutModel, "ITM_Cut01"}, {UID_NoModel, "itm_absent01"}}) {
            TCItem I{};
            I.ModelName = StrToCStr(Model);
            I.ItemSize = 2;
            std::vector<uint8_t> Data;
            const size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
            std::memcpy(Data.data() + At, &I, sizeof I);
            int32_t H = -1;
            if (!BaseObjectDB().AddEntry(UID, H) || !BaseObjectDB().SetEntryData(H, Data)) return;
            BaseObjectDB().SetObjCls(H, PB_ItemRec);
        }
        Ready = true;
    }
    TTempDir Temp{"qv_itemicons"};
    TPackageLibrary Resources;
    bool Ready = false;
};
TSampleItems& SampleItems() {
    static TSampleItems S;
    return S;
}

// What a picture holds, rows bottom up as GL reads them.
struct TPictureStats {
    int32_t Full = 0, None = 0, Part = 0;
    int32_t Lit = 0;          // covered pixels with some colour
    int32_t FarLit = 0;       // pixels lit further than the bloom's reach from anything covered
    int32_t L = 1 << 30, R = -1, B = 1 << 30, T = -1;   // bounds of alpha >= 128
};
TPictureStats Stats(const TLMImage& Img) {
    TPictureStats S;
    const int32_t W = Img.Size[0], H = Img.Size[1];
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const uint8_t* P = Img.Data + size_t(Y * W + X) * 4;
            (P[3] == 255 ? S.Full : P[3] == 0 ? S.None : S.Part)++;
            if (P[3] > 0 && std::max({P[0], P[1], P[2]}) > 8) ++S.Lit;
            if (P[3] >= 128) {
                S.L = std::min(S.L, X);
                S.R = std::max(S.R, X);
                S.B = std::min(S.B, Y);
                S.T = std::max(S.T, Y);
            }
        }
    // The bloom glows a little past the item (drawn additively: premultiplied colour where the
    // alpha is 0); beyond that the picture stands on black.
    constexpr int32_t Reach = 16;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            if (X >= S.L - Reach && X <= S.R + Reach && Y >= S.B - Reach && Y <= S.T + Reach) continue;
            const uint8_t* P = Img.Data + size_t(Y * W + X) * 4;
            if (std::max({P[0], P[1], P[2], P[3]}) > 4) ++S.FarLit;
        }
    return S;
}

void KeepPicture(const TLMImage& Img, const std::string& Name) {
    const char* Prefix = std::getenv("LM_SAVE_PICTURE");
    if (!Prefix) return;
    const int32_t W = Img.Size[0], H = Img.Size[1];
    // Top row first for the PNG, over a grey checker so the alpha shows.
    std::vector<uint8_t> Px(size_t(W * H * 3));
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            const uint8_t* P = Img.Data + size_t((H - 1 - Y) * W + X) * 4;
            const int32_t Bk = ((X / 8 + Y / 8) & 1) ? 90 : 60;
            for (int32_t C = 0; C < 3; ++C)
                Px[size_t((Y * W + X) * 3 + C)] = uint8_t(std::min(255, P[C] + Bk * (255 - P[3]) / 255));
        }
    std::string Why;
    EXPECT_TRUE(WritePng(std::string(Prefix) + Name + ".png", Px.data(), W, H, 3, Why)) << Why;
}

class ItemIconsReal : public TRealGLTest {
protected:
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        // A window lower than the pictures' 320 x 320 render: they are drawn off-screen.
        ASSERT_TRUE(OpenTexturedWindow(400, 300));
        const TGLCapabilities& Caps = GLContextState().GLCaps;
        ASSERT_TRUE(Caps.HasFragmentProgram && Caps.HasFBO);
        ASSERT_TRUE(MainState().GLRunning);
        StartRenderModules();
        InitialiseSceneEnvironment();
        ASSERT_TRUE(SampleItems().Ready) << "the sample data was not made";
        ResetGUIMetrics();
    }
    void TearDown() override {
        if (Started) {
            FinaliseItemGUI();
            FinaliseSceneEnvironment();
            EndRenderModules();
            ResetGUIMetrics();
        }
        TRealGLTest::TearDown();
    }
};

TEST_F(ItemIconsReal, SampleItemsPicturedWithSaneAlphaAndBrokenModelsRefused) {
    TItemModelPictures Maker;
    Maker.SetIconSize(160);
    struct TRow {
        uint32_t UID;
        const char* Name;
    };
    for (const TRow& Row : {TRow{UID_Sword, "sword"}, TRow{UID_Shield, "shield"}}) {
        SCOPED_TRACE(Row.Name);
        TItemPicture P;
        ASSERT_TRUE(Maker.MakePicture(Row.UID, 0, P));
        ASSERT_TRUE(P.Image);
        ASSERT_EQ(P.Image->Size[0], 160);
        ASSERT_EQ(P.Image->Size[1], 160);
        ASSERT_EQ(P.Image->PixelFormat, PF_RGBA8);
        KeepPicture(*P.Image, Row.Name);
        const TItemRenderTimes& T = Maker.Renderer()->Times;
        std::printf("%s: read %.1f ms, render %.1f ms, downsample %.2f ms, thicken %.2f ms\n", Row.Name, T.Read, T.Render, T.Downsample,
                    T.Thicken);
        const TPictureStats S = Stats(*P.Image);
        EXPECT_GT(S.Full, 150) << "the item covers its middle fully";
        EXPECT_GT(S.None, 160 * 160 / 2) << "and leaves most of the icon clear";
        EXPECT_GT(S.Part, 20) << "its outline partly covered";
        EXPECT_GT(S.Lit, S.Full / 2) << "it is lit, not a black cut-out";
        EXPECT_EQ(S.FarLit, 0) << "the picture stands on black";
        for (int32_t I : {0, 159, 159 * 160, 160 * 160 - 1}) EXPECT_EQ(P.Image->Data[I * 4 + 3], 0) << "corner " << I;
        // The covered area is framed inside the icon with a margin, about its middle.
        EXPECT_GT(S.L, 4);
        EXPECT_LT(S.R, 155);
        EXPECT_GT(S.B, 4);
        EXPECT_LT(S.T, 155);
        EXPECT_NEAR((S.L + S.R) / 2.0, 80.0, 24.0);
        EXPECT_NEAR((S.B + S.T) / 2.0, 80.0, 24.0);
        // The measured extent spans what is covered (the measure is of the model's first node).
        const float CoverW = float(S.R - S.L + 1), CoverH = float(S.T - S.B + 1);
        EXPECT_GT(P.Extent[0], 0.5f * CoverW);
        EXPECT_LT(P.Extent[0], 2.0f * CoverW + 8);
        EXPECT_GT(P.Extent[1], 0.5f * CoverH);
        EXPECT_LT(P.Extent[1], 2.0f * CoverH + 8);
        if (Row.UID == UID_Sword) EXPECT_GT(CoverH, 2 * CoverW) << "the sword stands upright, tip up";
    }

    // A cut model after those: refused, and the renderer's picture is not the shield's any more.
    Caught.clear();
    TItemPicture Cut;
    EXPECT_FALSE(Maker.MakePicture(UID_CutModel, 0, Cut));
    EXPECT_FALSE(Cut.Image);
    EXPECT_EQ(Stats(*Maker.Renderer()->SImg).None, 160 * 160) << "nothing of the last picture left behind";
    bool Named = false;
    for (const TCaught& C : Caught) Named |= C.Text.find("itm_cut01") != std::string::npos;
    EXPECT_TRUE(Named) << "the message names the model";
    EXPECT_FALSE(Maker.MakePicture(UID_NoModel, 0, Cut));
}

// The bloom worked out over the read-back bytes against the view's own bloom pass, for the first
// eight sample items with a model: the same picture but for the rounding of the rasteriser's filtering and its
// sRGB and power approximations. Both the 320 x 320 render and the finished icon are compared; the
// counts are printed.
TEST_F(ItemIconsReal, TheBloomOverTheBytesMatchesTheViewsBloomPass) {
    TItemModelPictures Maker;
    Maker.SetIconSize(160);
    std::vector<uint32_t> Items;
    TObjectDB& DB = BaseObjectDB();
    for (int32_t I = 0; I < DB.Entriesn(); ++I) {
        const uint32_t UID = DB.EntryAt(I).UID;
        TCItem Rec{};
        if (UID == UID_CutModel || UID == UID_NoModel || !GetObjRecord(UID, PB_ItemRec, Rec)) continue;
        std::string Entry = CStrToPChar(Rec.ModelName);
        for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
        if (!Entry.empty() && ObjectModels()->GetEntry(StrToCStr(Entry)) >= 0) Items.push_back(UID);
    }
    ASSERT_GE(Items.size(), 8u) << "the sample's item models";
    // The sword, the shield and the burning torch first (31), then the first others: three renders
    // each.
    for (uint32_t First : {uint32_t(UID_Torch), uint32_t(UID_Shield), uint32_t(UID_Sword)}) {
        const auto At = std::find(Items.begin(), Items.end(), First);
        ASSERT_NE(At, Items.end()) << First;
        std::rotate(Items.begin(), At, At + 1);
    }
    Items.resize(8);
    struct TDiff {
        size_t Bytes = 0, Differ = 0, Over2 = 0;
        int32_t Max = 0;
        void Add(const uint8_t* A, const uint8_t* B, size_t N) {
            for (size_t I = 0; I < N; ++I) {
                if (I % 4 == 3) continue;   // the alpha is the coverage pass's, the same for both
                const int32_t D = std::abs(int32_t(A[I]) - int32_t(B[I]));
                ++Bytes;
                Differ += D > 0;
                Over2 += D > 2;
                Max = std::max(Max, D);
            }
        }
    } Render, Icon;
    for (uint32_t UID : Items) {
        SCOPED_TRACE(UID);
        TItemPicture P;
        ASSERT_TRUE(Maker.MakePicture(UID, 0, P));
        TItemRenderer& R = *Maker.Renderer();
        R.GPUBloom = true;
        ASSERT_TRUE(Maker.MakePicture(UID, 0, P));
        const size_t RN = size_t(R.RImg->Size[0]) * size_t(R.RImg->Size[1]) * 4, SN = size_t(160 * 160 * 4);
        const std::vector<uint8_t> PassRender(R.RImg->Data, R.RImg->Data + RN), PassIcon(P.Image->Data, P.Image->Data + SN);
        R.GPUBloom = false;
        ASSERT_TRUE(Maker.MakePicture(UID, 0, P));
        Render.Add(PassRender.data(), R.RImg->Data, RN);
        Icon.Add(PassIcon.data(), P.Image->Data, SN);
    }
    for (auto [Name, D] : {std::pair{"render", &Render}, {"icon", &Icon}})
        std::printf("%zu items, %s: %zu of %zu colour bytes differ (%.2f %%), %zu by more than 2, at most by %d\n", Items.size(), Name,
                    D->Differ, D->Bytes, 100.0 * double(D->Differ) / double(D->Bytes), D->Over2, D->Max);
    // Measured over all 22 sample items: about one colour byte in twenty differs, one in three
    // thousand by more than 2, none by more than 5 in the render and 10 in the icon. A wrong step (a texel decoded that is read as
    // it is, a blur tap off by a texel) differs by tens on a sixth of the bytes.
    EXPECT_LE(Render.Max, 8);
    EXPECT_LE(Icon.Max, 16);
    EXPECT_LT(double(Render.Differ), 0.10 * double(Render.Bytes));
    EXPECT_LT(double(Icon.Over2), 0.001 * double(Icon.Bytes)) << "differences of rounding only";
}

TEST_F(ItemIconsReal, CachedPicturesDrawFollowTheScaleAndRefuseBrokenModels) {
    EnsureItemGUI();
    // A window adding items while it paints: what it pushed on the window's buffer stays.
    TFrameBuffer& FB = ScreenFrameBuffer;
    ASSERT_EQ(FrameBufferState().CurrentFrameBuffer, &FB);
    ASSERT_TRUE(FB.GetSubregion(10, 20, 200, 100));
    ASSERT_TRUE(FB.GetViewport(5, 5, 50, 40));
    const TRect Region = FB.RegionStack[size_t(FB.RegionStackPos)].Rect, View = FB.ViewportStack[size_t(FB.ViewportStackPos)];
    TScene* const Current = ScenesState().CurrentScene;
    uint32_t Sword = AddGUIItem(UID_Sword, 0);
    uint32_t Shield = AddGUIItem(UID_Shield, 0);
    EXPECT_EQ(ScenesState().CurrentScene, Current) << "the game's scene stays the engine's current one";
    EXPECT_EQ(FrameBufferState().CurrentFrameBuffer, &FB);
    EXPECT_EQ(FB.RegionStackPos, 1);
    EXPECT_EQ(FB.ViewportStackPos, 1);
    EXPECT_EQ(FB.RegionStack[1].Rect.A(), Region.A());
    EXPECT_EQ(FB.ViewportStack[1].A(), View.A());
    GLint Box[4] = {};
    GL.GetIntegerv(0x0BA2 /*GL_VIEWPORT*/, Box);
    EXPECT_EQ(Box[2], View.R - View.L);
    EXPECT_EQ(Box[3], View.B - View.T);
    FB.ReleaseViewport();
    FB.ReleaseSubregion();
    ASSERT_NE(Sword, 0u);
    ASSERT_NE(Shield, 0u);
    ASSERT_NE(Sword, Shield);
    EXPECT_EQ(AddGUIItem(UID_Sword, 0x00300000), Sword);
    // The sword's footprint: narrow and tall, inside the icon.
    const TA2i E = GUIItemExtent(Sword);
    EXPECT_GT(E[1], 2 * E[0]);
    EXPECT_LE(E[1], 80 + 4);
    EXPECT_TRUE(IsGUIItemHit(Sword, 80, 80)) << "the blade at the middle";
    EXPECT_FALSE(IsGUIItemHit(Sword, 3, 3));
    DrawGUIItem(Sword, 10, 10);
    EXPECT_EQ(GL.GetError(), GLenum(GL_NO_ERROR));

    GUIMetrics().GUIUnit = 2;
    IconRebuildHook.Execute();
    EXPECT_EQ(ItemIconSize(), 80);
    EXPECT_EQ(GetGUIItemUID(Sword), UID_Sword);
    EXPECT_EQ(GUIItemRefCount(Sword), 2u);
    EXPECT_TRUE(IsGUIItemHit(Sword, 40, 40));
    const TA2i Half = GUIItemExtent(Sword);
    EXPECT_NEAR(Half[1] - 2, (E[1] - 4) / 2, 2) << "the picture at half the size";
    EXPECT_TRUE(IsGUIItemHit(Shield, 40, 40));

    // Items whose models are cut short or missing get no handle and take no entry.
    EXPECT_EQ(AddGUIItem(UID_CutModel, 0), 0u);
    EXPECT_EQ(AddGUIItem(UID_NoModel, 0), 0u);
    uint32_t H = Shield;
    ASSERT_EQ(DereferenceGUIItem(H), 2);
    EXPECT_EQ(AddGUIItem(UID_Shield, ItemStateCloseFramed), Shield) << "the freed entry is the next one used";
}

}  // namespace
