// Message boxes without GL: buttons centred side by side, the smallest box, a long message that
// wraps inside a box no wider than the screen allows, the keys that close a box, and the message
// sink's kinds 4 and 5 shown as boxes once the GUI runs (held before), on the right task, freed
// after closing and closed at shutdown.
#include "support/LM_GUIFixture.h"
#include "gui/forms/LM_GUI_MessageBox.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/program/LM_Main.h"

#include <string>
#include <vector>

namespace {

// Shows real message boxes on an 800 by 600 screen that is never drawn, then checks their
// geometry, wrapping, keys and life. Boxes come from ShowMessageBox or, for reported errors, from
// DefaultMessageSink. Closing a box only marks it with WantsFree and it stays a child of its task
// until GUITimerTick, so tests that need it gone run a tick by hand. OnClose records its calls in
// the static Closed and Choice, which a test using them resets first. MessageBoxTask is global
// too, and the tests that set it put it back to null.
class MessageBoxTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        ScreenFrameBuffer.SetSize(800, 600);
        FrameBufferState().CurrentFrameBuffer = &ScreenFrameBuffer;
        // The tests call TextWidth and WrapMessageLines themselves, so the font they measure with
        // must be selected before any of them starts.
        SelectFont(GUIMetrics().NormalFont);
    }
    // The boxes open in Host, in order.
    static std::vector<TMessageBox*> Boxes(TGUIForm* Host = GUIState().GUIRootTask) {
        std::vector<TMessageBox*> R;
        // A closed box is still a child until the next tick, hence the WantsFree check. Visibility
        // is not asked, so boxes set aside behind a newer one are counted too.
        for (int32_t I = 0; I < Host->Children(); ++I)
            if (auto* B = dynamic_cast<TMessageBox*>(Host->ChildAt(I)); B && !B->WantsFree) R.push_back(B);
        return R;
    }
    static inline int32_t Closed = 0;
    // 99 is a choice no box in these tests gives, so a callback that never ran cannot pass for
    // button 0.
    static inline int32_t Choice = 99;
    static void OnClose(TGUIForm* F) {
        ++Closed;
        Choice = static_cast<TMessageBox*>(F)->choice;
    }
};

TEST_F(MessageBoxTest, OkAndCancelAreCentredSideBySideAndAShortMessageGivesTheSmallestBox) {
    TMessageBox* Small = ShowMessageBox("Note", "Saved.", MB_Ok, nullptr);
    ASSERT_NE(Small, nullptr);
    EXPECT_EQ(Small->Wdt, 122) << "120 at least, plus the frame";
    const TGUIControl& One = Small->Control[1];
    // Button positions count from inside the frame, so the right gap is measured against Wdt - 2,
    // here 122 - 2 = 120.
    EXPECT_LE(std::abs(One.px - ((Small->Wdt - 2) - (One.px + One.wdt))), 4) << "one button, centred";

    TMessageBox* B = ShowMessageBox("Quit", "Leave?", MB_Ok | MB_Cancel, nullptr);
    ASSERT_NE(B, nullptr);
    // Controls is the highest index, not the number of controls: the text is 0, Ok 1 and Cancel 2.
    // A box with one button therefore has 1.
    ASSERT_EQ(B->Controls, 2);
    const TGUIControl &Ok = B->Control[1], &Cancel = B->Control[2];
    EXPECT_EQ(Ok.FCaption, "Ok");
    EXPECT_EQ(Cancel.FCaption, "Cancel");
    EXPECT_EQ(Ok.py, Cancel.py);
    EXPECT_EQ(Ok.wdt, 20 * GUIMetrics().GUIUnit);
    // A pitch of 24 units with buttons 20 wide leaves a gap of 4 units between them.
    EXPECT_EQ(Cancel.px - Ok.px, 24 * GUIMetrics().GUIUnit);
    const int32_t Left = Ok.px, Right = (B->Wdt - 2) - (Cancel.px + Cancel.wdt);
    EXPECT_GT(Left, 0) << "two buttons widen the smallest box rather than stick out of it";
    EXPECT_LE(std::abs(Left - Right), 4) << Left << " " << Right;
    EXPECT_EQ(B->Parent, GUIState().GUIRootTask);
    EXPECT_EQ(GUIState().FocusForm, B) << "the keys go to the newest box";
    EXPECT_TRUE(B->FormStyle & FF_OnTop);
    EXPECT_TRUE(B->FormStyle & FF_CloseBtn);
    EXPECT_EQ(B->Caption, "Quit");
    EXPECT_EQ(B->Control[0].FCaption, "Leave?");

    TMessageBox* Bare = ShowMessageBox("", "x", MB_Ok | MB_NoClose | MB_CaptionCentred, nullptr);
    EXPECT_FALSE(Bare->FormStyle & FF_CloseBtn);
    // Compared with the whole mask, as a plain test for non-zero would pass with just one of the
    // two bits set.
    EXPECT_EQ(Bare->Style & 0x3000, 0x3000u);
    EXPECT_EQ(Bare->Controls, 1);
}

