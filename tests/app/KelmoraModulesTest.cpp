// The game's module table and the hook lists: whatever order the modules start in, every list the
// modules join calls its entries in one order, the one the priorities give; and the game's start
// gives scenes opened in a viewport task their simulation and the audio listener.
#include "app/KelmoraModules.h"

#include "audio/LMA_Environment.h"
#include "physics/LM_Dynamics_Sim.h"
#include "render/LM_SceneEditor.h"
#include "scene/nodes/LM_SceneNodes.h"

#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "scene/world/LM_Scenes.h"
#include "scene/animation/LM_Skinning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// What each list will call, in calling order.
struct TCallOrders {
    std::vector<TProcedure> Ready, GLStarted, Shutdown, Scale;
    std::vector<bool (*)()> Application;
    std::vector<void (*)(std::vector<TOGLTexFormat>&)> TexFormats;
    std::vector<void (*)(TScene&)> SceneCreated;
    bool operator==(const TCallOrders&) const = default;
};

TCallOrders JoinedNow() {
    return {OnContextReady.Functions(), OnGLStarted.Functions(), OnContextShutdown.Functions(),
            ScaleHook.Functions(),      ApplicationHandler.Functions(), TexFormatHook.Functions(),
            SceneCreatedHook.Functions()};
}

TCallOrders StartAndRead(const std::vector<TModule>& Order) {
    InitialiseModules(Order);
    TCallOrders Orders = JoinedNow();
    FinaliseModules();
    return Orders;
}

TEST(KelmoraModules, TheHookListsCallInOneOrderWhateverOrderTheModulesStartIn) {
    const std::span<const TModule> Table = KelmoraModules();
    // The reversed table first: the units that join a list once for the process join it then.
    const std::vector<TModule> Reversed(Table.rbegin(), Table.rend());
    std::vector<TModule> Shuffled(Table.begin(), Table.end());
    std::shuffle(Shuffled.begin(), Shuffled.end(), std::mt19937(29));
    const TCallOrders FromReversed = StartAndRead(Reversed);
    const TCallOrders FromShuffled = StartAndRead(Shuffled);
    const TCallOrders FromTable = StartAndRead({Table.begin(), Table.end()});

    // The entries the game's units join, by list.
    EXPECT_EQ(FromTable.Ready.size(), 3u);        // GUI, program builder, shader plug-in
    EXPECT_EQ(FromTable.GLStarted.size(), 1u);    // textures
    EXPECT_EQ(FromTable.Shutdown.size(), 5u);     // settings, program builder, shadow maps, GUI, textures
    EXPECT_EQ(FromTable.Application.size(), 3u);  // game scene, scene freeing, screen saver
    EXPECT_EQ(FromTable.TexFormats.size(), 2u);   // block rows, BGR rows
    EXPECT_EQ(FromTable.Scale, std::vector<TProcedure>{GUIGraphicsScaleHook});
    EXPECT_EQ(FromTable.SceneCreated, std::vector<void (*)(TScene&)>{SkinningSceneHook});
    ASSERT_EQ(FromTable.Application.size(), 3u);
    EXPECT_EQ(FromTable.Application[1], SceneNodeFreeHandler) << "after the game scene, before the screen saver";

    EXPECT_TRUE(FromReversed == FromTable) << "the reversed start order changed an order of calls";
    EXPECT_TRUE(FromShuffled == FromTable) << "a shuffled start order changed an order of calls";

    // Ended, the units that leave their lists have left them, wherever their entry stood: only the
    // settings' save and the program builder's and shader plug-in's entries, joined once for the
    // process, stay.
    const TCallOrders Left = JoinedNow();
    EXPECT_EQ(Left.Ready.size(), 2u);
    EXPECT_EQ(Left.Shutdown.size(), 2u);
    EXPECT_TRUE(Left.GLStarted.empty());
    EXPECT_TRUE(Left.Application.empty());
    EXPECT_TRUE(Left.TexFormats.empty());
    EXPECT_TRUE(Left.Scale.empty());
    EXPECT_TRUE(Left.SceneCreated.empty());
}

TEST(KelmoraModules, TheStartInstallsTheSceneTaskSimulationAndListenerAndTheEndTakesThemOut) {
    ResetSceneTaskState();
    InitialiseModules(KelmoraModules());
    TSceneTaskHooks& H = SceneTaskState().Hooks;
    ASSERT_TRUE(H.AddSimulation);
    ASSERT_TRUE(H.UpdateListener);
    auto Scene = std::make_unique<TScene>();
    H.AddSimulation(*Scene);
    EXPECT_NE(SceneSimulation(*Scene), nullptr) << "the scene task's scene is simulated";
    TCamera Camera;
    Camera.WrlMat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {120, 35, -640}}};
    H.UpdateListener(*Scene, Camera);
    const TA3f Heard = AudioEnvState().CurAudioEnv.load()->GetListenerPos();
    EXPECT_EQ(Heard, (TA3f{120, 35, -640})) << "the listener stands at the camera";
    // The end stops the thread, which lets go of the scene before it is freed.
    FinaliseModules();
    Scene.reset();
    EXPECT_FALSE(SceneTaskState().Hooks.AddSimulation);
    EXPECT_FALSE(SceneTaskState().Hooks.UpdateListener);
}

}  // namespace
