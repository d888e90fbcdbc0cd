// The "Settings" dialog: the graphics and general page, the controls page and the frame buttons.
#include "gui/settings/LM_HW_Config.h"

#include "core/data/LM_Inifile.h"
#include "core/gl/LM_GLContext.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"

#include <cmath>


namespace {

// Designer layout (unit 4): x in pixels, y in rows of 4 pixels. One row per setting: the label, then
// the control; a slider's value word stands right of its bar, centred on it, inside the row.
constexpr int32_t DlgW = 434, DlgH = 536, LabelX = 16, LabelW = 152, FieldX = 176, FieldW = 220, RowStep = 6,
                  SliderW = 152;
constexpr uint32_t SliderStyle = 0x5320;   // word outside on the right, centred; sunken frame

// The item order is part of the code's logic: the list counts from 1, and DashModeChanged and
// SetKeyCaptions both take 1 as Hold, 2 as Double Tap and 3 as Sprint. A new item belongs at the
// end, with both methods extended.
const std::vector<std::string> DashModeItems = {"Hold", "Double Tap", "Sprint"};
// The controls page lists the actions in this order (index into the binding table).
constexpr int32_t KeyPageOrder[KeyBindingCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 13, 14, 8, 10, 11, 12};

bool Checked(PGUIControl C) { return (C->State & CST_Pressed) != 0; }
// The slider's value is read as a fraction of its bar and rounded to the nearest of N steps, so a
// float such as 0.6667 on a three-step slider gives 2 and is not cut down to 1.
int32_t SliderSteps(PGUIControl C, int32_t N) { return int32_t(std::lround(C->value.F() * float(N))); }
// An empty text leaves the caption as it is, which lets the volume slider share the code of the
// sliders that carry a word.
void SetCaptionIfAny(PGUIControl C, const std::string& Text) {
    if (!Text.empty()) SetControlCaption(C, Text);
}


// -- Graphics page changes --

void VolumeChanged(PGUIControl C) { ApplyDlgVolume(C->value.F() * 1.5f); }
void MusicChanged(PGUIControl C) { ApplyDlgMusic(Checked(C)); }
// The steps 0, 1, 2, 3 become the settings 0, 1, 3, 4, so the slider never yields a 2.
// SetGraphicsControls holds the inverse, and the two must change together. The caption is read
// from DlgSettings after the apply call, so it names the setting held there and not the step asked
// for.
void SupersampleChanged(PGUIControl C) {
    const int32_t A = SliderSteps(C, 3);
    ApplyDlgSupersample(A > 1 ? A + 1 : A);
    SetCaptionIfAny(C, SupersampleCaption(HWConfigState().DlgSettings.Supersample));
}

// The quality and detail sliders: the setting is the slider's step plus From, and the word right
// of the bar is Word of the setting less WordFrom (the detail words name the step, the quality
// words the setting).
struct TStepSlider {
    uint16_t Id;
    int32_t Steps, From;
    void (*Apply)(int32_t Setting);
    // Used to read the setting when the page is filled; a change by the user goes through Apply
    // instead.
    int32_t TDlgSettings::*Setting;
    std::string (*Word)(int32_t Value);
    int32_t WordFrom;
};
// Each slider covers From to From + Steps: shading 3 to 5, texture detail 2 to 3, texture quality
// 2 to 5, shadow detail 4 to 5, shadow quality 1 to 4. For the detail rows WordFrom equals From,
// so shadow detail 5 asks DetailCaption for word 1.
constexpr TStepSlider StepSliders[] = {
    {ID_Shading, 2, 3, ApplyDlgShadingQuality, &TDlgSettings::ShadingQuality, QualityCaption, 0},
    {ID_TextureDetail, 1, 2, ApplyDlgTextureDetail, &TDlgSettings::TextureDetail, DetailCaption, 2},
    {ID_TextureQuality, 3, 2, ApplyDlgTextureQuality, &TDlgSettings::TextureQuality, QualityCaption, 0},
    {ID_ShadowDetail, 1, 4, ApplyDlgShadowDetail, &TDlgSettings::ShadowDetail, DetailCaption, 4},
    {ID_ShadowQuality, 3, 1, ApplyDlgShadowQuality, &TDlgSettings::ShadowQuality, ShadowQualityCaption, 0},
};

// One handler serves all the rows of StepSliders and finds its own by the control's id; an id that
// is not in the table changes nothing. With the texture quality bar at two thirds, the step is 2
// and the setting 2 + 2 = 4.
void StepSliderChanged(PGUIControl C) {
    for (const TStepSlider& S : StepSliders) {
        if (S.Id != C->ControlID) continue;
        const int32_t Setting = SliderSteps(C, S.Steps) + S.From;
        S.Apply(Setting);
        SetCaptionIfAny(C, S.Word(Setting - S.WordFrom));
    }
}
// The steps 0, 1, 2, 3 stand for 0, 2, 4 and 8 samples. Step 0 needs its own case, since 1 << 0
// would store 1 instead of off. MultisampleCaption takes the step, not the number of samples.
void AntialiasChanged(PGUIControl C) {
    const int32_t A = SliderSteps(C, 3);
    HWConfigState().DlgSettings.HWMultisample = A > 0 ? 1 << A : 0;   // takes effect at the next start
    SetCaptionIfAny(C, MultisampleCaption(A));
}
void VSyncChanged(PGUIControl C) { ApplyDlgVerticalSync(Checked(C)); }
void ShowFPSChanged(PGUIControl C) { ApplyDlgShowFPS(Checked(C)); }
void WindowModeChanged(PGUIControl C) { ApplyDlgWindowed(Checked(C)); }
void GameTipsChanged(PGUIControl C) { ApplyDlgShowGameTips(Checked(C)); }
void CheckpointsChanged(PGUIControl C) { ApplyDlgCheckpoints(Checked(C)); }

// One slider line of the graphics page: GraphicsPageControls turns it into a label and a slider in
// the same row.
struct TSliderRow {
    uint16_t Id;
    const char* Label;
    int32_t Steps;   // 0: continuous
    TControlEventProc OnChange;
};
// The rows appear in this order, and the volume must stay first because the Music check box is put
// in right after row 0. For the ids that are also in StepSliders, Steps must be the same in both
// tables: one divides the setting into a fraction, the other multiplies it back into a step.
constexpr TSliderRow SliderRows[] = {
    {ID_Volume, "Audio volume: ", 0, VolumeChanged},
    {ID_Supersample, "Super sampling: ", 3, SupersampleChanged},
    {ID_Shading, "Shading quality: ", 2, StepSliderChanged},
    {ID_TextureDetail, "Texture detail: ", 1, StepSliderChanged},
    {ID_TextureQuality, "Texture quality: ", 3, StepSliderChanged},
    {ID_ShadowDetail, "Shadow detail: ", 1, StepSliderChanged},
    {ID_ShadowQuality, "Shadow quality: ", 3, StepSliderChanged},
    {ID_Antialias, "HW Antialiasing: ", 3, AntialiasChanged},
};
struct TCheckRow {
    uint16_t Id;
    const char* Label;
    TControlEventProc OnChange;
};
constexpr TCheckRow CheckRows[] = {
    {ID_VSync, "Vertical sync ", VSyncChanged},       {ID_ShowFPS, "Show framerate", ShowFPSChanged},
    {ID_WindowMode, "Window Mode", WindowModeChanged}, {ID_GameTips, "Show gameplay tips", GameTipsChanged},
    {ID_Checkpoints, "Early Checkpoints", CheckpointsChanged},
};

// Builds the page's records from the top down. Row starts at 2 and grows by 6 for each line, so
// the last check box stands in row 92, which is 368 pixels down and inside the page's height of
// 408. A further line has to fit into what is left.
std::vector<TGUIControl> GraphicsPageControls() {
    std::vector<TGUIControl> C;
    // A memory size of zero or less counts as not known and is shown as a word, not as 0 MB.
    const std::string Memory = GLContextState().GLCaps.VideoMemoryMB > 0 ? std::to_string(GLContextState().GLCaps.VideoMemoryMB) + " MB" : "Unknown";
    int32_t Row = 2;
    C.push_back(ControlRecord(CC_Label, ID_VideoDevice, LabelX, Row, LabelW + FieldW, "Video Device: " + GLContextState().RendererName));
    C.push_back(ControlRecord(CC_Label, ID_VideoMemory, LabelX, Row += RowStep, LabelW + FieldW, "Video Memory: " + Memory));
    // The label moves Row on and the slider then reuses it, which keeps the two on one line. The
    // label must therefore be pushed first.
    auto SliderRow = [&](const TSliderRow& S) {
        C.push_back(ControlRecord(CC_Label, 0, LabelX, Row += RowStep, LabelW, S.Label));
        TGUIControl Slider = ControlRecord(CC_Slider, S.Id, FieldX, Row, SliderW, "", S.OnChange);
        Slider.Style = SliderStyle;
        // The step count travels with the control: SetGraphicsControls reads it back from iDat2 to
        // choose between a step number and a float.
        Slider.iDat2.SetI(S.Steps);
        C.push_back(Slider);
    };
    auto CheckRow = [&](const TCheckRow& K) {
        C.push_back(ControlRecord(CC_Label, 0, LabelX, Row += RowStep, LabelW, K.Label));
        C.push_back(ControlRecord(CC_CheckBox, K.Id, FieldX, Row, 0, "", K.OnChange));
    };
    SliderRow(SliderRows[0]);
    C.push_back(ControlRecord(CC_Label, 0, LabelX, Row += RowStep, LabelW, "Music"));
    C.push_back(ControlRecord(CC_CheckBox, ID_Music, FieldX, Row, 0, "", MusicChanged));
    for (size_t I = 1; I < std::size(SliderRows); ++I) SliderRow(SliderRows[I]);
    for (const TCheckRow& K : CheckRows) CheckRow(K);
    return C;
}

// -- Controls page --

void KeyButtonClick(PGUIControl C) {
    // The button is released by hand, so that it does not stay down once the capture screen has
    // taken over.
    C->State &= ~(CST_Checked | CST_Pressed);
    // The control's id is the action's index plus 1, the same number the capture screen expects as
    // its input. The page goes along so that the screen can write the new caption on this button.
    OpenReadKeyScreen(C->Parent, C->ControlID);
}

// The old mode is cleared before the new one is set, so a single mode remains. Hold has no bit of
// its own: it is the state with neither bit set. Only the dialog's copy of the flags changes here.
void DashModeChanged(PGUIControl C) {
    HWConfigState().DlgKeyBindFlags &= ~KBF_DashMask;
    if (C->value.I() == 2) HWConfigState().DlgKeyBindFlags |= KBF_DoubleTap;
    if (C->value.I() == 3) HWConfigState().DlgKeyBindFlags |= KBF_Sprint;
}

// The place on the page comes from KeyPageOrder, but the button's id comes from the action itself.
// The tenth line, for example, is action 13, Alternate Attack, with id 14. The order of the lines
// can thus change without moving a binding to another action.
std::vector<TGUIControl> ControlsPageControls() {
    std::vector<TGUIControl> C;
    int32_t Row = 2;   // the first key button clear of the page's top edge
    for (int32_t Action : KeyPageOrder) {
        C.push_back(ControlRecord(CC_Label, 0, LabelX, Row, LabelW, KeyActionNames[Action]));
        // The caption stays empty until SetKeyCaptions fills it from the dialog's bindings. Ids
        // start at 1 because the plain labels use 0.
        C.push_back(ControlRecord(CC_PushButton, uint16_t(Action + 1), FieldX, Row, 160, "", KeyButtonClick));
        Row += RowStep;
    }
    C.push_back(ControlRecord(CC_Label, 0, LabelX, Row, LabelW, "Dash Mode"));
    TGUIControl Dash = ControlRecord(CC_DropDownField, ID_DashMode, FieldX, Row, 160, "", DashModeChanged);
    Dash.wdt = 160;
    C.push_back(Dash);
    return C;
}

// -- Frame --

TQVSettingDlg* DialogOf(PGUIControl C) { return C && C->Parent == HWConfigState().SettingsDlg ? HWConfigState().SettingsDlg : nullptr; }

// Acts only when the click leaves the button checked, so a button that has just been released does
// not switch the page.
void PageButtonClick(PGUIControl C) {
    if (TQVSettingDlg* D = DialogOf(C); D && (C->State & CST_Checked))
        D->SetCurForm(C->ControlID == ID_PageControls ? 1 : 0);
}

// Works on the page in view. The controls page gets the default keys in the dialog's copy alone.
// The graphics page measures the machine first, as the benchmark sets the performance index, then
// applies the presets, reloads DlgSettings and moves the controls. That order matters, since
// SetGraphicsControls shows what DlgSettings holds at that moment.
void DefaultsClick(PGUIControl C) {
    TQVSettingDlg* D = DialogOf(C);
    if (!D) return;
    if (D->CurForm == 1) {
        HWConfigState().DlgKeyBindings = DefaultKeyBindings;
        D->SetKeyCaptions();
        return;
    }
    // The benchmark hides this dialog while it measures; true asks it to show and activate the
    // dialog again. When it cannot run, it returns early and leaves the performance index as it
    // was, and the steps below go on with that.
    RunSystemBenchmark(true);
    SetVSync(true);
    ApplyPerfPresets(false);
    LoadDlgSettings();
    D->SetGraphicsControls();
}

void ApplyClick(PGUIControl C) {
    C->State &= ~(CST_Checked | CST_Pressed);
    SaveDlgSettings(C);
}

// The change handlers apply settings while the dialog is open, so leaving without saving has to go
// back to PresetSettings, the copy ShowSettingsDlg took of the running state. Close stands last
// because the dialog is not to be used after it.
void CancelClick(PGUIControl C) {
    TQVSettingDlg* D = DialogOf(C);
    if (!D) return;
    ApplyPresetSettings();
    D->ModalResult = 0;
    D->Close(C);
}

// The two page buttons share group 1, and SETTINGS starts checked to match the page that is
// visible when the dialog opens.
std::vector<TGUIControl> FrameControls() {
    std::vector<TGUIControl> C;
    TGUIControl Settings = ControlRecord(CC_PushButton, ID_PageSettings, 16, 2, 100, "SETTINGS", PageButtonClick);
    Settings.GroupID = 1;
    Settings.State = CST_Checked | CST_Pressed;
    TGUIControl Controls = ControlRecord(CC_PushButton, ID_PageControls, 124, 2, 100, "CONTROLS", PageButtonClick);
    Controls.GroupID = 1;
    C.push_back(Settings);
    C.push_back(Controls);
    C.push_back(ControlRecord(CC_Separator, 0, 8, 14, DlgW - 24, ""));
    // The lower separator and the buttons stand below both pages (the controls page ends at 484),
    // inside the client area the dialog's height leaves.
    C.push_back(ControlRecord(CC_Separator, 0, 8, 121, DlgW - 24, ""));
    // Row 126 is 504 pixels down, below the end of both pages and inside the dialog's 536.
    C.push_back(ControlRecord(CC_PushButton, ID_Defaults, 16, 126, 100, "Defaults", DefaultsClick));
    C.push_back(ControlRecord(CC_PushButton, ID_Apply, 210, 126, 100, "Apply", ApplyClick));
    C.push_back(ControlRecord(CC_PushButton, ID_Cancel, 318, 126, 100, "Cancel", CancelClick));
    return C;
}

// Makes a borderless child panel and opens it. The style bits are added to the form's own, while
// FormStyle is replaced. A ClientHeight of 0 keeps the form's own client height; a value above the
// visible height gives the page something to scroll.
TGUIForm* NewPage(TQVSettingDlg* D, int32_t X, int32_t Y, int32_t W, int32_t H, const std::vector<TGUIControl>& C,
                  uint32_t StyleBits = 0, uint32_t FormStyleBits = 0, int32_t ClientHeight = 0) {
    auto* P = new TGUIForm(D);   // owned by the dialog
    P->Px = X;
    P->Py = Y;
    P->Wdt = W;
    P->Hgt = H;
    P->Border = 0;
    P->Style |= StyleBits;
    P->FormStyle = FF_Panel | FormStyleBits;
    if (ClientHeight > 0) P->ClientSpcY = ClientHeight;
    // The second argument is the index of the last control, not their number, as in the loop up to
    // and including Controls in SetCurForm.
    P->AssignControls(C.data(), int32_t(C.size()) - 1, false);
    P->Open();
    return P;
}

// Runs as the dialog's OnClose. The pointer is cleared only if it still names this form, since
// CloseSettingsDlg may have cleared it already.
void DialogClosed(TGUIForm* Form) {
    if (HWConfigState().SettingsDlg == Form) HWConfigState().SettingsDlg = nullptr;
    // An open capture screen holds a pointer to the controls page and writes into the dialog's
    // bindings, so it may not outlive the dialog.
    if (HWConfigState().ReadKeyScreen) HWConfigState().ReadKeyScreen->Close(nullptr);
    // The copy goes with the dialog: a later save (a preset) must not store edits that were cancelled.
    HWConfigState().DlgKeyBindings = {};
}

}  // namespace

