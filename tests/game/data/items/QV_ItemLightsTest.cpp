// An item's lights follow its charge: the depletion byte of its NodeState dims the glowing parts
// and voxel lights among its direct children by (1 - d / 255)^2, and leaves other nodes alone; a
// database object whose model asks for it is dimmed as its model is read.
#include "game/data/items/QV_ItemLights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/data/world/QV_DBObjects.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/content/LM_ObjLibs.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/support/LM_SoupMesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "scene/world/LM_Sectors.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv(nullptr));

struct TItem {
    std::unique_ptr<T3DNode> Root = std::make_unique<T3DNode>();
    TMesh* Glow = nullptr;
    TVoxelLight* Light = nullptr;
    P3DNode Plain = nullptr;
    TMesh* Deeper = nullptr;   // a glowing part below a child: not the item's own
};

TItem MakeItem(uint32_t Depletion) {
    TItem I;
    I.Root->NodeState = Depletion << 16 | 0x1234;
    I.Glow = static_cast<TMesh*>(I.Root->AddChild(MakeSoupMesh(BoxSoup({-1, -1, -1}, {1, 1, 1}))));
    auto L = std::make_unique<TVoxelLight>();
    L->BaseMult = 2;
    I.Light = static_cast<TVoxelLight*>(I.Root->AddChild(std::move(L)));
    I.Plain = I.Root->AddChild(std::make_unique<T3DNode>());
    I.Deeper = static_cast<TMesh*>(I.Plain->AddChild(MakeSoupMesh(BoxSoup({-1, -1, -1}, {1, 1, 1}))));
    for (P3DNode N : {P3DNode(I.Glow), P3DNode(I.Light), I.Plain, P3DNode(I.Deeper)}) N->ValidateID = 5;
    return I;
}

TEST(ItemLightsTest, TheDepletionByteDimsTheItemsGlowingPartsAndVoxelLightsBySquare) {
    struct TCase {
        uint32_t Depletion;
        float Intensity;
    };
    const float Half = 1 - 128.0f / 255;
    for (const TCase& C : {TCase{0, 1}, TCase{128, Half * Half}, TCase{255, 0}}) {
        SCOPED_TRACE(C.Depletion);
        TItem I = MakeItem(C.Depletion);
        DimItemLights(*I.Root);
        EXPECT_FLOAT_EQ(I.Glow->SubObj[0]->EmisScale, C.Intensity);
        EXPECT_NE(I.Glow->SubObj[0]->SOFlags & 0x10, 0u);
        EXPECT_FLOAT_EQ(I.Light->Multiplier, 2 * C.Intensity);
        EXPECT_EQ(I.Light->AmbLgt.Flags & 9, 9u);
        TVoxelLight Same;
        Same.Multiplier = 2 * C.Intensity;
        Same.UpdateColour();
        EXPECT_FLOAT_EQ(I.Light->AmbLgt.NewCol[0], Same.AmbLgt.NewCol[0]) << "the colour follows the multiplier";
        EXPECT_EQ(I.Glow->ValidateID, 1u);
        EXPECT_LE(I.Light->ValidateID, 1u);
        // Nothing else is touched.
        EXPECT_EQ(I.Plain->ValidateID, 5u);
        EXPECT_EQ(I.Deeper->ValidateID, 5u);
        EXPECT_FLOAT_EQ(I.Deeper->SubObj[0]->EmisScale, 1);
        EXPECT_EQ(I.Root->NodeState, C.Depletion << 16 | 0x1234);
    }
}

// A second torch made from the first and compiled: dimming it leaves the first as it was, whether
// it draws the first one's very parts or copies of its own. Its geometry is in an instance group
// then, and such a geometry glows by its own scale. (A voxel light's copy is a plain node: the
// copy has no light of its own to dim.)
TEST(ItemLightsTest, ACompiledInstanceIsDimmedAndItsMasterIsNot) {
    const float Half = 1 - 128.0f / 255;
    for (const bool OwnCopies : {false, true}) {
        SCOPED_TRACE(OwnCopies ? "own part copies" : "the master's parts");
        TItem M = MakeItem(0);
        if (OwnCopies) M.Glow->ObjFlag |= OF_OwnPartCopies;
        const std::function<void(T3DNode&)> CompileAll = [&](T3DNode& N) {
            N.Compile();
            for (const std::unique_ptr<T3DNode>& C : N.ChildList()) CompileAll(*C);
        };
        CompileAll(*M.Root);
        DimItemLights(*M.Root);
        const float MasterLight = M.Light->Multiplier;
        std::unique_ptr<T3DNode> Copy = InstanceNodeTree(*M.Root);
        ASSERT_NE(Copy, nullptr);
        CompileAll(*Copy);
        ASSERT_EQ(Copy->ChildList().size(), 3u);
        auto* Glow = dynamic_cast<TGeometry*>(Copy->ChildList()[0].get());
        ASSERT_NE(Glow, nullptr);
        ASSERT_FALSE(Glow->SubObj.empty()) << "compiled: the parts exist";
        EXPECT_EQ(Glow->SubObj[0] == M.Glow->SubObj[0], !OwnCopies);
        EXPECT_NE(Glow->NodeFlag & NF_Instanced, 0u);

        Copy->NodeState = 128u << 16;
        DimItemLights(*Copy);
        EXPECT_FLOAT_EQ(Glow->EmisScale, Half * Half);
        EXPECT_NE(Glow->SubObj[0]->SOFlags & 0x10, 0u);
        if (OwnCopies) {
            EXPECT_FLOAT_EQ(Glow->SubObj[0]->EmisScale, Half * Half);
        }
        // The master glows as it did.
        EXPECT_FLOAT_EQ(M.Glow->EmisScale, 1);
        EXPECT_FLOAT_EQ(M.Glow->SubObj[0]->EmisScale, 1);
        EXPECT_FLOAT_EQ(M.Light->Multiplier, MasterLight);
        Copy.reset();
    }
}

