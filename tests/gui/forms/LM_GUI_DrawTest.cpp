// Form drawing without GL, read back from the draw list: fades (a fade-out that ends closes the
// form and draws nothing), minimised forms, skipped controls, client quads around opaque
// children, scrolled content and its clipping, and the caret timer.
#include "support/LM_GUIFixture.h"
#include "core/gl/LM_FrameBuffer.h"

#include <algorithm>
#include <map>
#include <random>

namespace {

class DrawTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ScreenFrameBuffer.SetSize(800, 600);   // sub-regions need a buffer to clip to
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
    }
    // The counters are zeroed before the frame, so the result is what this one DrawGUI put out.
    // Drawing also moves fades on: a form whose fade-out has run its time is closed by this call.
    static size_t DrawnVertices() {
        GUIDraw.DrawCalls = 0;
        GUIDraw.Vertices = 0;
        DrawGUI();
        return size_t(GUIDraw.Vertices);
    }
};

// Control id times 10 plus the message, so the value shows both who drew and in which pass.
std::vector<int32_t> Messages;
int32_t Recorder(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg == CM_DrawBack || Msg == CM_DrawFront) Messages.push_back(C->ControlID * 10 + Msg);
    return 0;
}

TEST_F(DrawTest, AFadeOutThatEndsClosesTheFormAndDrawsNothingOfIt) {
    TGUIForm* F = NewForm();
    F->Open();
    const size_t Full = DrawnVertices();
    ASSERT_GT(Full, 0u);
    F->Hide();
    // Half the fade has passed, and the vertex count must equal that of the full form, since
    // dimming changes colours and not geometry. The second step brings the total to one and a half
    // times FadeTime, past the end.
    MainState().FrameTime += FadeTime / 2;
    EXPECT_EQ(DrawnVertices(), Full) << "half way: still drawn, dimmed";
    EXPECT_FALSE(F->WantsFree);
    MainState().FrameTime += FadeTime;
    EXPECT_EQ(DrawnVertices(), 0u);
    EXPECT_TRUE(F->WantsFree);
    EXPECT_FALSE(F->Visiblen());
}

TEST_F(DrawTest, ShowFadesInAndZoomFadesScaleAboutTheCorner) {
    TGUIForm* F = NewForm();
    F->Px = 100;
    F->Py = 100;
    F->Open();
    // Show has to start from a hidden form to fade in, and AniType 1 selects the zoom. AniTime
    // holds the moment the fade ends, not its length.
    F->SetVisiblen(false);
    F->AniType = 1;
    F->Show();
    EXPECT_EQ(F->AniState, 1);
    EXPECT_EQ(F->AniTime, MainState().FrameTime + FadeTime);
    DrawnVertices();
    // At the start of a zoom fade-in the form is scaled to nothing about (100, 100).
    GUIDraw.Clear();
    // The form is drawn directly into an emptied list with a fresh matrix stack, so the vertices
    // read below are its own.
    ResetMatrixStack();
    F->Draw();
    for (size_t I = 0; I < GUIDraw.Verts().size(); ++I) {
        EXPECT_NEAR(GUIDraw.Verts()[I].x, 100, 1.0);
        EXPECT_NEAR(GUIDraw.Verts()[I].y, 100, 1.0);
    }
    // The fade's end is noticed while drawing, so the time is moved on first and a frame is drawn
    // before AniState is checked.
    MainState().FrameTime += FadeTime;
    DrawnVertices();
    EXPECT_EQ(F->AniState, 0);
    EXPECT_EQ(FrameBufferState().MatrixStackPos, 0) << "the fade's scale was popped";
}

