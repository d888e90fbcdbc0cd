// The colour picker: its RGB and HSV conversions (a table of edge cases, round trips over a seeded
// grid), and the dialog driven through the platform's message queue as a player would: a colour
// well opens it, the sliders, the hue and saturation plane and the numeric fields change the
// colour, the well hears of every change once, "Reset" and the "Old colour" well restore the
// colour, "Close" keeps it, drops reach only the "New colour" well, and a well that goes while
// its picker is open is never written to.
#include "gui/support/LM_GUIEventFixture.h"
#include "gui/views/LM_GUI_Classes.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/drawing/LM_Text.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

void ExpectNear4(const TA4f& Got, const TA4f& Want, float Tol, const std::string& Name) {
    for (size_t I = 0; I < 4; ++I) EXPECT_NEAR(Got[I], Want[I], Tol) << Name << " component " << I;
}

// -- Conversions -------------------------------------------------------------------------------------------

TEST(PickerColours, ConversionsHandleGreysWrapsExtremesAndNaN) {
    const float NaN = std::nanf(""), Inf = INFINITY;
    struct TCase {
        const char* Name;
        TA4f RGB, HSV;
    };
    const TCase ToHSV[] = {
        {"Grey has no hue or saturation", {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0.5f, 1}},
        {"Black", {0, 0, 0, 1}, {0, 0, 0, 1}},
        {"White", {1, 1, 1, 0.25f}, {0, 0, 1, 0.25f}},
        {"Red", {1, 0, 0, 1}, {0, 1, 1, 1}},
        {"Blue", {0, 0, 1, 1}, {2.0f / 3, 1, 1, 1}},
        {"Past 0 and 1: clamped", {2, -1, 0.5f, 3}, {11.0f / 12, 1, 1, 1}},
        {"NaN counts as 0", {NaN, 1, 0, NaN}, {1.0f / 3, 1, 1, 0}},
        {"Infinities count as 0", {Inf, -Inf, 1, 1}, {2.0f / 3, 1, 1, 1}},
    };
    for (const TCase& C : ToHSV) ExpectNear4(ColourToHSV(C.RGB), C.HSV, 1e-6f, C.Name);
    const TCase ToRGB[] = {
        {"Saturation 0 is grey whatever the hue", {0.4f, 0.4f, 0.4f, 1}, {0.7f, 0, 0.4f, 1}},
        {"Value 0 is black", {0, 0, 0, 1}, {0.3f, 1, 0, 1}},
        {"Hue 0 is red", {1, 0, 0, 1}, {0, 1, 1, 1}},
        {"Hue 1 is red again", {1, 0, 0, 1}, {1, 1, 1, 1}},
        {"Hue 1.25 wraps to 0.25", {0.5f, 1, 0, 1}, {1.25f, 1, 1, 1}},
        {"Hue -0.25 wraps to 0.75", {0.5f, 0, 1, 1}, {-0.25f, 1, 1, 1}},
        {"Hue 7 wraps to 0", {1, 0, 0, 1}, {7, 1, 1, 1}},
        {"Saturation and value clamped", {1, 0, 0, 1}, {0, 5, 9, 1}},
        {"NaN hue is red", {1, 0, 0, 1}, {NaN, 1, 1, 1}},
        {"NaN value is black", {0, 0, 0, 1}, {0.5f, 1, NaN, 1}},
        {"Infinite hue is red", {1, 0, 0, 1}, {Inf, 1, 1, 1}},
    };
    for (const TCase& C : ToRGB) ExpectNear4(HSVToColour(C.HSV), C.RGB, 1e-6f, C.Name);
    // Bytes round to nearest, clamped.
    EXPECT_EQ(ColourToBytes({0.5f, 1.5f, -1, NaN}), (TA4b{128, 255, 0, 0}));
    EXPECT_EQ(ColourToBytes(BytesToColour({1, 127, 128, 254})), (TA4b{1, 127, 128, 254}));
}

