// The working values, the apply operations, the presets, the ini writer, the captions and the module.
#include "gui/settings/LM_HW_Config.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

#include <charconv>
#include <cmath>


namespace {

const char* const SettingsCaption = "Settings";

// Until the game installs its own: the sound values kept here, no game view, no player.
class TPlainSettingsLink final : public TSettingsLink {
public:
    float Volume() override { return VolumeValue; }
    void SetVolume(float V) override { VolumeValue = V; }
    bool Music() override { return MusicOn; }
    void SetMusic(bool On) override { MusicOn = On; }
    void UpdatePlayerKeyBindings() override {}

    float VolumeValue = 1.0f;
    bool MusicOn = true;
};
TPlainSettingsLink PlainLink;
TSettingsLink* Link = nullptr;   // borrowed; the game's

// The ini setter of an integer key, so the value gets the limits a line of the file would.
void SetIntSetting(const char* Name, int32_t Value) { ApplyIniSetting(Name, std::to_string(Value)); }

const char* Bit(bool On) { return On ? "1" : "0"; }

}  // namespace

void SetSettingsLink(TSettingsLink* NewLink) { Link = NewLink; }
// Falls back to PlainLink, so callers need no null test. Look it up anew rather than keeping the
// reference: SetSettingsLink may put another link in its place.
TSettingsLink& SettingsLink() { return Link ? *Link : PlainLink; }

// -- The working values -------------------------------------------------------------------------------

void LoadDlgSettings() {
    // The live values sit in four places: the link, the ini values, the main state and this unit's
    // own record. The key bindings are not part of this; DlgKeyBindings is left as it is.
    TSettingsLink& L = SettingsLink();
    HWConfigState().DlgSettings.Volume = L.Volume();
    HWConfigState().DlgSettings.Music = L.Music();
    HWConfigState().DlgSettings.Supersample = IniState().Supersample;
    HWConfigState().DlgSettings.ShadingQuality = IniState().ShadingQuality;
    HWConfigState().DlgSettings.TextureDetail = IniState().TextureDetail;
    HWConfigState().DlgSettings.TextureQuality = IniState().TextureQuality;
    HWConfigState().DlgSettings.ShadowDetail = IniState().ShadowDetail;
    HWConfigState().DlgSettings.ShadowQuality = IniState().ShadowQuality;
    HWConfigState().DlgSettings.HWMultisample = IniState().HWMultisample;
    // Taken from the main state, where the mode in force is kept, and not from an ini value.
    HWConfigState().DlgSettings.VerticalSync = MainState().VSyncEnabled;
    HWConfigState().DlgSettings.ShowFPS = IniState().ShowFPS;
    HWConfigState().DlgSettings.Windowed = !IniState().FullscreenSetting;
    HWConfigState().DlgSettings.ShowGameTips = HWConfigState().ShowGameTips;
    HWConfigState().DlgSettings.CamFollow = IniState().CamFollow;
    HWConfigState().DlgSettings.Checkpoints = HWConfigState().CheckPoints;
}

// -- Apply operations ---------------------------------------------------------------------------------

void ApplyDlgVolume(float Volume) {
    HWConfigState().DlgSettings.Volume = Volume;
    SettingsLink().SetVolume(Volume);
}

void ApplyDlgMusic(bool On) {
    HWConfigState().DlgSettings.Music = On;
    SettingsLink().SetMusic(On);
}

// The view is given IniState's value and not Level, so it gets the number after the ini setter's
// limits. The setting is stored before UpdateSupersampleLODBias, which is passed no level and so
// has to find it elsewhere.
void ApplyDlgSupersample(int32_t Level) {
    HWConfigState().DlgSettings.Supersample = Level;
    SetIntSetting("Supersample", Level);
    UpdateSupersampleLODBias();
    if (SettingsLink().HasGameViewport()) SettingsLink().SetViewSupersample(IniState().Supersample);
}

void ApplyDlgShadingQuality(int32_t Quality) {
    HWConfigState().DlgSettings.ShadingQuality = Quality;
    SetIntSetting("ShadingQuality", Quality);
    if (SettingsLink().HasGameViewport()) SettingsLink().SetViewShadingQuality(IniState().ShadingQuality);
}

