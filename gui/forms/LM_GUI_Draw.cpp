// Form drawing (frame, caption, scroll bars, client area, fades, client quads) and the GUI pass.
#include "gui/forms/LM_GUI_Main.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/drawing/LM_Text.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/gl/LM_Textures.h"

#include <algorithm>
#include <cmath>

namespace {

// The scroll offset of the content the form being drawn lies in: a child's client region is
// placed in its parent's region, which does not move with the parent's scrolling.
int32_t ParentScrollX = 0, ParentScrollY = 0;

TRectF RectOf(int32_t L, int32_t T, int32_t R, int32_t B) { return {float(L), float(T), float(R), float(B)}; }

}  // namespace

// -- Forms ---------------------------------------------------------------------------------------------

void TGUIForm::Draw() {
    // Every path out must pop this translation, since parents and later siblings draw on the same
    // matrix stack.
    PushTranslate2D(float(Px), float(Py));
    // Queued quads are flushed first so that they are drawn with the skin they were queued under.
    // A form with no GUISkin keeps whichever skin is selected at that moment.
    if (Parent && Parent->IsTask() && GUISkin && GUISkin != GUIGraphicsState().CurrentSkin) {
        GUIDraw.Flush();
        SelectGUISkin(GUISkin);
    }
    const int32_t Depth = FrameBufferState().MatrixStackPos;   // a zoom fade pushes its scale on top
    auto PopFade = [&] {
        while (FrameBufferState().MatrixStackPos > Depth) PopMatrix();
    };
    // FadeEffect returns false only when a closing fade has run out and Close has been called. The
    // form is then not drawn, and just the matrices pushed here are taken off again.
    if (AniState != 0 && !FadeEffect()) {
        PopFade();
        PopMatrix();
        return;
    }
    DrawPage();
    if (!(State & FST_Minimised)) {
        const int32_t SX = (FormStyle & FF_NoScrollOfs) ? 0 : ScrollX(), SY = (FormStyle & FF_NoScrollOfs) ? 0 : ScrollY();
        // The region is placed relative to the parent's region, so the parent's scroll is
        // subtracted by hand. With Px 50, Border 4 and a parent scrolled by 30 it starts at 50 -
        // 30 + 4 = 24. When no region is granted, the client area and all children are skipped.
        if (GUIGetSubregion(Px - ParentScrollX + Border, Py - ParentScrollY + ClientTop, ClientRgt - Border,
                            ClientBtm - ClientTop)) {
            PushTranslate2D(float(Border - SX), float(ClientTop - SY));
            // Saved on the stack because Child[]->Draw below recurses through here; each level
            // must hand its own parent's offsets back to the next sibling.
            const int32_t OldX = ParentScrollX, OldY = ParentScrollY;
            ParentScrollX = SX;
            ParentScrollY = SY;
            if (!ClntQd.empty()) {
                const TA4b Bk = BkCol0 ? *BkCol0 : GUIGraphicsState().WindowColour;
                for (const TRecti& Q : ClntQd) DrawFilledRect(Q.l, Q.t, Q.r - Q.l, Q.b - Q.t, Bk);
            }
            DrawClient();
            for (auto& C : Child)
                if (C->FVisible) C->Draw();
            ParentScrollX = OldX;
            ParentScrollY = OldY;
            // The matrix is already shifted by -SX, -SY, so drawing at SX, SY keeps the shadow
            // fixed to the client's corner while the content scrolls. FF_InnerShadow wins when
            // both flags are set.
            if (FormStyle & FF_InnerShadow)
                DrawInnerShadow(SX, SY, ClientRgt - Border, ClientBtm - ClientTop);
            else if (FormStyle & FF_SoftShadow)
                DrawSoftShadowFrame(SX, SY, ClientRgt - Border, ClientBtm - ClientTop, 4 * GUIMetrics().GUIUnit, 80);
            PopMatrix();
            GUIReleaseSubregion();
        }
    }
    // Opacity is global to the drawing code, so it goes back to full before the next form. If the
    // fade ended in this frame, AniState is already 0 and the opacity was not touched.
    if (AniState != 0 && AniType == 0) SetGUIOpacity(1, 1);
    PopFade();
    PopMatrix();
}

