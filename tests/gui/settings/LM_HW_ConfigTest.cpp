// Graphics and control settings without a GL context: the preset table, the ini lines the dialog
// writes (and what happens when the file cannot be read), the stored key bindings (old layout,
// damaged values, a restart of the settings layer), the key texts, and the Settings dialog with its
// key-capture screen driven through the platform's event queue.
#include "support/LM_GUIFixture.h"
#include "support/LM_TempDir.h"
#include "gui/settings/LM_HW_Config.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "core/data/LM_Inifile.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_GLContext.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

namespace {

// Binary mode keeps "\r\n" as it is on disk, which the tests compare byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next call opens the file. A failed write goes unnoticed here.
void WriteText(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

// The lines of Text that set Key (whole key, any case).
int32_t LinesSetting(const std::string& Text, const std::string& Key) {
    std::istringstream In(Text);
    std::string Line;
    int32_t N = 0;
    while (std::getline(In, Line)) {
        // The name ends at the first blank or equals sign, so "fullscreen=1" and "Fullscreen = 0"
        // both count for Fullscreen, while "ShowFPSCounter = 7" gives a longer name and does not
        // count for ShowFPS. Without either character Eq is npos and the whole line is the name.
        const size_t Eq = Line.find_first_of(" =");
        std::string Name = Line.substr(0, Eq);
        for (char& C : Name) C = char(std::tolower(uint8_t(C)));
        std::string K = Key;
        for (char& C : K) C = char(std::tolower(uint8_t(C)));
        if (Name == K) ++N;
    }
    return N;
}

// The value after the first "Key = ", spelled exactly so. Unlike LinesSetting it minds case and
// blanks, so finding a value also shows that the line has the form the engine writes. For "ShowFPS
// = 1\r\n" the value starts 7 + 3 characters in and stops before the line end; if no line end
// follows, substr clips the oversized count to the end of the text.
std::string ValueOf(const std::string& Text, const std::string& Key) {
    const size_t P = Text.find(Key + " = ");
    if (P == std::string::npos) return "<none>";
    const size_t Start = P + Key.size() + 3;
    return Text.substr(Start, Text.find_first_of("\r\n", Start) - Start);
}

// Low byte first, whatever the machine's own byte order: 0x12345678 becomes 78 56 34 12. The
// product binds tighter than the shift, so V moves by 0, 8, 16 and 24 bits.
void PutU32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}

// -- Presets ------------------------------------------------------------------------------------------------

struct TPresetCase {
    // Printed with each failure: the checks are EXPECTs, so one run can report several rows, and
    // the values alone would not tell which.
    const char* Name;
    float PerfIdx;
    int32_t W, H;
    // Filled by position in the table below, so it depends on the member order of TQualityPreset:
    // supersample, shading quality, texture detail, texture quality, shadow detail, shadow
    // quality.
    TQualityPreset Want;
};

// The index alone picks the quality columns: 0.6 already belongs to the next row and lifts only
// the shadow quality, 1.2 lifts the texture quality too, and 1.5 reaches the top values.
// Supersampling also depends on the screen: a quarter of the 1920 x 1200 area doubles the index,
// so 2.6 counts as 5.2 and gives 3 instead of 1. An index that is not a number must end in the
// lowest row.
TEST(PerfPresets, FollowTheIndexAndTheScreenArea) {
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const TPresetCase Cases[] = {
        {"NeverMeasured", 0.0f, 1920, 1200, {0, 3, 2, 2, 4, 1}},
        {"BelowSixTenths", 0.5f, 1920, 1200, {0, 3, 2, 2, 4, 1}},
        {"SixTenths", 0.6f, 1920, 1200, {0, 3, 2, 2, 4, 2}},
        {"NotANumber", NaN, 1920, 1200, {0, 3, 2, 2, 4, 1}},
        {"Middle", 1.2f, 1920, 1200, {0, 3, 2, 3, 4, 2}},
        {"HighOnTheTunedScreen", 1.5f, 1920, 1200, {0, 5, 3, 5, 5, 4}},
        {"FastOnTheTunedScreen", 2.6f, 1920, 1200, {1, 5, 3, 5, 5, 4}},
        {"FastOnAQuarterOfIt", 2.6f, 960, 600, {3, 5, 3, 5, 5, 4}},   // c = 5.2
        {"VeryFastSmallScreen", 4.0f, 960, 600, {4, 5, 3, 5, 5, 4}},   // c = 8
        {"NoScreenKnown", 9.0f, 0, 0, {0, 5, 3, 5, 5, 4}},             // never a division by zero
    };
    for (const TPresetCase& C : Cases) {
        const TQualityPreset P = PerfPresetFor(C.PerfIdx, C.W, C.H);
        EXPECT_EQ(P.Supersample, C.Want.Supersample) << C.Name;
        EXPECT_EQ(P.ShadingQuality, C.Want.ShadingQuality) << C.Name;
        EXPECT_EQ(P.TextureDetail, C.Want.TextureDetail) << C.Name;
        EXPECT_EQ(P.TextureQuality, C.Want.TextureQuality) << C.Name;
        EXPECT_EQ(P.ShadowDetail, C.Want.ShadowDetail) << C.Name;
        EXPECT_EQ(P.ShadowQuality, C.Want.ShadowQuality) << C.Name;
    }
}

// Trailing zeros go, and the third decimal is rounded: 1.006 gives "1.01". Infinity and NaN become
// "0", which is the value of a system never measured, so the ini file does not get text that fails
// to read back as a number.
TEST(PerfPresets, FormatTheIndexWithTwoDecimalsAtMost) {
    const std::pair<float, const char*> Cases[] = {{0.5f, "0.5"},   {1.25f, "1.25"}, {2.0f, "2"},
                                                   {0.0f, "0"},     {1.006f, "1.01"}, {INFINITY, "0"},
                                                   {std::numeric_limits<float>::quiet_NaN(), "0"}};
    for (const auto& [V, Want] : Cases) EXPECT_EQ(FormatPerfIndex(V), Want) << V;
}

// The leading blank belongs to the caption. A value without a word gives an empty string;
// supersampling has none for 2, because its slider skips that value. The multisample caption takes
// the power of two, not the sample count: 3 stands for 8x.
TEST(PerfPresets, CaptionsNameTheirValuesAndLeaveOthersAlone) {
    EXPECT_EQ(QualityCaption(2), " Low");
    EXPECT_EQ(QualityCaption(5), " Very high");
    EXPECT_EQ(QualityCaption(9), " Off");
    EXPECT_EQ(ShadowQualityCaption(1), " Coarse");
    EXPECT_EQ(ShadowQualityCaption(6), "");
    EXPECT_EQ(SupersampleCaption(3), " Medium");
    EXPECT_EQ(SupersampleCaption(2), "");
    EXPECT_EQ(MultisampleCaption(3), " 8x");
    EXPECT_EQ(MultisampleCaption(-1), "");
    EXPECT_EQ(DetailCaption(1), " High");
    EXPECT_EQ(DetailCaption(2), "");
}

// -- The fixture: the GUI, a user folder, the engine's ini keys and the settings file -----------------------

class HWConfigTest : public TGUITest {
protected:
    // The order matters. The base fixture builds the GUI first, the user folder and project name
    // are set before the file paths are asked for, and the ini keys are cleared before they are
    // registered, so nothing from an earlier test remains. Both files are then given a known state
    // before a test reads them.
    void SetUp() override {
        TGUITest::SetUp();
        RegisterExtendedControls();
        ProjectState().UserDir = Dir.Path;
        ProjectState().ProjectName = "Kelmora";
        ClearIniSettings();
        RegisterEngineIniSettings();
        InitialiseHWConfig();
        WriteText(IniFilePath(), "");
        ReadSettingsFile(SettingsFilePath());
        // The overrides remember the state as registration left it. Assignments to the ini state,
        // the screen size or the sync flag from here on, those of SetUp included, are undone when
        // TearDown resets them.
        Ini.emplace(IniState());
        ScreenSize.emplace(WindowState().ScreenSize);
        VSync.emplace(MainState().VSyncEnabled);
        IniState().PerfIndex = 0;
        GLContextState().SoftwareRenderer = false;
        Desk.emplace(DeskHost);
        WindowState().IgnoredButtons = MB_Left | MB_Right | MB_Middle;
        // A message left in the queue would otherwise be dispatched by the first Post of the test
        // and could reach its dialog.
        PlatClearMessages();
    }
    // The settings layer is finalised first, while the GUI of the base fixture still exists, and
    // the base fixture goes last. Global state without an override has to be put back by hand
    // here; a new global that a test changes needs a line too.
    void TearDown() override {
        FinaliseHWConfig();
        Desk.reset();
        WindowState().IgnoredButtons = 0;
        // A test that stops at a failed ASSERT can leave a capture screen registered. Clearing it
        // keeps later key messages from going to an object that is gone.
        KeyCapture = {};
        PlatClearMessages();
        ClearSettings();
        ClearIniSettings();
        ScreenSize.reset();
        VSync.reset();
        Ini.reset();   // every setting the dialog applies, whatever the test changed
        GLContextState().SoftwareRenderer = false;
        ProjectState().UserDir.clear();
        ProjectState().ProjectName.clear();
        TGUITest::TearDown();
    }

