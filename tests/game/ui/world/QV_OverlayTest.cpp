// The game overlay: the stamina, focus and shield bars as the parts they are drawn in (a table of
// values against the parts), the squared opacity the bars draw with; the heartbeat's pulse and end
// (a table of clock readings), its start, fade and end on a clock and a sound of the test's own, and
// its start queued from the simulation thread's procedure; the fall fade on a fake game clock with
// the pause it takes and gives back; the compass turned by the camera's heading; the game cursor's
// kind, picture, tint and turn; and the pictures and the sound mkdata writes for them.
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/world/QV_GameCursor.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_Overlay.h"
#include "game/ui/world/QV_OverlayBars.h"

#include "audio/support/LMA_AudioFixture.h"

#include "audio/LMA_WavReader.h"
#include "characters/body/QV_FrontEnd.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "gui/forms/LM_GUI_Controls.h"
#include "tools/LMT_SampleOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

// -- The bars --------------------------------------------------------------------------------------

struct TPartWant {
    float L, R;
    TBarColours Colours;
};

void ExpectParts(const std::vector<TBarPart>& Got, const std::vector<TPartWant>& Want, const std::string& Case) {
    ASSERT_EQ(Got.size(), Want.size()) << Case;
    for (size_t I = 0; I < Want.size(); ++I) {
        EXPECT_FLOAT_EQ(Got[I].L, Want[I].L) << Case << ", part " << I;
        EXPECT_FLOAT_EQ(Got[I].R, Want[I].R) << Case << ", part " << I;
        EXPECT_TRUE(Got[I].Colours == Want[I].Colours) << Case << ", part " << I;
    }
}

TEST(OverlayBars, StaminaPartsFollowCurrentAndMaximum) {
    const TBarColours Half = BlendBarColours(StaminaFilled, StaminaUpToMax, 0.5f);
    struct TCase {
        float Current, Maximum;
        std::vector<TPartWant> Parts;
    };
    // A bar from 10 to 110.
    const TCase Cases[] = {
        // Half filled, the wounds leave 80 %: filled to the half, the lighter part to 80 %, the
        // reddish part for the last 20 %. The filled part ends on a pixel's edge: its column is
        // wholly the lighter colour.
        {0.5f, 0.8f, {{10, 60, StaminaFilled}, {60, 61, StaminaUpToMax}, {61, 90, StaminaUpToMax}, {90, 110, StaminaLost}}},
        // Ending in the middle of a pixel: that column half and half.
        {0.375f, 1.0f, {{10, 47, StaminaFilled}, {47, 48, Half}, {48, 110, StaminaUpToMax}}},
        // Below 0 counts as 0.
        {-0.2f, 0.6f, {{10, 11, StaminaUpToMax}, {11, 70, StaminaUpToMax}, {70, 110, StaminaLost}}},
        {1.0f, 1.0f, {{10, 110, StaminaFilled}}},
        // More than the bar holds stays inside it.
        {1.3f, 1.5f, {{10, 110, StaminaFilled}}},
        // A maximum below the current: no wound-limited part, the rest lost.
        {0.5f, 0.3f, {{10, 60, StaminaFilled}, {60, 61, StaminaUpToMax}, {61, 110, StaminaLost}}},
        {0.0f, 0.0f, {{10, 11, StaminaUpToMax}, {11, 110, StaminaLost}}},
    };
    for (const TCase& C : Cases)
        ExpectParts(StaminaBarParts(10, 100, C.Current, C.Maximum), C.Parts,
                    "current " + std::to_string(C.Current) + ", maximum " + std::to_string(C.Maximum));
}

TEST(OverlayBars, FocusAndShieldParts) {
    ExpectParts(FocusBarParts(0, 200, 0.25f, 0.75f),
                {{0, 50, FocusFilled}, {50, 150, FocusUpToMax}, {150, 200, FocusBeyondMax}}, "focus a quarter of three quarters");
    ExpectParts(FocusBarParts(0, 200, 0.5f, 0.25f), {{0, 100, FocusFilled}, {100, 200, FocusBeyondMax}}, "focus beyond its maximum");
    ExpectParts(ShieldBarParts(0, 40, 0.5f), {{0, 20, ShieldFilled}, {20, 21, ShieldEmpty}, {21, 40, ShieldEmpty}}, "shield half");
    ExpectParts(ShieldBarParts(0, 40, 1), {{0, 40, ShieldFilled}}, "shield whole");
    // The blend: a quarter of the way.
    const TBarColours Q = BlendBarColours(ShieldFilled, ShieldEmpty, 0.25f);
    EXPECT_EQ(Q.Top, (TA4b{231, 231, 231, 230}));
    EXPECT_EQ(Q.Bottom, (TA4b{155, 155, 155, 230}));
}

