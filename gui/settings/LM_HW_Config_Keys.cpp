// Key bindings: the table, its stored value, the code texts and the key-capture screen.
#include "gui/settings/LM_HW_Config.h"

#include "core/gl/LM_Shaders.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"
#include "core/window/LM_OS_Functions.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "platform/LP_Window.h"

#include <algorithm>

// Converts the key bindings to and from their stored bytes, gives each code a readable text and
// lets the player capture a new key or mouse button. A code is a scan code or, for a mouse button,
// KC_Mouse plus a number. Loading and saving work on KeyBindings, while the capture screen changes
// only DlgKeyBindings. The screen is driven by a task hook for the fade, a mouse hook and key
// messages; the last two meet in SetInputKey. Its hooks hold a plain pointer to it, so they must
// be removed before it goes.
const TKeyBindings DefaultKeyBindings = {0x11, 0x1F, 0x1E, 0x20, 0x2A,   0x2E, KC_Mouse + 4, 0x39,
                                         0x1D, 0x0F, 0x17, 0x25, 0x24, 0x38, 0x13};
// The index ties this list to DefaultKeyBindings and to the positions in the stored value. Moving
// an entry would give saved keys to other actions.
const char* const KeyActionNames[KeyBindingCount] = {
    "Forward",           "Back",          "Left",      "Right",  "Run/Sprint", "Crouch",
    "Orbit Camera",      "Cursor Look",   "Interact (Combat)",   "Toggle Combat", "Inventory",
    "Skills",            "Journal",       "Alternate Attack",    "Switch Equipped"};
namespace {
THWConfigState HWConfigStateRec;   // after DefaultKeyBindings, which it copies
}
THWConfigState& HWConfigState() { return HWConfigStateRec; }
// Replaces the whole record, form pointers included, without closing the forms they name.
void ResetHWConfigState() { HWConfigStateRec = THWConfigState{}; }
const TChunkIDList KeyBindingsPath = {0x6440A401, 0x6440CB01};