bool TGUIForm::FadeEffect() {
    // T is the share of the fade still to run: with FadeTime 200 and 50 left it is 0.25, so an
    // opening form gets V = 0.75 and a closing one V = 0.25. The signed difference keeps working
    // when the clock wraps.
    const double T = double(int32_t(AniTime - MainState().FrameTime)) / double(FadeTime);
    auto Apply = [&](double V) {
        if (AniType == 0) {
            SetGUIOpacity(float(V), float(V));
        } else {
            // V = 1 gives S = 0 and full size, V = 0 gives S = 1 and size zero; V = 0.75 gives S =
            // 0.0625 * 2.5 = 0.156, a scale of about 0.84.
            const double S = (1 - V) * (1 - V) * (3 - 2 * (1 - V));   // SmoothStep of t
            TA4x4f M{};
            M[0][0] = M[1][1] = float(1 - S);
            M[2][2] = M[3][3] = 1;
            PushMultMatrix(M);   // about the form's top-left corner; Draw pops it
        }
    };
    if (AniState == 1) {
        if (int32_t(MainState().FrameTime - AniTime) < 0) {
            Apply(std::clamp(1 - T, 0.0, 1.0));
            if (Task) Task->Invalidate(35);
            return true;
        }
        // The last frame of an opening fade applies neither opacity nor scale, so the form is
        // drawn in its normal state at once.
        AniState = 0;
        return true;
    }
    if (AniState == 2) {
        if (int32_t(MainState().FrameTime - AniTime) >= 0) {
            // Cleared before Close, so that Close does not find a fade still in progress.
            AniState = 0;
            Close(nullptr);
            return false;
        }
        Apply(std::clamp(T, 0.0, 1.0));
        if (Task) Task->Invalidate(35);
        RequestRedraw();
    }
    return true;
}

