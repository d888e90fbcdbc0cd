// The game scene opened from the resource package: a grid level opens as a game scene, so it is
// built in game mode (its rooms in sectors of their own).
#include "game/ui/world/QV_GameScene.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/data/LM_ProjectEditor.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_TempDir.h"
#include "world/build/LME_GridLevels.h"
#include "world/support/LME_SampleLevelPackage.h"

TEST(GameScene, ALevelOpensAsAGameSceneWithItsRoomsInSectors) {
    TTempDir Dir{"qv_gamescene"};
    const TSampleLevelPackage Sample;
    {
        std::FILE* F = std::fopen(Dir.File("Resource.lpk").c_str(), "wb");
        ASSERT_NE(F, nullptr);
        ASSERT_EQ(std::fwrite(Sample.Bytes.data(), 1, Sample.Bytes.size(), F), Sample.Bytes.size());
        std::fclose(F);
    }
    ResourcePackage = std::make_unique<TPackageLibrary>();
    ResourcePackage->SetSource(Dir.File("Resource.lpk"));
    ASSERT_TRUE(ResourcePackage->Update());
    InitialiseGridLevels();
    ASSERT_TRUE(OpenGameScene("kelmora01.lmc"));
    const TScene* S = GameScene();
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(S->SceneMode, 1u);
    EXPECT_EQ(S->Sectors(), 4);   // the sample level's four rooms
    FinaliseGameScene();
    FinaliseSimulationThread();
    SceneNodeFreeHandler();
    EXPECT_EQ(DeferredScenes(), 0);
    FinaliseGridLevels();
    ResourcePackage.reset();
}