TEST(OverlayBars, DrawnWithTheOpacitySquaredAndGivenBack) {
    GUIDraw.Clear();
    GUIMetrics().GUIUnit = 4;
    GUIGraphicsState().GUIOpacity = 0.5f;
    DrawStaminaBar(0, 0, 100, 0, 1, 1);
    EXPECT_FLOAT_EQ(GUIGraphicsState().GUIOpacity, 0.5f) << "the opacity comes back";
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    ASSERT_GE(V.size(), 8u);
    // The first band: the filled colours' top at the bar's top row (y + 2), their alpha a quarter.
    EXPECT_FLOAT_EQ(V[0].y, 2);
    EXPECT_EQ(V[0].c[0], StaminaFilled.Top[0]);
    EXPECT_EQ(V[0].c[3], 60) << "240 x 0.5 x 0.5";
    // The height of 0 is 4 units less 4: the lower band ends at y + 12.
    float Bottom = 0;
    for (size_t I = 0; I < 8; ++I) Bottom = std::max(Bottom, V[I].y);
    EXPECT_FLOAT_EQ(Bottom, float(DefaultBarHeight()));
    EXPECT_EQ(DefaultBarHeight(), 12);
    GUIDraw.Clear();
    GUIGraphicsState().GUIOpacity = 1;
}

TEST(OverlayBars, TheStaminaBarControlDrawsItsValueAgainstItsMaximum) {
    RegisterStaminaBarClass();
    const TGUIControlClass* K = FindControlClass(CC_StaminaBar);
    ASSERT_NE(K, nullptr);
    TGUIControl C;
    C.CntrlClass = CC_StaminaBar;
    C.MsgProc = K->ClassMsgProc;
    C.px = 20;
    C.py = 40;
    C.wdt = 104;
    C.hgt = 16;
    C.value.SetF(0.5f);
    C.iDat0.SetF(0.8f);
    GUIDraw.Clear();
    GUIMetrics().GUIUnit = 4;
    GUIGraphicsState().GUIOpacity = 1;
    SendControlMsg(&C, CM_DrawFront);
    // Inside the frame: from x + 2 over width - 4, the filled colour to the half, the lost one
    // from 80 %.
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    ASSERT_GE(V.size(), 16u);
    EXPECT_FLOAT_EQ(V[0].x, 22);
    EXPECT_FLOAT_EQ(V[0].y, 43);
    EXPECT_EQ(V[0].c[0], StaminaFilled.Top[0]);
    EXPECT_FLOAT_EQ(V[1].x, 72);
    size_t I = 0;
    while (I < V.size() && V[I].c != StaminaLost.Top) ++I;
    ASSERT_LT(I, V.size()) << "a part lost to wounds";
    EXPECT_FLOAT_EQ(V[I].x, 102) << "from 22 + 100 x 0.8";
    GUIDraw.Clear();
    ResetControlClasses();
}

// -- The heartbeat ---------------------------------------------------------------------------------

TEST(OverlayHeartbeat, PulseAndEndByTheClock) {
    struct TCase {
        uint32_t Age;               // ms since the start
        int32_t FadeAge;            // ms since StopHeartbeat; -1 not stopped
        bool Ended;
        uint8_t Alpha;
    };
    const TCase Cases[] = {
        {0, -1, false, 0},        // the pulse starts from nothing
        {200, -1, false, 24},     // a quarter period: half way up, squared
        {400, -1, false, 96},     // its peak
        {600, -1, false, 24},
        {800, -1, false, 0},      // a period of 800 ms
        // Started 6 s ago: one and a quarter periods more (its last peak at 6800), then it ends.
        {6000, -1, false, 96},
        {6400, -1, false, 0},
        {6800, -1, false, 96},
        {6999, -1, false, 24},
        {7000, -1, true, 0},
        {7400, -1, true, 0},
        // Stopped: the pulse fades over a second.
        {1200, 500, false, 48},   // peak x 0.5
        {1200, 0, false, 96},
        {1200, 999, false, 0},    // 96 x 0.001, rounded
        {1200, 1000, true, 0},
    };
    for (const TCase& C : Cases)
        for (const uint32_t Start : {1000u, 0xFFFFFF00u}) {   // the millisecond clock may wrap
            const uint32_t Now = Start + C.Age;
            const THeartbeatFrame F = HeartbeatFrameAt(Start, C.FadeAge >= 0, Now - uint32_t(std::max(C.FadeAge, 0)), Now);
            EXPECT_EQ(F.Ended, C.Ended) << "age " << C.Age << ", fade " << C.FadeAge << ", start " << Start;
            EXPECT_EQ(F.Alpha, C.Alpha) << "age " << C.Age << ", fade " << C.FadeAge << ", start " << Start;
        }
}