TEST_F(DrawTest, MinimisedFormsDrawTheirFrameOnlyAndHiddenDisabledControlsAreSkipped) {
    TGUIForm* F = NewForm();
    TGUIControl C[3];
    for (int32_t I = 0; I < 3; ++I) {
        C[I].ControlID = uint16_t(I + 1);
        C[I].MsgProc = Recorder;
    }
    C[1].State = CST_Disabled;                // drawn
    C[2].State = CST_Disabled | CST_Hidden;   // skipped
    F->AssignControls(C, 2, false);
    F->Open();
    Messages.clear();
    DrawnVertices();
    // The list reads 11, 21, then 12, 22: both controls get the first message before either gets
    // the second. Control 3 is missing since it is hidden as well as disabled.
    EXPECT_EQ(Messages, (std::vector<int32_t>{11, 21, 12, 22}));
    F->State |= FST_Minimised;
    Messages.clear();
    EXPECT_GT(DrawnVertices(), 0u);
    EXPECT_TRUE(Messages.empty()) << "no client, no controls";
}

TEST_F(DrawTest, ClientQuadsLeaveOutOpaqueChildren) {
    TGUIForm* F = NewForm();
    F->FormStyle = FF_Opaque;
    F->Open();
    EXPECT_TRUE(F->ClntQd.empty()) << "no opaque children: one fill";
    TGUIForm* Kid = NewForm(F);
    // With no style and no border the child covers exactly 100 to 150 across and 100 to 160 down,
    // which makes the hole easy to work out.
    Kid->FormStyle = FF_Opaque;
    Kid->Style = 0;
    Kid->Border = 0;
    Kid->Px = 100;
    Kid->Py = 100;
    Kid->Wdt = 50;
    Kid->Hgt = 60;
    Kid->CalcSizes();
    // The child was placed after the form had opened, so the quads are built anew by hand. Four
    // are enough to surround one hole.
    F->BuildClientQuads();
    ASSERT_FALSE(F->ClntQd.empty());
    EXPECT_LE(F->ClntQd.size(), 4u);
    int64_t Area = 0;
    for (const TRecti& Q : F->ClntQd) {
        Area += int64_t(Q.r - Q.l) * (Q.b - Q.t);
        const bool Overlaps = Q.l < 150 && Q.r > 100 && Q.t < 160 && Q.b > 100;
        EXPECT_FALSE(Overlaps) << Q.l << "," << Q.t << "," << Q.r << "," << Q.b;
    }
    const int64_t Client = int64_t(F->ClientRgt - F->Border) * (F->ClientBtm - F->ClientTop);
    // The child takes 50 * 60 = 3000 pixels. No quad touches it, so an equal area means that the
    // quads neither overlap one another nor leave gaps, provided they stay inside the client area.
    EXPECT_EQ(Area, Client - 50 * 60) << "the quads cover the rest exactly";
}