namespace {

const char* const KeysCaption = "Key bindings";
// The fade-in time of the capture screen, and how long its notice of a taken key stays.
constexpr uint32_t FadeInMs = 200, InUseMs = 1000;

// Built byte by byte, so neither the machine's byte order nor the alignment matters: 65 00 00 00
// in hex gives 101. The caller must make sure that four bytes are there.
uint32_t GetU32LE(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
void AppendU32LE(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}

// Plain functions for the hooks, which pass the screen back as an untyped pointer. Removing the
// task hook takes the same pair of function and object.
void RunScreen(void* Obj, void*) { static_cast<TReadKeyScreen*>(Obj)->TaskRun(); }
void CaptureButton(void* Obj, uint32_t Button) { static_cast<TReadKeyScreen*>(Obj)->MonitorMouseBtns(Button); }

}  // namespace

// -- The stored value -------------------------------------------------------------------------------------

std::vector<uint8_t> EncodeKeyBindings(const TKeyBindings& Codes, uint32_t Flags) {
    // Layout: version, flags, count, then the codes, each as four bytes with the lowest first.
    // Fifteen codes make 12 + 60 = 72 bytes.
    std::vector<uint8_t> Out;
    Out.reserve(12 + 4 * KeyBindingCount);
    AppendU32LE(Out, KeyBindingsVersion);
    AppendU32LE(Out, Flags);
    AppendU32LE(Out, KeyBindingCount);
    for (uint32_t Code : Codes) AppendU32LE(Out, Code);
    return Out;
}

// Every check comes before the first write, so a damaged value leaves Codes and Flags as they
// were. LoadKeyBindings relies on this, as it decodes straight into the bindings in use.
bool DecodeKeyBindings(std::span<const uint8_t> Value, TKeyBindings& Codes, uint32_t& Flags, std::string& Problem) {
    if (Value.size() < 4) {
        Problem = "the value has " + std::to_string(Value.size()) + " bytes, less than its version";
        return false;
    }
    const uint32_t Version = GetU32LE(Value.data());
    // Before version 101 there was no flags word: {version, count, codes}.
    const size_t Header = Version < KeyBindingsVersion ? 8 : 12;
    if (Value.size() < Header) {
        Problem = "the value has " + std::to_string(Value.size()) + " bytes, less than its " + std::to_string(Header) +
                  "-byte header";
        return false;
    }
    const uint32_t NewFlags = Version < KeyBindingsVersion ? 0 : GetU32LE(Value.data() + 4);
    // The count is the last word of either header: at byte 4 in the old form and at byte 8 in the
    // new one.
    const uint32_t Count = GetU32LE(Value.data() + Header - 4);
    // A longer table (a later version's) is cut to ours; a shorter one leaves the rest alone.
    const size_t Taken = std::min<size_t>(Count, KeyBindingCount);
    // Dividing the bytes at hand avoids a product with the stored count, and the subtraction
    // cannot wrap because the header's size was checked above. Extra bytes at the end are
    // accepted.
    if ((Value.size() - Header) / 4 < Taken) {
        Problem = "the value counts " + std::to_string(Count) + " codes but holds " +
                  std::to_string((Value.size() - Header) / 4);
        return false;
    }
    for (size_t I = 0; I < Taken; ++I) Codes[I] = GetU32LE(Value.data() + Header + 4 * I);
    Flags = NewFlags;
    return true;
}

bool SaveKeyBindings() {
    const std::vector<uint8_t> Value = EncodeKeyBindings(HWConfigState().KeyBindings, HWConfigState().KeyBindFlags);
    if (!StoreSetting(KeyBindingsPath, Value)) return false;
    return SaveSettingsFile();
}

// Returns false both for a missing value and for a damaged one, but only the damaged one is
// logged. The player's bindings are updated only after a complete decode.
bool LoadKeyBindings() {
    std::vector<uint8_t> Value;
    if (!GetStoredSetting(KeyBindingsPath, Value)) return false;
    std::string Problem;
    if (!DecodeKeyBindings(Value, HWConfigState().KeyBindings, HWConfigState().KeyBindFlags, Problem)) {
        ReportMessage(MK_LogOnly, KeysCaption,
                      "The key bindings stored in " + SettingsFilePath() + " are damaged (" + Problem +
                          "); the current ones stay.");
        return false;
    }
    SettingsLink().UpdatePlayerKeyBindings();
    return true;
}

std::string KeyCodeText(uint32_t Code) {
    const auto Numbered = [](uint32_t N) {
        std::string Text = "<";
        Text += std::to_string(N);
        Text += '>';
        return Text;
    };
    // Mouse codes come first. The button numbers 4, 5 and 6 are shown as Mouse 3, 4 and 5; other
    // numbers give an empty text.
    if (Code & KC_Mouse) {
        switch (Code - KC_Mouse) {
            case 4: return "Mouse 3";
            case 5: return "Mouse 4";
            case 6: return "Mouse 5";
            default: return "";
        }
    }
    if (Code & KC_Direct) return Numbered(Code - KC_Direct);
    // The key message's LParam carries only the scan code's low byte (no extended flag).
    std::string Name = Code <= 0xFF ? PlatScanKeyName(Code, false) : std::string();
    // A key without a name still shows its number in angle brackets, so a bound key does not look
    // unbound.
    if (Name.empty()) return Numbered(Code);
    if (Name.size() > 64) Name.resize(64);
    return Name;
}

// -- The key-capture screen -------------------------------------------------------------------------------

TReadKeyScreen::TReadKeyScreen(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

// Repeats the unhooking of Close for a screen deleted by its owner: a hook left behind would call
// a dead object. KeyCapture and ReadKeyScreen are cleared only if they still point here.
TReadKeyScreen::~TReadKeyScreen() {
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunScreen, this});
    if (KeyCapture.Obj == this) KeyCapture = {};
    if (HWConfigState().ReadKeyScreen == this) HWConfigState().ReadKeyScreen = nullptr;
}

// Input is the action's index plus 1; 0 and anything above the table's size are refused, which
// SetInputKey relies on for its index. An earlier screen is closed first, since there is only one
// mouse hook.
TReadKeyScreen* OpenReadKeyScreen(TGUIForm* Page, uint32_t Input) {
    if (!GUIState().GUIRootTask || Input < 1 || Input > uint32_t(KeyBindingCount)) return nullptr;
    if (HWConfigState().ReadKeyScreen) HWConfigState().ReadKeyScreen->Close(nullptr);
    auto* S = new TReadKeyScreen(GUIState().GUIRootTask);   // owned by the root task
    S->KeyPage = Page;
    S->InputID = Input;
    S->FormStyle = 0x1020;
    S->Style = 0xF0008;
    S->Border = 0;
    S->Px = 0;
    S->Py = 0;
    S->Wdt = GUIState().GUIRootTask->Wdt;
    S->Hgt = GUIState().GUIRootTask->Hgt;
    // Both background colours point at the member AbkCol, so TaskRun fades the screen by changing
    // that one alpha.
    S->BkCol0 = &S->AbkCol;
    S->BkCol1 = &S->AbkCol;
    S->Open();
    S->Show();
    S->Activate(-1);
    // Set before the task hook is added, so that the fade counts from the opening.
    S->ShowTime = MainState().FrameTime;
    GUIState().GUIRootTask->OnRunTask.Add({RunScreen, S}, 0);
    KeyCapture = {CaptureButton, S};
    HWConfigState().ReadKeyScreen = S;
    return S;
}

