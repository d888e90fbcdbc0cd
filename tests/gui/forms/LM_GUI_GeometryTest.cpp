// Form geometry without GL: client edges, scroll thumbs and positions (including the zero-step
// guard), the wheel, coordinate round trips, anchors on resize, and rescaling between units.
#include "support/LM_GUIFixture.h"

#include <cmath>
#include <random>

namespace {

using GeometryTest = TGUITest;

TEST_F(GeometryTest, ClientEdgesFollowFrameCaptionAndScrollBars) {
    TGUIForm* F = NewForm();
    F->Border = 1;
    // FormStyle and the sizes are plain fields, so nothing is recomputed until CalcSizes runs;
    // each check here needs a call after the change.
    F->FormStyle = FF_Caption;
    F->CalcSizes();
    EXPECT_EQ(F->ClientTop, GUIMetrics().CaptionHgt) << "caption without frames: CaptionHgt + BrdIn";
    F->FormStyle = FF_Caption | FF_Opaque;
    F->CalcSizes();
    // FF_Opaque moves the top edge down by 2 more pixels: at unit 4 the caption is 22 high, so
    // ClientTop goes from 22 to 24.
    EXPECT_EQ(F->ClientTop, GUIMetrics().CaptionHgt + 2);
    F->FormStyle = FF_VScroll;
    F->Wdt = 302;
    F->CalcSizes();
    // 302 - 281 = 21 pixels on the right go to the border and the vertical bar. Without a caption
    // the top edge falls back to the bare border.
    EXPECT_EQ(F->ClientRgt, 281);
    EXPECT_EQ(F->ClientTop, F->Border);
}

TEST_F(GeometryTest, ThumbsKeepTheirMinimumAndContentThatFitsDoesNotScroll) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_VScroll | FF_HScroll;
    F->ClientSpcY = 100000;   // a tiny vertical thumb
    F->ClientSpcX = 100000;
    F->CalcSizes();
    // In proportion to 100000 pixels of content the thumb would be tiny, so both lengths stop at
    // the minimum of 9.
    EXPECT_EQ(F->VS_TLen, 9);
    EXPECT_EQ(F->HS_TLen, 9);
    F->ClientSpcY = 10;   // fits
    F->CalcSizes();
    // Content of 10 pixels leaves nothing to scroll, so the requested 0.7 ends as 0. Positions are
    // fractions from 0 to 1, not pixels.
    F->SetVScroll(0.7f);
    EXPECT_EQ(F->VS_Pos, 0);
    EXPECT_EQ(F->VS_TLen, F->Hgt - F->Border - F->ClientTop - 2 * GUIMetrics().ScrollBarW) << "the thumb fills the track";
}

TEST_F(GeometryTest, SteppedScrollingSnapsAndAZeroStepIsHarmless) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_VScroll | FF_HScroll | FF_Stepped;
    F->CalcSizes();
    // The step is set by hand after CalcSizes, which computes the steps itself. 0.3 / 0.25 = 1.2
    // rounds to one step, hence 0.25.
    F->VS_Stp = 0.25f;
    F->SetVScroll(0.3f);
    EXPECT_FLOAT_EQ(F->VS_Pos, 0.25f);
    // Content that fits gives a horizontal step of 0: snapping must not divide by it.
    F->ClientSpcX = 10;
    F->CalcSizes();
    EXPECT_EQ(F->HS_Stp, 0);
    F->SetHScroll(0.5f);
    EXPECT_EQ(F->HS_Pos, 0);
    // Every ordered comparison with a NaN is false, so a plain range clamp could let it through;
    // the position must still end as 0.
    F->SetHScroll(std::nanf(""));
    EXPECT_EQ(F->HS_Pos, 0);
    F->ClientSpcX = 0;   // no content at all: the thumb length must not divide by it either
    F->CalcSizes();
    EXPECT_GE(F->HS_TLen, ThumbMin);
}