TEST_F(DrawTest, ClientQuadsAndOpaqueChildrenCoverTheClientAreaExactlyOnce) {
    // The fixed seed repeats the same layouts from run to run with the same standard library, so a
    // round named in a failure can be replayed.
    std::mt19937 Rng(20261214);
    auto Pick = [&](int32_t Lo, int32_t Hi) { return std::uniform_int_distribution<int32_t>(Lo, Hi)(Rng); };
    for (int32_t Round = 0; Round < 150; ++Round) {
        TGUIForm* F = NewForm();
        F->FormStyle = FF_Opaque;
        F->Wdt = Pick(60, 200);
        F->Hgt = Pick(60, 160);
        F->Open();
        const int32_t CW = F->ClientRgt - F->Border, CH = F->ClientBtm - F->ClientTop;
        std::vector<TRecti> Covered;
        for (int32_t K = Pick(1, 5); K > 0; --K) {
            TGUIForm* C = NewForm(F);
            C->FormStyle = Pick(0, 2) == 0 ? FF_Panel : FF_Opaque;
            C->Style = Pick(0, 1) ? FS_InnerSunken : 0;   // an inner frame: the cover grows by BrdIn
            C->Border = Pick(0, 3);
            C->Px = Pick(-20, CW);   // some stick out of the client area
            C->Py = Pick(-20, CH);
            C->Wdt = Pick(8, 90);
            C->Hgt = Pick(8, 90);
            C->CalcSizes();
            // This is the child's client area in the parent's client coordinates, grown by BrdIn
            // on each side. The child's own border lies outside it and has to be filled by the
            // parent.
            Covered.push_back({C->Px + C->Border - C->BrdIn, C->Py + C->ClientTop - C->BrdIn,
                               C->Px + C->ClientRgt + C->BrdIn, C->Py + C->ClientBtm + C->BrdIn});
        }
        F->BuildClientQuads();
        if (F->ClntQd.empty()) {
            // One cell: no child cuts the client area, which the frame then fills whole.
            for (const TRecti& R : Covered) {
                const bool Misses = R.r <= 0 || R.b <= 0 || R.l >= CW || R.t >= CH;
                const bool Whole = R.l <= 0 && R.t <= 0 && R.r >= CW && R.b >= CH;
                EXPECT_TRUE(Misses || Whole) << "round " << Round;
            }
            // Removing the form frees it along with its children, so 150 rounds do not pile up
            // under the root. The other way out of the round does the same.
            GUIState().GUIRootTask->RemoveChild(F);
            continue;
        }
        for (int32_t Y = 0; Y < CH; ++Y)
            for (int32_t X = 0; X < CW; ++X) {
                int32_t N = 0;
                // Each quad that holds the pixel adds 1. Right and bottom edges are exclusive, so
                // neighbours that share an edge do not both count it.
                for (const TRecti& Q : F->ClntQd) N += X >= Q.l && X < Q.r && Y >= Q.t && Y < Q.b;
                const bool UnderChild = std::any_of(Covered.begin(), Covered.end(), [&](const TRecti& R) {
                    return X >= R.l && X < R.r && Y >= R.t && Y < R.b;
                });
                // Children may overlap one another, so being under them counts once however many
                // there are. A sum of 0 is a gap, and 2 is a pixel drawn twice.
                ASSERT_EQ(N + (UnderChild ? 1 : 0), 1) << "round " << Round << " at " << X << "," << Y;
            }
        GUIState().GUIRootTask->RemoveChild(F);
    }
}

// Controls that draw a tagged box and note where it went and the clip region it was drawn in.
struct TDrawn {
    float Top = 0;
    TRect Clip{};
};
// A control that was not drawn has no entry. Reading with [] would add one, so use count to ask
// whether it was drawn.
std::map<uint16_t, TDrawn> Drawn;
int32_t BoxProc(PGUIControl C, int32_t Msg, int32_t, int32_t) {
    if (Msg != CM_DrawBack) return 0;
    DrawFilledRect(C->px, C->py, C->wdt, C->hgt, {255, 0, 0, 255});
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    // The box just drawn is the last four vertices in the list. The smallest y among them is its
    // top edge after scrolling and offsets have been applied.
    float Top = V[V.size() - 1].y;
    for (size_t I = V.size() - 4; I < V.size(); ++I) Top = std::min(Top, V[I].y);
    Drawn[C->ControlID] = {Top, FrameBufferState().CurrentFrameBuffer->RegionStack[size_t(FrameBufferState().CurrentFrameBuffer->RegionStackPos)].Rect};
    return 0;
}

