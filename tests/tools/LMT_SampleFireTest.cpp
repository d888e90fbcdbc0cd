// The sample torch as mkdata writes it into the item models: read into a game scene its flame is a
// small fire burning at its head and the mesh gives its glow over to the fire's light; read into an
// editor's scene the flame stays a plain node.
#include "tools/LMT_SampleFire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/effects/LM_EffectScene.h"
#include "physics/effects/LM_Fire.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_ContentBytes.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "tools/LMT_SampleScenes.h"

namespace {

const auto* const FireEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

TEST(SampleFireTest, TheSampleTorchBurnsAtItsHeadInAGameScene) {
    std::vector<uint8_t> Torch;
    for (TSampleLibObject& M : SampleItemModels())
        if (M.Name == std::string("itm_torch01")) Torch = M.Bytes;
    ASSERT_FALSE(Torch.empty());
    InitialiseEffects();
    struct TCase {
        const char* Name;
        bool Game;
        const char* Child;
    };
    const TCase Cases[] = {{"game scene", true, "_Fire"}, {"editor's scene", false, "flame"}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TScene Scene;
        if (C.Game) Scene.NodeFlag |= NF_Dynamic;
        TLMCReader R;
        R.FileName = "itm_torch01";
        std::vector<P3DNode> Top;
        ASSERT_TRUE(ReadInto(Torch, Scene, R, &Top)) << R.LastError;
        ASSERT_EQ(Top.size(), 1u);
        auto* Mesh = dynamic_cast<TGeometry*>(Top[0]);
        ASSERT_NE(Mesh, nullptr);
        EXPECT_EQ(Mesh->EmisScale, 0);
        ASSERT_EQ(Mesh->ChildList().size(), 1u);
        T3DNode* Flame = Mesh->ChildList()[0].get();
        EXPECT_EQ(CStrToPChar(Flame->Name), std::string(C.Child));
        EXPECT_FLOAT_EQ(Flame->LclMat[3][1], 35);
        EXPECT_EQ(FireNodeSize(Flame), C.Game ? TorchFlameSize : 0);
        if (C.Game) {
            EXPECT_EQ(FireClass(FireNodeSize(Flame)).Kind, TFireKind::Small);
        }
    }
    FinaliseEffects();
}

} // namespace