// A torch of the object database: its model's flag word asks for dimming (or not).
TEST(ItemLightsTest, AnObjectWhoseModelAsksIsDimmedAsItsModelIsRead) {
    TScene Src;
    auto Root = std::make_unique<T3DNode>();
    Root->Name = StrToCStr("torch");
    Root->AddChild(MakeSoupMesh(BoxSoup({-5, 0, -5}, {5, 40, 5})));
    std::vector<P3DNode> Added{Src.AddChild(std::move(Root))};
    Src.AppendContent(Added);
    TLMCExporter X;
    const std::vector<uint8_t> Model = WriteOut(Src, X);
    TMemBlockLibrary Objects;
    int32_t H;
    ASSERT_TRUE(Objects.AddEntry(StrToCStr("torch"), H));
    ASSERT_TRUE(Objects.SetEntryData(H, TMemoryBlock::View(const_cast<uint8_t*>(Model.data()), uint32_t(Model.size()))));
    for (const uint32_t Flags : {MF_DimLights, 0u}) {
        SCOPED_TRACE(Flags);
        const uint32_t UID = 40 + Flags;
        std::vector<uint8_t> D;
        const size_t At = AddPropBlock(D, PB_Model, ModelBlockSize);
        const CStr N = StrToCStr("torch");
        std::memcpy(D.data() + At, N.data(), 16);
        std::memcpy(D.data() + At + 16, &Flags, 4);
        ASSERT_TRUE(SceneObjectDB().AddEntry(UID, H));
        SceneObjectDB().SetEntryData(H, D);
        SceneObjectDB().SetObjCls(H, PB_Model);
        TScene Scene;
        TDBObjManager Manager(Scene, &Objects);
        OwnedNode Master = Manager.GetDBObj(0x80000000u | UID, 255u << 16);
        ASSERT_NE(Master, nullptr);
        const auto Glow = [](T3DNode& O) {
            const TGeometry* G = O.ChildList().empty() ? nullptr : dynamic_cast<const TGeometry*>(O.ChildList()[0].get());
            return G && !G->SubObj.empty() && G->SubObj[0] ? G->SubObj[0]->EmisScale : -1.0f;
        };
        EXPECT_FLOAT_EQ(Glow(*Master), Flags ? 0.0f : 1.0f) << "spent: dark";
        Master.reset();
    }
    SceneObjectDB().Clear();
}

// An item that leaves its scene and is appended again (the player's torch across a reload of the
// level) takes its lights along: out of the scene's lighting as it goes, registered afresh where it
// is appended, at the strength its charge gives. Without being taken out of the lighting the second
// append would find them registered already and leave the new content's lists without them.
TEST(ItemLightsTest, AnItemTakenOutOfItsSceneRegistersItsLightsAgainWhereItIsAppended) {
    TScene Scene;
    int32_t AmbientAdded = 0, AmbientRemoved = 0;
    Scene.AddAmbientLight = [&](TAmbientLight&) { ++AmbientAdded; };
    Scene.RemAmbientLight = [&](TAmbientLight&) { ++AmbientRemoved; };
    TItem I = MakeItem(128);
    auto Owned = std::make_unique<TLightSource>();
    TLightSource* Lamp = static_cast<TLightSource*>(I.Root->AddChild(std::move(Owned)));
    P3DNode Root = Scene.AddChild(std::move(I.Root));
    Root->Updatematrices();
    const P3DNode One[] = {Root};
    Scene.AppendContent(One);
    // On the sector's lists once each, and in the scene.
    auto Registered = [&] {
        const auto Own = std::count(Scene.OwnLight.begin(), Scene.OwnLight.end(), Lamp);
        const auto Vox = std::count(Scene.VoxLgt.begin(), Scene.VoxLgt.end(), I.Light);
        return Own == 1 && Vox == 1 && (Lamp->NodeFlag & NF_InScene) && (I.Light->NodeFlag & NF_InScene);
    };
    ASSERT_TRUE(Registered());
    ASSERT_EQ(AmbientAdded, 1);
    I.Light->Multiplier = 7;   // what a frame's flicker may have left

    // Out of the scene into the world sector, and a frame's validation of the sector it left.
    std::unique_ptr<T3DNode> Out = Scene.RemoveChild(Root);
    ASSERT_NE(Out, nullptr);
    Out->SetSector(WorldSector);
    ReRegisterItemLights(*Out);
    Scene.ValidateFlag |= VF_ContentRemoved;
    bool Done = true;
    Scene.Validate(Done);
    EXPECT_FALSE(Lamp->NodeFlag & NF_InScene);
    EXPECT_FALSE(I.Light->NodeFlag & NF_InScene);
    EXPECT_EQ(std::count(Scene.VoxLgt.begin(), Scene.VoxLgt.end(), I.Light), 0);
    EXPECT_EQ(std::count(Scene.OwnLight.begin(), Scene.OwnLight.end(), Lamp), 0);
    EXPECT_EQ(AmbientRemoved, 1) << "the voxel light left the ambient system";
    const float Half = 1 - 128.0f / 255;
    EXPECT_FLOAT_EQ(I.Light->Multiplier, 2 * Half * Half) << "its charge's strength again";

    Root = Scene.AddChild(std::move(Out));
    Scene.AppendContent(One);
    EXPECT_TRUE(Registered()) << "registered afresh";
    EXPECT_EQ(AmbientAdded, 2);
}

}  // namespace
