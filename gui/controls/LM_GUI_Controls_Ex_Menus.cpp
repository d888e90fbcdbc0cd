// The pop-up forms: the drop-down list and the cascading menus, both driven by the GUI cursor (the
// list as its only hit form while open, the menus through its capture).
#include "gui/controls/LM_GUI_Controls_Ex.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/drawing/LM_Text.h"
#include "core/window/LM_OS_Functions.h"

#include <algorithm>

namespace {
// Shows a choice list or a cascade of menus beside a control, follows the pointer over the
// entries, and reports what was picked. Both kinds are sized from their entries first and then
// placed by PopUpAtControl, since the choice of below or above depends on the height. The list
// turns the pointer into a row number through its hit code, and a press followed by a release ends
// in ChooseItem. Menus form a chain through ParentMenu and ChildMenu and pass the cursor capture
// along it; InternalCapture marks a hand-over that must not close the chain. Both close before
// they report the choice, so handlers run with the pop-up gone.
constexpr int32_t VisibleRows = 16;

// Pops the form up at the control: its left edge one pixel in, below the control or above it
// when it does not fit.
// The control's form owns the pop-up: closing the form closes the pop-up before the control goes.
void PopUpAtControl(TGUIForm* Form, PGUIControl Control) {
    // A null control is accepted: the form then has no owner set here and pops up at 0, 0.
    if (Control && Control->Parent) Form->Owner = Control->Parent;
    int32_t X = Control ? Control->px + 1 : 0, Y0 = Control ? Control->py + 1 : 0;
    // X1 is a second copy of X because ClientToView rewrites its arguments in place; converting X
    // twice would shift it twice. For a control at py 100 with hgt 20, Y0 starts at 101 and Y1 at
    // 119.
    int32_t X1 = X, Y1 = Control ? Control->py + Control->hgt - 1 : 0;
    if (Control && Control->Parent) {
        Control->Parent->ClientToView(X, Y0);
        Control->Parent->ClientToView(X1, Y1);
    }
    Form->PopUp(X, Y0, X, Y1);
}

// Expects the point in the same coordinates as Px and Py. The right and bottom edges are outside:
// Px 10 with Wdt 100 covers 10 to 109. A null form contains nothing.
bool InsideForm(const TGUIForm* F, int32_t X, int32_t Y) {
    return F && X >= F->Px && X < F->Px + F->Wdt && Y >= F->Py && Y < F->Py + F->Hgt;
}

void CursorCapture(TGUIForm* Form) {
    GUICursor.SetCapture(Form);
    // The new holder hears of the pointer at the next frame even if it does not move.
    GUICursor.Invalidated = true;
}

}   // namespace

TDropDownList::TDropDownList(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    FormStyle = 0xA1470;
    Style = 0x98;
    Border = 3;
    SetVisiblen(false);
}

int32_t TDropDownList::RowHeight() const { return 6 * GUIMetrics().GUIUnit; }

// Undoes what opening set up: the field's pressed look, the exclusive hit form and the capture.
// Each cursor field is cleared only if it still names this list, so another form's hold is left
// alone.
bool TDropDownList::Close(PGUIControl Sender) {
    if (CallerControl) CallerControl->State &= ~(CST_Checked | CST_Pressed);
    CallerControl = nullptr;
    if (GUICursor.ExclusiveHitObj == this) GUICursor.ExclusiveHitObj = nullptr;
    const bool Closed = TGUIForm::Close(Sender);
    if (GUICursor.CaptureObj == this) GUICursor.SetCapture(nullptr);
    CaptureCode = 0;
    if (OwnedList) {
        // Item points into OwnedList here, so it is cleared before the strings go and Rows() then
        // gives 0. A borrowed list is left as it is.
        Item = nullptr;
        OwnedList.reset();
    }
    return Closed;
}

void TDropDownList::SetOwnedItems(std::vector<std::string> Strings) {
    OwnedList = std::make_unique<std::vector<std::string>>(std::move(Strings));
    Item = OwnedList.get();
}

// Height follows the row count up to 16 rows; beyond that it stays fixed and ClientSpcY holds the
// full scrollable height. With R 24 and 20 rows, Hgt is 6 + 384 = 390 and ClientSpcY is 480.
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
    // Set after the base call so that this step stands. 20 rows leave 4 out of sight, giving 0.25;
    // the test also keeps 16 rows from dividing by zero.
    if (N > VisibleRows) VS_Stp = 1.0f / float(N - VisibleRows);
}