    // A window message through the queue, as the window layer posts it, then the queue dispatched.
    static void Post(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
        // The loop below runs until the queue is empty, so messages posted by a handler are
        // dispatched as well, and a test can check the outcome right after the call.
        PlatPostMessage(Msg, WParam, LParam);
        TPlatMsg M;
        while (PlatPeekMessage(M)) DispatchPlatMessage(M);
    }
    // Takes a virtual key, while the bindings hold scan codes: pressing 'Q' is expected to bind
    // 0x10. The scan code and its extended flag are looked up and packed into LParam as for a real
    // key. The release follows the press, so each call is a complete stroke.
    static void PressKey(uint32_t Vk) {
        bool Extended = false;
        const uint32_t Scan = PlatScanFromVk(Vk, Extended);
        Post(WM_KEYDOWN, Vk, PlatKeyLParam({Vk, Scan, Extended}, false, false, false));
        Post(WM_KEYUP, Vk, PlatKeyLParam({Vk, Scan, Extended}, true, false, false));
    }
    // The buttons' IDs are the action numbers plus one: Forward, action 0, has ID 1. The Settings
    // dialog must be open, since its pointer is not checked.
    static PGUIControl KeyButton(int32_t Action) {
        return HWConfigState().SettingsDlg->CtrlForm->ControlByID(uint16_t(Action + 1));
    }
    // ASSERT_NE leaves only this helper: with a null control the failure is recorded and nothing
    // is toggled, but the calling test runs on.
    static void Click(PGUIControl C) {
        ASSERT_NE(C, nullptr);
        ToggleCheckControl(C);
    }
    // Moves the clock by hand and runs the GUI tasks once, so timed behaviour is tested without
    // waiting. The steps add up: 500 and then 600 ms put the screen 1100 ms past the moment before
    // both.
    static void RunFrame(uint32_t Ms) {
        MainState().FrameTime += Ms;
        GUIState().GUIRootTask->Run();
    }