// A clock and a sound of the test's own.
uint32_t FakeReal = 0;
int32_t FakeGame = 0;
struct TSoundLog {
    int32_t Starts = 0, Stops = 0;
    bool Loads = true;
    std::vector<float> Gains;
} Sound;

class OverlayState : public ::testing::Test {
protected:
    void SetUp() override {
        ResetGameOverlay();
        FakeReal = 10000;
        FakeGame = 5000;
        Sound = {};
        OverlayClocks() = {[] { return FakeReal; }, [] { return FakeGame; }};
        HeartbeatSound() = {[] {
                                ++Sound.Starts;
                                return Sound.Loads;
                            },
                            [](float G) { Sound.Gains.push_back(G); }, [] { ++Sound.Stops; }};
        MainState().PauseCount = 0;
    }
    void TearDown() override {
        ResetGameOverlay();
        ResetFrontEndServices();
        MainState().PauseCount = 0;
        GUIDraw.Clear();
    }
};

TEST_F(OverlayState, HeartbeatStartsFadesAndEnds) {
    // Without its sound there is no heartbeat; a stop while off does nothing.
    GUIDraw.Clear();
    Sound.Loads = false;
    StartHeartbeat();
    EXPECT_FALSE(HeartbeatOn());
    StopHeartbeat();
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_EQ(Sound.Stops, 0);
    EXPECT_TRUE(GUIDraw.Verts().empty()) << "nothing drawn while off";

    Sound.Loads = true;
    StartHeartbeat();
    ASSERT_TRUE(HeartbeatOn());
    FakeReal += 400;
    GUIDraw.Clear();
    DrawGameOverlayIn(800, 600, nullptr);
    // The vignette: red at the edges at the pulse's peak, clear 0.2 x h inside.
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    ASSERT_EQ(V.size(), 32u) << "four bands of two triangles (four corners each)";
    EXPECT_EQ(V[0].c, (TA4b{80, 0, 0, 96}));
    EXPECT_FLOAT_EQ(V[2].x, 800 - 120.0f);
    EXPECT_FLOAT_EQ(V[2].y, 120.0f);
    EXPECT_EQ(V[2].c[3], 0);

    // A restart restarts the clock: 6.5 s later it still runs.
    FakeReal += 2000;
    StartHeartbeat();
    FakeReal += 6500;
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_TRUE(HeartbeatOn());
    EXPECT_EQ(Sound.Stops, 0);
    // Stopped: the gain fades with the picture, and the heartbeat ends after a second.
    StartHeartbeat();
    FakeReal += 1000;
    StopHeartbeat();
    FakeReal += 250;
    DrawGameOverlayIn(800, 600, nullptr);
    ASSERT_FALSE(Sound.Gains.empty());
    EXPECT_NEAR(Sound.Gains.back(), 0.3f * 0.75f, 1e-5f);
    FakeReal += 250;
    StopHeartbeat();   // a second stop does not push the fade's end away
    FakeReal += 500;
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_FALSE(HeartbeatOn());
    EXPECT_EQ(Sound.Stops, 1);

    // Left alone it ends by itself after 7 s.
    StartHeartbeat();
    FakeReal += 7000;
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_FALSE(HeartbeatOn());
    EXPECT_EQ(Sound.Stops, 2);
}