// Refuses a code that another action already has and starts the notice; the screen then stays open
// for another try. The action's own entry is skipped, so pressing its present key again is
// accepted. True tells the caller to close.
bool TReadKeyScreen::SetInputKey(uint32_t Input, uint32_t Code) {
    for (int32_t I = 0; I < KeyBindingCount; ++I) {
        if (uint32_t(I + 1) == Input || HWConfigState().DlgKeyBindings[size_t(I)] != Code) continue;
        State = 2;
        MsgTime = MainState().FrameTime;
        RequestRedraw();
        return false;
    }
    if (KeyPage)
        if (PGUIControl C = KeyPage->ControlByID(uint16_t(Input))) SetControlCaption(C, KeyCodeText(Code));
    HWConfigState().DlgKeyBindings[size_t(Input - 1)] = Code;
    return true;
}

void TReadKeyScreen::MonitorMouseBtns(uint32_t Button) {
    uint32_t Code = 0;
    switch (Button) {
        case MB_Middle: Code = KC_Mouse + 4; break;
        case MB_X1: Code = KC_Mouse + 5; break;
        case MB_X2: Code = KC_Mouse + 6; break;
        default: return;   // the left and right buttons work the GUI and cannot be bound
    }
    if (SetInputKey(InputID, Code)) Close(nullptr);
}

// The fade runs over 200 ms, and until it ends the screen activates itself again on each run.
// State goes from 0 to 1 when the fade is done; 2 is the notice, which falls back to 1 after a
// second.
void TReadKeyScreen::TaskRun() {
    float X = float(MainState().FrameTime - ShowTime) / float(FadeInMs);
    if (X >= 1.0f) {
        X = 1.0f;
        if (State == 0) State = 1;
    } else {
        Activate(-1);
    }
    if (State == 2 && MainState().FrameTime - MsgTime >= InUseMs) State = 1;
    // The alpha ends at 128, not 255, so the GUI behind remains visible. After 100 ms it is 64.
    AbkCol[3] = uint8_t(std::lround(std::clamp(X, 0.0f, 1.0f) * 128.0f));
    if (GUIState().CurrentTask) GUIState().CurrentTask->Invalidate(0x23);
    RequestRedraw();
    GUICursor.Update(true);
}

void TReadKeyScreen::MsgKeyDown(int32_t Key, int32_t Flags) {
    if (Flags & KeyDownCharFlag) return;
    // Escape leaves without a change and therefore cannot be bound.
    if (Key == int32_t(VK_ESCAPE)) {
        Close(nullptr);
        return;
    }
    if (WindowState().LastKeyData == 0) return;
    // Bits 16 to 23 of the key message's data hold the scan code: 0x00110001 gives 0x11, the
    // default for Forward. Without the extended flag, the left and right Ctrl keys count as one.
    const uint32_t Scan = uint32_t(uintptr_t(WindowState().LastKeyData) >> 16 & 0xFF);
    if (Scan != 0 && SetInputKey(InputID, Scan)) Close(nullptr);
}

void TReadKeyScreen::DrawClient() {
    TGUIForm::DrawClient();
    if (!GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    TA4b Colour = GUIGraphicsState().SkinText ? GUIGraphicsState().SkinText[6] : TA4b{255, 255, 255, 255};
    // The text fades in with the background: at an alpha of 64 a full 255 becomes 127, and at 128
    // it is whole.
    Colour[3] = uint8_t(int32_t(Colour[3]) * AbkCol[3] / 128);
    SetGUIColour(Colour);
    SetBlendFunc(0x203);   // source alpha, one minus source alpha
    const std::string Text = State == 2 ? "ALREADY IN USE" : "PRESS A KEY";
    // Centres the text by giving each character the same width, x_size.
    const int32_t X = (Wdt - int32_t(Text.size()) * TextState().CurrentFont->x_size) >> 1;
    const int32_t Y = (Hgt - TextState().CurrentFont->y_size) >> 1;
    DrawTextLine(Text, float(X), float(Y + TextState().CurrentFont->y_size));
}

// Claims every point for this screen, so a click does not reach the forms behind it.
int32_t TReadKeyScreen::GetHitCode(int32_t, int32_t, TGUIForm*& Form, int32_t& Graphic) {
    Form = this;
    Graphic = -1;
    return -1;
}

// The hooks go before the base class closes the form, so none of them can reach a screen that is
// closing. Callers in this class do nothing after Close.
bool TReadKeyScreen::Close(PGUIControl Sender) {
    if (GUIState().GUIRootTask) GUIState().GUIRootTask->OnRunTask.Remove({RunScreen, this});
    if (KeyCapture.Obj == this) KeyCapture = {};
    if (HWConfigState().ReadKeyScreen == this) HWConfigState().ReadKeyScreen = nullptr;
    return TGUIForm::Close(Sender);
}