TEST(PickerColours, RGBRoundTripsThroughHSVOverASeededGrid) {
    std::mt19937 Rng(55);
    std::uniform_real_distribution<float> Jitter(-0.04f, 0.04f);
    int32_t Count = 0;
    for (int32_t R = 0; R <= 8; ++R)
        for (int32_t G = 0; G <= 8; ++G)
            for (int32_t B = 0; B <= 8; ++B) {
                // The grid's corners and edges exactly, the inside jittered off the grid lines.
                auto At = [&](int32_t K) { return K == 0 || K == 8 ? K / 8.0f : K / 8.0f + Jitter(Rng); };
                const TA4f C = {At(R), At(G), At(B), 1};
                const TA4f HSV = ColourToHSV(C);
                ASSERT_GE(HSV[0], 0.0f);
                ASSERT_LE(HSV[0], 1.0f);
                // Below a 1/255 saturation or value the hue is dropped on purpose: still within a byte.
                ExpectNear4(HSVToColour(HSV), C, 1.0f / 255, "grid colour " + std::to_string(Count));
                EXPECT_EQ(ColourToBytes(HSVToColour(HSV)), ColourToBytes(C)) << Count;
                ++Count;
            }
    EXPECT_EQ(Count, 729);
}

// -- The dialog --------------------------------------------------------------------------------------------

// The well class leaves the cursor's drag kind unset when a drag starts from a well, so a drag
// would carry nothing; the wells of this tool window name their drags themselves.
int32_t DraggingWellProc(PGUIControl C, int32_t Msg, int32_t W, int32_t L) {
    const int32_t R = ColourWellProc(C, Msg, W, L);
    if (Msg == CM_CursorAction && (W & CA_DragStart) && (R & GR_DragOrTip)) GUICursor.DragData.DragID = DK_Colour;
    return R;
}

int32_t WellChanges = 0;
// A well's OnChange as a tool screen writes it: note the colour, open (or raise) the picker.
void OnWell(PGUIControl C) {
    ++WellChanges;
    OpenColourPicker(C);
}

class PickerTest : public TGUIEventTest {
protected:
    void SetUp() override {
        TGUIEventTest::SetUp();
        FixedFont.CharSpc.fill(6);
        FixedFont.CapHgt = 10;
        FixedFont.Kerning = 6;
        CurrentFont.emplace(TextState().CurrentFont, &FixedFont);
        WellChanges = 0;
    }
    void TearDown() override {
        CurrentFont.reset();
        TGUIEventTest::TearDown();
    }
    // A tool window at the bottom left with two colour wells.
    TGUIForm* ToolWindow() {
        TGUIForm* F = NewForm();
        F->Px = 0;
        F->Py = 340;
        F->Wdt = 190;
        F->Hgt = 200;
        F->Caption = "Tool";
        std::vector<TGUIControl> T(2);
        for (int32_t I = 0; I < 2; ++I) {
            T[size_t(I)].CntrlClass = CC_ColourWell;
            T[size_t(I)].px = 8;
            T[size_t(I)].py = int16_t(4 + 10 * I);
            T[size_t(I)].wdt = 40;
            T[size_t(I)].OnChange = OnWell;
            T[size_t(I)].FCaption = I == 0 ? "Blade glow" : "Cloth";
        }
        T[0].value.SetC({255, 128, 0, 255});
        T[1].value.SetC({10, 20, 30, 255});
        F->AssignControls(T.data(), 1, false);
        for (int32_t I = 0; I < 2; ++I) F->Control[I].MsgProc = DraggingWellProc;
        F->Open();
        return F;
    }
    TColourPicker* OpenOn(PGUIControl Well) {
        Click(Centre(Well));
        return FindColourPicker(Well);
    }
    static TA4b Bytes(const TGUIControl& C) { return C.value.C(); }
    static TA4b WellBytes(const TColourPicker* P) { return ColourToBytes(P->Colour); }

    LMFont FixedFont;
    std::optional<TScopedOverride<LMFont*>> CurrentFont;
};

