// Tool tips on a fake clock (FrameTime set by hand, the GUI timer ticked by hand): the delay, the
// switch between tipped controls, the life of a tip, fading back in from a fade out, game tip
// classes, forms that go while a tip points at them, and closed forms freed at the next tick.
#include "support/LM_GUIFixture.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/gl/LM_FrameBuffer.h"

#include <string>
#include <vector>

namespace {

// Drives tool tips over a form with two push buttons, without a real pointer or timer. Hover asks
// a control for its hover answer and arms the tip if the answer calls for one; Wait moves
// FrameTime and ticks the GUI timer, which shows, switches and hides tips. Fades advance only when
// something draws, so tests that follow a fade call Draw or DrawGUI after moving the clock. The
// tip's state lives in the global ToolTipState, shared with the code under test.
class ToolTipsTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ScreenFrameBuffer.SetSize(800, 600);
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        // Static because iDat0 keeps only a pointer, and the texts must outlive SetUp.
        static const char* const Tips[] = {"Save the game", "Load a game"};
        std::vector<TGUIControl> T(2);
        for (int32_t I = 0; I < 2; ++I) {
            T[size_t(I)].CntrlClass = CC_PushButton;
            T[size_t(I)].px = int16_t(8 + 100 * I);
            T[size_t(I)].py = 2;
            T[size_t(I)].FCaption = I == 0 ? "Save" : "Load";
            T[size_t(I)].iDat0.SetP(Tips[I]);
        }
        Form = NewForm();
        // The 1 is the highest control index, not the count, so both buttons are assigned.
        Form->AssignControls(T.data(), 1, false);
        Form->Open();
    }
    // The cursor's part: the hover answer of control I arms its tip.
    void Hover(int32_t I) {
        // Hit codes are one above the control index, which leaves 0 for no control under the
        // pointer.
        const int32_t Code = I + 1;
        Form->HitCode = Code;
        const int32_t R = SendControlMsg(&Form->Control[I], CM_HoverPart, CST_Hover);
        if (R & GR_DragOrTip) ArmToolTip(Form, Code, (R & GR_TipFullDelay) != 0);
    }
    void Wait(uint32_t Ms) {
        // The timer's 100-ms ticks over the span.
        for (uint32_t T = 0; T < Ms; T += 100) {
            // The last step is cut to what is left: Wait(250) moves 100, 100 and 50 ms, with a
            // tick after each. The clock moves first, so the tick sees the new time.
            MainState().FrameTime += std::min<uint32_t>(100, Ms - T);
            GUITimerTick();
        }
    }
    static bool TipShows(const char* Text) {
        // ShownTip stays set after a tip is hidden, so the pointer alone does not prove that one
        // is up.
        return ToolTipState().ShownTip && ToolTipState().ShownTip->Showing && ToolTipState().ShownTip->Visiblen() && ToolTipState().ShownTip->Caption == Text;
    }

    TGUIForm* Form = nullptr;
};

TEST_F(ToolTipsTest, ATipShowsAfterTheDelayBelowThePointerAndNotWhenThePointerLeftBefore) {
    ToolTipState().TipPointerX = 300;
    ToolTipState().TipPointerY = 200;
    Hover(0);
    Wait(300);
    Form->HitCode = 0;   // left within the delay
    // 600 ms in all, well past the delay, so only the pointer's leaving can have kept the tip
    // away.
    Wait(300);
    EXPECT_FALSE(ToolTipState().ShownTip && ToolTipState().ShownTip->Showing);
    EXPECT_EQ(ToolTipState().TipForm, nullptr) << "the armed tip is forgotten once its delay has passed";

    Hover(0);
    Wait(400);
    EXPECT_FALSE(ToolTipState().ShownTip && ToolTipState().ShownTip->Showing) << "400 ms is not yet more than the delay";
    Wait(100);
    ASSERT_TRUE(TipShows("Save the game")) << "a push button's tip is its own text, not its caption";
    // The tip opens 22 pixels below the pointer and one to its left.
    EXPECT_EQ(ToolTipState().ShownTip->Py, 200 + 22);
    EXPECT_EQ(ToolTipState().ShownTip->Px, 300 - 1);
    EXPECT_EQ(ToolTipState().ShownTip->Invoker, Form);
    EXPECT_GT(ToolTipState().ShownTip->Wdt, TextWidth("Save the game"));
}

TEST_F(ToolTipsTest, MovingToAnotherTippedControlSwitchesAtTheNextTickAndATipLivesItsTime) {
    Hover(0);
    Wait(500);
    ASSERT_TRUE(TipShows("Save the game"));
    Hover(1);
    Wait(100);
    EXPECT_TRUE(TipShows("Load a game")) << "no new delay while a tip shows";

    // The fade in ends after FadeTime; the tip hides TipLife after that, hover or not.
    const uint32_t Shown = MainState().FrameTime;
    // Stops 100 ms before the tip's time is up; the 300 ms that follow end 200 ms past it.
    Wait(FadeTime + TipLife - 100 - (MainState().FrameTime - Shown));
    EXPECT_TRUE(ToolTipState().ShownTip->Showing);
    Wait(300);
    EXPECT_FALSE(ToolTipState().ShownTip->Showing);
    EXPECT_EQ(ToolTipState().ShownTip->AniState, 2) << "it fades out";
    MainState().FrameTime += FadeTime;
    // The end of a fade is noticed while drawing, so moving the clock alone would leave the tip
    // visible.
    DrawGUI();
    EXPECT_FALSE(ToolTipState().ShownTip->Visiblen()) << "the ended fade hides it";
}