// Later parts paint over earlier ones: shadow, frame, caption bar and buttons, scroll bars, and
// the caption text last.
void TGUIForm::DrawPage() {
    const int32_t U = GUIMetrics().GUIUnit;
    if (FormStyle & FF_ShadowBox) DrawDropShadow(GUIGraphicsState().GUIAlphaByte, 0, 0, float(Wdt), float(Hgt));
    DrawFrame();
    if (FormStyle & FF_Caption) {
        DrawSplitGradient(GUIGraphicsState().SkinFrame[3], GUIGraphicsState().SkinFrame[2], RectOf(EdgeW, EdgeW, Wdt - EdgeW, GUIMetrics().CaptionHgt));
        // The mask compares three flags at once: the line pair under the caption needs FF_Opaque
        // with neither FF_CaptionInset nor FF_Panel.
        if ((FormStyle & (FF_CaptionInset | FF_Panel | FF_Opaque)) == FF_Opaque && !(Style & FS_InnerSunken))
            DrawHLinePair(GUIGraphicsState().SkinFrame[1], GUIGraphicsState().SkinFrame[5], RectOf(EdgeW, GUIMetrics().CaptionHgt, Wdt - EdgeW, GUIMetrics().CaptionHgt + EdgeW));
        for (int32_t Code : {HC_Close, HC_Maximise, HC_Hide}) {
            const uint32_t Bit = Code == HC_Close ? FF_CloseBtn : Code == HC_Maximise ? FF_MaxBtn : FF_HideBtn;
            if (!(FormStyle & Bit)) continue;
            TRecti R;
            GetInternalRect(Code, R);
            // A button is lit while hovered, or while it holds the press and CaptureHit is set.
            const bool Hot = HitCode == Code || (CaptureCode == Code && CaptureHit);
            if (Hot) DrawGradientOutline(GUIGraphicsState().SkinFrameBk[6], GUIGraphicsState().SkinFrameBk[5], float(R.l - 1), float(R.t - 1), float(R.r + 1), float(R.b + 1));
            SetGUIColour(GUIGraphicsState().SkinText[6]);
            const int32_t Icon = Code == HC_Close ? GlyphState().GlyphClose
                                  : Code == HC_Hide ? GlyphState().GlyphHide
                                  : (State & FST_Maximised) ? GlyphState().GlyphRestore
                                                            : GlyphState().GlyphMaximise;
            DrawGUIGlyphIn(Icon, R.l, R.t, R.r, R.b, Hot);
        }
    }
    const int32_t SB = GUIMetrics().ScrollBarW;
    auto Arrow = [&](int32_t Code, int32_t Icon) {
        TRecti R;
        GetInternalRect(Code, R);
        BevelProc(R.l, R.t, R.r - R.l, R.b - R.t, CaptureCode == Code && CaptureHit, false);
        SetGUIColour(GUIGraphicsState().SkinText[5]);
        DrawGUIGlyphIn(Icon, R.l, R.t, R.r, R.b, HitCode == Code || (CaptureCode == Code && CaptureHit));
    };
    // The skin texture moves with a thumb, so a textured thumb looks carried rather than uncovered.
    const float TexW = float(SkinTextureWidth());
    if (FormStyle & FF_VScroll) {
        const int32_t L = Wdt - Border - SB;
        DrawEtchedFrame(true, RectOf(L - EdgeW, ClientTop - EdgeW, Wdt - Border + EdgeW, Hgt + EdgeW - Border));
        // The track above and below the thumb lies in a shallow trough.
        DrawSoftShadowFrame(L, ClientTop + SB, SB, VS_TPos - ClientTop - SB, U, 80);
        // VS_TPos counts from the top of the form, not of the track. This trough runs from the
        // thumb's lower end to the top of the down arrow, at Hgt - Border - SB.
        DrawSoftShadowFrame(L, VS_TPos + VS_TLen, SB, Hgt - Border - SB - VS_TPos - VS_TLen, U, 80);
        Arrow(HC_VScrollUp, GlyphState().GlyphUp);
        Arrow(HC_VScrollDown, GlyphState().GlyphDown);
        // The offset is a fraction of the texture: a thumb at 64 on a texture 256 wide gives 0.25.
        // The test on TexW also prevents a division by zero when there is no texture.
        if (TexW > 0) SetSkinTexOffset(0, float(VS_TPos) / TexW);
        DrawScrollThumb(L, VS_TPos, SB, VS_TLen, false);
        if (TexW > 0) ApplySkinTexGen();
    }
    if (FormStyle & FF_HScroll) {
        const int32_t T = Hgt - Border - SB;
        DrawEtchedFrame(true, RectOf(Border - EdgeW, T - EdgeW, ClientRgt + EdgeW, Hgt + EdgeW - Border));
        DrawSoftShadowFrame(Border + SB, T, HS_TPos - Border - SB, SB, U, 80);
        DrawSoftShadowFrame(HS_TPos + HS_TLen, T, ClientRgt - SB - HS_TPos - HS_TLen, SB, U, 80);
        Arrow(HC_HScrollLeft, GlyphState().GlyphLeft);
        Arrow(HC_HScrollRight, GlyphState().GlyphRight);
        if (TexW > 0) SetSkinTexOffset(-float(HS_TPos) / TexW, 0);
        BevelProc(HS_TPos, T, HS_TLen, SB, false, false);
        if (TexW > 0) ApplySkinTexGen();
    }
    if ((FormStyle & FF_Caption) && GUIMetrics().NormalFont) {
        SelectFont(GUIMetrics().NormalFont);
        int32_t Room = Wdt - 2 * U - 2 * Border;
        if (FormStyle & FF_CloseBtn) Room -= GUIMetrics().CapBtnSize;
        if (FormStyle & FF_HideBtn) Room -= GUIMetrics().CapBtnSize + GUIMetrics().CapBtnPitch;
        int32_t X = Border + 4;
        // The text moves right by 21 - 4 = 17 pixels, and Room shrinks by the same amount so that
        // the right limit stays put.
        if (Glyph >= 1) {
            X = Border + 21;
            Room -= 17;
        }
        if ((Style & FS_CaptionCentred) == FS_CaptionCentred) X = (Wdt - TextWidth(Caption)) / 2;
        // Y lies half a capital's height below the middle of the strip between BrdEx and
        // CaptionHgt, rounded up: heights 9 and 20 with BrdEx 2 give 32 / 2 = 16.
        const int32_t Y = (GUIMetrics().NormalFont->CapHgt + GUIMetrics().CaptionHgt + BrdEx + 1) / 2;
        // The caption is drawn twice, first one pixel up and left in a frame colour, then in the
        // text colour on top, which gives it a relief edge.
        SetGUIColour(GUIGraphicsState().SkinFrame[1]);
        DrawTextClipped(Caption, float(X - 1), float(Y), float(Room));
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        DrawTextClipped(Caption, float(X), float(Y + 1), float(Room));
    }
}

