// Graphics, sound and control settings: the working set of values the "Settings" dialog edits,
// the operations that apply one value to the working set and to the running engine at once, the
// quality presets chosen from a measured performance index, the benchmark that measures it, the
// writing of the values to the ini file, the player's key bindings (stored in the settings file),
// the dialog itself and its key-capture screen. Main thread only, with the GL context current for
// the benchmark.
//
// The GUI sits below audio, the renderer, the 3D views and the game, so what the settings change
// up there goes through TSettingsLink, which the game installs; until it does, a plain link keeps
// the sound values and knows of no game view.
#pragma once

#include "core/data/LM_StoreSettings.h"
#include "gui/forms/LM_GUI_Main.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// -- The layers above the GUI ----------------------------------------------------------------------
class TSettingsLink {
public:
    virtual ~TSettingsLink() = default;
    // -- Sound --
    virtual float Volume() = 0;                 // master volume, 0 .. 1.5
    virtual void SetVolume(float Volume) = 0;   // the audio volume and the copy the ini gets
    virtual bool Music() = 0;
    virtual void SetMusic(bool On) = 0;         // starts or stops the track
    // -- The game's 3D view and its renderer (called only while HasGameViewport) --
    // A link without a game view keeps these as they are: the values reach a view when it is made.
    virtual bool HasGameViewport() { return false; }
    // Each applies the value when it differs from the view's or renderer's own: a change rebuilds
    // the shaders, fires the renderer's change event and invalidates the view's task.
    virtual void SetViewSupersample(int32_t /*Level*/) {}
    virtual void SetViewShadingQuality(int32_t /*Quality*/) {}
    virtual void SetViewShadowDetail(int32_t /*Detail*/) {}
    virtual void SetViewShowFPS(bool /*On*/) {}
    // The renderer's shadow quality (there is one renderer, with or without a view).
    virtual void SetRendererShadowQuality(int32_t /*Quality*/) {}
    // -- The player --
    virtual void UpdatePlayerKeyBindings() = 0; // KeyBindings changed: the player controls follow
    virtual void SetCamFollow(bool /*On*/) {}   // the camera-follow flag changed: the game's copy follows
};
void SetSettingsLink(TSettingsLink* Link);      // borrowed; nullptr: the plain link again
TSettingsLink& SettingsLink();

// -- The working values ----------------------------------------------------------------------------
struct TDlgSettings {
    float Volume = 1.0f;
    bool Music = true;
    int32_t Supersample = 0;
    int32_t ShadingQuality = 4;
    int32_t TextureDetail = 3;
    int32_t TextureQuality = 4;
    int32_t ShadowDetail = 4;
    int32_t ShadowQuality = 4;
    int32_t HWMultisample = 0;
    bool VerticalSync = false;
    bool ShowFPS = false;
    bool Windowed = false;                      // working value only; "Fullscreen" is its opposite
    bool ShowGameTips = true;
    bool CamFollow = false;
    bool Checkpoints = false;
};

void LoadDlgSettings();                         // DlgSettings := the live values

// -- Apply operations: the working value and the live one at once ----------------------------------
void ApplyDlgVolume(float Volume);
void ApplyDlgMusic(bool On);
void ApplyDlgSupersample(int32_t Level);        // also the texture LOD bias
void ApplyDlgShadingQuality(int32_t Quality);
void ApplyDlgTextureDetail(int32_t Detail);
void ApplyDlgTextureQuality(int32_t Quality);   // takes effect at the next GL start
void ApplyDlgShadowDetail(int32_t Detail);
void ApplyDlgShadowQuality(int32_t Quality);
void ApplyDlgVerticalSync(bool On);
void ApplyDlgShowFPS(bool On);
void ApplyDlgWindowed(bool On);                 // working value only: SaveDlgSettings applies it
void ApplyDlgShowGameTips(bool On);
void ApplyDlgCheckpoints(bool On);
void ApplyDlgCamFollow(bool On);
// Every field of PresetSettings through the operations above, in the record's order; "Fullscreen"
// (not Windowed) and "HWMultisample" are set directly.
void ApplyPresetSettings();