TEST_F(PickerTest, AClickOnAWellOpensOnePickerOnItsColour) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[0];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(WellChanges, 1) << "opening tells the well nothing";
    EXPECT_EQ(P->Caption, "Blade glow");
    EXPECT_EQ(P->Owner, F);
    EXPECT_NE(P->FormStyle & FF_OnTop, 0u);
    EXPECT_EQ(P->Wdt, 398);
    EXPECT_EQ(P->Hgt, 282);
    EXPECT_EQ(Bytes(P->Control[PK_OldWell]), (TA4b{255, 128, 0, 255}));
    EXPECT_EQ(Bytes(P->Control[PK_NewWell]), (TA4b{255, 128, 0, 255}));
    EXPECT_EQ(P->Control[PK_RedField].FCaption, "255");
    EXPECT_EQ(P->Control[PK_GreenField].FCaption, "128");
    EXPECT_EQ(P->Control[PK_BlueField].FCaption, "0");
    EXPECT_NEAR(P->ColHSV[0], (128.0f / 255) / 6, 1e-5f);
    EXPECT_EQ(P->ModalResult, PickerOpen);
    // The gradient bars run from the colour without to the colour with full red, green, blue.
    EXPECT_EQ(P->Red_Gradient[1], (TA4b{0, 128, 0, 255}));
    EXPECT_EQ(P->Red_Gradient[2], (TA4b{255, 128, 0, 255}));
    EXPECT_EQ(P->Blu_Gradient[2], (TA4b{255, 128, 255, 255}));
    // A second click raises the same picker.
    Click(Centre(Well));
    EXPECT_EQ(OpenColourPickers().size(), 1u);
    EXPECT_EQ(FindColourPicker(Well), P);
}

TEST_F(PickerTest, ClickingAWellWhosePickerIsOpenBringsThatPickerToTheFront) {
    TGUIForm* F = ToolWindow();
    TColourPicker* First = OpenOn(&F->Control[0]);
    ASSERT_NE(First, nullptr);
    TColourPicker* Second = OpenOn(&F->Control[1]);
    ASSERT_NE(Second, nullptr);
    ASSERT_NE(Second, First);
    EXPECT_GT(GUIState().GUIRootTask->ChildIndex(Second), GUIState().GUIRootTask->ChildIndex(First));
    Click(Centre(&F->Control[0]));
    EXPECT_EQ(OpenColourPickers().size(), 2u);
    EXPECT_GT(GUIState().GUIRootTask->ChildIndex(First), GUIState().GUIRootTask->ChildIndex(Second));
}

TEST_F(PickerTest, MovingTheRedSliderToItsEndUpdatesEverythingAndTellsTheWellOnce) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[1];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    WellChanges = 0;
    const TGUIControl& R = P->Control[PK_Red];
    Click(Client(P, R.px + R.wdt - 1, R.py + R.hgt / 2));   // the slider jumps to the press, the release ends it
    EXPECT_FLOAT_EQ(P->Colour[0], 1.0f);
    EXPECT_EQ(P->Control[PK_RedField].FCaption, "255");
    EXPECT_EQ(WellChanges, 1);
    EXPECT_EQ(Bytes(*Well), (TA4b{255, 20, 30, 255}));
    EXPECT_EQ(Bytes(P->Control[PK_NewWell]), (TA4b{255, 20, 30, 255}));
    const TA4f HSV = ColourToHSV(BytesToColour({255, 20, 30, 255}));
    ExpectNear4(P->ColHSV, HSV, 1e-5f, "H, S and V follow");
    EXPECT_FLOAT_EQ(P->Control[PK_Sat].value.F(), HSV[1]);
    EXPECT_EQ(P->Control[PK_ValField].FCaption, "255");
    // The value gradient ends at the colour at full value, the saturation one at full saturation.
    EXPECT_EQ(P->Val_Gradient[2], (TA4b{255, 20, 30, 255}));
    EXPECT_EQ(P->Sat_Gradient[1], (TA4b{255, 255, 255, 255}));
}

TEST_F(PickerTest, DraggingInThePlaneSetsHueAndSaturationAndKeepsValue) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[0];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    const TGUIControl& Plane = P->Control[PK_Plane];
    const int32_t B = Plane.brd, W = Plane.wdt - 2 * B, H = Plane.hgt - 2 * B;
    const float Value = P->ColHSV[2];
    WellChanges = 0;
    // From the top-left quarter to half-way across and three-quarters down.
    Drag(Client(P, Plane.px + B + W / 4, Plane.py + B + H / 4),
         Client(P, Plane.px + B + W / 2, Plane.py + B + 3 * H / 4));
    EXPECT_NEAR(P->ColHSV[0], 0.5f, 0.01f);
    EXPECT_NEAR(P->ColHSV[1], 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(P->ColHSV[2], Value);
    EXPECT_GE(WellChanges, 2) << "every step of the drag reaches the well";
    ExpectNear4(P->Colour, HSVToColour(P->ColHSV), 1e-6f, "RGB follows");
    EXPECT_EQ(Bytes(*Well), WellBytes(P));
    EXPECT_FLOAT_EQ(P->Control[PK_HueField].value.F(), P->ColHSV[0] * 255);
    EXPECT_FLOAT_EQ(P->Control[PK_Hue].value.F(), P->ColHSV[0]);
}

