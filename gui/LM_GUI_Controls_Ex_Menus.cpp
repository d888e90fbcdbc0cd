// The drop-down list.
#include "gui/LM_GUI_Controls_Ex.h"

#include "gui/LM_GUI_Graphics.h"
#include "gui/LM_Text.h"

#include <algorithm>

namespace {
// Shows a borrowed vector of strings as a pop-up list beside the control that asked for it, and
// hands the chosen row back. PopUpDropDownList fills in and sizes the list before placing it, hit
// testing turns cursor positions into row numbers that SetHitCode stores in ItemIdx, and
// ChooseItem passes that number on. Row numbers start at 1, with 0 for no row. The vector is not
// copied, so it must outlive the list.
constexpr int32_t VisibleRows = 16;
}

TDropDownList::TDropDownList(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    FormStyle = 0xA1470;
    Style = 0x98;
    Border = 3;
    SetVisiblen(false);
}

int32_t TDropDownList::RowHeight() const { return 6 * GUIUnit; }

bool TDropDownList::Close(PGUIControl Sender) {
    // The caller keeps looking pressed for as long as the list is open; forgetting it afterwards
    // leaves a repeated Close nothing to change.
    if (CallerControl) CallerControl->State &= ~(CST_Checked | CST_Pressed);
    CallerControl = nullptr;
    return TGUIForm::Close(Sender);
}

void TDropDownList::CalcSizes() {
    const int32_t R = RowHeight(), N = Rows();
    if (N <= VisibleRows) {
        Hgt = 2 * Border + N * R;
        FormStyle &= ~FF_VScroll;
    } else {
        Hgt = 2 * Border + VisibleRows * R;
        FormStyle |= FF_VScroll;
        ClientSpcY = N * R;
    }
    TGUIForm::CalcSizes();
    // One part for each row that does not fit: 20 rows give 1/4.
    if (N > VisibleRows) VS_Stp = 1.0f / float(N - VisibleRows);
}

int32_t TDropDownList::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    if (Code != HC_Body || Form != this || Rows() == 0) return Code;
    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    // With rows 24 pixels high, CY 50 gives 50 / 24 + 1 = 3. The clamp keeps the border areas on
    // the first or last row.
    return std::clamp(CY / RowHeight() + 1, 1, Rows());
}

int32_t TDropDownList::SetHitCode(int32_t Code) {
    if (Code <= 0) return TGUIForm::SetHitCode(Code);
    HitCode = Code;
    ItemIdx = Code;
    return GR_Redraw;
}

void TDropDownList::ChooseItem() {
    // Copied first because Close clears CallerControl; after it, no member of the list is read.
    const int32_t Index = ItemIdx;
    PGUIControl Caller = CallerControl;
    auto Select = OnSelectItem;
    Close(nullptr);
    if (Select)
        Select(Index);
    else if (Caller)
        SendControlMsg(Caller, CM_SetValue, Index, 0);
}

void TDropDownList::DrawClient() {
    if (!Item || !NormalFont) return;
    SelectFont(NormalFont);
    const int32_t R = RowHeight();
    for (int32_t I = 0; I < Rows(); ++I) {
        const int32_t Top = I * R;
        if (I + 1 == ItemIdx) {
            DrawEtchedRect(SkinFrameBk[0], SkinFrameBk[4], 0, float(Top), float(ClientRgt - Border), float(Top + R));
            DrawGradientPanel(SkinAccent[0], SkinAccent[1], 1, float(Top + 1), float(ClientRgt - Border - 1),
                              float(Top + R - 1), 0.5f);
        }
        const std::string& S = (*Item)[size_t(I)];
        const int32_t X = (Style & FS_CaptionCentred) == FS_CaptionCentred ? (Wdt - TextWidth(S)) / 2 : GUIUnit + 1;
        SetGUIColour(I + 1 == ItemIdx ? SkinText[7] : SkinText[6]);
        DrawTextLine(S, float(X), float(Top + (R + NormalFont->CapHgt + 1) / 2 + 1));
    }
}

TDropDownList* PopUpDropDownList(PGUIControl C) {
    const auto* Items = C->iDat1.P<const std::vector<std::string>>();
    if (!Items || Items->empty() || !GUIRootTask) return nullptr;
    auto* List = new TDropDownList(GUIRootTask);
    List->Item = Items;
    List->CallerControl = C;
    List->ItemIdx = std::clamp(C->value.I(), 0, int32_t(Items->size()));
    if (C->Parent) List->GUISkin = C->Parent->GUISkin;
    List->Wdt = C->wdt;
    List->CalcSizes();
    int32_t X = C->px + 1, Y0 = C->py + 1, Y1 = C->py + C->hgt - 1;
    if (C->Parent) {
        C->Parent->ClientToView(X, Y0);
        // ClientToView changes both arguments in place, so the bottom edge needs its own copy of
        // x.
        int32_t X1 = C->px + 1;
        C->Parent->ClientToView(X1, Y1);
    }
    List->PopUp(X, Y0, X, Y1);
    C->State |= CST_Checked | CST_Pressed;
    List->Activate(-1);
    return List;
}
