// Scroll sites and their panels: stacking, scrolling (dragging a panel, the wheel), folding, and
// the panels' caption bars with the skin texture running on from panel to panel.
#include "gui/views/LM_GUI_Classes.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_Textures.h"

#include <algorithm>

namespace {

// The site's width for a panel: its size and client areas follow.
void FitPanel(TGUIForm* Panel, int32_t Width) {
    if (Panel->Wdt != Width)
        Panel->SetSize(Width, Panel->Hgt);
    else
        Panel->CalcSizes();
    if (!Panel->Child.empty()) Panel->BuildClientQuads();
}

int32_t SkinTextureHeight() {
    return GUIGraphicsState().CurrentSkin && GUIGraphicsState().CurrentSkin->Texture ? std::max(1, GUIGraphicsState().CurrentSkin->Texture->Image.Size[1]) : 0;
}

}  // namespace

// -- The site ----------------------------------------------------------------------------------------

TScrollSite::TScrollSite(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Style = FS_InnerSunken;
    Border = 2;
    FormStyle = FF_Standard | FF_Panel;
}

void TScrollSite::CalcSizes() {
    TGUIForm::CalcSizes();
    SortChildren();
}

void TScrollSite::OnScaleUI(int32_t) { SortChildren(); }

int32_t TScrollSite::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if ((Action & CA_Right) && Parent) return Parent->CursorActivate(Cursor, Action);
    return TGUIForm::CursorActivate(Cursor, Action);
}

int32_t TScrollSite::ScrollLimit() const {
    if (Child.empty()) return 0;
    int32_t Total = 0;
    for (const auto& C : Child) Total += C->Hgt;
    // The stack scrolls until the last panel's top reaches the site's top, or, with a last panel
    // taller than the site, until the stack's bottom reaches the site's bottom.
    return std::min(Child.back()->Hgt, Hgt - ClientTop - Border) - Total;
}

void TScrollSite::SortChildren() {
    ChildTotal = 0;
    const int32_t Width = ClientRgt - Border;
    for (auto& C : Child) {
        if (auto* Panel = dynamic_cast<TScrollForm*>(C.get())) Panel->TexPos = ChildTotal;
        FitPanel(C.get(), Width);
        ChildTotal += C->Hgt;
    }
    ScrlMax = ScrollLimit();
    // A fold or a smaller site may leave the stack scrolled past its end: Scroll pulls it back
    // and places every panel directly below the one before.
    Scroll(ChildScroll);
}

bool TScrollSite::Scroll(int32_t Offset) {
    if (Child.empty()) {
        ChildScroll = 0;
        return false;
    }
    ScrlMax = ScrollLimit();
    ChildScroll = std::max(std::min(Offset, 0), ScrlMax);
    bool Moved = false;
    int32_t Y = ChildScroll;
    for (auto& C : Child) {
        if (C->Py != Y) {
            C->Py = Y;
            Moved = true;
        }
        Y += C->Hgt;
    }
    if (Moved) RequestRedraw();
    return Moved;
}

void TScrollSite::DrawPage() {
    TGUIForm::DrawPage();
    // Below the last panel (or everywhere, without panels) the site shows its own background.
    int32_t Top = ClientTop;
    if (!Child.empty()) Top = std::max(Top, ClientTop + Child.back()->Py + Child.back()->Hgt);
    const int32_t W = ClientRgt - Border, H = ClientBtm - Top;
    if (W <= 0 || H <= 0) return;
    DrawFilledRect(Border, Top, W, H, GUIGraphicsState().WindowColour);
    DrawInnerShadow(Border, Top, W, H);
}

// -- The panels --------------------------------------------------------------------------------------

TScrollForm::TScrollForm(TScrollSite* Site) : TGUIForm(Site), SiteForm(Site) {
    Px = 0;
    Py = 0;
    Style = FS_AnchorH | FS_CaptionCentred | FS_InnerSunken | FS_OuterRaised | FS_FocusOnPress;
    FormStyle = FF_FrameBand | FF_InnerShadow | FF_Opaque | FF_Caption;
    Border = 5;
    if (Site) {
        Wdt = Site->ClientRgt - Site->Border;
        Site->State |= FST_SizesDue;   // the site's next layout stacks the new panel
    }
}

void TScrollForm::SetFold(bool Fold) {
    if (Fold == Folded()) return;
    if (Fold) {
        FullHgt = Hgt;
        FullClient = ClientBtm - ClientTop;
        State |= FST_Minimised;
        Hgt = GUIMetrics().CaptionHgt + BrdEx;
    } else {
        State &= ~FST_Minimised;
        Hgt = FullHgt;
    }
    CalcSizes();
    if (!Child.empty()) BuildClientQuads();
    if (SiteForm) SiteForm->SortChildren();
    RequestRedraw();
}