void TGUIForm::DrawFrame() {
    if (State & FST_Minimised) {
        if (Style & FS_OuterRaised)
            DrawEtchedFrame(false, RectOf(0, 0, Wdt, Hgt));
        else if (Style & FS_OuterSunken)
            DrawTwoColourFrame(GUIGraphicsState().SkinFrame[0], GUIGraphicsState().SkinFrame[6], RectOf(0, 0, Wdt, Hgt));
        return;
    }
    // The band is up to four strips between the outer edge E and the inner edge I. Each test drops
    // a strip without width: Border 6 with E = I = 2 leaves a left strip from 2 to 4. With a
    // caption there is no top strip, and the side strips start below the caption bar.
    if ((FormStyle & FF_FrameBand) && !(State & FST_Child)) {
        const int32_t E = BrdEx, I = BrdIn;
        const TA4b C = GUIGraphicsState().SkinFrame[3];
        const int32_t L = Border - I, T = ClientTop - I, R = ClientRgt + I, B = ClientBtm + I;
        if (!(FormStyle & FF_Caption) && E + I < ClientTop) DrawFilledRect(E, E, Wdt - 2 * E, T - E, C);
        const int32_t BandTop = (FormStyle & FF_Caption) ? GUIMetrics().CaptionHgt : T;
        if (E + I < Border) DrawFilledRect(E, BandTop, L - E, B - BandTop, C);
        if (ClientRgt < Wdt - E - I) DrawFilledRect(R, BandTop, Wdt - E - R, B - BandTop, C);
        if (ClientBtm < Hgt - E - I) DrawFilledRect(E, B, Wdt - 2 * E, Hgt - E - B, C);
    }
    // When ClntQd has entries, Draw fills just those rectangles instead, leaving out what children
    // cover.
    if ((FormStyle & FF_Opaque) && ClntQd.empty()) {
        const TA4b Bk = BkCol0 ? *BkCol0 : GUIGraphicsState().WindowColour;
        DrawFilledRect(Border, ClientTop, ClientRgt - Border, ClientBtm - ClientTop, Bk);
    }
    if (Style & FS_OuterRaised)
        DrawEtchedFrame(false, RectOf(0, 0, Wdt, Hgt));
    else if (Style & FS_OuterSunken)
        DrawEtchedFrame(true, RectOf(0, 0, Wdt, Hgt));
    if (Style & FS_InnerRaised)
        DrawEtchedFrame(false, RectOf(Border - 2, ClientTop - 2, ClientRgt + 2, ClientBtm + 2));
    else if (Style & FS_InnerSunken)
        DrawEtchedFrame(true, RectOf(Border - 2, ClientTop - 2, ClientRgt + 2, ClientBtm + 2));
}

void TGUIForm::DrawClient() {
    // Two passes put the backs of all controls beneath all fronts, even where controls overlap.
    // Controls is the index of the last control, hence <=. A control is skipped only when it is
    // both disabled and hidden; either bit alone still draws.
    for (int32_t I = 0; I <= Controls; ++I) {
        TGUIControl& C = Control[I];
        if ((C.State & (CST_Disabled | CST_Hidden)) == (CST_Disabled | CST_Hidden)) continue;
        SendControlMsg(&C, CM_DrawBack);
    }
    for (int32_t I = 0; I <= Controls; ++I) {
        TGUIControl& C = Control[I];
        if ((C.State & (CST_Disabled | CST_Hidden)) == (CST_Disabled | CST_Hidden)) continue;
        // Selected anew for each control, because the one before may have left another font
        // selected.
        SelectFont(GUIMetrics().NormalFont);
        SendControlMsg(&C, CM_DrawFront);
    }
}

namespace {
void InsertCut(std::vector<int32_t>& Cuts, int32_t V) {
    // Keeps the cuts sorted and free of duplicates, so every grid cell has a positive size.
    auto It = std::lower_bound(Cuts.begin(), Cuts.end(), V);
    if (It == Cuts.end() || *It != V) Cuts.insert(It, V);
}
}  // namespace