TEST_F(OverlayState, TheBodysAlarmStartsTheHeartbeatOnTheMainThread) {
    InitGameOverlay();
    ASSERT_NE(FrontEndServices().HeartbeatProc.load(), nullptr);
    EXPECT_NE(FrontEndServices().PitDeathHook.load(), nullptr) << "the fall fade follows the player's death fall";
    // The body's start (any thread) only queues it.
    EXPECT_TRUE(::StartHeartbeat(uint32_t(123)));
    EXPECT_FALSE(HeartbeatOn());
    RunPersistentActions(DeferredCalls);
    EXPECT_TRUE(HeartbeatOn());
    EXPECT_EQ(Sound.Starts, 1);
    // The session's reset before a level load fades it out.
    InitGameOverlay();
    ResetSessionState();
    FakeReal += HeartbeatFadeMs;
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_FALSE(HeartbeatOn());
    const size_t Steps = SessionResetHooks().Steps.size();
    ResetGameOverlay();
    EXPECT_EQ(SessionResetHooks().Steps.size(), Steps - 1);
    EXPECT_EQ(FrontEndServices().HeartbeatProc.load(), nullptr) << "the overlay takes its procedures away";
    EXPECT_EQ(FrontEndServices().PitDeathHook.load(), nullptr);
}

// The game's own heartbeat sound, on OpenAL's null output: one looping source however often the
// heartbeat restarts, given back as the overlay ends; none without the "heartbeat" entry; and an
// overlay that ends after audio stopped (the simulation thread's end stops it) leaves the freed
// sources alone.
class OverlayHeartbeatSound : public TAudioTest {
protected:
    void SetUp() override {
        ResetGameOverlay();
        TAudioTest::SetUp();
    }
    void TearDown() override {
        ResetGameOverlay();
        TAudioTest::TearDown();
    }
};

TEST_F(OverlayHeartbeatSound, OneSourceHoweverOftenItRestarts) {
    UseSoundPackage(MakeSoundPackage({{"menusel", ToneMs(40)}}));
    StartHeartbeat();
    EXPECT_FALSE(HeartbeatOn()) << "no heartbeat without its sound";

    UseSoundPackage(MakeSoundPackage({{"heartbeat", ToneMs(800, 60)}}));
    const int32_t Before = Env->SourcesInUse();
    StartHeartbeat();
    ASSERT_TRUE(HeartbeatOn());
    EXPECT_EQ(Env->SourcesInUse(), Before + 1);
    StartHeartbeat();
    StartHeartbeat();
    Step();
    EXPECT_EQ(Env->SourcesInUse(), Before + 1) << "a restart keeps one looping source";
    ResetGameOverlay();
    EXPECT_EQ(Env->SourcesInUse(), Before) << "the overlay's end gives it back";

    UseSoundPackage(MakeSoundPackage({{"heartbeat", ToneMs(800, 60)}}));
    StartHeartbeat();
    ASSERT_TRUE(HeartbeatOn());
    StopAudio();
    ResetGameOverlay();
    EXPECT_FALSE(HeartbeatOn());
}

// -- The fall fade ---------------------------------------------------------------------------------

TEST_F(OverlayState, FallFadeTakesOnePauseAndGivesItBack) {
    int32_t Pause = 0;
    EXPECT_FLOAT_EQ(FallFadeFrame(FakeGame, Pause), 0) << "no fade";
    StartFallFade();
    EXPECT_EQ(FallFadeState(), FF_Fading);
    EXPECT_FLOAT_EQ(FallFadeFrame(FakeGame + 1500, Pause), 0.5f);
    EXPECT_EQ(Pause, 0);
    EXPECT_FLOAT_EQ(FallFadeFrame(FakeGame + 3000, Pause), 1);
    EXPECT_EQ(Pause, 1) << "the completed fade freezes the game's clock";
    EXPECT_EQ(FallFadeState(), FF_Faded);
    EXPECT_FLOAT_EQ(FallFadeFrame(FakeGame + 3000, Pause), 1);
    EXPECT_EQ(Pause, 1) << "once";
    // A second fall while faded keeps the one pause.
    StartFallFade();
    EXPECT_FLOAT_EQ(FallFadeFrame(FakeGame + 3000, Pause), 1);
    EXPECT_EQ(Pause, 1);

    // Ending gives it back, through the game's own counter.
    MainState().PauseCount = Pause;
    EndFallFade();
    EXPECT_EQ(MainState().PauseCount, 0);
    EXPECT_EQ(FallFadeState(), FF_None);
    // Ended while still fading: the pause was never taken and is not given back.
    StartFallFade();
    MainState().PauseCount = 1;   // someone else's
    EndFallFade();
    EXPECT_EQ(MainState().PauseCount, 1);
    // The end stops the heartbeat (it fades out).
    StartHeartbeat();
    EndFallFade();
    FakeReal += 1000;
    DrawGameOverlayIn(800, 600, nullptr);
    EXPECT_FALSE(HeartbeatOn());
}