TEST_F(MessageBoxTest, ALongMessageWrapsInABoxThatFitsTheScreenAtEveryGUISize) {
    std::string Long = "Invalid project data: ";
    // The twelve pieces form one run of over 300 characters without a blank, so wrapping at blanks
    // alone could not keep the box on the screen.
    for (int I = 0; I < 12; ++I) Long += "/a/rather/long/folder/name" + std::to_string(I);
    Long += "/Kelmora.lmp: the file ends inside its header.";
    for (int32_t Level : {1, 0, 3}) {
        SetGUIScale(Level);
        // A new scale brings new metrics, so the font is selected again; otherwise the widths
        // below would be measured with the previous level's font.
        SelectFont(GUIMetrics().NormalFont);
        TMessageBox* B = ShowMessageBox("Data error", Long, MB_Ok, nullptr);
        ASSERT_NE(B, nullptr);
        EXPECT_LE(B->Px + B->Wdt, GUIState().GUIRootTask->Wdt) << Level << ": the whole box is on screen";
        EXPECT_GE(B->Px, 0) << Level;
        const TGUIControl& Text = B->Control[0];
        const TGUIControl& Ok = B->Control[1];
        // The lines the box drew are not read back. The message is wrapped again to the label's
        // width less 8 pixels, and the label must have room for that result.
        const std::vector<std::string> Lines = WrapMessageLines(Long, Text.wdt - 8);
        EXPECT_GT(Lines.size(), 2u) << Level;
        std::string Joined;
        for (const std::string& L : Lines) {
            EXPECT_LE(TextWidth(L), Text.wdt - 8) << Level << ": " << L;
            Joined += L;
        }
        std::string NoBlanks = Long;
        // A blank at a break may be dropped from the lines, so both texts are compared without
        // blanks; every other character must survive in order.
        std::erase(NoBlanks, ' ');
        std::erase(Joined, ' ');
        EXPECT_EQ(Joined, NoBlanks) << Level << ": nothing lost at the breaks";
        EXPECT_GE(Text.hgt, int32_t(Lines.size()) * GUIMetrics().NormalFont->Leading) << Level << ": room for the lines";
        EXPECT_GE(Ok.py, Text.py + Text.hgt) << Level << ": the button sits below the text";
        // The button's position is relative to the client area, so the limit is the client's
        // height and not the box's.
        EXPECT_LE(Ok.py + Ok.hgt, B->ClientBtm - B->ClientTop) << Level << ": and inside the box";
        EXPECT_LE(B->Py + B->Hgt, GUIState().GUIRootTask->Hgt) << Level;
        B->Close(nullptr);
        // Frees the closed box, so the next level starts with an empty screen.
        GUITimerTick();
    }
}

TEST_F(MessageBoxTest, WrappingBreaksAtBlanksAndLineBreaksAndCutsWordsLongerThanALine) {
    const int32_t W = TextWidth("abcdefghij");
    EXPECT_EQ(WrapMessageLines("one two\nthree", 1000), (std::vector<std::string>{"one two", "three"}));
    // W is exactly ten letters wide and a line that just fits is kept whole, so 22 letters give
    // 10, 10 and 2.
    EXPECT_EQ(WrapMessageLines("abcdefghijabcdefghijab", W),
              (std::vector<std::string>{"abcdefghij", "abcdefghij", "ab"}));
    // An empty message gives one empty line, not an empty list.
    EXPECT_EQ(WrapMessageLines("", W), (std::vector<std::string>{""}));
}

