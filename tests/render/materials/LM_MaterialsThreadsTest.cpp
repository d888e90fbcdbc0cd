// The material manager across threads: a loader thread adds and releases materials while the main
// thread reads every slot and drains the queues, or while a scene attached to the manager hands
// them to its renderer and the main thread's parts take and drop references. Run under
// ThreadSanitizer (LM_THREAD_TESTS).
#include "render/materials/LM_Materials.h"

#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/base/LM_MessageSink.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_ImageWriter.h"
#include "tools/LMT_PackageWriter.h"

#include <gtest/gtest.h>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

#include <atomic>
#include <cstring>
#include <map>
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

// A renderer that reads every material it is handed (a freed one would show in the sanitizers) and
// notes the order by name (addresses are reused once a material is freed): built, then forgotten,
// never built after it was forgotten.
class TCheckingRenderer : public TAbstractRenderer {
public:
    void BuildNewShaders2(std::span<TMaterial* const> Materials) override {
        for (TMaterial* M : Materials) {
            const std::string Name = CStrToPChar(M->Name);
            if (Forgotten.count(Name)) ++BuiltAfterForgotten;
            ++Built[Name];
        }
    }
    void RemoveMaterials(std::span<TMaterial* const> Materials) override {
        for (TMaterial* M : Materials) Forgotten.insert(CStrToPChar(M->Name));
    }
    std::map<std::string, int32_t> Built;
    std::set<std::string> Forgotten;
    int32_t BuiltAfterForgotten = 0;
};

// A scene attached to the manager: a loader thread adds, looks up and releases materials while the
// main thread takes the scene's lists each frame, and its parts take and drop references to a
// material the loader keeps asking for. The lists are only touched under the material lock and the
// reference count is never torn, so every material is built at most once, forgotten only after it
// was built (or never built at all), and the shared material ends with the one reference held.
TEST_F(MaterialsThreadsTest, ASceneTakesItsMaterialListsWhileALoaderThreadAddsAndLooksUp) {
    constexpr int32_t Count = 600;
    InitialiseMaterials();   // releases from the scene's parts go to the manager
    TScene Scene;
    auto Owned = std::make_unique<TCheckingRenderer>();
    TCheckingRenderer& R = *Owned;
    Scene.AddRenderer(std::move(Owned));
    Scene.AddSector(std::make_unique<TSector>());
    TMaterialManager3 Mgr;
    Mgr.AttachScene(Scene.Mat);
    const std::vector<uint8_t> Rec = MappedRecord();
    ASSERT_TRUE(Mgr.SetOwnRecord(StrToCStr("shared"), Rec));
    TManagedMaterial* Shared = Mgr.GetMaterial(StrToCStr("shared"));
    ASSERT_NE(Shared, nullptr);

    std::atomic<bool> Done{false};
    std::thread Loader([&] {
        for (int32_t I = 0; I < Count; ++I) {
            TManagedMaterial* M = Mgr.AddMaterial(Rec, StrToCStr("run" + std::to_string(I)));
            TMaterial* Ref = M;
            AddMaterialRef(Ref);
            TMaterial* Again = Mgr.GetMaterial(StrToCStr("shared"));
            if (I % 3 == 0) ReleaseMaterial(Ref);   // some go again at once
            ReleaseMaterial(Again);
        }
        Done = true;
    });
    int32_t Frames = 0;
    while (!Done.load()) {
        for (int32_t K = 0; K < 8; ++K) AddMaterialRef(Shared);   // parts appended this frame
        TMaterial* Drop = Shared;
        for (int32_t K = 0; K < 8; ++K) {
            Drop = Shared;
            ReleaseMaterial(Drop);                                  // and parts gone again
        }
        Scene.ProcessNewMaterials();
        Scene.ProcessRemovedMaterials();
        ++Frames;
    }
    Loader.join();
    Scene.ProcessNewMaterials();
    Scene.ProcessRemovedMaterials();

    EXPECT_GT(Frames, 0);
    EXPECT_GT(R.Built.size(), size_t(Count - (Count + 2) / 3));
    EXPECT_EQ(R.BuiltAfterForgotten, 0);
    for (const auto& [Name, Times] : R.Built) EXPECT_EQ(Times, 1) << Name << " built once";
    EXPECT_EQ(Shared->RefCount.load(), 1) << "no reference lost or gained";
    // 400 materials stay, each built, so the sectors have traversal lists for at least as many.
    EXPECT_GE(Scene.Materials, Count - (Count + 2) / 3);
    EXPECT_GE(Scene.SSector[1]->MatRef.size(), size_t(Scene.Materials + 1));
    TMaterial* Last = Shared;
    ReleaseMaterial(Last);
    Scene.ProcessRemovedMaterials();
    EXPECT_TRUE(R.Forgotten.count("shared"));
    EXPECT_TRUE(Caught.empty()) << CaughtEntries()[0];
    FinaliseMaterials();
}

}  // namespace