void TScrollForm::Minimise() { SetFold(true); }
void TScrollForm::Unfold() { SetFold(false); }
void TScrollForm::ToggleFold() { SetFold(!Folded()); }

void TScrollForm::OnScaleUI(int32_t OldUnit) {
    if (OldUnit <= 0) return;
    // The unfolded client height follows the unit too, or a second change of unit would start
    // from a height measured in the first.
    FullClient = FullClient / OldUnit * GUIMetrics().GUIUnit;
    FullHgt = Border + GUIMetrics().CaptionHgt + FullClient + ((Style & FS_InnerFrame) ? 2 : BrdIn);
}

int32_t TScrollForm::CursorActivate(TCursor& Cursor, uint32_t Action) {
    const uint32_t Buttons = Action & BST_Buttons;
    if ((FormStyleEx & 0x40) && (Buttons & CA_Right) && Parent) return Parent->CursorActivate(Cursor, Action);
    if ((HitCode != HC_Body && HitCode != HC_Caption) || Buttons != CA_Left || !SiteForm)
        return TGUIForm::CursorActivate(Cursor, Action);
    const bool OnBody = HitCode == HC_Body;
    if ((OnBody && (Action & BST_Press)) || (!OnBody && (Action & BST_DragStart))) {
        // The stack follows the pointer, which stays in the band where the offset is allowed.
        const int32_t PressY = (Action & BST_DragStart) ? Cursor.CapY : Cursor.Y;
        SiteForm->SortChildren();
        DragScroll = SiteForm->ChildScroll;
        CaptureCode = HC_Body;
        CaptureHit = true;
        const TRect Band = {0, PressY + SiteForm->ScrlMax - DragScroll, GUIState().GUIRootTask ? GUIState().GUIRootTask->Wdt : 0,
                            PressY - DragScroll + 1};
        Cursor.SetClipRect(&Band);
        int32_t R = GR_Capture;
        if (OnBody && (Style & FS_FocusOnPress)) R |= GR_TakeFocus;
        return R;
    }
    if (!OnBody && (Action & BST_Click)) {
        ToggleFold();
        return GR_Redraw;
    }
    return 0;   // a press on the caption bar waits to become a click or a drag
}

int32_t TScrollForm::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    if (!Dragging() || !SiteForm) return TGUIForm::CursorMove(Cursor, X, Y);
    return SiteForm->Scroll(Y + DragScroll - Cursor.CapY) ? GR_Redraw : 0;
}

void TScrollForm::WheelScroll(int32_t Delta) {
    // One notch (120) moves 15 units: 60 pixels at unit 4.
    if (SiteForm && SiteForm->Scroll(Delta * GUIMetrics().GUIUnit / 8 + SiteForm->ChildScroll)) RequestRedraw();
}

float TScrollForm::TexShiftT(int32_t ScreenTop, int32_t TexHeight) const {
    // The planes give T = -y / height + shift in screen rows; this makes T = -(TexPos + row in
    // the panel) / height, so the pattern runs on along the stack and moves with it.
    return TexHeight > 0 ? float(ScreenTop - TexPos) / float(TexHeight) : 0.0f;
}

void TScrollForm::DrawPage() {
    const int32_t TexH = SkinTextureHeight();
    if (TexH > 0) {
        int32_t X = Px, Y = Py;
        if (Parent) Parent->ClientToView(X, Y);
        SetSkinTexOffset(0, TexShiftT(Y, TexH));
    }
    DrawFrame();
    const int32_t U = GUIMetrics().GUIUnit;
    const int32_t BarH = GUIMetrics().CaptionHgt + (!Folded() && !(Style & FS_InnerSunken) ? 2 : 0);
    DrawGradientQuad4(GUIGraphicsState().SkinFrame[3], GUIGraphicsState().SkinFrame[1], float(BrdEx), float(BrdEx), float(Wdt - BrdEx), float(BarH));
    if ((FormStyle & FF_Caption) && GUIMetrics().NormalFont) {
        SelectFont(GUIMetrics().NormalFont);
        const int32_t X = (Style & FS_CaptionCentred) == FS_CaptionCentred
                              ? (Wdt - int32_t(Caption.size()) * GUIMetrics().NormalFont->Kerning) / 2
                              : Border + U;
        const float Y = float((6 * U + GUIMetrics().NormalFont->CapHgt + 3) / 2), Room = float(Wdt - 2 * Border);
        SetGUIColour(GUIGraphicsState().SkinFrame[1]);
        DrawTextClipped(Caption, float(X - 1), Y, Room);
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        DrawTextClipped(Caption, float(X), Y, Room);
    }
    if (TexH > 0) ApplySkinTexGen();
}
