// The mark-up text box on arbitrary text: tags of every kind (colours nested past the stack,
// stray pops, bad digits, unclosed brackets), input tags, wrapping at several widths, drawing,
// and the editing and movement keys must neither crash nor leave the caret outside the text.
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/controls/LM_GUI_Module.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Window.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool FakeImage(std::string_view Name, TMarkupImage& Image) {
    if (Name.empty() || Name.size() > 8) return false;
    Image.W = int32_t(Name.size()) * 7;
    Image.H = int32_t(uint8_t(Name[0]) % 40);
    return true;
}
std::string KeyName(int32_t Action) { return Action % 3 ? "key " + std::to_string(Action) : std::string(); }
std::string Clip;
bool ClipSet(const std::string& T) {
    Clip = T;
    return true;
}
bool ClipGet(std::string& T) {
    T = Clip;
    return true;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TTextBox* Box = [] {
        InitialiseFontRecords();
        InitialiseGUI();
        StartGUIScale();
        MarkupImageProc = FakeImage;
        InputKeyNameProc = KeyName;
        FieldClipboardSet = ClipSet;
        FieldClipboardGet = ClipGet;
        auto* B = new TTextBox(GUIState().ActiveTask);
        B->Wdt = 160;
        B->Hgt = 120;
        B->Open();
        B->CalcSizes();
        return B;
    }();
    if (Size < 2) return 0;
    // The first byte picks a width and the keys; the rest is the text.
    const uint8_t Pick = Data[0];
    const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    for (int32_t W : {1, 37, 200}) (void)CountWrappedLines(Text, W, GUIMetrics().NormalFont);
    Box->Wdt = 40 + Pick;
    Box->FormStyle = (Pick & 1) ? (Box->FormStyle | TBF_AutoHeight) : (Box->FormStyle & ~TBF_AutoHeight);
    Box->CalcSizes();
    Box->SetText(Text);
    Box->DrawClient();
    static const int32_t Keys[] = {VK_DOWN, VK_NEXT, VK_END, VK_BACK, VK_LEFT, VK_RETURN, VK_PRIOR, VK_DELETE};
    Clip = std::string(Text.substr(0, 40));
    for (int32_t K = 0; K < 8; ++K) {
        const bool Shift = (Pick >> K) & 1;
        Box->MsgKeyDown(Keys[K], Shift ? int32_t(MOD_Shift) : 0);
        if (Box->Sel[1] < 0 || Box->Sel[1] > int32_t(Box->Text.size())) __builtin_trap();
    }
    Box->MsgKeyDown('V', int32_t(MOD_Control));
    Box->MsgKeyDown('[', int32_t(KeyDownCharFlag));
    Box->MsgKeyDown('X', int32_t(MOD_Control));
    Box->DrawClient();
    if (Box->Sel[0] < 0 || Box->Sel[0] > int32_t(Box->Text.size())) __builtin_trap();
    (void)Box->CaretFromPoint(Pick, Pick * 3);
    // No frame flushes the quads here: forget them, or the list grows run after run.
    GUIDraw.Clear();
    return 0;
}