    TTempDir Dir{"lm_hwconfig"};
    // Optional, because the overrides have to start in the middle of SetUp and end at a chosen
    // point of TearDown, not with the fixture object's own lifetime.
    std::optional<TScopedOverride<TIniState>> Ini;
    std::optional<TScopedOverride<bool>> VSync;
    std::optional<TScopedOverride<TA2i>> ScreenSize;
    // Declared before Desk, which is built on it: members are destroyed in reverse order, so the
    // host outlives the scope that uses it.
    TDeskHost DeskHost;
    std::optional<TScopedHost> Desk;
};

// -- Presets applied --------------------------------------------------------------------------------------

TEST_F(HWConfigTest, PresetsApplyToTheLiveSettingsAndTheSoftwareRendererGetsTheLowest) {
    // At 1920 x 1200 the index counts as it is, so 2.6 gives supersampling 1 and the top
    // qualities. Both the live state and the dialog's working copy must follow.
    WindowState().ScreenSize = {1920, 1200};
    IniState().PerfIndex = 2.6f;
    IniState().FullscreenSetting = false;
    ApplyPerfPresets(false);
    EXPECT_FALSE(IniState().FullscreenSetting) << "a preset never switches a windowed game to full screen";
    EXPECT_EQ(IniState().Supersample, 1);
    EXPECT_EQ(IniState().ShadingQuality, 5);
    EXPECT_EQ(IniState().ShadowQuality, 4);
    EXPECT_EQ(HWConfigState().DlgSettings.TextureQuality, 5);

    // The index stays at 2.6, so the low values that follow can come only from the renderer flag:
    // it overrules the measurement and gives the same row as an index of 0.
    GLContextState().SoftwareRenderer = true;
    ApplyPerfPresets(false);
    EXPECT_EQ(IniState().Supersample, 0);
    EXPECT_EQ(IniState().ShadingQuality, 3);
    EXPECT_EQ(IniState().TextureQuality, 2);
    EXPECT_EQ(IniState().ShadowQuality, 1);
    EXPECT_TRUE(CaughtContains("the lowest graphics preset is used")) << testing::PrintToString(CaughtEntries());
    EXPECT_FLOAT_EQ(IniState().PerfIndex, 2.6f) << "the measured index is kept for the file";
}

// -- The ini lines ---------------------------------------------------------------------------------------------

TEST_F(HWConfigTest, SaveWritesEachKeyOnceAndKeepsOtherLines) {
    // Each line is a case of its own: a longer key that begins like a known one, the known key, a
    // key in other case without blanks, and a line that is none of the dialog's settings. The
    // first and last must survive byte for byte.
    WriteText(IniFilePath(), "ShowFPSCounter = 7\r\nShowFPS = 0\r\nfullscreen=1\r\nKeyDef = ctrl+s: Save\r\n");
    IniState().PerfIndex = 0.5f;
    // The live volume is a fraction, the stored one a percentage: 0.75 is written as 75.
    SettingsLink().SetVolume(0.75f);
    ApplyDlgShowFPS(true);
    ApplyDlgWindowed(true);
    ApplyDlgShadowQuality(2);
    // Null stands for no dialog: the settings are saved from the working values alone.
    ASSERT_TRUE(SaveDlgSettings(nullptr));
    const std::string Text = ReadText(IniFilePath());
    EXPECT_EQ(LinesSetting(Text, "ShowFPS"), 1) << Text;
    EXPECT_EQ(ValueOf(Text, "ShowFPS"), "1") << Text;
    EXPECT_NE(Text.find("ShowFPSCounter = 7\r\n"), std::string::npos) << "a longer key is another key";
    EXPECT_NE(Text.find("KeyDef = ctrl+s: Save\r\n"), std::string::npos);
    EXPECT_EQ(LinesSetting(Text, "Fullscreen"), 1) << Text;
    // The setting is stored the other way round from the dialog's switch: windowed on means
    // Fullscreen 0. The old line "fullscreen=1" was replaced rather than joined by a second one,
    // now in the registered spelling.
    EXPECT_EQ(ValueOf(Text, "Fullscreen"), "0") << Text;
    EXPECT_FALSE(IniState().FullscreenSetting);
    EXPECT_EQ(ValueOf(Text, "PerfIndex"), "0.5");
    EXPECT_EQ(ValueOf(Text, "Volume"), "75");
    EXPECT_EQ(ValueOf(Text, "ShadowQuality"), "2");
    for (const char* Key : {"Supersample", "ShadingQuality", "TextureDetail", "TextureQuality", "ShadowDetail",
                            "HWMultisample", "Music", "ShowGameTips", "Checkpoints", "CamFollow", "VerticalSync"})
        EXPECT_EQ(LinesSetting(Text, Key), 1) << Key << "\n" << Text;

    // Read back, the file gives the same values.
    IniState().ShadowQuality = 4;
    // The live values are moved away from the saved ones first; otherwise the checks below would
    // pass even if reading the file did nothing.
    IniState().ShowFPS = false;
    ASSERT_TRUE(ReadIniFile(IniFilePath()));
    EXPECT_EQ(IniState().ShadowQuality, 2);
    EXPECT_TRUE(IniState().ShowFPS);
    EXPECT_FLOAT_EQ(IniState().PerfIndex, 0.5f);
}

TEST_F(HWConfigTest, AnUnreadableIniFileChangesNothingAndIsReported) {
    // Two files that cannot be read or replaced, whoever runs the test: a folder in the file's
    // place, and a (sparse) file too large to read.
    const std::pair<const char*, void (*)(const std::string&)> Cases[] = {
        {"Folder", [](const std::string& P) { std::filesystem::create_directory(P); }},
        {"TooLarge", [](const std::string& P) { WriteText(P, "ShadowQuality = 3\r\n"); std::filesystem::resize_file(P, 3ull << 30); }},
    };
    for (const auto& [Name, Make] : Cases) {
        // Clears what the round before left in the file's place. It has to cope with a folder as
        // well as a file.
        std::filesystem::remove_all(IniFilePath());
        Make(IniFilePath());
        ShowSettingsDlg();
        ASSERT_NE(HWConfigState().SettingsDlg, nullptr) << Name;
        TQVSettingDlg* Dlg = HWConfigState().SettingsDlg;
        // The edit goes into the dialog's working copy only. Apply must write the ini file before
        // it makes the bindings live or stores them, so a failed write leaves both untouched.
        HWConfigState().DlgKeyBindings[0] = 0x10;   // Forward on Q, waiting for Apply
        ApplyDlgWindowed(!IniState().FullscreenSetting);
        const bool Fullscreen = IniState().FullscreenSetting;
        // Opening the dialog has already tried the unreadable file and may have logged something;
        // from here on the caught messages come from Apply.
        ClearCaught();
        PGUIControl Apply = Dlg->ControlByID(ID_Apply);
        ASSERT_NE(Apply, nullptr);
        Apply->OnChange(Apply);
        EXPECT_EQ(HWConfigState().SettingsDlg, Dlg) << Name << ": the dialog stays open";
        EXPECT_FALSE(Dlg->WantsFree) << Name;
        EXPECT_EQ(HWConfigState().KeyBindings[0], DefaultKeyBindings[0]) << Name << ": no binding goes live";
        EXPECT_EQ(IniState().FullscreenSetting, Fullscreen) << Name;
        std::vector<uint8_t> Stored;
        EXPECT_FALSE(GetStoredSetting(KeyBindingsPath, Stored)) << Name << ": and none is stored";
        EXPECT_TRUE(CaughtContains("The settings could not be saved")) << Name << testing::PrintToString(CaughtEntries());
        CloseSettingsDlg();
    }
    // The loop leaves the file of its last case in place, so this check relies on TooLarge being
    // last in the table.
    EXPECT_EQ(std::filesystem::file_size(IniFilePath()), 3ull << 30) << "the file is left as it was";
    std::filesystem::remove_all(IniFilePath());
}

TEST_F(HWConfigTest, SavingOutsideTheDialogLeavesStoredBindingsAlone) {
    // The first run saves its preset before any dialog was opened: the player's stored bindings
    // must not be replaced by a dialog copy nobody edited.
    HWConfigState().KeyBindings[0] = 0x10;
    // Puts Q into the stored table. The live table then goes back to the defaults, so that only
    // the stored value can bring 0x10 back.
    ASSERT_TRUE(SaveKeyBindings());
    HWConfigState().KeyBindings = DefaultKeyBindings;
    IniState().PerfIndex = 0.3f;
    ApplyPerfPresets(true);
    ASSERT_TRUE(LoadKeyBindings());
    EXPECT_EQ(HWConfigState().KeyBindings[0], 0x10u);

    // Nor are edits the player cancelled.
    ShowSettingsDlg();
    // A third value, neither the default nor the stored one: if the cancelled edit leaked into the
    // stored table, the load below would show 0x12.
    HWConfigState().DlgKeyBindings[0] = 0x12;
    Click(HWConfigState().SettingsDlg->ControlByID(ID_Cancel));
    ApplyPerfPresets(true);
    ASSERT_TRUE(LoadKeyBindings());
    EXPECT_EQ(HWConfigState().KeyBindings[0], 0x10u);
}

// A missing file is not an unreadable one: the save succeeds and writes the keys into a new file,
// where a folder or an oversized file in its place makes it fail.
TEST_F(HWConfigTest, AMissingIniFileIsMadeAgain) {
    std::filesystem::remove(IniFilePath());
    ASSERT_TRUE(SaveDlgSettings(nullptr));
    EXPECT_EQ(LinesSetting(ReadText(IniFilePath()), "ShadingQuality"), 1);
}

// -- Stored key bindings -----------------------------------------------------------------------------------

TEST(KeyBindingValue, ReadsBothLayoutsAndRefusesTruncatedValues) {
    // Changes the first and the last code only, the two places the table below looks at, so a
    // shift by one entry at either end would be seen.
    TKeyBindings Codes = DefaultKeyBindings;
    Codes[0] = 0x10;
    Codes[14] = KC_Mouse + 5;
    const std::vector<uint8_t> Current = EncodeKeyBindings(Codes, KBF_Sprint);
    // Three header words, version, flags and count, take 12 bytes; four more follow for each code.
    // With 15 codes that is 72 bytes.
    ASSERT_EQ(Current.size(), 12u + 4u * KeyBindingCount);

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Value;
        bool Ok;
        uint32_t Flags;
        // The codes expected at index 0 and index 14.
        uint32_t First, Last;
    };
    // Holds two codes for a table of fifteen. The entries it does not mention keep what the
    // caller's table had, so the last one is still the default, and the flags come out as 0.
    std::vector<uint8_t> Old;   // version 100: no flags word
    PutU32(Old, 100);
    PutU32(Old, 2);
    PutU32(Old, 0x10);
    PutU32(Old, 0x12);
    // The codes run from 0x40 to 0x53. Entry 14 gets 0x4E, and the last five are dropped without
    // making the value invalid.
    std::vector<uint8_t> Long;   // 20 codes: the first 15 are taken
    PutU32(Long, 101);
    PutU32(Long, 1);
    PutU32(Long, 20);
    for (uint32_t I = 0; I < 20; ++I) PutU32(Long, 0x40 + I);
    std::vector<uint8_t> Short(Current.begin(), Current.end() - 4);   // counts 15, holds 14
    // Ten bytes end in the middle of the count word, so the length has to be checked before the
    // count is read.
    std::vector<uint8_t> HeaderOnly(Current.begin(), Current.begin() + 10);
    // The size check must not wrap: in 32 bits 12 + 4 * 0xFFFFFFFF comes to 8, less than the 16
    // bytes this value really has, and the count would pass.
    std::vector<uint8_t> Huge;   // a count that would read far past the value
    PutU32(Huge, 101);
    PutU32(Huge, 0);
    PutU32(Huge, 0xFFFFFFFF);
    PutU32(Huge, 0x10);
    const TCase Cases[] = {
        {"Current", Current, true, KBF_Sprint, 0x10, KC_Mouse + 5},
        {"Version100", Old, true, 0, 0x10, DefaultKeyBindings[14]},
        {"LongerTable", Long, true, 1, 0x40, 0x40 + 14},
        {"ShortOfItsCount", Short, false, 0, 0, 0},
        {"HeaderCut", HeaderOnly, false, 0, 0, 0},
        {"HugeCount", Huge, false, 0, 0, 0},
        {"Empty", {}, false, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        TKeyBindings Got = DefaultKeyBindings;
        // No row expects 77, so finding it again after a refusal shows that the flags were not
        // written. The table starts from the defaults for the same reason: decoding either
        // succeeds or changes nothing, and then gives a reason in Problem.
        uint32_t Flags = 77;
        std::string Problem;
        EXPECT_EQ(DecodeKeyBindings(C.Value, Got, Flags, Problem), C.Ok) << C.Name;
        if (C.Ok) {
            EXPECT_EQ(Flags, C.Flags) << C.Name;
            EXPECT_EQ(Got[0], C.First) << C.Name;
            EXPECT_EQ(Got[14], C.Last) << C.Name;
        } else {
            EXPECT_EQ(Got, DefaultKeyBindings) << C.Name << ": nothing changes";
            EXPECT_EQ(Flags, 77u) << C.Name;
            EXPECT_FALSE(Problem.empty()) << C.Name;
        }
    }
}

TEST_F(HWConfigTest, BindingsSurviveARestartOfTheSettingsLayer) {
    HWConfigState().KeyBindings[0] = 0x10;          // Forward on Q
    HWConfigState().KeyBindings[6] = KC_Mouse + 6;  // Orbit Camera on the second extra button
    HWConfigState().KeyBindFlags = KBF_DoubleTap;
    ASSERT_TRUE(SaveKeyBindings());

    // The next start: the settings file is read from disk again.
    ClearSettings();
    // With the store and the live values both wiped, the bindings can return only from the file.
    // SaveKeyBindings is the only save the test calls, so it has to reach the disk by itself.
    HWConfigState().KeyBindings = DefaultKeyBindings;
    HWConfigState().KeyBindFlags = 0;
    ReadSettingsFile(SettingsFilePath());
    ASSERT_TRUE(LoadKeyBindings());
    EXPECT_EQ(HWConfigState().KeyBindings[0], 0x10u);
    EXPECT_EQ(HWConfigState().KeyBindings[6], KC_Mouse + 6);
    EXPECT_EQ(HWConfigState().KeyBindings[1], DefaultKeyBindings[1]);
    EXPECT_EQ(HWConfigState().KeyBindFlags, KBF_DoubleTap);
}

TEST_F(HWConfigTest, ADamagedStoredTableIsReportedAndIgnored) {
    // A valid header that promises 72 bytes with only 16 present. It is stored directly, since the
    // encoder would not produce it.
    std::vector<uint8_t> Bad;
    PutU32(Bad, 101);
    PutU32(Bad, 0);
    PutU32(Bad, 15);
    PutU32(Bad, 0x10);   // one code of fifteen
    ASSERT_TRUE(StoreSetting(KeyBindingsPath, Bad));
    EXPECT_FALSE(LoadKeyBindings());
    EXPECT_EQ(HWConfigState().KeyBindings, DefaultKeyBindings);
    EXPECT_TRUE(CaughtContains("Kelmora.set are damaged")) << testing::PrintToString(CaughtEntries());
    // An absent table also returns false, so the result alone does not tell it from a damaged one;
    // the logged message does that for the damaged one.
    ClearSettings();
    EXPECT_FALSE(LoadKeyBindings()) << "nothing stored: nothing changes";
    EXPECT_EQ(HWConfigState().KeyBindings, DefaultKeyBindings);
}

// The mouse number shown is one less than the offset: offset 5 reads "Mouse 4". The left button,
// offset 1, cannot be bound and has no text. Codes without a name appear as a decimal number in
// angle brackets, so 0x1234 reads "<4660>".
TEST(KeyCodeTexts, NameMouseButtonsDirectCodesAndKeys) {
    const std::pair<uint32_t, const char*> Cases[] = {
        {KC_Mouse + 4, "Mouse 3"}, {KC_Mouse + 5, "Mouse 4"}, {KC_Mouse + 6, "Mouse 5"}, {KC_Mouse + 1, ""},
        {KC_Direct + 65, "<65>"},  {0x11, "W"},              {0x39, "Space"},          {0x01, "Esc"},
        {0x00, "<0>"},             {0x1234, "<4660>"},
    };
    for (const auto& [Code, Want] : Cases) EXPECT_EQ(KeyCodeText(Code), Want) << Code;
}

// -- The dialog ----------------------------------------------------------------------------------------------

TEST_F(HWConfigTest, TheDialogShowsTheFileAndTheDefaultKeys) {
    // The file and the live state hold different values, so the checks can tell which of the two
    // the page was filled from.
    WriteText(IniFilePath(), "ShadowQuality = 1\r\n");
    IniState().ShadowQuality = 3;
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    EXPECT_EQ(HWConfigState().SettingsDlg->Caption, "Settings");
    EXPECT_EQ(HWConfigState().DlgSettings.ShadowQuality, 1) << "the page shows what the file holds";
    EXPECT_EQ(IniState().ShadowQuality, 3) << "while the engine keeps its state";
    PGUIControl Shadow = HWConfigState().SettingsDlg->SettForm->ControlByID(ID_ShadowQuality);
    ASSERT_NE(Shadow, nullptr);
    // Coarse is the first of the slider's four positions, hence 0.
    EXPECT_FLOAT_EQ(Shadow->value.F(), 0.0f);
    EXPECT_EQ(Shadow->FCaption, " Coarse");
    EXPECT_TRUE(HWConfigState().SettingsDlg->SettForm->Visiblen());
    EXPECT_FALSE(HWConfigState().SettingsDlg->CtrlForm->Visiblen());
    for (int32_t I = 0; I < KeyBindingCount; ++I)
        EXPECT_EQ(KeyButton(I)->FCaption, KeyCodeText(DefaultKeyBindings[size_t(I)])) << KeyActionNames[I];
    EXPECT_EQ(KeyButton(0)->FCaption, "W");
    EXPECT_EQ(KeyButton(6)->FCaption, "Mouse 3");

    Click(HWConfigState().SettingsDlg->ControlByID(ID_PageControls));
    EXPECT_EQ(HWConfigState().SettingsDlg->CurForm, 1);
    EXPECT_FALSE(HWConfigState().SettingsDlg->SettForm->Visiblen());
    EXPECT_TRUE(HWConfigState().SettingsDlg->CtrlForm->Visiblen());
    CloseSettingsDlg();
    EXPECT_EQ(HWConfigState().SettingsDlg, nullptr);
}

TEST_F(HWConfigTest, SlidersMapTheirStepsAndCancelRestoresWhatWasLive) {
    // The live value and the file agree at the start, so after Cancel a 4 can be told from the 5
    // the slider sets meanwhile.
    IniState().ShadingQuality = 4;
    WriteText(IniFilePath(), "ShadingQuality = 4\r\nSupersample = 0\r\n");
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    TGUIForm* Page = HWConfigState().SettingsDlg->SettForm;
    PGUIControl Shading = Page->ControlByID(ID_Shading);
    // The message carries the step, not the setting: this slider starts at quality 3, so step 2
    // gives 5.
    SendControlMsg(Shading, CM_SetValue, 2, 0);
    EXPECT_EQ(IniState().ShadingQuality, 5) << "live at once";
    EXPECT_EQ(Shading->FCaption, " Very high");

    // The settings behind the four steps, with no 2 among them. Only a table gives the right
    // setting for steps 2 and 3.
    const int32_t SupersampleFor[] = {0, 1, 3, 4};
    PGUIControl Ss = Page->ControlByID(ID_Supersample);
    for (int32_t Step = 0; Step < 4; ++Step) {
        SendControlMsg(Ss, CM_SetValue, Step, 0);
        EXPECT_EQ(IniState().Supersample, SupersampleFor[Step]) << Step;
    }
    PGUIControl Aa = Page->ControlByID(ID_Antialias);
    // The slider counts powers of two: step 2 means 4 samples. What is checked here is the working
    // copy, not a live value.
    SendControlMsg(Aa, CM_SetValue, 2, 0);
    EXPECT_EQ(HWConfigState().DlgSettings.HWMultisample, 4);
    EXPECT_EQ(Aa->FCaption, " 4x");

    Click(HWConfigState().SettingsDlg->ControlByID(ID_Cancel));
    EXPECT_EQ(HWConfigState().SettingsDlg, nullptr);
    EXPECT_EQ(IniState().ShadingQuality, 4) << "Cancel brings back the quality live before the dialog";
    EXPECT_EQ(IniState().Supersample, 0);
    EXPECT_EQ(LinesSetting(ReadText(IniFilePath()), "Supersample"), 1) << "and writes nothing";
    EXPECT_EQ(ValueOf(ReadText(IniFilePath()), "Supersample"), "0");
}

// Every step of the five quality and detail sliders, both ways: moving the slider sets the working
// value and the word beside the bar; a file that holds the value opens the dialog at that step
// with that word.
TEST_F(HWConfigTest, EachQualityAndDetailStepMapsToItsSettingAndWordBothWays) {
    struct TStep {
        uint16_t Id;
        const char* Key;
        // A pointer to member lets one loop read whichever setting a row names.
        int32_t TDlgSettings::*Field;
        // Steps is the slider's highest step, not the number of positions: with 2 there are three.
        // The bar's value is Step / Steps, so texture quality 4, step 2 of 3, stands at 0.667.
        int32_t Step, Steps, Setting;
        const char* Word;
    };
    const TStep Steps[] = {
        {ID_Shading, "ShadingQuality", &TDlgSettings::ShadingQuality, 0, 2, 3, " Medium"},
        {ID_Shading, "ShadingQuality", &TDlgSettings::ShadingQuality, 1, 2, 4, " High"},
        {ID_Shading, "ShadingQuality", &TDlgSettings::ShadingQuality, 2, 2, 5, " Very high"},
        {ID_TextureDetail, "TextureDetail", &TDlgSettings::TextureDetail, 0, 1, 2, " Low"},
        {ID_TextureDetail, "TextureDetail", &TDlgSettings::TextureDetail, 1, 1, 3, " High"},
        {ID_TextureQuality, "TextureQuality", &TDlgSettings::TextureQuality, 0, 3, 2, " Low"},
        {ID_TextureQuality, "TextureQuality", &TDlgSettings::TextureQuality, 1, 3, 3, " Medium"},
        {ID_TextureQuality, "TextureQuality", &TDlgSettings::TextureQuality, 2, 3, 4, " High"},
        {ID_TextureQuality, "TextureQuality", &TDlgSettings::TextureQuality, 3, 3, 5, " Very high"},
        {ID_ShadowDetail, "ShadowDetail", &TDlgSettings::ShadowDetail, 0, 1, 4, " Low"},
        {ID_ShadowDetail, "ShadowDetail", &TDlgSettings::ShadowDetail, 1, 1, 5, " High"},
        {ID_ShadowQuality, "ShadowQuality", &TDlgSettings::ShadowQuality, 0, 3, 1, " Coarse"},
        {ID_ShadowQuality, "ShadowQuality", &TDlgSettings::ShadowQuality, 1, 3, 2, " Low"},
        {ID_ShadowQuality, "ShadowQuality", &TDlgSettings::ShadowQuality, 2, 3, 3, " Medium"},
        {ID_ShadowQuality, "ShadowQuality", &TDlgSettings::ShadowQuality, 3, 3, 4, " High"},
    };
    ShowSettingsDlg();
    ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
    for (const TStep& S : Steps) {
        const std::string Name = std::string(S.Key) + " step " + std::to_string(S.Step);
        PGUIControl C = HWConfigState().SettingsDlg->SettForm->ControlByID(S.Id);
        ASSERT_NE(C, nullptr) << Name;
        SendControlMsg(C, CM_SetValue, S.Step, 0);
        EXPECT_EQ(HWConfigState().DlgSettings.*S.Field, S.Setting) << Name;
        EXPECT_EQ(C->FCaption, S.Word) << Name;
    }
    // The second pass needs the dialog closed: it reads the ini file when it opens, so each row
    // writes its own file and opens a new one.
    CloseSettingsDlg();
    for (const TStep& S : Steps) {
        const std::string Name = std::string(S.Key) + " = " + std::to_string(S.Setting);
        WriteText(IniFilePath(), Name + "\r\n");
        ShowSettingsDlg();
        ASSERT_NE(HWConfigState().SettingsDlg, nullptr);
        PGUIControl C = HWConfigState().SettingsDlg->SettForm->ControlByID(S.Id);
        ASSERT_NE(C, nullptr) << Name;
        EXPECT_FLOAT_EQ(C->value.F(), float(S.Step) / float(S.Steps)) << Name;
        EXPECT_EQ(C->FCaption, S.Word) << Name;
        CloseSettingsDlg();
    }
}

TEST_F(HWConfigTest, TheCaptureScreenBindsKeysAndRefusesOnesInUse) {
    ShowSettingsDlg();
    Click(HWConfigState().SettingsDlg->ControlByID(ID_PageControls));

    // Forward := Q.
    Click(KeyButton(0));
    ASSERT_NE(HWConfigState().ReadKeyScreen, nullptr);
    EXPECT_EQ(GUIState().FocusForm, HWConfigState().ReadKeyScreen);
    PressKey('Q');
    EXPECT_EQ(HWConfigState().ReadKeyScreen, nullptr) << "accepted: the screen closes";
    EXPECT_EQ(HWConfigState().DlgKeyBindings[0], 0x10u);
    EXPECT_EQ(KeyButton(0)->FCaption, "Q");
    EXPECT_EQ(HWConfigState().KeyBindings[0], DefaultKeyBindings[0]) << "live only after Apply";

    // Forward := S, which Back has: refused for a second, the screen stays.
    Click(KeyButton(0));
    // Kept to prove later that the refusal leaves this same screen open, rather than closing it
    // and opening another.
    TReadKeyScreen* Screen = HWConfigState().ReadKeyScreen;
    ASSERT_NE(Screen, nullptr);
    RunFrame(250);
    EXPECT_EQ(Screen->State, 1u);
    PressKey('S');
    EXPECT_EQ(HWConfigState().ReadKeyScreen, Screen);
    EXPECT_EQ(Screen->State, 2u) << "ALREADY IN USE";
    EXPECT_EQ(HWConfigState().DlgKeyBindings[0], 0x10u);
    RunFrame(500);
    EXPECT_EQ(Screen->State, 2u);
    // 1100 ms since the refusal, past the second that the message stays; after 500 ms it was still
    // there.
    RunFrame(600);
    EXPECT_EQ(Screen->State, 1u) << "the message goes after a second";

    // The left button is not bound; the first extra button is.
    Post(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    Post(WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(HWConfigState().ReadKeyScreen, Screen);
    // The window message carries the extra button's number in the high word of WParam. Button 1
    // becomes KC_Mouse + 5, shown as "Mouse 4".
    Post(WM_XBUTTONDOWN, uintptr_t(1) << 16, 0);
    Post(WM_XBUTTONUP, uintptr_t(1) << 16, 0);
    EXPECT_EQ(HWConfigState().ReadKeyScreen, nullptr);
    EXPECT_EQ(HWConfigState().DlgKeyBindings[0], KC_Mouse + 5);
    EXPECT_EQ(KeyButton(0)->FCaption, "Mouse 4");
    // The capture must be released when the screen closes, or the next key would still be sent to
    // it.
    EXPECT_EQ(KeyCapture.Obj, nullptr);

    // Back := its own key again: accepted. Escape leaves a binding alone.
    Click(KeyButton(1));
    PressKey('S');
    EXPECT_EQ(HWConfigState().ReadKeyScreen, nullptr);
    EXPECT_EQ(HWConfigState().DlgKeyBindings[1], 0x1Fu);
    // Escape has a scan code and a key text of its own, but here it means leaving the screen, so
    // it must be handled before the binding is set.
    Click(KeyButton(2));
    PressKey(VK_ESCAPE);
    EXPECT_EQ(HWConfigState().ReadKeyScreen, nullptr);
    EXPECT_EQ(HWConfigState().DlgKeyBindings[2], DefaultKeyBindings[2]);

    // The dash mode, then Apply: live, stored, and the dialog closes with 1.
    PGUIControl Dash = HWConfigState().SettingsDlg->CtrlForm->ControlByID(ID_DashMode);
    ASSERT_NE(Dash, nullptr);
    // Step 3 selects sprint. Like the key edits it waits for Apply, so the live flags are still 0
    // on the next line.
    SendControlMsg(Dash, CM_SetValue, 3, 0);
    EXPECT_EQ(HWConfigState().KeyBindFlags, 0u);
    // Apply clears the global pointer, so the dialog's result has to be read through this copy. No
    // frame runs in between.
    TQVSettingDlg* Dlg = HWConfigState().SettingsDlg;
    PGUIControl Apply = Dlg->ControlByID(ID_Apply);
    Apply->OnChange(Apply);
    EXPECT_EQ(Dlg->ModalResult, 1);
    EXPECT_EQ(HWConfigState().SettingsDlg, nullptr);
    EXPECT_EQ(HWConfigState().KeyBindings[0], KC_Mouse + 5);
    EXPECT_EQ(HWConfigState().KeyBindFlags, KBF_Sprint);
    ClearSettings();
    HWConfigState().KeyBindings = DefaultKeyBindings;
    ReadSettingsFile(SettingsFilePath());
    ASSERT_TRUE(LoadKeyBindings());
    EXPECT_EQ(HWConfigState().KeyBindings[0], KC_Mouse + 5);
    EXPECT_EQ(HWConfigState().KeyBindFlags, KBF_Sprint);
}

TEST_F(HWConfigTest, DefaultsOnTheControlsPageBringBackTheDefaultKeys) {
    // Changed in the live table before the dialog opens, so the button's "Q" also shows that
    // opening copies the live bindings into the working ones.
    HWConfigState().KeyBindings[3] = 0x10;
    ShowSettingsDlg();
    Click(HWConfigState().SettingsDlg->ControlByID(ID_PageControls));
    EXPECT_EQ(KeyButton(3)->FCaption, "Q");
    // Defaults acts on the page in front. Here it resets the working keys and their captions; on
    // the graphics page the same button measures the system again.
    Click(HWConfigState().SettingsDlg->ControlByID(ID_Defaults));
    EXPECT_EQ(HWConfigState().DlgKeyBindings, DefaultKeyBindings);
    EXPECT_EQ(KeyButton(3)->FCaption, "D");
}

}  // namespace