// -- The compass -----------------------------------------------------------------------------------

TEST(OverlayCompass, TurnsWithTheCameraHeading) {
    const TA2f C{100, 500};
    // Where the picture's top edge (its north) lies from the centre, by the camera's forward axis.
    struct TCase {
        TA3f Forward;
        TA2f Top;
    };
    const float H = 64 / std::numbers::sqrt2_v<float>;
    const TCase Cases[] = {
        {{-1, 0, 0}, {0, -64}},     // upright
        {{0, 0, -1}, {-64, 0}},
        {{1, 0, 0}, {0, 64}},
        {{0, 0, 1}, {64, 0}},
        {{-3, -5, -3}, {-H, -H}},   // looking down at a slant: only the heading counts
        {{0, -1, 0}, {0, -64}},     // straight down: no heading, upright
        {{0, 0, 0}, {0, -64}},
    };
    for (const TCase& K : Cases) {
        const TCompassQuad Q = CompassQuad(K.Forward, C);
        const std::string Name = "forward (" + std::to_string(K.Forward[0]) + ", " + std::to_string(K.Forward[1]) + ", " +
                                 std::to_string(K.Forward[2]) + ")";
        const float Tx = (Q.Corner[0][0] + Q.Corner[1][0]) / 2 - C[0], Ty = (Q.Corner[0][1] + Q.Corner[1][1]) / 2 - C[1];
        EXPECT_NEAR(Tx, K.Top[0], 1e-3f) << Name;
        EXPECT_NEAR(Ty, K.Top[1], 1e-3f) << Name;
        // Turned, never stretched: sides of 128 at right angles.
        const float Ax = Q.Corner[1][0] - Q.Corner[0][0], Ay = Q.Corner[1][1] - Q.Corner[0][1];
        const float Bx = Q.Corner[3][0] - Q.Corner[0][0], By = Q.Corner[3][1] - Q.Corner[0][1];
        EXPECT_NEAR(std::hypot(Ax, Ay), 128, 1e-3f) << Name;
        EXPECT_NEAR(std::hypot(Bx, By), 128, 1e-3f) << Name;
        EXPECT_NEAR(Ax * Bx + Ay * By, 0, 1e-2f) << Name;
        // Turned, not mirrored: the corners keep their order around the quad.
        EXPECT_GT(Ax * By - Ay * Bx, 0) << Name;
    }
    // The camera turning by an angle turns the picture by the same angle.
    for (const float A : {0.3f, 1.1f, 2.5f, -2.0f}) {
        const TCompassQuad Q0 = CompassQuad({-1, 0, 0}, {0, 0}), Q1 = CompassQuad({-std::cos(A), 0, std::sin(A)}, {0, 0});
        const float A0 = std::atan2(Q0.Corner[1][1] - Q0.Corner[0][1], Q0.Corner[1][0] - Q0.Corner[0][0]);
        const float A1 = std::atan2(Q1.Corner[1][1] - Q1.Corner[0][1], Q1.Corner[1][0] - Q1.Corner[0][0]);
        EXPECT_NEAR(std::remainder(A1 - A0 - A, 2 * std::numbers::pi_v<float>), 0, 1e-4f) << "turn " << A;
    }
}

bool Carried = false;

TEST_F(OverlayState, CompassOnlyWhileCarried) {
    EXPECT_FALSE(CompassOn());
    SetCompassOn(true);
    EXPECT_TRUE(CompassOn());
    // The inventory's answer, once installed, decides.
    SetCompassSource([] { return Carried; });
    EXPECT_FALSE(CompassOn());
    Carried = true;
    EXPECT_TRUE(CompassOn());
    ResetGameOverlay();
    EXPECT_FALSE(CompassOn()) << "the source goes with the overlay";
}

// -- The game cursor -------------------------------------------------------------------------------

static_assert(ItemDragID == DragID_Item, "the cursor knows the item drag by the items' own number");