TEST_F(DrawTest, AScrolledFormDrawsItsContentHigherClippedToItsClientArea) {
    TGUIForm* F = NewForm();
    F->Px = 100;
    F->Py = 50;
    F->Wdt = 300;
    F->Hgt = 300;
    F->FormStyle |= FF_VScroll;
    F->ClientSpcY = 1000;
    TGUIControl Box;
    Box.ControlID = 1;
    Box.px = 10;
    Box.py = 20;
    Box.wdt = 30;
    Box.hgt = 10;
    Box.MsgProc = BoxProc;
    F->AssignControls(&Box, 0, false);
    TGUIForm* Kid = NewForm(F);
    Kid->FormStyle = FF_Panel;
    Kid->Style = 0;
    Kid->Px = 40;
    Kid->Py = 80;
    Kid->Wdt = 100;
    Kid->Hgt = 60;
    Box.ControlID = 2;
    Kid->AssignControls(&Box, 0, false);
    F->Open();

    Drawn.clear();
    DrawnVertices();
    const TDrawn Still1 = Drawn[1], Still2 = Drawn[2];
    const TRect Client = {F->Px + F->Border, F->Py + F->ClientTop, F->Px + F->ClientRgt, F->Py + F->ClientBtm};
    EXPECT_EQ(Still1.Clip.A(), Client.A()) << "the form's controls are clipped to its client area";
    EXPECT_FLOAT_EQ(Still1.Top, float(F->Py + F->ClientTop + 20));

    // SetVScroll takes a fraction of the scroll range, which is the content height less the
    // visible height. If 260 pixels were visible, the range would be 740 and 40 pixels would be
    // about 0.054.
    F->SetVScroll(40.0f / float(F->ClientSpcY - (F->ClientBtm - F->ClientTop)));
    ASSERT_EQ(F->ScrollY(), 40);
    Drawn.clear();
    DrawnVertices();
    EXPECT_FLOAT_EQ(Drawn[1].Top, Still1.Top - 40);
    EXPECT_FLOAT_EQ(Drawn[2].Top, Still2.Top - 40) << "children move with the content";
    EXPECT_EQ(Drawn[1].Clip.A(), Client.A()) << "the clip does not move";
    // The child's top goes from 80 to 40 in the client area and stays in view, so its clip moves
    // by the full 40 and is not cut by the parent.
    EXPECT_EQ(Drawn[2].Clip.T, Still2.Clip.T - 40);

    // Scrolled far enough, the child's client area lies above the parent's: it is clipped away.
    F->SetVScroll(1);
    // At the end of the range the content has moved up by at least 700, as the form is 300 high,
    // while the child ends at 140. Control 1 is out of view too, but it still gets its draw
    // message because the parent's own clip is not empty.
    Drawn.clear();
    DrawnVertices();
    EXPECT_EQ(Drawn.count(2), 0u);
    EXPECT_EQ(Drawn.count(1), 1u);
}

TEST_F(DrawTest, TheCaretBlinksEveryFiveTicksOnlyForBlinkingControls) {
    TGUIForm* F = NewForm();
    TGUIControl C[2];
    C[0].Style = CS_CaretBlink;
    F->AssignControls(C, 1, false);
    // Controls are counted from 1 here: 1 is C[0], which has the blink style, and 2 is C[1], which
    // has not.
    SetGUIFocus(F, 1);
    const uint32_t Before = F->State & FST_Caret;
    for (int I = 0; I < 4; ++I) F->FocusTimer();
    EXPECT_EQ(F->State & FST_Caret, Before);
    F->FocusTimer();
    EXPECT_NE(F->State & FST_Caret, Before);
    SetGUIFocus(F, 2);
    const uint32_t Now = F->State & FST_Caret;
    for (int I = 0; I < 10; ++I) F->FocusTimer();
    EXPECT_EQ(F->State & FST_Caret, Now) << "a control without caret blinking";
}

TEST_F(DrawTest, FormsFoundByClassAndClampedIntoTheRoot) {
    TGUIForm* A = NewForm();
    A->FormClassID = 77;
    TGUIForm* B = NewForm();
    EXPECT_EQ(FindFormByClassID(nullptr, 77), A);
    EXPECT_EQ(FindFormByClassID(B, 0), nullptr);
    A->SetVisiblen(false);
    EXPECT_EQ(FindFormByClassID(nullptr, 77), nullptr) << "only visible forms are found";
    // Activation also reaches the hidden form that the search just above passed over.
    EXPECT_TRUE(ActivateFormByClassID(77));
    EXPECT_FALSE(ActivateFormByClassID(78));
    B->Px = -20;
    B->Py = 1;
    // The limits differ by side: the left edge stops at 0, while the top stops one GUIUnit down,
    // so a Py of 1 is moved as well.
    B->ClampPosition();
    EXPECT_EQ(B->Px, 0);
    EXPECT_EQ(B->Py, GUIMetrics().GUIUnit);
    B->Px = 700;
    B->ClampPosition();
    EXPECT_EQ(B->Px, 800 - B->Wdt);
}

}  // namespace