TEST_F(PickerTest, TypedNumbersChangeOneComponent) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[1];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    // Green: click into the field, replace "20" with "200" and press Enter.
    const TGUIControl& G = P->Control[PK_GreenField];
    Click(Client(P, G.px + 4, G.py + G.hgt / 2));
    ASSERT_EQ(GUIState().FocusForm, P);
    Key(VK_END);
    Key(VK_BACK);
    Key(VK_BACK);
    Type("200");
    WellChanges = 0;
    Key(VK_RETURN);
    EXPECT_EQ(WellChanges, 1);
    EXPECT_EQ(Bytes(*Well), (TA4b{10, 200, 30, 255}));
    EXPECT_FLOAT_EQ(P->Control[PK_Green].value.F(), 200.0f / 255);
    // Value: 999 is clamped to 255, and the RGB side follows.
    const TGUIControl& V = P->Control[PK_ValField];
    Click(Client(P, V.px + 4, V.py + V.hgt / 2));
    Key(VK_END);
    for (int32_t K = 0; K < 3; ++K) Key(VK_BACK);
    Type("999");
    Key(VK_RETURN);
    EXPECT_EQ(P->Control[PK_ValField].FCaption, "255");
    EXPECT_FLOAT_EQ(P->ColHSV[2], 1.0f);
    EXPECT_EQ(Bytes(*Well)[1], 255) << "green was the largest component: it goes to full value";
}

TEST_F(PickerTest, ResetAndTheOldWellRestoreTheColourAndCloseKeepsIt) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[0];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    const TA4b Old = Bytes(*Well);
    auto ChangeBlue = [&] {
        const TGUIControl& B = P->Control[PK_Blue];
        Click(Client(P, B.px + B.wdt - 1, B.py + B.hgt / 2));
        ASSERT_EQ(Bytes(*Well)[2], 255);
    };
    ChangeBlue();
    Click(Centre(&P->Control[PK_Reset]));
    EXPECT_EQ(Bytes(*Well), Old) << "Reset gives the well its old colour back";
    EXPECT_EQ(Bytes(P->Control[PK_NewWell]), Old);
    ChangeBlue();
    Click(Centre(&P->Control[PK_OldWell]));
    EXPECT_EQ(Bytes(*Well), Old) << "so does a click on the old colour";
    ChangeBlue();
    Click(Centre(&P->Control[PK_Close]));
    EXPECT_EQ(Bytes(*Well)[2], 255) << "Close keeps the colour";
    EXPECT_EQ(P->ModalResult, PickerClosed);
    EXPECT_FALSE(P->Visiblen());
    EXPECT_EQ(FindColourPicker(Well), nullptr);
    EXPECT_TRUE(OpenColourPickers().empty());
    FreeClosedForms();
    // A new picker starts from the kept colour.
    TColourPicker* Again = OpenOn(Well);
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(Bytes(Again->Control[PK_OldWell])[2], 255);
}

TEST_F(PickerTest, ColoursDropOnTheNewWellButNotOnTheOldOne) {
    TGUIForm* F = ToolWindow();
    PGUIControl Well = &F->Control[0];
    TColourPicker* P = OpenOn(Well);
    ASSERT_NE(P, nullptr);
    const TA4b Old = Bytes(P->Control[PK_OldWell]);
    // The other tool well's colour dragged onto "Old colour": refused, nothing changes.
    Drag(Centre(&F->Control[1]), Centre(&P->Control[PK_OldWell]));
    EXPECT_EQ(Bytes(P->Control[PK_OldWell]), Old);
    EXPECT_EQ(Bytes(*Well), Old);
    // Onto "New colour": it becomes the colour, and the well hears of it.
    Drag(Centre(&F->Control[1]), Centre(&P->Control[PK_NewWell]));
    EXPECT_EQ(Bytes(P->Control[PK_NewWell]), (TA4b{10, 20, 30, 255}));
    EXPECT_EQ(Bytes(*Well), (TA4b{10, 20, 30, 255}));
    EXPECT_EQ(P->Control[PK_BlueField].FCaption, "30");
}

