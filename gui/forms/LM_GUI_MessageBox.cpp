// Message boxes and the message sink's GUI boxes.
#include "gui/forms/LM_GUI_MessageBox.h"

#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "core/program/LM_Main.h"
#include "core/base/LM_MessageSink.h"

#include <algorithm>

TGUIForm* MessageBoxTask = nullptr;

namespace {

struct THeldBox {
    uint32_t Kind;
    std::string Caption, Text;
};
std::vector<THeldBox> HeldBoxes;
bool BoxesReady = false;
bool BoxesInstalled = false;

// Designer layout (unit 4): the box is laid out there and scaled to the GUI unit when it opens.
constexpr int32_t DesignU = 4, MinBoxW = 120, MaxBoxW = 480, BaseHgt = 112, TextLeft = 12, TextTop = 8,
                  TextHgt = 20, TextInset = 4;

int32_t ToDesign(int32_t Px) { return Px * DesignU / std::max(1, GUIMetrics().GUIUnit); }
int32_t FromDesign(int32_t Px) { return Px * GUIMetrics().GUIUnit / DesignU; }

// The message's label: the wrapped lines, each centred, the block centred in the label's height.
int32_t MessageTextProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg != CM_DrawFront || !TextState().CurrentFont) return 0;
    const LMFont& F = *TextState().CurrentFont;
    const int32_t Inner = C->wdt - 2 * TextInset;
    const std::vector<std::string> Lines = WrapMessageLines(C->FCaption, Inner);
    const int32_t Block = int32_t(Lines.size()) * F.Leading;
    int32_t Base = C->py + (C->hgt - Block) / 2 + (F.Leading + F.CapHgt) / 2;
    SetGUIColour(GUIGraphicsState().SkinText[6]);
    for (const std::string& L : Lines) {
        const int32_t W = TextWidth(L);
        DrawTextLine(L, float(C->px + TextInset + std::max(0, (Inner - W) / 2)), float(Base));
        Base += F.Leading;
    }
    return 0;
}

// The boxes up (visible, not closing) or set aside in Host, back to front.
std::vector<TMessageBox*> BoxesIn(const TGUIForm* Host) {
    std::vector<TMessageBox*> Boxes;
    if (!Host) return Boxes;
    for (int32_t I = 0; I < Host->Children(); ++I)
        if (auto* B = dynamic_cast<TMessageBox*>(Host->ChildAt(I)); B && !B->WantsFree && !B->Closing) Boxes.push_back(B);
    return Boxes;
}

// The hosts boxes open in: the box task (when it is a live child of the root task) and the root.
std::vector<TGUIForm*> BoxHosts() {
    std::vector<TGUIForm*> Hosts;
    TGUIForm* Root = GUIState().GUIRootTask;
    if (!Root) return Hosts;
    if (MessageBoxTask && MessageBoxTask != Root && Root->ChildIndex(MessageBoxTask) >= 0) Hosts.push_back(MessageBoxTask);
    Hosts.push_back(Root);
    return Hosts;
}

void SetAsideOpenBoxes() {
    for (TGUIForm* Host : BoxHosts())
        for (TMessageBox* B : BoxesIn(Host))
            if (B->Visiblen()) {
                B->SetVisiblen(false);
                B->SetAside = true;
            }
}

// The box set aside last (the frontmost of them) shows again.
void BringBackASetAsideBox() {
    for (TGUIForm* Host : BoxHosts()) {
        const std::vector<TMessageBox*> Boxes = BoxesIn(Host);
        for (auto It = Boxes.rbegin(); It != Boxes.rend(); ++It) {
            if ((*It)->Visiblen()) return;   // a box is up already
            if (!(*It)->SetAside) continue;
            (*It)->SetAside = false;
            (*It)->SetVisiblen(true);
            (*It)->Activate(-1);
            return;
        }
    }
}

}  // namespace

// -- Lines ---------------------------------------------------------------------------------------------