// Replaces the body code with a 1-based row number, so positive codes mean rows to the other
// cursor methods. An empty list returns early because std::clamp needs its upper bound to be no
// less than 1.
int32_t TDropDownList::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    if (Code != HC_Body || Form != this || Rows() == 0) return Code;
    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    // With a row height of 24, CY 50 gives 50 / 24 + 1 = 3. The clamp gives points just past
    // either end to the nearest row.
    return std::clamp(CY / RowHeight() + 1, 1, Rows());
}

int32_t TDropDownList::SetHitCode(int32_t Code) {
    // ItemIdx is not touched here, so the last hovered row stays the current one when the pointer
    // goes to a non-row part.
    if (Code <= 0) return TGUIForm::SetHitCode(Code);
    HitCode = Code;
    ItemIdx = Code;
    return GR_Redraw;
}

// Negative codes are parts of the form, such as the scroll bar, and go to the base class. Code 0
// is a press off the list and closes it.
int32_t TDropDownList::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if (HitCode < 0) return TGUIForm::CursorActivate(Cursor, Action);
    if (HitCode == 0 || Rows() == 0) {
        Close(nullptr);
        return GR_Redraw;
    }
    if (!(Action & (BST_Press | BST_DoubleClick))) return 0;
    CaptureCode = HitCode;   // the row; the release chooses it
    return GR_Capture;
}

int32_t TDropDownList::CursorDeactivate(TCursor& Cursor, uint32_t Action) {
    if (CaptureCode <= 0) return TGUIForm::CursorDeactivate(Cursor, Action);
    // Cleared before ChooseItem, which closes the list, so no held row is left over on either
    // path.
    CaptureCode = 0;
    // A press cancelled by a second button, or a capture taken away, chooses nothing.
    if (Action == BST_CaptureTaken || (Action & BST_Cancel)) return GR_ReleaseCapture | GR_Redraw;
    ChooseItem();
    return GR_ReleaseCapture;
}

int32_t TDropDownList::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    // A held row ignores moves: the choice is the row pressed.
    return CaptureCode < 0 ? TGUIForm::CursorMove(Cursor, X, Y) : 0;
}

// Index, caller and callback are copied first because Close clears CallerControl. The index handed
// on is 1-based, and a set OnSelectItem takes the place of the message to the control.
void TDropDownList::ChooseItem() {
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
    if (!Item || !GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    const int32_t R = RowHeight();
    for (int32_t I = 0; I < Rows(); ++I) {
        const int32_t Top = I * R;
        if (I + 1 == ItemIdx) {
            DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], 0, float(Top), float(ClientRgt - Border), float(Top + R));
            DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], 1, float(Top + 1), float(ClientRgt - Border - 1),
                              float(Top + R - 1), 0.5f);
        }
        const std::string& S = (*Item)[size_t(I)];
        // The mask is compared whole, so a style with just some of the centring bits is drawn
        // left-aligned.
        const int32_t X = (Style & FS_CaptionCentred) == FS_CaptionCentred ? (Wdt - TextWidth(S)) / 2 : GUIMetrics().GUIUnit + 1;
        SetGUIColour(I + 1 == ItemIdx ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
        DrawTextLine(S, float(X), float(Top + (R + GUIMetrics().NormalFont->CapHgt + 1) / 2 + 1));
    }
}

// C must not be null. The checks come before the allocation, so a field without items creates no
// form.
TDropDownList* PopUpDropDownList(PGUIControl C) {
    const auto* Items = C->iDat1.P<const std::vector<std::string>>();
    if (!Items || Items->empty() || !GUIState().GUIRootTask) return nullptr;
    auto* List = new TDropDownList(GUIState().GUIRootTask);
    List->Item = Items;
    List->CallerControl = C;
    // The field's value is a 1-based entry, with 0 for no highlight. With 5 items, a value of 9
    // highlights entry 5.
    List->ItemIdx = std::clamp(C->value.I(), 0, int32_t(Items->size()));
    if (C->Parent) List->GUISkin = C->Parent->GUISkin;
    List->Wdt = C->wdt;
    List->CalcSizes();
    PopUpAtControl(List, C);
    C->State |= CST_Checked | CST_Pressed;
    GUICursor.ExclusiveHitObj = List;
    GUICursor.Invalidated = true;   // what the pointer is over is found again, even without a move
    List->Activate(-1);
    return List;
}