TEST_F(PickerTest, ClosingTheToolWindowClosesItsPickers) {
    TGUIForm* F = ToolWindow();
    TColourPicker* P = OpenOn(&F->Control[0]);
    ASSERT_NE(P, nullptr);
    F->Close(nullptr);
    EXPECT_TRUE(P->WantsFree);
    EXPECT_TRUE(OpenColourPickers().empty());
    FreeClosedForms();
    EXPECT_EQ(GUIState().GUIRootTask->ChildIndex(P), -1);
}

// A well inside a panel of the tool window: the panel goes (freed, or its table replaced) while
// the picker stays open. The picker must notice instead of writing to freed memory.
TEST_F(PickerTest, AWellThatGoesWhileItsPickerIsOpenIsNeverWrittenTo) {
    TGUIForm* F = ToolWindow();
    auto* Panel = new TGUIForm(F);
    Panel->FormStyle = FF_Panel;
    Panel->Style = 0;
    Panel->Px = 60;
    Panel->Py = 10;
    Panel->Wdt = 100;
    Panel->Hgt = 60;
    TGUIControl W;
    W.CntrlClass = CC_ColourWell;
    W.px = 4;
    W.py = 2;
    W.wdt = 40;
    W.OnChange = OnWell;
    W.value.SetC({1, 2, 3, 255});
    Panel->AssignControls(&W, 0, false);
    Panel->Open();
    PGUIControl Inner = &Panel->Control[0];
    TColourPicker* P = OpenOn(Inner);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Owner, F) << "the picker belongs to the well's top-level form";
    EXPECT_EQ(P->LiveSender(), Inner);
    // A new table for the panel: a label where the well was.
    TGUIControl Label;
    Label.CntrlClass = CC_Label;
    Panel->AssignControls(&Label, 0, false);
    EXPECT_EQ(P->LiveSender(), nullptr);
    // The panel freed outright.
    std::unique_ptr<TGUIForm> Gone = F->RemoveChild(Panel);
    Gone.reset();
    WellChanges = 0;
    P->SetColour({0.5f, 0.5f, 0.5f, 1});   // under ASan a write to the old well would fail here
    EXPECT_EQ(WellChanges, 0);
    EXPECT_EQ(Bytes(P->Control[PK_NewWell]), (TA4b{128, 128, 128, 255}));
}

TEST_F(PickerTest, RGBAndHSVRoundTripThroughThePickerOverASeededGrid) {
    TGUIForm* F = ToolWindow();
    TColourPicker* P = OpenOn(&F->Control[0]);
    ASSERT_NE(P, nullptr);
    std::mt19937 Rng(125);
    std::uniform_int_distribution<int32_t> Byte(0, 255);
    for (int32_t I = 0; I < 300; ++I) {
        const TA4b B = {uint8_t(Byte(Rng)), uint8_t(Byte(Rng)), uint8_t(Byte(Rng)), 255};
        P->SetColour(BytesToColour(B));
        const TA4f HSV = P->ColHSV;
        P->SetColour({0, 0, 0, 1});
        P->SetColourHSV(HSV);
        ASSERT_EQ(WellBytes(P), B) << I;
        ASSERT_EQ(Bytes(F->Control[0]), B) << I;
        ASSERT_EQ(P->Control[PK_RedField].FCaption, std::to_string(B[0])) << I;
    }
    // Nonsense in: a colour out of NaNs is black, and every field still shows a number.
    P->SetColour({std::nanf(""), std::nanf(""), std::nanf(""), 1});
    EXPECT_EQ(WellBytes(P), (TA4b{0, 0, 0, 255}));
    P->SetColourHSV({std::nanf(""), 2, 0.5f, 1});
    EXPECT_EQ(P->Control[PK_HueField].FCaption, "0");
    EXPECT_EQ(P->Control[PK_SatField].FCaption, "255");
    EXPECT_EQ(WellBytes(P), (TA4b{128, 0, 0, 255}));
}

TEST_F(PickerTest, ThePickerDrawsHeadless) {
    TGUIForm* F = ToolWindow();
    TColourPicker* P = OpenOn(&F->Control[0]);
    ASSERT_NE(P, nullptr);
    GUIDraw.Vertices = 0;
    DrawGUI();
    EXPECT_GT(GUIDraw.Vertices, 0);
}

}  // namespace