std::vector<std::string> WrapMessageLines(const std::string& Text, int32_t Width) {
    std::vector<std::string> Lines;
    Width = std::max(Width, 1);
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        std::string Para = Text.substr(Start, End - Start);
        if (!Para.empty() && Para.back() == '\r') Para.pop_back();
        // Greedy: as many words as fit; a word wider than the line is cut where it overflows.
        std::string Line;
        size_t I = 0;
        while (I < Para.size()) {
            size_t J = Para.find(' ', I);
            if (J == std::string::npos) J = Para.size();
            std::string Word = Para.substr(I, J - I);
            const std::string Try = Line.empty() ? Word : Line + " " + Word;
            if (TextWidth(Try) <= Width) {
                Line = Try;
            } else {
                if (!Line.empty()) Lines.push_back(Line);
                Line.clear();
                while (TextWidth(Word) > Width && Word.size() > 1) {
                    size_t N = 1;
                    while (N < Word.size() && TextWidth(std::string_view(Word).substr(0, N + 1)) <= Width) ++N;
                    Lines.push_back(Word.substr(0, N));
                    Word.erase(0, N);
                }
                Line = Word;
            }
            I = J + 1;
        }
        Lines.push_back(Line);
        if (End >= Text.size()) break;
        Start = End + 1;
    }
    return Lines;
}

// -- Boxes ---------------------------------------------------------------------------------------------