void ApplyDlgTextureDetail(int32_t Detail) {
    HWConfigState().DlgSettings.TextureDetail = Detail;
    SetIntSetting("TextureDetail", Detail);
}

void ApplyDlgTextureQuality(int32_t Quality) {
    HWConfigState().DlgSettings.TextureQuality = Quality;
    SetIntSetting("TextureQuality", Quality);
}

void ApplyDlgShadowDetail(int32_t Detail) {
    HWConfigState().DlgSettings.ShadowDetail = Detail;
    SetIntSetting("ShadowDetail", Detail);
    if (SettingsLink().HasGameViewport()) SettingsLink().SetViewShadowDetail(IniState().ShadowDetail);
}

void ApplyDlgShadowQuality(int32_t Quality) {
    HWConfigState().DlgSettings.ShadowQuality = Quality;
    SetIntSetting("ShadowQuality", Quality);
    // No HasGameViewport test, unlike the shadow detail: this value belongs to the renderer, which
    // is there without a view too.
    SettingsLink().SetRendererShadowQuality(IniState().ShadowQuality);
}

void ApplyDlgVerticalSync(bool On) {
    HWConfigState().DlgSettings.VerticalSync = On;
    SetVSync(On);
}

void ApplyDlgShowFPS(bool On) {
    HWConfigState().DlgSettings.ShowFPS = On;
    IniState().ShowFPS = On;
    if (SettingsLink().HasGameViewport()) SettingsLink().SetViewShowFPS(On);
}

// Neither FullscreenSetting nor the window changes here. SaveDlgSettings derives the first from
// this value once the file is written, and then switches the window if its mode differs.
void ApplyDlgWindowed(bool On) { HWConfigState().DlgSettings.Windowed = On; }

void ApplyDlgShowGameTips(bool On) {
    HWConfigState().DlgSettings.ShowGameTips = On;
    HWConfigState().ShowGameTips = On;
}

void ApplyDlgCheckpoints(bool On) {
    HWConfigState().DlgSettings.Checkpoints = On;
    HWConfigState().CheckPoints = On;
}

void ApplyDlgCamFollow(bool On) {
    HWConfigState().DlgSettings.CamFollow = On;
    IniState().CamFollow = On;
    SettingsLink().SetCamFollow(On);
}

void ApplyPresetSettings() {
    const TDlgSettings P = HWConfigState().PresetSettings;   // the operations write DlgSettings, never this
    ApplyDlgVolume(P.Volume);
    ApplyDlgMusic(P.Music);
    ApplyDlgSupersample(P.Supersample);
    ApplyDlgShadingQuality(P.ShadingQuality);
    ApplyDlgTextureDetail(P.TextureDetail);
    ApplyDlgTextureQuality(P.TextureQuality);
    ApplyDlgShadowDetail(P.ShadowDetail);
    ApplyDlgShadowQuality(P.ShadowQuality);
    // Multisampling has no apply operation, so the ini value and the working one are both set
    // here; setting just one would let the dialog and the ini value disagree.
    IniState().HWMultisample = P.HWMultisample;
    HWConfigState().DlgSettings.HWMultisample = P.HWMultisample;
    ApplyDlgVerticalSync(P.VerticalSync);
    ApplyDlgShowFPS(P.ShowFPS);
    ApplyDlgWindowed(P.Windowed);
    // ApplyDlgWindowed sets the working value alone, so the ini value follows here. The window
    // itself keeps its mode until SaveDlgSettings compares the two.
    IniState().FullscreenSetting = !P.Windowed;
    ApplyDlgShowGameTips(P.ShowGameTips);
    ApplyDlgCamFollow(P.CamFollow);
    ApplyDlgCheckpoints(P.Checkpoints);
}

// -- Presets ------------------------------------------------------------------------------------------

