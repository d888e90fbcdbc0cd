// The game's side of the settings: stored key codes turned into the player's virtual keys, the
// bindings read back after the settings layer starts again, and the first run that measures,
// picks the preset and stores it in the ini file.
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "game/ui/screens/QV_GameMain.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "audio/LMA_Main.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/window/LM_OS_Functions.h"
#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

TEST(PlayerKeys, CodesBecomeTheVirtualKeysKeyMessagesCarry) {
    const std::pair<uint32_t, uint32_t> Cases[] = {
        {0x11, 'W'},          {0x1F, 'S'},           {0x2A, VK_SHIFT},         {0x1D, VK_CONTROL},
        {0x38, VK_MENU},      {0x39, VK_SPACE},      {0x0F, VK_TAB},           {0x48, VK_NUMPAD0 + 8},
        {KC_Mouse + 4, VK_MBUTTON}, {KC_Mouse + 6, VK_XBUTTON2}, {KC_Direct + 0x70, VK_F1}, {0, 0},
        {0x1234, 0},
    };
    for (const auto& [Code, Vk] : Cases) EXPECT_EQ(KeyCodeToVk(Code), Vk) << std::hex << Code;
}

class GameSettingsTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ProjectState().UserDir = Dir.Path;
        ProjectState().ProjectName = "Kelmora";
        ClearIniSettings();
        RegisterEngineIniSettings();
        InitialiseAudioModule();
        InitialiseHWConfig();
        InitialiseGameModule();
        ReadSettingsFile(SettingsFilePath());
    }
    void TearDown() override {
        FinaliseHWConfig();
        FinaliseAudioModule();
        FinaliseGameModule();
        ClearSettings();
        ClearIniSettings();
        std::fill(std::begin(WindowState().KeyState), std::end(WindowState().KeyState), uint8_t(0));
        ProjectState().UserDir.clear();
        ProjectState().ProjectName.clear();
        IniState().PerfIndex = 0;
        TCatchSinkTest::TearDown();
    }
    TTempDir Dir{"qv_playerkeys"};
};

TEST_F(GameSettingsTest, BindingsStoredBeforeARestartReachThePlayer) {
    HWConfigState().KeyBindings[0] = 0x10;            // Forward on Q
    HWConfigState().KeyBindings[4] = KC_Mouse + 5;    // Run on the first extra button
    ASSERT_TRUE(SaveKeyBindings());

    // The settings layer starts again from the file.
    ClearSettings();
    HWConfigState().KeyBindings = DefaultKeyBindings;
    UpdatePlayerKeyBindings();
    ReadSettingsFile(SettingsFilePath());
    ASSERT_TRUE(LoadKeyBindings());
    EXPECT_EQ(PlayerKeys[0], 'Q');
    EXPECT_EQ(PlayerKeys[4], VK_XBUTTON1);
    EXPECT_EQ(PlayerKeys[1], 'S');
    WindowState().KeyState['Q'] = 1;
    EXPECT_TRUE(PlayerActionHeld(0));
    WindowState().KeyState['Q'] = 0;
    WindowState().KeyState['W'] = 1;
    EXPECT_FALSE(PlayerActionHeld(0)) << "W is no longer Forward";
}

TEST_F(GameSettingsTest, TheFirstRunStoresTheLowestPresetWithoutAGLContext) {
    { std::ofstream(IniFilePath()) << "FirstRun = 1\r\nShadowQuality = 4\r\n"; }
    ASSERT_TRUE(ReadIniFile(IniFilePath()));
    ASSERT_TRUE(HWConfigState().FirstRun);
    InitialiseGame();
    StopAudio();
    EXPECT_FALSE(HWConfigState().FirstRun);
    std::stringstream Ini;
    Ini << std::ifstream(IniFilePath()).rdbuf();
    EXPECT_NE(Ini.str().find("FirstRun = 0"), std::string::npos) << Ini.str();
    EXPECT_NE(Ini.str().find("ShadowQuality = 1"), std::string::npos) << Ini.str();
    EXPECT_EQ(IniState().ShadowQuality, 1);
    EXPECT_TRUE(CaughtContains("No benchmark")) << testing::PrintToString(CaughtEntries());

    // The next start does not measure again.
    ClearCaught();
    ASSERT_TRUE(ReadIniFile(IniFilePath()));
    EXPECT_FALSE(HWConfigState().FirstRun);
}

// The dialog's quality operations reach the game's view and its scene renderer through the game's
// link: a changed shading or shadow quality rebuilds the renderer's shaders and tells the others
// once; the same value again changes nothing; without a view the view's values wait for one.
TEST_F(GameSettingsTest, QualitySettingsReachTheGameViewAndItsRenderer) {
    InitialiseSceneNodes();
    InitialiseRenderer();
    ApplyDlgShadingQuality(4);   // the renderer starts from the settings
    ApplyDlgShadowQuality(4);
    {
        TScene Scene(true);
        auto* R = dynamic_cast<TRenderer*>(Scene.Renderer.at(0).get());
        ASSERT_NE(R, nullptr);
        int32_t Changes = 0;
        R->OnChangeQualitySettings.Add({[](void* Obj, void*) { ++*static_cast<int32_t*>(Obj); }, &Changes}, 0);
        T3DView View;
        View.SetScene(&Scene);
        ApplyDlgShadingQuality(5);
        EXPECT_EQ(R->ShadeQuality, 4) << "no view yet: the renderer keeps its quality";
        GameSettingsLink.View = &View;
        ASSERT_TRUE(SettingsLink().HasGameViewport());

        ApplyDlgShadingQuality(3);
        EXPECT_EQ(R->ShadeQuality, 3);
        EXPECT_EQ(R->ProgManager->ShadeQlt, 3u) << "the shaders were rebuilt at the new quality";
        EXPECT_EQ(Changes, 1);
        ApplyDlgShadingQuality(3);
        EXPECT_EQ(Changes, 1) << "an unchanged value rebuilds nothing";
        ApplyDlgShadowQuality(2);
        EXPECT_EQ(R->ShadowQual, 2);
        EXPECT_EQ(Changes, 2);
        ApplyDlgShadowDetail(5);
        EXPECT_EQ(Scene.SdwDtl, 5u);
        ApplyDlgSupersample(2);
        EXPECT_EQ(View.Supersample, 2);
        EXPECT_EQ(Changes, 3);
        ApplyDlgShowFPS(true);
        EXPECT_TRUE(View.ShowFPS);
        GameSettingsLink.View = nullptr;
        ApplyDlgShowFPS(false);
        EXPECT_TRUE(View.ShowFPS);
    }
    FinaliseRenderer();
    FinaliseSceneNodes();
}

}  // namespace
