// Binding the game pad: a library that does not load or lacks an entry point leaves the pad off
// and says nothing; a complete one is enabled and bound once; the platform's own, with no pad
// plugged in, binds and reads "not connected" while the keyboard goes on working.
#include "core/window/LM_GamePad.h"
#include "core/window/LM_OS_Functions.h"

#include "support/LM_CatchSink.h"
#include "support/LM_VirtualPad.h"

#include <gtest/gtest.h>

namespace {

// A library whose calls are counted. The counters are reset by the fixture.
int Loads = 0, Unloads = 0, Enables = 0, Reads = 0;
bool LastEnable = false;

// The comma operator counts the call first and then yields the result; LoadFails counts in the
// same way, so a failed attempt is visible too.
bool LoadOk() { return ++Loads, true; }
bool LoadFails() { return ++Loads, false; }
void Unload() { ++Unloads; }
void Enable(bool On) {
    ++Enables;
    LastEnable = On;
}
uint32_t GetState(uint32_t UserIndex, TPlatGamePadState* State) {
    ++Reads;
    // Mixes the index into the result: index 2 gives 102, which shows both that this function was
    // reached and that the index came through.
    State->Gamepad.ThumbLX = int16_t(100 + UserIndex);
    return ERROR_SUCCESS;
}

class GamePadBindingTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        // The counters are shared by the tests, and their checks expect exact values.
        Loads = Unloads = Enables = Reads = 0;
        LastEnable = false;
    }
    void TearDown() override {
        // The binding is ended before its library is taken away.
        FinaliseXInput();
        SetGamePadLibrary(nullptr);
        TCatchSinkTest::TearDown();
    }
};

TEST_F(GamePadBindingTest, AMissingLibraryOrEntryPointLeavesThePadOffSilently) {
    struct TCase {
        const char* Name;
        TGamePadLibrary Library;
        int WantLoads;
    };
    const TCase Cases[] = {
        {"library does not load", {LoadFails, Unload, Enable, GetState}, 1},
        {"no XInputGetState", {LoadOk, Unload, Enable, nullptr}, 1},
        {"no XInputEnable", {LoadOk, Unload, nullptr, GetState}, 1},
        {"no loader at all", {nullptr, Unload, Enable, GetState}, 0},
    };
    for (const TCase& C : Cases) {
        // Reset for each case, because the table gives the loads of a single InitXInput.
        Loads = Enables = 0;
        SetGamePadLibrary(&C.Library);
        InitXInput();
        EXPECT_EQ(Loads, C.WantLoads) << C.Name;
        EXPECT_FALSE(GamePadAvailable) << C.Name;
        EXPECT_EQ(GamePadGetStateProc, nullptr) << C.Name;
        EXPECT_EQ(GamePadEnableProc, nullptr) << C.Name;
        EXPECT_EQ(Enables, 0) << C.Name << ": nothing is enabled without both entry points";
        // Ends the attempt so that the next case starts from an unbound state.
        FinaliseXInput();
    }
    EXPECT_TRUE(Caught.empty()) << "a system without game pads is not an error";
}

TEST_F(GamePadBindingTest, ACompleteLibraryIsEnabledAndBoundOnce) {
    const TGamePadLibrary Library{LoadOk, Unload, Enable, GetState};
    SetGamePadLibrary(&Library);
    InitXInput();
    ASSERT_TRUE(GamePadAvailable);
    EXPECT_EQ(Enables, 1);
    EXPECT_TRUE(LastEnable);
    // The binding keeps the address of the table, so the table must outlive it.
    EXPECT_EQ(XInputLibrary, &Library);
    TPlatGamePadState S;
    EXPECT_EQ(GamePadGetStateProc(2, &S), ERROR_SUCCESS);
    EXPECT_EQ(S.Gamepad.ThumbLX, 102) << "the call reaches the bound library";

    // A second call while bound must not load again; Loads stays at 1.
    InitXInput();
    EXPECT_EQ(Loads, 1) << "bound once";
    FinaliseXInput();
    EXPECT_FALSE(GamePadAvailable);
    EXPECT_EQ(Unloads, 1);
    EXPECT_EQ(GamePadGetStateProc, nullptr);
    EXPECT_TRUE(Caught.empty());
}

TEST_F(GamePadBindingTest, WithoutAPadTheGameRunsOnTheKeyboardAndSaysNothing) {
    InitXInput();   // the platform's game-controller layer
    // An ASSERT, because the test goes on to call GamePadGetStateProc, which is null without a
    // binding.
    ASSERT_TRUE(GamePadAvailable) << "SDL's game-controller support starts without a display";
    if (TVirtualPad::RealPadPresent()) GTEST_SKIP() << "a real game pad is plugged in";
    TPlatGamePadState S;
    // A value the call has to overwrite: the state is cleared to 0 even when no pad is connected.
    S.PacketNumber = 7;
    EXPECT_EQ(GamePadGetStateProc(0, &S), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(S.PacketNumber, 0u);
    // A null state is answered with an error code and not written to.
    EXPECT_EQ(GamePadGetStateProc(0, nullptr), ERROR_BAD_ARGUMENTS);

    WindowState().KeyState['W'] = 0;
    // In the Windows layout the last value holds a repeat count of 1 and scan code 0x11. The
    // key-up message below also sets the top two bits, for a key that was down and is being
    // released.
    OSWindowProcedure({WM_KEYDOWN, 'W', 0x00110001});
    EXPECT_EQ(WindowState().KeyState['W'], 1) << "the keyboard reaches the game";
    OSWindowProcedure({WM_KEYUP, 'W', intptr_t(0xC0110001u)});
    EXPECT_EQ(WindowState().KeyState['W'], 0);
    EXPECT_TRUE(Caught.empty());
}

}  // namespace