// Item must be set before the call, since the height is computed from the rows. Unlike
// PopUpDropDownList, this does not set the control's pressed state, though Close clears it.
void PopUpListAt(TDropDownList* List, PGUIControl Control) {
    if (!List) return;
    List->CallerControl = Control;
    List->CalcSizes();
    PopUpAtControl(List, Control);
    GUICursor.ExclusiveHitObj = List;
    GUICursor.Invalidated = true;
    List->Activate(-1);
    List->SetHitCode(List->Rows() > 0 ? 1 : 0);
}

// -- Pop-up menus -----------------------------------------------------------------------------------------

void (*MenuCaptureHook)(TGUIForm* Form) = CursorCapture;

std::string ShortcutText(const TA2b& ShortCut) {
    std::string S;
    if (ShortCut[0] & 0x20) S += "Shift+";
    if (ShortCut[0] & 0x40) S += "Ctrl+";
    if (ShortCut[0] & 0x80) S += "Alt+";
    return S + GetKeyName(ShortCut[1]);
}

TGUIMenu::TGUIMenu(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Style = FS_OuterRaised;
    FormStyle = 0x21060;
    Border = 1;
    SetVisiblen(false);
}

int32_t TGUIMenu::EntryHeight(int32_t I) const {
    return (Item_[size_t(I)].flags & MI_Separator) ? 3 * GUIMetrics().GUIUnit : 6 * GUIMetrics().GUIUnit;
}

void TGUIMenu::CalcSizes() {
    const int32_t K = GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Kerning : 6;
    int32_t Widest = 0, Sum = 0;
    // Items() is the last index, not the count, hence the <=; an empty menu gives -1 and the loop
    // is skipped.
    for (int32_t I = 0; I <= Items(); ++I) {
        const TMenuItem& M = Item_[size_t(I)];
        Sum += EntryHeight(I);
        if (M.flags & MI_Separator) continue;
        // Width is estimated as characters times the font's Kerning, not measured. With K 6, a
        // 10-character caption and "Ctrl+S" need 60 + (6 + 5) * 6 = 126, the 5 being the gap
        // between them.
        int32_t W = int32_t(M.Caption.size()) * K;
        if (M.ShortCut[1]) W += int32_t(ShortcutText(M.ShortCut).size() + 5) * K;
        Widest = std::max(Widest, W);
    }
    Wdt = Widest + 2 * Border + 16 * GUIMetrics().GUIUnit;
    Hgt = 2 * GUIMetrics().GUIUnit + Sum;
    TGUIForm::CalcSizes();
    // These bounds replace those of the base call; EntryAt and DrawClient measure against them.
    ClientRgt = Wdt - Border;
    ClientBtm = Hgt - Border;
    ClientTop = Border;
    State &= ~0x1000u;
}

int32_t TGUIMenu::EntryAt(int32_t X, int32_t Y) const {
    // X, Y relative to the menu.
    if (X <= Border || X >= ClientRgt) return 0;
    int32_t Top = GUIMetrics().GUIUnit - 1;
    for (int32_t I = 0; I <= Items(); ++I) {
        const int32_t H = EntryHeight(I);
        // Both ends count, so a shared edge goes to the upper entry: with unit 4 the first entry
        // spans 3 to 27, and Y 27 gives 1. Separators are returned too, and CursorActivate refuses
        // them.
        if (Y >= Top && Y <= Top + H) return I + 1;
        Top += H;
    }
    return 0;
}

// Both links are cut before the child closes, so neither menu calls back into the other.
// InternalCapture keeps a capture loss during the closing from starting a second Close.
void TGUIMenu::CloseChild() {
    if (!ChildMenu) return;
    TGUIMenu* C = ChildMenu;
    ChildMenu = nullptr;
    C->ParentMenu = nullptr;   // closing it must not travel up
    C->InternalCapture = true;
    C->Close(nullptr);
}

// The flag is up only while the hook runs: a CursorDeactivate arriving then leaves the cascade
// open, while a later loss closes it.
void TGUIMenu::HandCaptureTo(TGUIMenu* Menu) {
    InternalCapture = true;
    if (MenuCaptureHook) MenuCaptureHook(Menu);
    InternalCapture = false;
}