TQualityPreset PerfPresetFor(float PerfIdx, int32_t ScreenW, int32_t ScreenH) {
    // An index that is not a number was never measured properly: the lowest rows, as for 0.
    if (!(PerfIdx >= 1.0f)) return {0, 3, 2, 2, 4, PerfIdx >= 0.6f ? 2 : 1};
    // From 1.0 up to 1.5 the screen size plays no part: supersampling stays off, and only the
    // texture quality rises over the row for 0.6 and above (3 instead of 2).
    if (PerfIdx < 1.5f) return {0, 3, 2, 3, 4, 2};
    // From 1.5 on, five of the six values are fixed; the first, Supersample, starts at 0 and is
    // raised below if the screen allows it.
    TQualityPreset P{0, 5, 3, 5, 5, 4};
    // Converted before multiplying, so a huge screen cannot overflow int32_t. A zero area skips
    // the division and leaves supersampling off.
    const float Area = float(ScreenW) * float(ScreenH);
    if (Area > 0.0f) {
        // Single precision throughout, as the thresholds were tuned with.
        const float C = std::sqrt(2304000.0f / Area) * PerfIdx;
        // At 1920 x 1080 the root is about 1.054: index 2.5 gives C = 2.64 and level 1, index 4
        // gives 4.22 and level 3. At 3840 x 2160 it is about 0.527, so index 4 gives 2.11 and
        // level 0. Level 2 is never chosen.
        P.Supersample = C >= 7.0f ? 4 : C >= 3.5f ? 3 : C >= 2.5f ? 1 : 0;
    }
    return P;
}

void ApplyPerfPresets(bool Save) {
    // A copy: the CPU renderer case below lowers it to 0 for this choice only, and the measured
    // PerfIndex stays as it was and is what the ini file gets.
    float P = IniState().PerfIndex;
    if (GLContextState().SoftwareRenderer) {
        ReportMessage(MK_LogOnly, SettingsCaption,
                      "The renderer (" + GLContextState().RendererName + ") draws on the CPU: the lowest graphics preset is used (performance index " +
                          FormatPerfIndex(IniState().PerfIndex) + ").");
        P = 0.0f;
    }
    // The desktop's size; without one (no video system) the window's.
    int32_t W = WindowState().ScreenSize[0], H = WindowState().ScreenSize[1];
    if (W <= 0 || H <= 0) {
        W = MainState().ScreenWidth;
        H = MainState().ScreenHeight;
    }
    const TQualityPreset Q = PerfPresetFor(P, W, H);
    TSettingsLink& L = SettingsLink();
    // The window mode the player has: a preset is about quality, and must not switch a windowed
    // game to full screen (the dialog's stored choice equals it while the dialog is open).
    const bool Windowed = !IniState().FullscreenSetting;
    // ApplyPresetSettings applies each field of the record, not just the six quality values. The
    // others must therefore hold the live values, or applying the preset would put the player's
    // volume, music and flags back to the record's defaults.
    HWConfigState().PresetSettings = {};
    HWConfigState().PresetSettings.Volume = L.Volume();
    HWConfigState().PresetSettings.Music = L.Music();
    HWConfigState().PresetSettings.Supersample = Q.Supersample;
    HWConfigState().PresetSettings.ShadingQuality = Q.ShadingQuality;
    HWConfigState().PresetSettings.TextureDetail = Q.TextureDetail;
    HWConfigState().PresetSettings.TextureQuality = Q.TextureQuality;
    HWConfigState().PresetSettings.ShadowDetail = Q.ShadowDetail;
    HWConfigState().PresetSettings.ShadowQuality = Q.ShadowQuality;
    HWConfigState().PresetSettings.HWMultisample = IniState().HWMultisample;
    HWConfigState().PresetSettings.VerticalSync = MainState().VSyncEnabled;
    HWConfigState().PresetSettings.ShowFPS = IniState().ShowFPS;
    HWConfigState().PresetSettings.Windowed = Windowed;
    HWConfigState().PresetSettings.ShowGameTips = HWConfigState().ShowGameTips;
    HWConfigState().PresetSettings.Checkpoints = HWConfigState().CheckPoints;
    HWConfigState().PresetSettings.CamFollow = IniState().CamFollow;
    ApplyPresetSettings();
    // There is no button behind this save, so nullptr: no form is closed. A failed save reports
    // itself, and the preset stays applied for this run.
    if (Save) SaveDlgSettings(nullptr);
}

// -- Writing the ini file -------------------------------------------------------------------------------