TEST(GameCursor, KindFromIntentionViewAndDrag) {
    struct TCase {
        TCursorSituation S;
        int32_t Kind;
    };
    const TCase Cases[] = {
        {{true, true, 2, 0, false}, 2},
        {{true, true, 0, 0, false}, 0},
        {{true, true, 64, 0, false}, GC_Grab},
        {{false, true, 2, 0, false}, GC_Pointer},     // over one of the game's windows
        {{true, false, 2, 0, false}, GC_Pointer},     // no body
        {{true, true, 2, 0x123, false}, GC_DragNoTarget},
        {{true, true, 2, ItemDragID, false}, GC_DragNoTarget},
        {{true, true, 2, ItemDragID, true}, GC_None},  // the item itself is the cursor
        {{true, true, 3, 0x123, true}, 3},
    };
    for (size_t I = 0; I < std::size(Cases); ++I) EXPECT_EQ(GameCursorKind(Cases[I].S), Cases[I].Kind) << "case " << I;
}

TEST(GameCursor, PictureTintAndTurn) {
    struct TCase {
        int32_t Kind;
        TA2f UV;
        bool Turns;
    };
    const TCase Cells[] = {{0, {0.75f, 0}, true},         {2, {0.5f, 0}, true},       {3, {0.25f, 0}, true},
                           {GC_Pointer, {0, 0}, false},   {GC_DragNoTarget, {0.25f, 0.5f}, false},
                           {GC_Grab, {0, 0.5f}, false},   {1, {0, 0}, false}};
    for (const TCase& C : Cells) {
        const TCursorCell Cell = GameCursorCell(C.Kind);
        EXPECT_EQ(Cell.UV, C.UV) << "kind " << C.Kind;
        EXPECT_EQ(Cell.TurnsAway, C.Turns) << "kind " << C.Kind;
    }
    EXPECT_FLOAT_EQ(GameCursorCell(GC_Pointer).TiltDeg, -33);
    EXPECT_EQ(GameCursorCell(GC_Pointer).Shift, (TA2f{9, 13}));

    struct TTintCase {
        TCursorTint T;
        int32_t Kind;
        uint32_t Intention;
        TA4f Colour;
    };
    const TTintCase Tints[] = {
        {{true, true, true, true}, 2, 2, {1, 0.8f, 0.3f, 1}},      // spectating
        {{false, false, true, true}, GC_Pointer, 2, {1, 0.8f, 0.3f, 1}},   // no body
        {{false, true, true, true}, 0, 0, {1, 0.3f, 0.3f, 0.7f}},  // combat, idle picture: fainter
        {{false, true, true, true}, GC_Pointer, 4, {1, 0.3f, 0.3f, 0.7f}},
        {{false, true, true, true}, 2, 2, {1, 0.3f, 0.3f, 1}},
        {{false, true, true, false}, GC_Pointer, 4, {1, 0.8f, 0.3f, 1}},
        {{false, true, true, false}, 2, 2, {1, 0.8f, 0.4f, 1}},
        {{false, true, false, true}, GC_Pointer, 2, {1, 0.8f, 0.4f, 1}},   // combat, but over a window
        {{false, true, true, true}, 1, 1, {0.75f, 0.2f, 0.2f, 1}},         // a kind without a picture
    };
    for (size_t I = 0; I < std::size(Tints); ++I) {
        const TA4f C = GameCursorColour(Tints[I].T, Tints[I].Kind, Tints[I].Intention);
        for (int K = 0; K < 4; ++K) EXPECT_FLOAT_EQ(C[K], Tints[I].Colour[K]) << "case " << I << ", channel " << K;
    }

    // Away from the player on the screen; straight up on it; the plain pointer leans left.
    const TCursorCell Walk = GameCursorCell(2);
    EXPECT_EQ(GameCursorAxis(Walk, {400, 100}, {400, 300}, true), (TA2f{0, -1}));
    EXPECT_EQ(GameCursorAxis(Walk, {700, 300}, {400, 300}, true), (TA2f{1, 0}));
    EXPECT_EQ(GameCursorAxis(Walk, {400, 300}, {400, 300}, true), (TA2f{0, -1}));
    EXPECT_EQ(GameCursorAxis(Walk, {700, 300}, {400, 300}, false), (TA2f{0, -1}));
    const TA2f Lean = GameCursorAxis(GameCursorCell(GC_Pointer), {0, 0}, {0, 0}, true);
    EXPECT_NEAR(Lean[0], -0.5446f, 1e-4f);
    EXPECT_NEAR(Lean[1], -0.8387f, 1e-4f);
    // Its tip (16 above the picture's middle) lands on the hot spot: the shift undoes the lean.
    EXPECT_NEAR(9 + 16 * Lean[0], 0, 0.5f);
    EXPECT_NEAR(13 + 16 * Lean[1], 0, 0.5f);
}