// -- The dialog -------------------------------------------------------------------------------------------

TQVSettingDlg::TQVSettingDlg(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

// Covers a dialog that is deleted by its owner without being closed; the global pointer would
// otherwise dangle.
TQVSettingDlg::~TQVSettingDlg() {
    if (HWConfigState().SettingsDlg == this) HWConfigState().SettingsDlg = nullptr;
}

// Shows one page and hides the other. Both stay alive, so edits on the hidden page are kept.
// Either page pointer may still be null while the dialog is being built.
void TQVSettingDlg::SetCurForm(int32_t Page) {
    CurForm = Page;
    if (SettForm) SettForm->SetVisiblen(Page == 0);
    if (CtrlForm) CtrlForm->SetVisiblen(Page == 1);
    for (int32_t I = 0; I <= Controls; ++I) {
        TGUIControl& R = Control[I];
        if (R.CntrlClass != CC_Separator) continue;
        if (Page == 0)
            R.State &= ~CST_Hidden;
        else
            R.State = 0x110;
    }
    if (Page == 0)
        SetGUIFocus(nullptr, 0);
    else if (CtrlForm)
        SetGUIFocus(CtrlForm, -1);
    // Has to follow the visibility changes: the background leaves out the area of the visible
    // page, and that area has just changed.
    BuildClientQuads();
}

// Moves the controls to the settings without going through the change handlers, which is why the
// words beside the bars are set here as well. It does nothing before SettForm exists.
void TQVSettingDlg::SetGraphicsControls() {
    if (!SettForm) return;
    const TDlgSettings& D = HWConfigState().DlgSettings;
    // Pos is a fraction of the bar. A stepped slider gets the step number: texture quality 4 gives
    // (4 - 2) / 3, and times 3 that is step 2 again. A continuous one gets the float's bits in the
    // integer argument of the message, so the value must not be converted to an integer.
    auto Slider = [&](uint16_t Id, float Pos, const std::string& Text) {
        if (PGUIControl C = SettForm->ControlByID(Id)) {
            const int32_t N = C->iDat2.I();
            // Rounding a NaN or an infinity to an integer has no defined result, so such a
            // position becomes 0.
            const float P = std::isfinite(Pos) ? Pos : 0.0f;
            if (N > 0)
                SendControlMsg(C, CM_SetValue, int32_t(std::lround(P * float(N))), SV_Quiet);
            else
                SendControlMsg(C, CM_SetValue, std::bit_cast<int32_t>(P), SV_Quiet);
            SetCaptionIfAny(C, Text);
        }
    };
    auto Check = [&](uint16_t Id, bool On) {
        if (PGUIControl C = SettForm->ControlByID(Id)) SendControlMsg(C, CM_SetValue, On ? 1 : 0, SV_Quiet);
    };
    // The inverse of SupersampleChanged: the settings 3 and 4 go back to the steps 2 and 3.
    const int32_t Ss = D.Supersample > 1 ? D.Supersample - 1 : D.Supersample;
    // The inverse of 1 << step: 8 samples give step 3. Zero is kept away from the logarithm, and a
    // count between two powers falls to the lower one, 6 to step 2.
    const int32_t Ms = D.HWMultisample > 0 ? int32_t(std::floor(std::log2(double(D.HWMultisample)))) : 0;
    // Volume and music come from the live link, not from DlgSettings. The bar's full length is a
    // volume of 1.5, so 0.75 stands at the middle.
    Slider(ID_Volume, SettingsLink().Volume() / 1.5f, "");
    Check(ID_Music, SettingsLink().Music());
    Slider(ID_Supersample, float(Ss) / 3.0f, SupersampleCaption(D.Supersample));
    for (const TStepSlider& S : StepSliders) {
        const int32_t Setting = D.*S.Setting;
        Slider(S.Id, float(Setting - S.From) / float(S.Steps), S.Word(Setting - S.WordFrom));
    }
    Slider(ID_Antialias, float(Ms) / 3.0f, MultisampleCaption(Ms));
    Check(ID_VSync, D.VerticalSync);
    Check(ID_ShowFPS, D.ShowFPS);
    Check(ID_WindowMode, !IniState().FullscreenSetting);
    Check(ID_GameTips, D.ShowGameTips);
    Check(ID_Checkpoints, D.Checkpoints);
}

void TQVSettingDlg::SetKeyCaptions() {
    if (!CtrlForm) return;
    for (int32_t I = 0; I < KeyBindingCount; ++I)
        if (PGUIControl C = CtrlForm->ControlByID(uint16_t(I + 1))) SetControlCaption(C, KeyCodeText(HWConfigState().DlgKeyBindings[size_t(I)]));
    if (PGUIControl Dash = CtrlForm->ControlByID(ID_DashMode)) {
        // With both bits set, Sprint wins; with neither, the item is Hold.
        const int32_t Item = (HWConfigState().DlgKeyBindFlags & KBF_Sprint) ? 3 : (HWConfigState().DlgKeyBindFlags & KBF_DoubleTap) ? 2 : 1;
        SendControlMsg(Dash, CM_SetValue, Item, SV_Quiet);
    }
}

// Opens the one settings dialog, or brings it to the front if it is already there. The settings
// are loaded twice: first from the running state into PresetSettings, then from the freshly read
// file into DlgSettings for the page.
void ShowSettingsDlg() {
    if (!GUIState().GUIRootTask) return;
    if (HWConfigState().SettingsDlg) {
        HWConfigState().SettingsDlg->Activate(-1);
        return;
    }
    // What the file holds goes on the page; the running engine keeps its own state meanwhile.
    LoadDlgSettings();
    HWConfigState().PresetSettings = HWConfigState().DlgSettings;
    ReadIniFile(IniFilePath());
    LoadDlgSettings();
    // Reading the file has replaced settings the engine is running with, so the values saved above
    // are put back one by one.
    const TDlgSettings& P = HWConfigState().PresetSettings;
    ApplyIniSetting("Supersample", std::to_string(P.Supersample));
    ApplyIniSetting("ShadingQuality", std::to_string(P.ShadingQuality));
    ApplyIniSetting("TextureDetail", std::to_string(P.TextureDetail));
    ApplyIniSetting("TextureQuality", std::to_string(P.TextureQuality));
    ApplyIniSetting("ShadowDetail", std::to_string(P.ShadowDetail));
    ApplyIniSetting("ShadowQuality", std::to_string(P.ShadowQuality));
    IniState().HWMultisample = P.HWMultisample;
    MainState().VSyncEnabled = P.VerticalSync;
    IniState().FullscreenSetting = !P.Windowed;
    // The window mode shown and saved is the one the window has, not a stale line of the file.
    HWConfigState().DlgSettings.Windowed = P.Windowed;

    auto* D = new TQVSettingDlg(GUIState().GUIRootTask);   // owned by the root task
    HWConfigState().SettingsDlg = D;
    D->Wdt = DlgW;
    D->Hgt = DlgH;
    D->Caption = "Settings";
    D->FormStyle = 0x1060;
    D->Style = 0xB810;
    D->FormStyleEx |= 0x20;
    D->OnClose = DialogClosed;
    const std::vector<TGUIControl> Frame = FrameControls();
    D->AssignControls(Frame.data(), int32_t(Frame.size()) - 1, false);
    D->Open();

    D->SettForm = NewPage(D, 0, 64, DlgW - 8, 408, GraphicsPageControls());
    // Needs SettForm to be assigned already, as it looks its controls up there.
    D->SetGraphicsControls();

    // The controls page scrolls (inner shadow, vertical scroll bar) over a client 468 high.
    D->CtrlForm = NewPage(D, 16, 56, DlgW - 32, 428, ControlsPageControls(), 0x88, 0x280, 468);
    if (PGUIControl Dash = D->CtrlForm->ControlByID(ID_DashMode)) SetDropDownItems(Dash, &DashModeItems);
    // The dialog edits a copy, so the bindings in use stay untouched while keys are being
    // captured. The copy has to be made before SetKeyCaptions, which reads it.
    HWConfigState().DlgKeyBindings = HWConfigState().KeyBindings;
    HWConfigState().DlgKeyBindFlags = HWConfigState().KeyBindFlags;
    D->SetKeyCaptions();
    D->CtrlForm->SetVisiblen(false);
    // The dialog's background leaves out what its pages cover; the hidden page covers nothing.
    D->BuildClientQuads();
    D->Activate(-1);
}

// Closes from outside, the capture screen first. The global pointer is cleared before Close, so
// code that runs during the closing no longer finds this dialog.
void CloseSettingsDlg() {
    if (HWConfigState().ReadKeyScreen) HWConfigState().ReadKeyScreen->Close(nullptr);
    if (HWConfigState().SettingsDlg) {
        TQVSettingDlg* D = HWConfigState().SettingsDlg;
        HWConfigState().SettingsDlg = nullptr;
        D->Close(nullptr);
    }
}