std::string FormatPerfIndex(float Value) {
    // Must come before the trimming, which expects digits and a point: "inf" and "nan" have
    // neither.
    if (!std::isfinite(Value)) return "0";
    char Buf[64];
    // to_chars writes a point whatever the locale. The largest float needs 39 digits, a point and
    // two decimals, so with a sign 43 characters, and the buffer cannot run short.
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, double(Value), std::chars_format::fixed, 2);
    // Two decimals are always there, so the trimming stops at the point at the latest and keeps
    // the zeros of whole numbers: "1.50" becomes "1.5", "10.00" becomes "10." and then "10".
    std::string S(Buf, R.ptr);
    while (S.back() == '0') S.pop_back();
    if (S.back() == '.') S.pop_back();
    // A tiny negative value such as -0.001 is written "-0.00" and trimmed to "-0"; the sign is
    // dropped.
    return S == "-0" ? "0" : S;
}

std::string DlgSettingsIniText(std::string_view Old) {
    // PerfIndex, volume, music, game tips, checkpoints and camera follow are read live; the rest
    // come from the working values. A caller that has not filled DlgSettings would write that
    // record's defaults for those.
    TSettingsLink& L = SettingsLink();
    // The volume is stored in whole percent. It is rounded, since a float often lies just under
    // its decimal value: 0.29 times 100 is 28.999999, which cutting off would store as 28.
    const TDlgSettings& D = HWConfigState().DlgSettings;
    // Each key once: the last value written for a key is the one the file keeps, so "ShowFPS" is the
    // dialog's and "Fullscreen" the working Windowed's.
    const std::pair<const char*, std::string> Lines[] = {
        {"PerfIndex", FormatPerfIndex(IniState().PerfIndex)},
        {"Volume", std::to_string(std::lround(double(L.Volume()) * 100.0))},
        {"Supersample", std::to_string(D.Supersample)},
        {"ShadingQuality", std::to_string(D.ShadingQuality)},
        {"TextureDetail", std::to_string(D.TextureDetail)},
        {"TextureQuality", std::to_string(D.TextureQuality)},
        {"ShadowDetail", std::to_string(D.ShadowDetail)},
        {"ShadowQuality", std::to_string(D.ShadowQuality)},
        {"HWMultisample", std::to_string(D.HWMultisample)},
        {"Fullscreen", Bit(!D.Windowed)},
        {"Music", Bit(L.Music())},
        {"ShowGameTips", Bit(HWConfigState().ShowGameTips)},
        {"Checkpoints", Bit(HWConfigState().CheckPoints)},
        {"CamFollow", Bit(IniState().CamFollow)},
        {"VerticalSync", Bit(D.VerticalSync)},
        {"ShowFPS", Bit(D.ShowFPS)},
    };
    std::string Text(Old);
    // Each replacement works on the text the one before returned, so the edits add up.
    for (const auto& [Name, Value] : Lines) Text = ReplaceIniLine(Text, Name, Value);
    return Text;
}