TMessageBox::TMessageBox(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

void TMessageBox::MsgKeyDown(int32_t Key, int32_t Flags) {
    if (Flags & 2) return;   // characters
    if (Key == 13 || Key == 32) {
        Close(nullptr);
    } else if (Key == 27) {
        choice = -1;
        Close(nullptr);
    }
}

bool TMessageBox::Close(PGUIControl Sender) {
    const bool WasUp = !WantsFree && !Closing;
    const bool Closed = TGUIForm::Close(Sender);
    if (WasUp && Closed) BringBackASetAsideBox();
    return Closed;
}

void MessageBoxButtonClick(PGUIControl Control) {
    if (!Control || !Control->Parent) return;
    Control->Parent->ModalResult = 0;
    Control->Parent->Close(Control);
}

void FormHideButtonClick(PGUIControl Control) {
    if (!Control || !Control->Parent) return;
    Control->Parent->ModalResult = 0;
    Control->Parent->Hide();
}

TMessageBox* ShowMessageBox(const std::string& Caption, const std::string& Message, uint32_t Options,
                            TGUIFormEvent OnClose) {
    if (!GUIState().GUIRootTask) return nullptr;
    // A box task that has gone since it was named is not used (it is compared, never followed).
    TGUIForm* Host = GUIState().GUIRootTask;
    if (MessageBoxTask && GUIState().GUIRootTask->ChildIndex(MessageBoxTask) >= 0) Host = MessageBoxTask;
    if (GUIMetrics().NormalFont) SelectFont(GUIMetrics().NormalFont);
    const int32_t U = DesignU;

    // Width from the message at the design unit, capped so that a long message wraps on screen.
    const int32_t Advance = GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Kerning : 6;
    const int32_t TextW = ToDesign(std::max(int32_t(Message.size()) * Advance, GUIMetrics().NormalFont ? TextWidth(Message) : 0));
    const int32_t N = ((Options & MB_Ok) ? 1 : 0) + ((Options & MB_Cancel) ? 1 : 0);
    const int32_t ButtonsW = N > 0 ? U * (24 * N - 4) + 2 * TextLeft : 0;   // never wider than the box
    const int32_t MinW = std::max(MinBoxW, ButtonsW);
    const int32_t MaxW = std::max(MinW, std::min(MaxBoxW, ToDesign(Host->Wdt) - 8 * U));
    const int32_t W = std::clamp(TextW + 16 * U, MinW, MaxW);

    // Lines beyond the first make the label and the box taller, in whole rows.
    const int32_t LabelW = W - 2 * TextLeft;
    const int32_t Lines =
        GUIMetrics().NormalFont ? int32_t(WrapMessageLines(Message, FromDesign(LabelW - 2 * TextInset)).size()) : 1;
    const int32_t LineH = GUIMetrics().NormalFont ? ToDesign(GUIMetrics().NormalFont->Leading) : 12;
    const int32_t Extra = (std::max(0, Lines - 1) * LineH + 3) / 4 * 4;

    std::vector<TGUIControl> C(size_t(1 + N));
    TGUIControl& Text = C[0];
    Text.MsgProc = MessageTextProc;   // placed here in design pixels; the box scales it on opening
    Text.px = int16_t(TextLeft);
    Text.py = int16_t(TextTop);
    Text.wdt = int16_t(LabelW);
    Text.hgt = int16_t(TextHgt + Extra);
    Text.Style = 0x3300 | CS_NoHit;
    Text.FCaption = Message;
    int32_t X = (W - U * (24 * N - 4)) / 2;
    int32_t K = 1;
    const struct {
        uint32_t Bit;
        const char* Name;
    } Buttons[] = {{MB_Ok, "Ok"}, {MB_Cancel, "Cancel"}};
    for (const auto& Bt : Buttons) {
        if (!(Options & Bt.Bit)) continue;
        TGUIControl& B = C[size_t(K++)];
        B.CntrlClass = CC_PushButton;
        B.FCaption = Bt.Name;
        B.px = int16_t(X);
        B.py = int16_t(12 + Extra / 4);
        B.wdt = int16_t(20 * U);
        B.OnChange = MessageBoxButtonClick;
        X += 24 * U;
    }

    SetAsideOpenBoxes();
    auto* Box = new TMessageBox(Host);   // owned by the host
    Box->MBOptions = Options;
    Box->Wdt = W + 2;
    Box->Hgt = BaseHgt + Extra;
    const int32_t Cur = FromDesign(Box->Hgt), HostH = Host->Hgt;
    int32_t Py = (Options & MB_Upper) ? (HostH - Cur) / 4 : (HostH - Cur) / 2 - FromDesign(56);
    Py = std::max(Py, 0);
    Box->Py = Py / std::max(1, GUIMetrics().GUIUnit) * 4;
    Box->Caption = Caption;
    Box->Style = (Options & MB_CaptionCentred) ? 0x3808 : 0x808;
    Box->FormStyle |= FF_OnTop;
    if (Options & MB_NoClose) Box->FormStyle &= ~FF_CloseBtn;
    Box->AssignControls(C.data(), int32_t(C.size()) - 1, false);
    Box->OnClose = OnClose;
    Box->Open();
    Box->Activate(-1);
    return Box;
}

// -- The sink's boxes ----------------------------------------------------------------------------------

void GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    if (!BoxesReady || !GUIState().GUIRootTask) {
        HeldBoxes.push_back({Kind, Caption, Text});
        return;
    }
    if (Kind == MK_Error) {
        // Kind 4 belongs to the root task whatever task boxes open in otherwise.
        TGUIForm* Saved = MessageBoxTask;
        MessageBoxTask = GUIState().GUIRootTask;
        ShowMessageBox(Caption, Text, MB_Ok, nullptr);
        MessageBoxTask = Saved;
    } else {
        ShowMessageBox(Caption, Text, MB_Ok, nullptr);
    }
}

bool GUIMessageBoxesInstalled() { return BoxesInstalled; }

void InstallGUIMessageBoxes() {
    if (BoxesInstalled) return;
    BoxesInstalled = true;
}

void RemoveGUIMessageBoxes() {
    if (!BoxesInstalled) return;
    BoxesInstalled = false;
    HeldBoxes.clear();
    BoxesReady = false;
    MessageBoxTask = nullptr;
}

void SetGUIMessageBoxesReady(bool Ready) { BoxesReady = Ready; }

void ShowHeldMessageBoxes() {
    if (!BoxesReady || HeldBoxes.empty()) return;
    std::vector<THeldBox> Boxes;
    Boxes.swap(HeldBoxes);
    for (const THeldBox& B : Boxes) GUIMessageBox(B.Kind, B.Caption, B.Text);
}

int32_t HeldMessageBoxes() { return int32_t(HeldBoxes.size()); }
