// The game's module table and the hook lists: whatever order the modules start in, every list the
// modules join calls its entries in one order, the one the priorities give.
#include "app/KelmoraModules.h"

#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/forms/LM_GUI_Main.h"
#include "scene/world/LM_Scenes.h"
#include "scene/animation/LM_Skinning.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(FromTable.Shutdown.size(), 4u);     // settings, program builder, GUI, textures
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

}  // namespace
