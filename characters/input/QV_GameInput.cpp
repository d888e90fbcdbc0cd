// The game's input words: the main thread's sample, the simulation thread's poll.
#include "characters/input/QV_GameInput.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/input/QV_GameActions.h"
#include "core/window/LM_OS_Functions.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/views/LM_GUI_3DViewport.h"
#include "scene/world/LM_Lights.h"

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

struct TGameInputState {
    // Main thread.
    T3DViewport* Viewport = nullptr;
    bool (*KeyHeld)(int32_t Row) = nullptr;
    // The latest sample.
    std::mutex SampleMtx;   // guards Sample and Published
    TInputSample Sample;
    bool Published = false;
    // The words come from a published sample (the poll has read one).
    std::atomic<bool> Live{false};
    // The words.
    std::atomic<uint32_t> Buttons{0};
    std::atomic<uint64_t> CursorPos{0};   // x in the low half, y in the high half
};
TGameInputState State;

uint64_t PackPos(const TA2i& P) { return uint64_t(uint32_t(P[0])) | uint64_t(uint32_t(P[1])) << 32; }
TA2i UnpackPos(uint64_t V) { return {int32_t(uint32_t(V)), int32_t(uint32_t(V >> 32))}; }

// The bound keys and the bits they set.
struct TKeyBit {
    int32_t Row;
    uint32_t Bit;
};
constexpr TKeyBit KeyBits[] = {
    {PK_Forward, IK_Forward}, {PK_Left, IK_Left}, {PK_Back, IK_Back}, {PK_Right, IK_Right},
    {PK_Crouch, IK_Crouch}, {PK_RunSprint, IK_Run}, {PK_AlternateAttack, IK_AltAttack},
};

// The poll's bits of InputKeys become Bits; the main thread's bits stay as they are at that moment.
void SetKeyBits(uint32_t Mask, uint32_t Bits) {
    std::atomic<uint32_t>& Word = FrontEndServices().InputKeys;
    uint32_t Old = Word.load();
    while (!Word.compare_exchange_weak(Old, (Old & ~Mask) | (Bits & Mask))) {
    }
}

}  // namespace

void SetGameViewport(T3DViewport* Viewport) { State.Viewport = Viewport; }
T3DViewport* GameViewport() { return State.Viewport; }
void SetKeyHeldProc(bool (*KeyHeld)(int32_t Row)) { State.KeyHeld = KeyHeld; }

TInputSample SampleGameInput() {
    TInputSample S;
    T3DViewport* V = State.Viewport;
    TGUIForm* Form = V;
    S.GameFocused = V && GUIState().FocusForm == Form;
    S.GameHovered = V && GUICursor.HitObj == Form;
    // Sampled once a frame: a click pressed and released within a slow frame still counts.
    const uint32_t Mouse = TakeMouseButtons();
    S.Buttons = (Mouse & MB_Left ? IB_Left : 0u) | (Mouse & MB_Right ? IB_Right : 0u);
    if (State.KeyHeld)
        for (const TKeyBit& K : KeyBits)
            if (State.KeyHeld(K.Row)) S.Keys |= K.Bit;
    GetCursorClientPos(S.Cursor[0], S.Cursor[1]);
    TA2f P{};
    if (GetPlayerScreenPos(P)) {
        S.PlayerOnScreen = true;
        S.PlayerPos = {int32_t(std::lround(P[0])), int32_t(std::lround(P[1]))};
    }
    if (V && V->Camera) S.CamRight = V->Camera->WrlMat[0];
    S.CursorElsewhere = (GUICursor.HitObj && GUICursor.HitObj != Form) || (GUICursor.CaptureObj && GUICursor.CaptureObj != Form);
    return S;
}

void PublishInputSample(const TInputSample& Sample) {
    std::scoped_lock Lock(State.SampleMtx);
    State.Sample = Sample;
    State.Published = true;
}

TInputSample LatestInputSample() {
    std::scoped_lock Lock(State.SampleMtx);
    return State.Sample;
}

TInputWords GateInputSample(const TInputSample& S, uint32_t Held) {
    TInputWords W;
    // The cursor follows the player while the camera is orbited or the cursor looks around: the
    // behaviour then steers from where the player stands on the screen, not from the mouse.
    const bool FollowPlayer = Held & (IK_OrbitHeld | IK_CursorLookHeld);
    W.Cursor = FollowPlayer && S.PlayerOnScreen ? S.PlayerPos : S.Cursor;
    if (!S.GameFocused) return W;
    W.Focused = true;
    W.Buttons = S.GameHovered ? S.Buttons & (IB_Left | IB_Right) : 0u;
    W.Keys = S.Keys & IK_KeyBits;
    return W;
}

void PollGameInput() {
    TInputSample S;
    {
        std::scoped_lock Lock(State.SampleMtx);
        S = State.Sample;
        if (State.Published) State.Live = true;
    }
    if (!S.GameFocused) {
        State.Buttons = 0;
        FrontEndServices().InputKeys = 0;
        return;
    }
    GameActionsState().PlayerActions.PollGamePad(S.CamRight);
    const TInputWords W = GateInputSample(S, FrontEndServices().InputKeys.load());
    State.Buttons = W.Buttons;
    SetKeyBits(IK_KeyBits, W.Keys);
    State.CursorPos = PackPos(W.Cursor);
}

bool InputWordsLive() { return State.Live.load(); }
uint32_t InputButtons() { return State.Buttons.load(); }
uint32_t InputKeys() { return FrontEndServices().InputKeys.load(); }
TA2i InputCursorPos() { return UnpackPos(State.CursorPos.load()); }

void ResetGameInput() {
    State.Viewport = nullptr;
    State.KeyHeld = nullptr;
    {
        std::scoped_lock Lock(State.SampleMtx);
        State.Sample = {};
        State.Published = false;
    }
    State.Live = false;
    State.Buttons = 0;
    State.CursorPos = 0;
    FrontEndServices().InputKeys = 0;
}