TEST_F(GeometryTest, WheelNotchesScrollWholeStepsRoundedHalfToEven) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_VScroll;
    F->ClientSpcY = 4000;
    F->CalcSizes();
    // Set after CalcSizes so that the test's step of 0.1 stands. The 4000 pixels of content make
    // sure there is something to scroll.
    F->VS_Stp = 0.1f;
    // A notch is 120 and a negative delta scrolls down: -240 is two notches, so 0 + 2 * 0.1 = 0.2.
    F->WheelScroll(-240);
    EXPECT_NEAR(F->VS_Pos, 0.2f, 1e-6);
    // 60 / 120 = 0.5, which goes to the even neighbour 0 and not up to 1, so the position stays at
    // 0.2.
    F->WheelScroll(60);   // half a notch rounds to 0
    EXPECT_NEAR(F->VS_Pos, 0.2f, 1e-6);
    F->WheelScroll(120);
    EXPECT_NEAR(F->VS_Pos, 0.1f, 1e-6);
}

TEST_F(GeometryTest, ClientToPageUndoesPageToClientAtAnyScrollPosition) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_VScroll | FF_HScroll | FF_Caption;
    F->ClientSpcX = 900;
    F->ClientSpcY = 1700;
    F->CalcSizes();
    // The fixed seed makes all 200 rounds repeatable, so a failing point can be reproduced.
    std::mt19937 Rng(7);
    std::uniform_real_distribution<float> Pos(0, 1);
    // Negative points lie outside the client area; the conversion must hold there too, as it is a
    // pure shift with no clamping.
    std::uniform_int_distribution<int32_t> Pt(-500, 500);
    for (int I = 0; I < 200; ++I) {
        F->SetHScroll(Pos(Rng));
        F->SetVScroll(Pos(Rng));
        const int32_t X = Pt(Rng), Y = Pt(Rng);
        int32_t A = X, B = Y;
        // Both calls change A and B in place. The round trip is exact only if the two directions
        // use the same whole-pixel scroll offset, even though the position is a random fraction.
        F->PageToClient(A, B);
        F->ClientToPage(A, B);
        ASSERT_EQ(A, X);
        ASSERT_EQ(B, Y);
    }
}

TEST_F(GeometryTest, ClientToViewAndViewToPageAgreeThroughNestedScrolledForms) {
    TGUIForm* Outer = NewForm();
    Outer->FormStyle = FF_VScroll;
    Outer->ClientSpcY = 2000;
    Outer->Px = 50;
    Outer->Py = 40;
    Outer->CalcSizes();
    // Scrolling the outer form halfway makes its offset non-zero, so a conversion that forgot the
    // parent's scroll would show.
    Outer->SetVScroll(0.5f);
    TGUIForm* Inner = NewForm(Outer);
    Inner->Px = 10;
    Inner->Py = 300;
    Inner->CalcSizes();
    int32_t X = 5, Y = 6;   // Inner's client point
    Inner->ClientToView(X, Y);
    int32_t PX = X, PY = Y;
    // ViewToPage ends in page coordinates, one stage short of the start, so PageToClient is needed
    // to get back to (5, 6).
    Inner->ViewToPage(PX, PY);
    int32_t CX = PX, CY = PY;
    Inner->PageToClient(CX, CY);
    EXPECT_EQ(CX, 5);
    EXPECT_EQ(CY, 6);
    // The sum walks down the tree: Outer's Py of 40, its client top, minus its scroll, then
    // Inner's Py of 300, its client top and the point's own 6.
    EXPECT_EQ(Y, 40 + Outer->ClientTop - Outer->ScrollY() + 300 + Inner->ClientTop + 6);
}