// The order matters: read, build the text, write, and only then change the stored state, close the
// form and switch the window. Both early returns leave before any of that, so the dialog stays
// open and the player can try again.
bool SaveDlgSettings(PGUIControl Sender) {
    const std::string Path = IniFilePath();
    std::vector<uint8_t> Bytes;
    const TPlatReadResult R = PlatReadWholeFile(Path, Bytes);
    // Only a failed read stops the save. Going on with empty bytes would replace a file that
    // exists but cannot be read, and lose what else it holds.
    if (R == TPlatReadResult::Failed) {
        // The values are live already; the player must learn that they will not survive a restart.
        ReportMessage(MK_Error, SettingsCaption,
                      "The settings could not be saved: " + Path + " cannot be read (" + PlatLastErrorText() + ").");
        return false;
    }
    // A missing file (removed while the game ran) is made again from the values. The file is
    // written before anything else is stored, so a failed write leaves everything as it was.
    const std::string Text = DlgSettingsIniText(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
    if (!PlatWriteFileAtomic(Path, Text.data(), Text.size())) {
        ReportMessage(MK_Error, SettingsCaption, "The settings could not be saved: " + Path + ": " + PlatLastErrorText());
        return false;
    }
    IniState().FullscreenSetting = !HWConfigState().DlgSettings.Windowed;
    // The dialog's copy is all 0 until the dialog has filled it. Without this test a save from
    // ApplyPerfPresets could overwrite the live bindings with zeros.
    if (HWConfigState().DlgKeyBindings[0] != 0) {
        HWConfigState().KeyBindings = HWConfigState().DlgKeyBindings;
        HWConfigState().KeyBindFlags = HWConfigState().DlgKeyBindFlags;
        SettingsLink().UpdatePlayerKeyBindings();
        SaveKeyBindings();
    }
    if (Sender && Sender->Parent) {
        // A button's parent may be a page inside the dialog. The climb ends at the form directly
        // under a task, or at one without a parent, so the whole dialog closes and not just its
        // page.
        TGUIForm* Form = Sender->Parent;
        while (Form->Parent && !Form->Parent->IsTask()) Form = Form->Parent;   // a page's dialog
        // Set before Close, so the result is in place while the form closes. Neither Form nor
        // Sender is used after that.
        Form->ModalResult = 1;
        Form->Close(Sender);
    }
    // ToggleFullscreen flips the mode instead of setting one, so it may run only when the wanted
    // mode and the window's differ. Without a main window there is nothing to switch.
    if (WindowState().MainWindow && IniState().FullscreenSetting != WindowState().FullScreen) ToggleFullscreen();
    return true;
}

// -- Captions -------------------------------------------------------------------------------------------

std::string QualityCaption(int32_t Value) {
    // The scale starts at 2; 0 and 1 are " Off" like any other value outside it.
    switch (Value) {
        case 2: return " Low";
        case 3: return " Medium";
        case 4: return " High";
        case 5: return " Very high";
        default: return " Off";
    }
}

std::string ShadowQualityCaption(int32_t Value) {
    static const char* const Words[] = {" Off", " Coarse", " Low", " Medium", " High", " Very high"};
    // The range test comes before the index, so a value outside the table never reads past it.
    return Value >= 0 && Value <= 5 ? Words[Value] : "";
}

std::string SupersampleCaption(int32_t Value) {
    // Level 2 has no word and gives an empty caption; PerfPresetFor never picks it either.
    switch (Value) {
        case 0: return " Off";
        case 1: return " Low";
        case 3: return " Medium";
        case 4: return " High";
        case 5: return " Very high";
        default: return "";
    }
}

std::string MultisampleCaption(int32_t Value) {
    static const char* const Words[] = {" Off", " 2x", " 4x", " 8x"};
    // The value is an exponent, not a sample count: 1 stands for 2x, 2 for 4x and 3 for 8x.
    return Value >= 0 && Value <= 3 ? Words[Value] : "";
}

std::string DetailCaption(int32_t Value) {
    return Value == 0 ? " Low" : Value == 1 ? " High" : "";
}

// -- Module -----------------------------------------------------------------------------------------------

void InitialiseHWConfig() {
    // The handlers look up HWConfigState() when they run and hold no pointer to a field. FirstRun
    // is read here, but DlgSettingsIniText has no line for it, so saving the settings does not set
    // it.
    RegisterIniSetting("ShowGameTips", IT_Bool, [](const void* V, int32_t) { HWConfigState().ShowGameTips = IniBoolArg(V); });
    RegisterIniSetting("CheckPoints", IT_Bool, [](const void* V, int32_t) { HWConfigState().CheckPoints = IniBoolArg(V); });
    RegisterIniSetting("FirstRun", IT_Bool, [](const void* V, int32_t) { HWConfigState().FirstRun = IniBoolArg(V); });
}

void FinaliseHWConfig() {
    // The dialog goes first, while the link and the tables it works with are still in place.
    CloseSettingsDlg();
    // The link is borrowed, so it is forgotten and not deleted; SettingsLink() gives PlainLink
    // from here on.
    Link = nullptr;
    HWConfigState().KeyBindings = DefaultKeyBindings;
    // All zeros again mark the dialog's copy as unfilled, which SaveDlgSettings tests through the
    // first code.
    HWConfigState().DlgKeyBindings = {};
    HWConfigState().KeyBindFlags = 0;
    HWConfigState().DlgKeyBindFlags = 0;
    HWConfigState().DlgSettings = {};
    HWConfigState().PresetSettings = {};
    HWConfigState().FirstRun = true;
}