// -- The sample data -------------------------------------------------------------------------------

PLMImage Decode(const std::vector<uint8_t>& Bytes, const char* Name) {
    TMemoryBlock Block(MB_Heap);
    PLMImage Img;
    if (!Block.Resize(uint32_t(Bytes.size()))) return nullptr;
    std::memcpy(Block.Memory(), Bytes.data(), Bytes.size());
    if (!ImageFromMemBlock(Img, Block, Name)) return nullptr;
    if (Img->StrFlgs & SF_RunLength) {
        PLMImage Plain;
        if (!DecodeImageRLE(*Img, Plain, Name)) return nullptr;
        Img = Plain;
    }
    return Img;
}

// Mean alpha (0..1) of the pixels X0..X1, Y0..Y1 (memory rows, 0 at the bottom).
double MeanAlpha(const TLMImage& I, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    double Sum = 0;
    for (int32_t Y = Y0; Y < Y1; ++Y)
        for (int32_t X = X0; X < X1; ++X) Sum += I.Data[(size_t(Y) * size_t(I.Size[0]) + size_t(X)) * 4 + 3];
    return Sum / 255.0 / double((X1 - X0) * (Y1 - Y0));
}

TEST(OverlaySampleData, CursorAtlasCompassAndHeartbeatAsMkdataWritesThem) {
    std::vector<TSampleEntry> Images = SampleOverlayImages();
    ASSERT_EQ(Images.size(), 2u);
    ASSERT_EQ(Images[0].Name, "cursors.lmi");
    PLMImage Atlas = Decode(Images[0].Bytes, "cursors.lmi");
    ASSERT_TRUE(Atlas);
    ASSERT_EQ(Atlas->Size[0], 128);
    ASSERT_EQ(Atlas->Size[1], 128);
    ASSERT_EQ(Atlas->PixelFormat, PF_RGBA8);
    // Every cell a kind uses holds a picture; the others are clear.
    for (const int32_t Kind : {0, 2, 3, int32_t(GC_Pointer), int32_t(GC_DragNoTarget), int32_t(GC_Grab)}) {
        const TA2f UV = GameCursorCell(Kind).UV;
        const int32_t X = int32_t(UV[0] * 128), Y = int32_t(UV[1] * 128);
        EXPECT_GT(MeanAlpha(*Atlas, X, Y, X + 32, Y + 32), 0.08) << "kind " << Kind;
    }
    EXPECT_EQ(MeanAlpha(*Atlas, 64, 64, 128, 128), 0) << "unused cells stay clear";
    // The pictures point up: the arrow's tip is in the top rows' middle, not their sides.
    EXPECT_GT(MeanAlpha(*Atlas, 14, 24, 18, 28), 0.5);
    EXPECT_EQ(MeanAlpha(*Atlas, 0, 28, 8, 32), 0);

    ASSERT_EQ(Images[1].Name, "compass.lmi");
    PLMImage Rose = Decode(Images[1].Bytes, "compass.lmi");
    ASSERT_TRUE(Rose);
    ASSERT_EQ(Rose->Size[0], 128);
    ASSERT_EQ(Rose->PixelFormat, PF_RGBA8);
    // The red half of the needle above the middle, the white one below.
    const uint8_t* N = Rose->Data + (size_t(85) * 128 + 64) * 4;
    const uint8_t* S = Rose->Data + (size_t(43) * 128 + 64) * 4;
    EXPECT_GT(N[0], 150);
    EXPECT_LT(N[1], 80);
    EXPECT_GT(S[1], 150);
    EXPECT_EQ(Rose->Data[3], 0) << "clear outside the rose";

    std::vector<TSampleEntry> Sounds = SampleOverlaySounds(false);
    ASSERT_EQ(Sounds.size(), 1u);
    EXPECT_EQ(Sounds[0].Name, "heartbeat");
    TWavInfo Wav;
    ASSERT_TRUE(ReadWAV(Sounds[0].Bytes, "heartbeat", Wav));
    EXPECT_EQ(Wav.Frequency, 22050u);
    EXPECT_EQ(Wav.Channels, 1);
    EXPECT_EQ(WavDurationMs(uint32_t(Wav.Samples.size()), Wav.Format, Wav.Frequency), int32_t(HeartbeatPeriodMs))
        << "the loop lasts one pulse";
}

}  // namespace
