// Form drawing without GL, read back from the draw list: fades (a fade-out that ends closes the
// form and draws nothing), minimised forms, skipped controls, client quads around opaque
// children, and the caret timer.
#include "support/LM_GUIFixture.h"
#include "core/gl/LM_FrameBuffer.h"

namespace {

// Each test builds its forms, then runs a whole draw pass and reads the vertex count or the form's
// fields afterwards. The 800 by 600 screen buffer set here is also the width the clamping test
// counts on.
class DrawTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ScreenFrameBuffer.SetSize(800, 600);   // sub-regions need a buffer to clip to
        CurrentFrameBuffer = &ScreenFrameBuffer;
    }
    // The counters are zeroed first, so the result belongs to this one pass. The pass also moves
    // fades along, which is why some tests call it and drop the result.
    static size_t DrawnVertices() {
        GUIDraw.DrawCalls = 0;
        GUIDraw.Vertices = 0;
        DrawGUI();
        return size_t(GUIDraw.Vertices);
    }
};

std::vector<int32_t> Messages;
// Packs control and message into one number: control 2 receiving message 1 records 21. This keeps
// the order of the calls as well as who got them.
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
    FrameTime += FadeTime / 2;
    EXPECT_EQ(DrawnVertices(), Full) << "half way: still drawn, dimmed";
    EXPECT_FALSE(F->WantsFree);
    // One and a half fade times have now passed. The end is noticed by the next draw pass, which
    // only marks the form for freeing, so F can still be read below.
    FrameTime += FadeTime;
    EXPECT_EQ(DrawnVertices(), 0u);
    EXPECT_TRUE(F->WantsFree);
    EXPECT_FALSE(F->Visiblen());
}

TEST_F(DrawTest, ShowFadesInAndZoomFadesScaleAboutTheCorner) {
    TGUIForm* F = NewForm();
    F->Px = 100;
    F->Py = 100;
    F->Open();
    // Hidden again after Open, so that Show has a fade-in to start.
    F->SetVisiblen(false);
    F->AniType = 1;
    F->Show();
    EXPECT_EQ(F->AniState, 1);
    // AniTime holds the moment the fade ends, not the one it began.
    EXPECT_EQ(F->AniTime, FrameTime + FadeTime);
    DrawnVertices();
    // At the start of a zoom fade-in the form is scaled to nothing about (100, 100).
    GUIDraw.Clear();
    // The form is drawn directly, without the full pass, so the cleared list holds its vertices
    // alone. FrameTime has not moved since Show, so the scale is still zero and each vertex falls
    // on the form's corner.
    ResetMatrixStack();
    F->Draw();
    for (size_t I = 0; I < GUIDraw.Verts().size(); ++I) {
        EXPECT_NEAR(GUIDraw.Verts()[I].x, 100, 1.0);
        EXPECT_NEAR(GUIDraw.Verts()[I].y, 100, 1.0);
    }
    FrameTime += FadeTime;
    DrawnVertices();
    EXPECT_EQ(F->AniState, 0);
    EXPECT_EQ(MatrixStackPos, 0) << "the fade's scale was popped";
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
    // The second argument is the index of the last control, not a count: 2 hands over all three.
    F->AssignControls(C, 2, false);
    F->Open();
    Messages.clear();
    DrawnVertices();
    // Both visible controls get message 1 before either gets message 2. The hidden third would
    // have added 31 and 32.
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
    Kid->FormStyle = FF_Opaque;
    Kid->Style = 0;
    Kid->Border = 0;
    Kid->Px = 100;
    Kid->Py = 100;
    Kid->Wdt = 50;
    Kid->Hgt = 60;
    // Position and size were written straight into the fields, so the derived sizes are
    // recalculated before the parent's quads are built around the child.
    Kid->CalcSizes();
    F->BuildClientQuads();
    ASSERT_FALSE(F->ClntQd.empty());
    // A rectangle with one rectangular hole splits into at most four: above, below, left and
    // right.
    EXPECT_LE(F->ClntQd.size(), 4u);
    int64_t Area = 0;
    for (const TRecti& Q : F->ClntQd) {
        Area += int64_t(Q.r - Q.l) * (Q.b - Q.t);
        // The child spans 100 to 150 across and 100 to 160 down. The comparisons are strict, so a
        // quad ending at exactly 100 touches it without overlapping.
        const bool Overlaps = Q.l < 150 && Q.r > 100 && Q.t < 160 && Q.b > 100;
        EXPECT_FALSE(Overlaps) << Q.l << "," << Q.t << "," << Q.r << "," << Q.b;
    }
    const int64_t Client = int64_t(F->ClientRgt - F->Border) * (F->ClientBtm - F->ClientTop);
    EXPECT_EQ(Area, Client - 50 * 60) << "the quads cover the rest exactly";
}

TEST_F(DrawTest, TheCaretBlinksEveryFiveTicksOnlyForBlinkingControls) {
    TGUIForm* F = NewForm();
    TGUIControl C[2];
    C[0].Style = CS_CaretBlink;
    F->AssignControls(C, 1, false);
    // Focus numbers start at 1, so this is C[0], the blinking control.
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
    // Activation also reaches a hidden form: A was hidden just above, and the plain search no
    // longer finds it.
    EXPECT_TRUE(ActivateFormByClassID(77));
    EXPECT_FALSE(ActivateFormByClassID(78));
    B->Px = -20;
    B->Py = 1;
    B->ClampPosition();
    EXPECT_EQ(B->Px, 0);
    // The top limit is GUIUnit, not 0, so even a Py of 1 is pushed down, while the left limit is
    // 0.
    EXPECT_EQ(B->Py, GUIUnit);
    B->Px = 700;
    B->ClampPosition();
    EXPECT_EQ(B->Px, 800 - B->Wdt);
}

}  // namespace