void TGUIForm::BuildClientQuads() {
    // Splits the client area not covered by children into rectangles. Child edges cut it into a
    // grid, covered cells are marked, and free cells are joined into strips. A 100 x 80 client
    // with a child over 20..60 by 10..50 gives four: the full-width top, the left and right sides
    // down to the bottom, and the piece below the child.
    ClntQd.clear();
    State &= ~FST_QuadsDue;
    if (!(FormStyle & FF_Opaque)) return;
    const int32_t CW = ClientRgt - Border, CH = ClientBtm - ClientTop;
    std::vector<int32_t> Xs{0, CW}, Ys{0, CH};
    if (CW <= 0 || CH <= 0) return;
    struct TCover {
        int32_t L, T, R, B;
    };
    std::vector<TCover> Covers;
    for (auto& CP : Child) {
        const TGUIForm* C = CP.get();
        if (!C->FVisible || !(C->FormStyle & (FF_Panel | FF_Opaque))) continue;
        // The cover is the child's client area grown by BrdIn, in this form's client coordinates;
        // the rest of its border still gets background beneath it. Clamping leaves a child wholly
        // outside with an empty cover, dropped below.
        TCover V{std::clamp(C->Px + C->Border - C->BrdIn, 0, CW), std::clamp(C->Py + C->ClientTop - C->BrdIn, 0, CH),
                 std::clamp(C->Px + C->ClientRgt + C->BrdIn, 0, CW), std::clamp(C->Py + C->ClientBtm + C->BrdIn, 0, CH)};
        if (V.R <= V.L || V.B <= V.T) continue;
        Covers.push_back(V);
        InsertCut(Xs, V.L);
        InsertCut(Xs, V.R);
        InsertCut(Ys, V.T);
        InsertCut(Ys, V.B);
    }
    if (Xs.size() == 2 && Ys.size() == 2) return;   // one cell: DrawFrame fills the client whole
    const size_t NX = Xs.size() - 1, NY = Ys.size() - 1;
    std::vector<uint8_t> Used(NX * NY, 0);
    auto Cell = [&](size_t I, size_t J) -> uint8_t& { return Used[J * NX + I]; };
    // Each cover's edges are among the cuts, so a cell lies either wholly inside a cover or wholly
    // outside it.
    for (const TCover& V : Covers)
        for (size_t J = 0; J < NY; ++J)
            for (size_t I = 0; I < NX; ++I)
                if (Xs[I] >= V.L && Xs[I + 1] <= V.R && Ys[J] >= V.T && Ys[J + 1] <= V.B) Cell(I, J) = 1;
    for (size_t J = 0; J < NY; ++J)
        for (size_t I = 0; I < NX; ++I) {
            if (Cell(I, J)) continue;
            // Measures the free run to the right and downwards, in cells rather than pixels. The
            // longer run becomes one quad, a tie goes to the row, and its cells are marked so that
            // quads never overlap.
            size_t I2 = I, J2 = J;
            while (I2 + 1 < NX && !Cell(I2 + 1, J)) ++I2;
            while (J2 + 1 < NY && !Cell(I, J2 + 1)) ++J2;
            if (J2 - J > I2 - I) {
                for (size_t K = J; K <= J2; ++K) Cell(I, K) = 1;
                ClntQd.push_back({Xs[I], Ys[J], Xs[I + 1], Ys[J2 + 1]});
            } else {
                for (size_t K = I; K <= I2; ++K) Cell(K, J) = 1;
                ClntQd.push_back({Xs[I], Ys[J], Xs[I2 + 1], Ys[J + 1]});
            }
        }
}

void TGUIForm::BuildChildQuads() {
    // Reaches direct children only, without recursion. An opaque form with no children needs no
    // quads, since DrawFrame fills it whole.
    for (auto& C : Child)
        if ((C->FormStyle & FF_Opaque) && !C->Child.empty()) C->BuildClientQuads();
}

// -- The GUI pass --------------------------------------------------------------------------------------

void DrawGUI() {
    if (!GUIState().GUIRootTask) return;
    GUIDraw.Clear();
    if (!GUIGraphicsState().CurrentSkin)
        SelectGUISkin(&DefaultGUISkin);
    else
        ApplySkinTexGen();   // overlays drawn since the last pass may have changed the texture state
    // The root has no scrolling parent, so its region starts from zero offsets.
    ParentScrollX = ParentScrollY = 0;
    GUIState().GUIRootTask->Draw();
    TDragData& Drag = GUICursor.DragData;
    // Drawn after the whole form tree so that it lies on top, with the matrix stack and opacity
    // reset so that no form's state affects it.
    if (Drag.DragID && Drag.DrawGraphic) {
        ResetMatrixStack();
        SetGUIOpacity(1, 1);
        Drag.DrawGraphic(&Drag);
    }
    GUIDraw.Flush();
}