// -- Presets ---------------------------------------------------------------------------------------
struct TQualityPreset {
    int32_t Supersample = 0, ShadingQuality = 0, TextureDetail = 0, TextureQuality = 0, ShadowDetail = 0,
            ShadowQuality = 0;
};
// The preset for a performance index on a screen of W x H pixels. Below 1.0 (or not a number) the
// lowest rows; from 1.5 the supersampling follows c = sqrt(1920 x 1200 / (W x H)) x PerfIdx.
TQualityPreset PerfPresetFor(float PerfIdx, int32_t ScreenW, int32_t ScreenH);
// PresetSettings := the preset for PerfIndex on this screen plus the live values of the other
// fields (the window mode included), then ApplyPresetSettings; with Save,
// SaveDlgSettings too. On a renderer that draws on the CPU the lowest preset is taken whatever the
// index, and the log says so.
void ApplyPerfPresets(bool Save);

// -- Benchmark ---------------------------------------------------------------------------------------
// Measures the fill rate of a 1024 x 1024 off-screen target for three half-second passes and sets
// PerfIndex := the best pass's rate / 180. Shows "Analysing system..." meanwhile, hiding the settings
// dialog (shown again when ReopenDialog). GL faults are reported and do not stop it. False, and
// PerfIndex left alone, when there is no GL table or no frame-buffer objects.
bool RunSystemBenchmark(bool ReopenDialog);
// What the fragment program looks like to the benchmark.
extern const char* const BenchmarkFragmentProgram;

// -- Writing the ini file ------------------------------------------------------------------------------
// Rewrites the settings' lines of the ini file (each key once) and stores the dialog's key bindings
// when its first one is set. A file that cannot be read changes nothing and is reported; the dialog
// then stays open. With a Sender (a dialog button) its form closes with ModalResult 1. Switches
// the window when "Fullscreen" now differs from its mode. False when nothing was written.
bool SaveDlgSettings(PGUIControl Sender);
// The ini text SaveDlgSettings writes, from the file's old text (the values are read live).
std::string DlgSettingsIniText(std::string_view Old);
// "0.5", "1.25", "2": two decimals, trailing zeros dropped; "0" for a value that is not finite.
std::string FormatPerfIndex(float Value);

// -- Slider captions (a blank first) ---------------------------------------------------------------
std::string QualityCaption(int32_t Value);        // 2 " Low" .. 5 " Very high", others " Off"
// The rest give "" for a value outside their list (the caption is then left alone).
std::string ShadowQualityCaption(int32_t Value);
std::string SupersampleCaption(int32_t Value);
std::string MultisampleCaption(int32_t Value);
std::string DetailCaption(int32_t Value);

// -- Key bindings -----------------------------------------------------------------------------------
// A key code: a set-1 keyboard scan code (bits 16-23 of a key message's LParam), or $8000 + n for
// mouse button n (4 middle, 5 and 6 the extra buttons), or $4000 + n for another code n.
inline constexpr int32_t KeyBindingCount = 15;
inline constexpr uint32_t KC_Mouse = 0x8000, KC_Direct = 0x4000;
using TKeyBindings = std::array<uint32_t, KeyBindingCount>;
extern const TKeyBindings DefaultKeyBindings;   // W S A D, Shift, C, middle button, Space, Ctrl, ...
extern const char* const KeyActionNames[KeyBindingCount];
inline constexpr uint32_t KBF_DashMask = 0x3, KBF_DoubleTap = 0x1, KBF_Sprint = 0x2;

// -- The settings' state in one record: tests reset it with ResetHWConfigState(). Main thread. ----
class TQVSettingDlg;
class TReadKeyScreen;
struct THWConfigState {
    // Game flags ("ShowGameTips", "CheckPoints"; "ShowFPS" and "CamFollow" are the ini unit's)
    bool ShowGameTips = true;                  // true
    bool CheckPoints = true;                   // early checkpoints; on until the ini file says otherwise
    // "FirstRun": the game measures the machine and stores a preset, then writes "0". True until a
    // line says otherwise, since a new user's ini file (made empty at the first start) has none.
    bool FirstRun = true;
    TDlgSettings DlgSettings{};                // what the dialog shows and edits
    TDlgSettings PresetSettings{};             // target of presets; what Cancel restores
    TKeyBindings KeyBindings = DefaultKeyBindings;   // live
    TKeyBindings DlgKeyBindings{};             // the dialog's copy; all 0 before it opens
    uint32_t KeyBindFlags = 0;                 // bits 0-1: dash mode (0 hold, bit 0 double tap, bit 1 sprint)
    uint32_t DlgKeyBindFlags = 0;              // the dialog's copy; Apply makes it live
    TQVSettingDlg* SettingsDlg = nullptr;      // the open dialog, or nullptr
    TReadKeyScreen* ReadKeyScreen = nullptr;   // the open key-capture screen, or nullptr
};
THWConfigState& HWConfigState();
void ResetHWConfigState();   // the defaults, no dialog open (tests); frees nothing