TEST_F(MessageBoxTest, EnterAndSpaceCloseTheBoxEscClosesItWithMinusOneOtherKeysAreSwallowed) {
    const struct {
        int32_t Key, Flags;
        bool Closes;
        // Return closes the box with flags 0 but not with flags 2. The Choice of a case that does
        // not close is a filler, never compared.
        int32_t Choice;
    } Cases[] = {{13, 0, true, 0}, {32, 0, true, 0}, {27, 0, true, -1}, {'A', 0, false, 0}, {13, 2, false, 0}};
    for (const auto& K : Cases) {
        Closed = 0;
        Choice = 99;
        TMessageBox* B = ShowMessageBox("C", "M", MB_Ok, OnClose);
        B->MsgKeyDown(K.Key, K.Flags);
        EXPECT_EQ(Closed, K.Closes ? 1 : 0) << K.Key;
        EXPECT_EQ(B->WantsFree, K.Closes) << K.Key;
        if (K.Closes) {
            EXPECT_EQ(Choice, K.Choice) << K.Key;
        }
        // Needed for the boxes whose key was swallowed. It comes after the checks, and Closed is
        // reset for each case, so this call cannot upset the counts.
        B->Close(nullptr);
        GUITimerTick();
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MessageBoxTest, TheOkButtonClosesTheBoxAndTheTimerFreesIt) {
    Closed = 0;
    TMessageBox* B = ShowMessageBox("C", "M", MB_Ok, OnClose);
    TGUIControl& Ok = B->Control[1];
    const int32_t X = Ok.px + Ok.wdt / 2, Y = Ok.py + Ok.hgt / 2;
    EXPECT_EQ(SendControlMsg(&Ok, CM_CursorAction, CA_Left, PackPoint(X, Y)) & GR_Capture, GR_Capture);
    // Released at the same point as the press, inside the button, which makes it a click.
    SendControlMsg(&Ok, CM_CursorRelease, CA_Released | CA_Left, PackPoint(X, Y));
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(Choice, 0);
    EXPECT_TRUE(B->WantsFree);
    GUITimerTick();
    EXPECT_EQ(GUIState().GUIRootTask->Children(), 0);
}

TEST_F(MessageBoxTest, BoxesShowOneAtATimeTheOneSetAsideLastComingBackFirst) {
    // Two errors found at the start, then the benchmark's box over them (on another task too):
    // only the newest is up, so no two texts lie over each other.
    TMessageBox* First = ShowMessageBox("Data error", "The first fault.", MB_Ok, nullptr);
    TMessageBox* Second = ShowMessageBox("Data error", "The second fault.", MB_Ok, nullptr);
    MessageBoxTask = NewTask();
    TMessageBox* Busy = ShowMessageBox("Configuration", "Analysing system\x85", MB_NoClose, nullptr);
    const auto Up = [&] {
        std::vector<const TMessageBox*> V;
        // Closed boxes are asked as well, so no GUITimerTick may run in this test: it would free
        // them and leave these pointers dangling. The list keeps this fixed order, not the order
        // of showing.
        for (const TMessageBox* B : {First, Second, Busy})
            if (B->Visiblen()) V.push_back(B);
        return V;
    };
    EXPECT_EQ(Up(), std::vector<const TMessageBox*>{Busy});
    // Each box that closes gives the screen back to the one set aside last.
    Busy->Close(nullptr);
    EXPECT_EQ(Up(), std::vector<const TMessageBox*>{Second});
    EXPECT_EQ(GUIState().FocusForm, Second) << "and the keys: Return closes it";
    Second->MsgKeyDown(13, 0);
    EXPECT_EQ(Up(), std::vector<const TMessageBox*>{First});
    First->Close(nullptr);
    EXPECT_TRUE(Up().empty());
    // A box closed while set aside does not come back, nor take the screen from the one that is up.
    TMessageBox* A = ShowMessageBox("A", "a", MB_Ok, nullptr);
    TMessageBox* B = ShowMessageBox("B", "b", MB_Ok, nullptr);
    // A was set aside when B opened, so this closes a box that is not up.
    A->Close(nullptr);
    EXPECT_TRUE(B->Visiblen());
    B->Close(nullptr);
    EXPECT_FALSE(A->Visiblen());
    MessageBoxTask = nullptr;
}

TEST_F(MessageBoxTest, TheSinksKindsFourAndFiveAreHeldUntilTheGUIRunsThenShownOnTheirTasks) {
    ASSERT_TRUE(GUIMessageBoxesInstalled()) << "the GUI took over the sink's boxes at its start";
    // Before the context exists: held.
    DefaultMessageSink(MK_Error, "Data error", "Invalid project data.");
    EXPECT_EQ(HeldMessageBoxes(), 1);
    EXPECT_TRUE(Boxes().empty());
    GUIStartUp();   // the context is ready
    EXPECT_NE(ToolTipState().GUITimerID, 0);
    // The held message becomes a box by this tick; the ones sent later, with the GUI running, must
    // be there without one.
    GUITimerTick();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0]->Caption, "Data error");
    EXPECT_EQ(Boxes()[0]->Control[0].FCaption, "Invalid project data.");
    EXPECT_EQ(Boxes()[0]->Controls, 1) << "with an Ok button";

    TGUITask* T = NewTask();
    MessageBoxTask = T;
    DefaultMessageSink(MK_BoxError, "Error", "On the box task.");
    DefaultMessageSink(MK_Error, "Error", "On the root.");
    ASSERT_EQ(Boxes(T).size(), 1u);
    EXPECT_EQ(Boxes(T)[0]->Control[0].FCaption, "On the box task.");
    // The box held at the start, still open, and the one just sent to the root.
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(MessageBoxTask, T) << "kind 4 gives the task back";
    DefaultMessageSink(MK_LogOnly, "Log", "No box.");
    EXPECT_EQ(Boxes().size(), 2u);

    // The context goes: every top-level form closes and is freed; boxes wait again.
    GUIShutdown();
    EXPECT_EQ(ToolTipState().GUITimerID, 0);
    EXPECT_EQ(GUIState().GUIRootTask->Children(), 0);
    MessageBoxTask = nullptr;
    DefaultMessageSink(MK_Error, "Late", "After the context.");
    // One, not two: the message held at the start left the queue when it was shown.
    EXPECT_EQ(HeldMessageBoxes(), 1);
    FinaliseGUI();
    EXPECT_FALSE(GUIMessageBoxesInstalled()) << "the sink's boxes are the platform's business again";
    DefaultMessageSink(MK_Error, "Later", "After the GUI.");
    // The count falls from 1 to 0, so ending the GUI drops the message still waiting and the new
    // one is not queued either.
    EXPECT_EQ(HeldMessageBoxes(), 0) << "the host shows no GUI box once the GUI has ended";
    EXPECT_EQ(HeldMessageBoxes(), 0);
}

}   // namespace