TEST_F(ToolTipsTest, ATipFadingOutThatIsAskedAgainFadesBackInFromWhereItIs) {
    Hover(0);
    Wait(500);
    MainState().FrameTime += FadeTime;
    ToolTipState().ShownTip->Draw();
    ASSERT_FLOAT_EQ(ToolTipState().ToolTip->Opacity, 1);
    HideToolTip();
    MainState().FrameTime += FadeTime / 4;
    ToolTipState().ShownTip->Draw();
    // A quarter of the fade out has passed: 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(ToolTipState().ToolTip->Opacity, 0.75f);
    ToolTipState().ShownTip->TipShow();
    ToolTipState().ShownTip->Draw();
    EXPECT_FLOAT_EQ(ToolTipState().ToolTip->Opacity, 0.75f) << "no jump";
    MainState().FrameTime += FadeTime / 8;
    ToolTipState().ShownTip->Draw();
    // The fade in goes on from 0.75 at the usual rate, and an eighth of FadeTime adds 0.125.
    // Starting again from 0 would give 0.125 here.
    EXPECT_FLOAT_EQ(ToolTipState().ToolTip->Opacity, 0.875f);
}

// A game's tip class: one form of its own.
TAbstractToolTip* GameTip = nullptr;
int32_t AskedIndex = 0;
// Makes the form at the first request and hands out the same one afterwards. The root task owns
// it, so GameTip must be cleared before the tree goes.
TAbstractToolTip* MakeGameTip(int32_t Index) {
    AskedIndex = Index;
    if (!GameTip) GameTip = new TToolTip(GUIState().GUIRootTask);
    return GameTip;
}
int32_t TipClassProc(PGUIControl C, int32_t Msg, int32_t W, int32_t L) {
    // The control names its tip class by answering this message with the index kept in iDat4; all
    // other messages keep the icon button's behaviour.
    if (Msg == CM_TipClass) return C->iDat4.I();
    return IconButtonProc(C, Msg, W, L);
}

TEST_F(ToolTipsTest, AControlMayChooseARegisteredTipClassAndTheStandardTipGoes) {
    Hover(0);
    Wait(500);
    ASSERT_TRUE(TipShows("Save the game"));
    // Kept now, because ShownTip will point to the game's tip after the switch.
    TAbstractToolTip* Standard = ToolTipState().ShownTip;
    const int32_t Index = RegisterTipClass(MakeGameTip);
    EXPECT_EQ(Index, 1);
    Form->Control[1].MsgProc = TipClassProc;
    Form->Control[1].CntrlClass = CC_IconButton;
    Form->Control[1].iDat4.SetI(Index);
    Hover(1);
    Wait(100);
    EXPECT_EQ(AskedIndex, Index);
    EXPECT_EQ(ToolTipState().ShownTip, GameTip);
    EXPECT_TRUE(TipShows("Load")) << "other classes show their caption";
    EXPECT_FALSE(Standard->Showing) << "the standard tip was hidden";
    GameTip = nullptr;   // freed with the tree
}

TEST_F(ToolTipsTest, AFormThatGoesWhileItsTipIsArmedOrShownLeavesNothingPointingAtIt) {
    Hover(0);
    Wait(500);
    TGUIForm* Other = NewForm();
    // Matches the code armed on the next line, so the tip is not dropped merely because the
    // pointer seems to have left.
    Other->HitCode = 1;
    ArmToolTip(Other, 1, true);
    Other->Close(nullptr);
    Form->Close(nullptr);
    Wait(100);   // frees both
    EXPECT_EQ(ToolTipState().TipForm, nullptr);
    // The tip form itself lives on; only its link to the freed form is cleared.
    EXPECT_EQ(ToolTipState().ShownTip->Invoker, nullptr);
    // Runs ticks through the rest of the tip's life, then draws, so that a pointer left to either
    // form would be used.
    Wait(3000);
    DrawGUI();
}

TEST_F(ToolTipsTest, AFormClosedInItsOwnHandlerStaysValidUntilTheNextTick) {
    static TGUIForm* Closing = nullptr;
    Closing = Form;
    Form->Control[0].OnChange = [](PGUIControl C) {
        C->Parent->Close(C);
        C->Parent->Caption = "still here";   // the form and its controls are whole
        C->FCaption = "and so is the control";
    };
    // The handler runs inside this call, so the form closes while its own control is still being
    // worked on. Freeing it in Close would leave the handler writing to freed memory.
    EXPECT_EQ(ToggleCheckControl(&Form->Control[0]), 131);
    ASSERT_EQ(GUIState().GUIRootTask->ChildIndex(Closing), 0);
    EXPECT_TRUE(Closing->WantsFree);
    EXPECT_EQ(Closing->Caption, "still here");
    GUITimerTick();
    EXPECT_EQ(GUIState().GUIRootTask->Children(), 0);
}

}  // namespace