// Own entries are tested first, so where an open sub-menu overlaps this menu, this menu wins.
// Staying on the same entry returns early and keeps its sub-menu open.
int32_t TGUIMenu::CursorMove(TCursor&, int32_t X, int32_t Y) {
    int32_t PX = X, PY = Y;
    ViewToPage(PX, PY);
    const int32_t Entry = EntryAt(PX, PY);
    if (Entry > 0) {
        if (Entry == SelItem) return 0;
        SelItem = Entry;
        CloseChild();
        TMenuItem& M = Item_[size_t(Entry - 1)];
        if (M.SubMenu && !(M.flags & MI_Disabled)) {
            if (TGUIMenu* Sub = M.SubMenu(this)) {
                Sub->ParentMenu = this;
                // Handed down the chain so that an action at any depth gets the same target form.
                Sub->CallerForm = CallerForm;
                ChildMenu = Sub;
                int32_t Top = GUIMetrics().GUIUnit - 1;
                for (int32_t I = 0; I < Entry - 1; ++I) Top += EntryHeight(I);
                // Must run before the placement, which reads the sub-menu's Wdt and Hgt.
                Sub->CalcSizes();
                const int32_t RW = GUIState().GUIRootTask ? GUIState().GUIRootTask->Wdt : 0, RH = GUIState().GUIRootTask ? GUIState().GUIRootTask->Hgt : 0;
                int32_t SX = Px + Wdt - GUIMetrics().GUIUnit;
                // Falls back to the left side, then to the root's right edge. With Px 700, Wdt
                // 200, unit 4, a sub-menu 150 wide and a root of 1000, 896 + 150 is too far, so SX
                // becomes 700 + 1 - 150 = 551.
                if (SX + Sub->Wdt > RW) SX = Px + Border - Sub->Wdt >= 0 ? Px + Border - Sub->Wdt : RW - Sub->Wdt;
                int32_t SY = Py + Border + Top - GUIMetrics().GUIUnit;
                if (SY + Sub->Hgt > RH) SY = Py + Border + 6 * GUIMetrics().GUIUnit * Entry + 2 * GUIMetrics().GUIUnit - Sub->Hgt;
                Sub->Px = SX;
                Sub->Py = std::max(0, SY);
                Sub->Show();
            }
        }
        return GR_Redraw;
    }
    // SelItem is kept here, so the entry that opened the sub-menu stays highlighted while the
    // pointer is inside it.
    if (ChildMenu && InsideForm(ChildMenu, X, Y)) {
        HandCaptureTo(ChildMenu);
        return 0;
    }
    const bool Changed = SelItem != 0;
    SelItem = 0;
    CloseChild();
    if (ParentMenu && InsideForm(ParentMenu, X, Y)) HandCaptureTo(ParentMenu);
    return Changed ? GR_Redraw : 0;
}

int32_t TGUIMenu::CursorActivate(TCursor&, uint32_t Action) {
    if (!(Action & (BST_Press | BST_DoubleClick))) return GR_NotHandled;
    if (SelItem > 0 && SelItem <= Items() + 1) {
        TMenuItem& M = Item_[size_t(SelItem - 1)];
        // Entries with nothing to run, such as ones that just open a sub-menu, leave the menu
        // open.
        if (!M.Action || (M.flags & (MI_Disabled | MI_Separator))) return GR_NotHandled;
        // All radio entries of one menu form a single group, whatever separators lie between them.
        if (M.flags & MI_Radio) {
            for (TMenuItem& O : Item_)
                if (O.flags & MI_Radio) O.flags &= ~MI_Checked;
            M.flags |= MI_Checked;
        } else if (M.flags & MI_Check) {
            // Reports the state the entry would change to, 0 if it was checked and 1 if not; the
            // mark itself is not flipped here.
            ModalResult = (M.flags & MI_Checked) ? 0 : 1;
        }
        // Action and target are copied so that the entry is not read after Close. The action runs
        // once the whole cascade has closed.
        const TMenuAction Act = M.Action;
        TGUIForm* Target = CallerForm ? CallerForm : this;
        Close(nullptr);
        Act(Target);
        return GR_NotHandled;
    }
    Close(nullptr);
    return GR_NotHandled;
}

int32_t TGUIMenu::CursorDeactivate(TCursor&, uint32_t) {
    if (!InternalCapture) {
        LosingCapture = true;   // the capture is already on its way elsewhere
        Close(nullptr);
        LosingCapture = false;
    }
    return GR_ReleaseCapture;
}