TEST_F(GeometryTest, SetSizeMovesAndStretchesByAnchors) {
    TGUIForm* P = NewForm();
    P->Wdt = 400;
    P->Hgt = 300;
    P->CalcSizes();
    TGUIForm* Stretch = NewForm(P);
    Stretch->Style = FS_AnchorH | FS_AnchorV;
    Stretch->Wdt = 100;
    Stretch->Hgt = 50;
    TGUIForm* Right = NewForm(P);
    Right->Style = FS_AnchorRight | FS_AnchorBottom;
    Right->Px = 200;
    Right->Py = 100;
    TGUIControl C[2];
    C[0].Style = FS_AnchorH;
    C[0].px = 10, C[0].wdt = 50;
    C[1].Style = FS_AnchorRight | FS_AnchorBottom;
    C[1].px = 300, C[1].py = 200;
    // The second argument is the index of the last control, not the count: 1 covers C[0] and C[1].
    P->AssignControls(C, 1, false);
    // The parent grows by 50 and 20. Stretching anchors add that to the size (100 to 150, 50 to
    // 70), right and bottom anchors add it to the position (200 to 250, 100 to 120).
    P->SetSize(450, 320);
    EXPECT_EQ(Stretch->Wdt, 150);
    EXPECT_EQ(Stretch->Hgt, 70);
    EXPECT_EQ(Right->Px, 250);
    EXPECT_EQ(Right->Py, 120);
    EXPECT_EQ(P->Control[0].wdt, 100);
    EXPECT_EQ(P->Control[1].px, 350);
    EXPECT_EQ(P->Control[1].py, 220);
    EXPECT_EQ(P->ClientRgt, 450 - P->Border);
}

TEST_F(GeometryTest, RescalingFourToSixAndBackLandsOnUnitMultiples) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_Caption | FF_Opaque;
    TGUIControl C[3];
    C[0].px = 8, C[0].py = 12, C[0].wdt = 40, C[0].hgt = 16;
    C[1].px = 60, C[1].py = 40, C[1].wdt = 80, C[1].hgt = 48;
    C[2].px = 100, C[2].py = 100, C[2].wdt = 24, C[2].hgt = 4;
    F->AssignControls(C, 2, false);
    F->Open();
    // Going from unit 4 to 6 turns px 60 into 60 / 4 * 6 = 90 and wdt 80 into 120; the way back
    // gives 60 and 80 again. Multiples of the unit survive without rounding loss.
    SetGUIScale(3);
    ASSERT_EQ(GUIMetrics().GUIUnit, 6);
    SetGUIScale(1);
    ASSERT_EQ(GUIMetrics().GUIUnit, 4);
    // Controls holds the last index, so the loop has to include it.
    for (int32_t I = 0; I <= F->Controls; ++I) {
        EXPECT_EQ(F->Control[I].px % 4, 0) << I;
        EXPECT_EQ(F->Control[I].wdt % 4, 0) << I;
    }
    EXPECT_EQ(F->Control[1].px, 60);
    EXPECT_EQ(F->Control[1].wdt, 80);
}

TEST_F(GeometryTest, FrameElementRectanglesSitInTheCaptionAndBars) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_Caption | FF_CloseBtn | FF_MaxBtn | FF_HideBtn | FF_VScroll;
    F->CalcSizes();
    TRecti Close, Max, Hide, Up;
    F->GetInternalRect(HC_Close, Close);
    F->GetInternalRect(HC_Maximise, Max);
    F->GetInternalRect(HC_Hide, Hide);
    F->GetInternalRect(HC_VScrollUp, Up);
    // At unit 4 and a width of 302 this is 302 - 17 - 4 = 281. The other buttons follow to the
    // left by the pitch of 19: maximise at 262, hide at 243.
    EXPECT_EQ(Close.l, F->Wdt - GUIMetrics().CapBtnSize - GUIMetrics().GUIUnit);
    EXPECT_EQ(Close.r - Close.l, GUIMetrics().CapBtnSize);
    EXPECT_EQ(Max.l, Close.l - GUIMetrics().CapBtnPitch);
    EXPECT_EQ(Hide.l, Close.l - 2 * GUIMetrics().CapBtnPitch);
    EXPECT_EQ(Up.t, F->ClientTop);
    EXPECT_EQ(Up.r - Up.l, GUIMetrics().ScrollBarW);
    TRecti Unchanged{1, 2, 3, 4};
    // A code that names no element must leave the caller's rectangle as it was.
    F->GetInternalRect(-77, Unchanged);
    EXPECT_EQ(Unchanged.r, 3);
}

}  // namespace
