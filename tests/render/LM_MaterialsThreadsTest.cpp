// The material manager across threads: a loader thread adds and releases materials while the main
// thread reads every slot and drains the queues. Run under ThreadSanitizer (LM_THREAD_TESTS).
#include "render/LM_Materials.h"

#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/program/LM_MessageSink.h"
#include "scene/LM_SceneNodes.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> MappedRecord() {
    TMaterialRecord R;
    R.Head.Diffuse = {0.5f, 0.5f, 0.5f, 1};
    R.Head.Opacity = 1;
    R.Head.BlendMode = BF_Off;
    R.Head.MatParams = 7;
    R.Head.PluginBits = 1;
    R.Maps = {MakeMapChunk(MCT_Diffuse, "stone")};
    return BuildMaterialRecord(R);
}

class MaterialsThreadsTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseImages();
        InitialisePixelFormats();
        InitialiseTextures();
        PLMImage Image = CreateImage(2, 2, 0, PF_RGB8);
        std::memset(Image->Data, 90, size_t(Image->ImgMemSz));
        TPackageWriter W;
        ASSERT_TRUE(W.AddEntry("stone", BuildImageFile(*Image, TImageCoding::Raw)));
        ASSERT_TRUE(W.Save(Temp.File("Textures.lpk")));
        auto Lib = std::make_unique<TPackageLibrary>();
        Lib->SetSource(Temp.File("Textures.lpk"));
        ASSERT_TRUE(Lib->Update());
        TextureLibraries.push_back(std::move(Lib));
    }
    void TearDown() override {
        TextureLibraries.clear();
        FinaliseTextures();
        TCatchSinkTest::TearDown();
    }
    TTempDir Temp{"lm_materials_threads"};
};

// 1,000 materials, far more than one block of the slot table, so blocks are added while the main
// thread reads: with a growing array the reader would see freed memory.
TEST_F(MaterialsThreadsTest, ALoaderThreadAddsWhileTheMainThreadReadsAndDrains) {
    constexpr int32_t Count = 1000;
    TMaterialManager3 Mgr;
    const std::vector<uint8_t> Rec = MappedRecord();
    for (int32_t I = 0; I < Count; I += 2)   // half of them come from the own library by name
        ASSERT_TRUE(Mgr.SetOwnRecord(StrToCStr("lib" + std::to_string(I)), Rec));
    std::atomic<bool> Done{false};
    std::thread Loader([&] {
        for (int32_t I = 0; I < Count; ++I) {
            TManagedMaterial* M = (I % 2 == 0) ? Mgr.GetMaterial(StrToCStr("lib" + std::to_string(I)))
                                               : Mgr.AddMaterial(Rec, StrToCStr("run" + std::to_string(I)));
            if (I % 2 == 1) ++M->RefCount;   // AddMaterial's caller takes its own reference
            if (I % 7 == 0) Mgr.ReleaseMaterial(M);   // some go again at once
        }
        Done = true;
    });
    std::set<int32_t> SeenNew;
    std::vector<std::unique_ptr<TManagedMaterial>> Freed;
    int64_t Reads = 0;
    while (!Done.load()) {
        for (int32_t H = 0; H < Mgr.Materials(); ++H)
            if (TManagedMaterial* M = Mgr.MaterialAt(H)) Reads += M->Handle == H;
        std::vector<int32_t> New;
        Mgr.TakeQueues(New, Freed);   // the renderers would build shaders and drop the removed
        SeenNew.insert(New.begin(), New.end());
        Freed.clear();
    }
    Loader.join();
    std::vector<int32_t> New;
    Mgr.TakeQueues(New, Freed);
    SeenNew.insert(New.begin(), New.end());
    EXPECT_GT(Reads, 0);
    const int32_t Released = (Count + 6) / 7;
    int32_t Live = 0;
    for (int32_t H = 0; H < Mgr.Materials(); ++H) Live += Mgr.MaterialAt(H) != nullptr;
    EXPECT_EQ(Live, Count - Released);
    EXPECT_GE(Mgr.Materials(), Count - Released);
    EXPECT_LE(Mgr.Materials(), Count);
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
}

// Two threads asking for the same names at once share one material per name.
TEST_F(MaterialsThreadsTest, TwoThreadsAskingForOneNameShareOneMaterial) {
    TMaterialManager3 Mgr;
    const std::vector<uint8_t> Rec = MappedRecord();
    for (int32_t I = 0; I < 50; ++I) ASSERT_TRUE(Mgr.SetOwnRecord(StrToCStr("m" + std::to_string(I)), Rec));
    std::vector<TManagedMaterial*> A(50), B(50);
    std::thread T([&] {
        for (int32_t I = 0; I < 50; ++I) A[size_t(I)] = Mgr.GetMaterial(StrToCStr("m" + std::to_string(I)));
    });
    for (int32_t I = 0; I < 50; ++I) B[size_t(I)] = Mgr.GetMaterial(StrToCStr("m" + std::to_string(I)));
    T.join();
    EXPECT_EQ(A, B);
    for (TManagedMaterial* M : A) EXPECT_EQ(M->RefCount, 2);
    EXPECT_EQ(Mgr.Materials(), 50);
}

}  // namespace