// Closes downwards first, then upwards through the parent, then itself. The parent links are
// cleared before P->Close, so the parent's CloseChild cannot come back here.
bool TGUIMenu::Close(PGUIControl Sender) {
    if (CallerControl) CallerControl->State &= ~(CST_Checked | CST_Pressed);
    CallerControl = nullptr;
    CloseChild();
    if (TGUIMenu* P = ParentMenu) {
        ParentMenu = nullptr;
        if (P->ChildMenu == this) P->ChildMenu = nullptr;
        if (!InternalCapture) P->Close(nullptr);
    }
    const bool Closed = TGUIForm::Close(Sender);
    // A closed menu must not keep the cursor: the GUI would take no other input.
    if (!LosingCapture && GUICursor.CaptureObj == this && MenuCaptureHook) {
        const bool Was = InternalCapture;
        // Raised so that a CursorDeactivate caused by this release does not enter Close again.
        InternalCapture = true;
        MenuCaptureHook(nullptr);
        InternalCapture = Was;
    }
    return Closed;
}

void TGUIMenu::DrawClient() {
    if (!GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    const int32_t U = GUIMetrics().GUIUnit;
    int32_t Top = U;
    for (int32_t I = 0; I <= Items(); ++I) {
        const TMenuItem& M = Item_[size_t(I)];
        const int32_t H = EntryHeight(I);
        const bool Hi = I + 1 == SelItem, Off = (M.flags & MI_Disabled) != 0;
        if (M.flags & MI_Separator) {
            DrawHLinePair(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], {float(U), float(Top + H / 2 - 1), float(Wdt - 2 * U), float(Top + H / 2 + 1)});
            Top += H;
            // Skips the highlight as well, so a separator under the pointer looks unchanged
            // although SelItem names it.
            continue;
        }
        if (Hi) {
            DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], float(U), float(Top), float(ClientRgt - U), float(Top + H));
            DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], float(U + 1), float(Top + 1), float(ClientRgt - U - 1),
                              float(Top + H - 1), 0.5f);
        }
        // Marks are centred on the mark line; a disabled entry is embossed (a light copy one
        // pixel down and right under the disabled colour).
        const int32_t Mark = Top + 2 * U + U / 2 - 1, N = GUIGlyphBox(U);
        auto Glyph = [&](int32_t Handle, int32_t X) {
            if (Handle <= 0) return;
            if (Off) {
                SetGUIColour(GUIGraphicsState().SkinFrameBk[0]);
                DrawGUIGlyphIn(Handle, X + 1, Mark - N / 2 + 1, X + N + 1, Mark + N / 2 + 1, false);
            }
            SetGUIColour(Off ? GUIGraphicsState().SkinText[3] : GUIGraphicsState().SkinText[6]);
            DrawGUIGlyphIn(Handle, X, Mark - N / 2, X + N, Mark + N / 2, Hi && !Off);
        };
        if (M.SubMenu) Glyph(GlyphState().GlyphRight, Wdt - 4 * U - 4);
        if (!Off && (M.flags & (MI_Check | MI_Radio)) && (M.flags & MI_Checked)) Glyph(GlyphState().GlyphCheck, U);
        const float Base = float(Top + (6 * U + GUIMetrics().NormalFont->CapHgt + 1) / 2);
        std::string Short;
        if (M.ShortCut[1]) Short = ShortcutText(M.ShortCut);
        // Right-aligned by the same Kerning estimate as in CalcSizes: ClientRgt 200, 6 characters,
        // Kerning 6 and unit 4 give 200 - 42 - 16 = 142.
        const float ShortX = float(ClientRgt - int32_t(Short.size() + 1) * GUIMetrics().NormalFont->Kerning - 4 * U);
        if (Off) {
            SetGUIColour(GUIGraphicsState().SkinFrameBk[0]);
            DrawTextLine(M.Caption, float(5 * U + 1), Base + 1);
            if (!Short.empty()) DrawTextLine(Short, ShortX + 1, Base + 1);
        }
        SetGUIColour(Off ? GUIGraphicsState().SkinText[3] : Hi ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
        DrawTextLine(M.Caption, float(5 * U), Base);
        if (!Short.empty()) DrawTextLine(Short, ShortX, Base);
        Top += H;
    }
}

// The control's form becomes the target of the actions; without a control they receive the menu
// itself. The capture is taken last, once the menu is in place.
void PopUpMenuAt(TGUIMenu* Menu, PGUIControl Control) {
    if (!Menu) return;
    Menu->CallerControl = Control;
    Menu->CallerForm = Control ? Control->Parent : nullptr;
    Menu->CalcSizes();
    PopUpAtControl(Menu, Control);
    if (MenuCaptureHook) MenuCaptureHook(Menu);
}