// The stored value: u32 version (101), u32 flags, u32 count, count x u32 codes, little-endian; a
// version below 101 has no flags word.
extern const TChunkIDList KeyBindingsPath;
inline constexpr uint32_t KeyBindingsVersion = 101;
std::vector<uint8_t> EncodeKeyBindings(const TKeyBindings& Codes, uint32_t Flags);
// Fills Codes (the first min(count, 15)) and Flags from a stored value; false, with what was wrong
// in Problem and nothing changed, for a value shorter than its header or than the codes it counts.
bool DecodeKeyBindings(std::span<const uint8_t> Value, TKeyBindings& Codes, uint32_t& Flags, std::string& Problem);
bool SaveKeyBindings();      // StoreSetting, then SaveSettingsFile
// Reads the stored value into KeyBindings and KeyBindFlags and lets the player controls convert
// them. Nothing changes when none is stored; a damaged one is reported and ignored. True when read.
bool LoadKeyBindings();
// "Mouse 3" .. "Mouse 5", "<n>" for a direct code, else the keyboard's key name (or "<code>").
std::string KeyCodeText(uint32_t Code);

// -- The dialog ---------------------------------------------------------------------------------------
class TQVSettingDlg : public TGUIForm {
public:
    explicit TQVSettingDlg(TGUIForm* ParentForm);
    ~TQVSettingDlg() override;       // SettingsDlg forgets it, however the tree goes
    void SetCurForm(int32_t Page);   // 0 graphics and general, 1 controls
    void SetGraphicsControls();      // the graphics page from the working values
    void SetKeyCaptions();           // the key buttons from DlgKeyBindings

    TGUIForm* SettForm = nullptr;    // borrowed: children of the dialog
    TGUIForm* CtrlForm = nullptr;
    int32_t CurForm = 0;
};
void ShowSettingsDlg();
void CloseSettingsDlg();

// Control IDs of the pages.
enum : uint16_t {
    ID_VideoDevice = 1, ID_VideoMemory = 2, ID_Volume = 3, ID_Music = 4, ID_Supersample = 5, ID_Shading = 6,
    ID_TextureDetail = 7, ID_TextureQuality = 8, ID_ShadowDetail = 9, ID_ShadowQuality = 11, ID_Antialias = 12,
    ID_VSync = 13, ID_ShowFPS = 14, ID_WindowMode = 15, ID_GameTips = 16, ID_Checkpoints = 17,
    ID_DashMode = 100,
    // the frame
    ID_PageSettings = 200, ID_PageControls = 201, ID_Defaults = 202, ID_Apply = 203, ID_Cancel = 204,
};

// -- The key-capture screen ------------------------------------------------------------------------
class TReadKeyScreen : public TGUIForm {
public:
    explicit TReadKeyScreen(TGUIForm* ParentForm);
    ~TReadKeyScreen() override;      // unhooks, however the tree goes
    bool Close(PGUIControl Sender) override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    void DrawClient() override;

    // Refuses a code another binding has (State 2, "ALREADY IN USE"); else the binding and its
    // button's caption take it.
    bool SetInputKey(uint32_t Input, uint32_t Code);
    void MonitorMouseBtns(uint32_t Button);
    void TaskRun();

    TA4b AbkCol{0, 0, 0, 0};
    uint32_t ShowTime = 0, MsgTime = 0;
    uint32_t State = 0;              // 0 fading in, 1 waiting, 2 showing "ALREADY IN USE"
    uint32_t InputID = 0;            // the binding being set, 1..15
    TGUIForm* KeyPage = nullptr;     // borrowed: the controls page whose button shows the binding
};
// Opens the capture screen for binding Input (1..15) of the controls page Page.
TReadKeyScreen* OpenReadKeyScreen(TGUIForm* Page, uint32_t Input);

// -- Module -------------------------------------------------------------------------------------------
// Registers "ShowGameTips", "CheckPoints" and "FirstRun".
void InitialiseHWConfig();
// Closes the dialog and screen, forgets the link, the tables and the dialog texts.
void FinaliseHWConfig();
