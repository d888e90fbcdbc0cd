// The player controls (see the header).
#include "game/ui/world/QV_PlayerControls.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/input/QV_PlayerFeed.h"
#include "core/base/LM_MessageSink.h"
#include "core/program/LM_Main.h"
#include "core/state/LM_ProgramState.h"
#include "core/window/LM_OS_Functions.h"
#include "game/ui/world/QV_InteractRange.h"
#include "game/ui/world/QV_PlayCamera.h"
#include "game/ui/world/QV_PlayerKeys.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/forms/LM_GUI_Main.h"
#include "render/views/LM_GUI_3DViewport.h"

#include <algorithm>

namespace {

// Turns held keys, mouse buttons and queued requests into walking, combat mode, interaction and
// the cursor's intention for the player's body. One TPlayerControl at a time is owned here, made
// by CreatePlayerControls and destroyed by FreePlayerControls. SetDisabled(false) puts its cursor
// actions on the viewport and its OnRunTask on the GUI task's event, and SetDisabled(true) takes
// both away. Each run drains the queued requests and due operatives, then lets CursorProcessing
// judge reach and feed StepWalk, whose outcome goes to the body through PlayerControlLink. Game
// forms and menus are reached through hooks that may be unset, so they are tested before each
// call.
std::unique_ptr<TPlayerControl> Control;

// Intention values the controls give the body's cursor (what a click will do).
enum : uint32_t { CI_Walk = 2, CI_Run = 3, CI_Interact = 4, CI_NotPossible = 32, CI_UseItem = 64 };
// The world's edit-control states the cursor processing looks at.
enum : uint32_t { CS_UsingItem = 0x100, CS_Placing = 0x2000, CS_DraggingDoor = 0x4000, CS_Refused = 0x10000 };
// MStatus masked with $A00 gives $200: the body is down and cannot act.
constexpr uint32_t MS_DownMask = 0xA00, MS_DownState = 0x200;
constexpr float RunCursorDistance = 300;

// The actions' procedures. A blocking action takes the press and does nothing, so the GUI leaves
// the button to the body's input.
void BlockPress(void*, TCursor&, int32_t& Result, TCursorUpdateProc&) { Result |= 1; }
void InspectPress(void*, TCursor&, int32_t& Result, TCursorUpdateProc&) {
    Result |= 1;
    if (PlayerControlHooks().Inspect) PlayerControlHooks().Inspect();
}
// The walk holds the cursor while the right button is down: the per-frame walking reads the button.
void WalkPress(void*, TCursor&, int32_t& Result, TCursorUpdateProc&) { Result |= 5; }
void InteractPress(void*, TCursor&, int32_t& Result, TCursorUpdateProc&) {
    Result |= 1;
    if (PlayerControlHooks().Interact) PlayerControlHooks().Interact();
}
constexpr TCursorActionProc BlockAction{BlockPress, nullptr};
constexpr TCursorActionProc InspectAction{InspectPress, nullptr};
constexpr TCursorActionProc WalkAction{WalkPress, nullptr};
constexpr TCursorActionProc InteractAction{InteractPress, nullptr};

// The event stores a plain function and an object pointer, so this leads back to the member.
// Remove has to be given the same pair that Add was given.
void CallRunTask(void* Obj, void*) { static_cast<TPlayerControl*>(Obj)->OnRunTask(); }

// Walk times and operatives' ActTime are all compared on this clock. Without a replacement clock
// it is the game time cut to 32 bits.
uint32_t Now() { return ControlClock() ? ControlClock()() : uint32_t(MainState().GameTime); }
bool Held(int32_t Action) { return ControlKeyHeld() ? ControlKeyHeld()(Action) : PlayerActionHeld(Action); }

bool GameViewFocused(const T3DViewport* View) { return View && GUIState().FocusForm == static_cast<const TGUIForm*>(View); }

}  // namespace

// -- The operative queue -----------------------------------------------------------------------------

std::vector<uint32_t> TakeDueOperatives(std::vector<TOprtvQItem>& Queue, uint32_t Now) {
    std::vector<uint32_t> Due;
    // The predicate also collects: an entry is copied to Due in the same step that drops it from
    // the queue. Entries need not be sorted by time, and one due exactly now counts. With Now 500,
    // ActTimes 400 and 500 are taken and 501 stays.
    std::erase_if(Queue, [&](const TOprtvQItem& Q) {
        if (Now < Q.ActTime) return false;
        Due.push_back(Q.Target);
        return true;
    });
    return Due;
}

// -- Walking -----------------------------------------------------------------------------------------

TWalkOutcome StepWalk(const TWalkKeys& Keys, const TBodyView& Body, uint32_t Now, bool& WantMove, uint32_t& MoveTime) {
    TWalkOutcome O;
    bool Moving = Keys.Forward || Keys.RightButton;
    if (Keys.Back) {
        Moving = true;
        // Back wins over a forward key held with it. The gait is chosen only while CMV_Back is not
        // yet in the body's state: MoveRate above 1 gives the backward run, otherwise the backward
        // walk.
        if (!(Body.MoveState & CMV_Back)) O.Set |= Body.MoveRate > 1 ? CMV_BackRun : CMV_Back;
    } else if (Moving) {
        O.Clear |= CMV_BackBits;
    }
    if (Keys.Placing) Moving = false;
    if (Moving) {
        if (Keys.RightButton) {
            // With the right button the pointer steers, even when a key is held too, so key
            // steering is cleared.
            O.Clear |= CMV_KeySteer;
            O.Set &= ~CMV_KeySteer;
        } else {
            O.Set |= CMV_KeySteer;
        }
    }
    if (Moving) {
        // MoveTime is stamped only when the wish begins. Restamping it on each call would make the
        // stop test below measure from the latest call and not from the press.
        if (!WantMove) {
            WantMove = true;
            MoveTime = Now;
        }
    } else if (Body.Moving) {
        // The state as it will be once the outcome is applied: clears first, then sets, so a bit
        // in both ends up set. That is why the stop below also takes the back bits out of Set.
        const uint32_t State = (Body.MoveState & ~O.Clear) | O.Set;
        const bool Backing = State & CMV_BackBits;
        // Going forward, the body's balance shortens the limit: at BlnSeqAmt 0.5 it is WalkStopMs
        // less half of WalkStopBalance. Going backward, the full WalkStopMs holds.
        const float Limit = Backing ? float(WalkStopMs) : float(WalkStopMs) - WalkStopBalance * Body.BlnSeqAmt;
        // After release the walk goes on until the limit, counted from the press, has passed, so a
        // short tap still gives a minimum walk and a long one ends at once. The signed difference
        // matters: Now 990 against MoveTime 1000 gives -10, where unsigned arithmetic would give a
        // huge number and stop the body.
        if (float(int64_t(Now) - int64_t(MoveTime)) > Limit) {
            WantMove = false;
            O.Clear |= CMV_BackBits;
            O.Set &= ~CMV_BackBits;
        } else {
            O.Set |= CMV_KeySteer;
        }
    } else {
        WantMove = false;
    }
    O.Moving = Moving;
    return O;
}

// -- Hooks and module state --------------------------------------------------------------------------

TPlayerControlHooks& PlayerControlHooks() {
    static TPlayerControlHooks Hooks;
    return Hooks;
}

std::atomic<uint32_t>& QueuedInputs() {
    static std::atomic<uint32_t> Word{0};
    return Word;
}

std::function<uint32_t()>& ControlClock() {
    static std::function<uint32_t()> Clock;
    return Clock;
}

std::function<bool(int32_t)>& ControlKeyHeld() {
    static std::function<bool(int32_t)> Proc;
    return Proc;
}

std::function<bool(TPlayerControl&)>& ReachProc() {
    static std::function<bool(TPlayerControl&)> Proc;
    return Proc;
}

TPlayerControl* PlayerControl() { return Control.get(); }

TPlayerControl& CreatePlayerControls(T3DViewport* View, TGUITask* Task, TNavCameraControl* NavCtrl) {
    // A second call returns the existing control and ignores its arguments. Another viewport or
    // task needs FreePlayerControls first.
    if (!Control) {
        UpdatePlayerKeyBindings();
        Control = std::make_unique<TPlayerControl>(View, Task, NavCtrl);
    }
    return *Control;
}

void FreePlayerControls() { Control.reset(); }

void SetPlayerLocked(bool On) {
    if (Control) Control->SetLocked(On);
}
void SetPlayerSuspended(bool On) {
    if (Control) Control->SetSuspended(On);
}

// -- The control -------------------------------------------------------------------------------------

TPlayerControl::TPlayerControl(T3DViewport* NewView, TGUITask* NewTask, TNavCameraControl* NewNavCtrl)
    : View(NewView), Task(NewTask ? NewTask : GUIState().GUIRootTask), NavCtrl(NewNavCtrl) {}

TPlayerControl::~TPlayerControl() {
    // The event holds a bare pointer to this object, so it must be gone before the memory is.
    if (Hooked && Task) Task->OnRunTask.Remove({CallRunTask, this});
    SetCursorInputHook(false);
}

void TPlayerControl::InstallCombatActions(bool On) {
    if (!View) return;
    // In combat both buttons are left to the body's input; outside it a left click inspects and
    // the right button walks. The double click is not handled here but in SetDisabled.
    if (On) {
        View->AddCursorAction(TrigLeftClick, BlockAction);
        View->AddCursorAction(TrigRightPress, BlockAction);
        View->RemCursorAction(InspectAction);
        View->RemCursorAction(WalkAction);
    } else {
        View->RemCursorAction(BlockAction);
        View->AddCursorAction(TrigLeftClick, InspectAction);
        View->AddCursorAction(TrigRightPress, WalkAction);
    }
}

void TPlayerControl::SetInCombatMode(bool On) {
    // Asking for the current mode does nothing, so the actions are not added twice. SetDisabled
    // has to work around this test when it enables the controls.
    if (On == FCombatMode) return;
    FCombatMode = On;
    InstallCombatActions(On);
    BlockInteract = On;
    if (On) {
        BlockDragItem = false;
        // A held left button would otherwise start a GUI drag when the body takes the button.
        GUICursor.DeactivateStaten(1);
        if (PlayerControlHooks().CloseGameForms) PlayerControlHooks().CloseGameForms();
        // The first argument is the bits to clear, the second the bits to set: the bits of 0x62
        // are dropped and none is added.
        if (PlayerBody()) PlayerControlLink().ChangeMoveState(0x62, 0);
    }
    // Kept outside this object, so that SetDisabled(false) can restore the mode.
    PlayerControls().CombatMode = On;
    ReportMessage(MK_LogOnly, "Play", On ? "Play: combat mode on." : "Play: combat mode off.");
}

void TPlayerControl::SetDisabled(bool On) {
    if (On == FDisabled) return;
    FDisabled = On;
    if (On) {
        SetCursorInputHook(false);
        ClearCameraInput();
        if (View) {
            View->RemCursorAction(FCombatMode ? BlockAction : InspectAction);
            if (!FCombatMode) View->RemCursorAction(WalkAction);
            View->RemCursorAction(InteractAction);
        }
        BlockInteract = InvalidTarget = BlockDragItem = false;
        if (Hooked && Task) Task->OnRunTask.Remove({CallRunTask, this});
        Hooked = false;
        return;
    }
    SetCursorInputHook(true);
    // The actions of the mode the body keeps: the switch runs from the other mode.
    const bool Stored = PlayerControls().CombatMode;
    // Set to the opposite on purpose, or SetInCombatMode would return early and install nothing.
    // With Stored true, FCombatMode becomes false here and the call below switches it to true with
    // all the effects of a real switch.
    FCombatMode = !Stored;
    if (View) {
        // The previous mode's actions were taken away above; the switch adds the stored mode's own
        // and removes what the other mode would have had.
        View->RemCursorAction(BlockAction);
        View->RemCursorAction(InspectAction);
        View->RemCursorAction(WalkAction);
    }
    SetInCombatMode(Stored);
    // SpectateMode is read at this moment, so it has to be set before the controls are enabled.
    if (!SpectateMode && View) View->AddCursorAction(TrigDoubleClick, InteractAction);
    if (FCombatMode) BlockInteract = true;
    if (!Hooked && Task) Task->OnRunTask.Add({CallRunTask, this}, 4);
    Hooked = true;
}

void TPlayerControl::Lock() {
    CurMoveTime = Now();
    FLocked = true;
    SetCursorInputHook(false);
    ClearCameraInput();
    PlayerControlLink().SetInactive(true);
}

void TPlayerControl::SetLocked(bool On) {
    if (On) {
        Lock();
        return;
    }
    FLocked = false;
    // Unlocking must not bring the input hook back for controls that are disabled.
    if (!FDisabled) SetCursorInputHook(true);
    PlayerControlLink().SetInactive(false);
}

void TPlayerControl::SetSuspended(bool On) {
    Suspended = On;
    if (On) {
        SetCursorInputHook(false);
        ClearCameraInput();
    } else if (!FDisabled) {
        SetCursorInputHook(true);
    }
    PlayerControlLink().SetInactive(On);
}

void TPlayerControl::KeyDown(int32_t Key, int32_t Flags) {
    if ((Flags & 6) || FDisabled || !PlayerBody()) return;
    const uint8_t K = uint8_t(Key & 0xFF);
    const TPlayerControlHooks& H = PlayerControlHooks();
    // A binding of 0 means no key. Without that test, a key whose low byte is 0 would set off
    // every unbound action.
    auto Is = [&](int32_t Action) { return PlayerKeys[size_t(Action)] != 0 && PlayerKeys[size_t(Action)] == K; };
    if (Is(PK_ToggleCombat)) {
        SetInCombatMode(!FCombatMode);
    } else if (Is(PK_Inventory)) {
        // The inventory does not toggle while a trade is open; an unset TradeOpen hook counts as
        // no trade.
        if (!(H.TradeOpen && H.TradeOpen()) && H.ToggleInventory) H.ToggleInventory();
    } else if (Is(PK_SwitchEquipped)) {
        if (H.SwitchEquipped) H.SwitchEquipped();
    } else if (Is(PK_Skills) || Is(PK_Journal)) {
        if (H.ModalDialogOpen && H.ModalDialogOpen()) return;
        if (Is(PK_Skills) && H.OpenSkills) H.OpenSkills();
        if (Is(PK_Journal) && H.OpenJournal) H.OpenJournal();
    }
}

void TPlayerControl::ProcessQueuedInputs() {
    // Reading and clearing in one atomic step keeps a bit set meanwhile for the next run. A
    // request queued twice before a run acts once, since it is a single bit.
    const uint32_t Bits = QueuedInputs().exchange(0);
    const TPlayerControlHooks& H = PlayerControlHooks();
    if (Bits & QI_ToggleCombat) SetInCombatMode(!FCombatMode);
    if ((Bits & QI_Inventory) && !(H.TradeOpen && H.TradeOpen()) && H.ToggleInventory) H.ToggleInventory();
    if ((Bits & QI_Escape) && H.ToggleGameMenu) H.ToggleGameMenu();
}

void TPlayerControl::QueueOperative(uint32_t ActTime, uint32_t Target) { OprtvQ.push_back({ActTime, 0, Target}); }

void TPlayerControl::OnRunTask() {
    // Returning before the queue is read leaves the requests waiting until there is a body to act
    // on.
    if (!PlayerBody() || SpectateMode) return;
    ProcessQueuedInputs();
    const uint32_t T = Now();
    // The due entries have already left the queue, so a hook may queue new ones during this loop.
    // This runs ahead of the lock test, so timed operatives also fire while the player is locked.
    for (uint32_t Target : TakeDueOperatives(OprtvQ, T))
        if (PlayerControlHooks().RemoteUnlockDoors) PlayerControlHooks().RemoteUnlockDoors(Target);
    if (FLocked) {
        ProcessIdleCam(*this, T);
        return;
    }
    // The window's getting the keyboard back hands the GUI focus to a task (the root's, or the
    // viewport's own); while playing and no form holds it, the game viewport takes it back.
    if (!FDisabled && !Suspended && View && dynamic_cast<TGUITask*>(GUIState().FocusForm)) SetGUIFocus(View, 0);
    if (FDisabled || Suspended || !GameViewFocused(View)) return;
    // Invalid until CursorProcessing finds otherwise; in combat without the interact key it stays
    // so.
    InvalidTarget = true;
    TPlayerControlLink& L = PlayerControlLink();
    if (!FCombatMode) {
        CursorProcessing(T);
    } else if (Held(PK_InteractCombat) || CtrlState != 0) {
        L.SetInteractOverride(true);
        BlockInteract = false;
        // CI_Walk (2) and CI_Run (3) share this bit, while 4, 32 and 64 lack it, so the cursor is
        // not processed while the last intention was a walk or run.
        if (!(Intention & 2)) CursorProcessing(T);
    } else {
        L.SetInteractOverride(false);
        BlockInteract = true;
    }
    IdleCamStep(*this, T);
}

void TPlayerControl::CursorProcessing(uint32_t T) {
    TPlayerControlLink& L = PlayerControlLink();
    const TBodyView B = L.Body();
    auto SetIntention = [&](uint32_t V) {
        Intention = V;
        L.SetIntention(V);
    };
    // True only with 0x200 set and 0x800 clear: 0x200 counts as down, 0xA00 does not.
    if ((B.MStatus & MS_DownMask) == MS_DownState) {
        InvalidTarget = true;
        SetIntention(CI_NotPossible);
        return;
    }
    const bool OverView = GUICursor.HitObj == View;
    if (CtrlState & CS_UsingItem) {
        // An item is used on what the cursor points at in the viewport, in reach; over a window
        // the window takes it.
        const bool Out = OverView && !InRange();
        InvalidTarget = Out;
        SetIntention(Out ? CI_NotPossible : CI_UseItem);
        return;
    }
    if (CtrlState & CS_Placing) {
        // Over a window the target is invalid, but the refusing cursor is kept for a spot in the
        // viewport that is out of reach.
        const bool Out = !OverView || !InRange();
        InvalidTarget = Out;
        SetIntention(Out && OverView ? CI_NotPossible : CI_Interact);
        return;
    }
    // Unlike the other states this one does not return, so the player can walk while dragging a
    // door, in combat mode too.
    if (CtrlState & CS_DraggingDoor) {
        SetIntention((CtrlState & CS_Refused) ? CI_NotPossible : CI_Interact);
        InvalidTarget = false;
    } else if (CtrlState & CS_Refused) {
        SetIntention(CI_NotPossible);
        return;
    } else if (FCombatMode) {
        // The interact key held in combat: what is in reach can be used.
        const bool In = InRange();
        InvalidTarget = !In;
        SetIntention(In ? CI_Interact : CI_NotPossible);
        return;
    }
    // Walking by the keys or the right button.
    TWalkKeys K;
    K.Forward = Held(PK_Forward);
    K.Back = Held(PK_Back);
    K.RightButton = (WindowState().MouseButtons & MB_Right) && GUICursor.HitObj == View;
    K.Placing = CtrlState & CS_Placing;
    const TWalkOutcome O = StepWalk(K, B, T, WantMove, MoveTime);
    const bool WasWanted = L.WantMoveSet();
    // The start time is passed on only when the link has no wish yet, and before the wish itself
    // is set.
    if (WantMove && !WasWanted) L.SetMoveTime(MoveTime);
    L.SetWantMove(WantMove);
    if (O.Clear || O.Set) L.ChangeMoveState(O.Clear, O.Set);
    BlockDragItem = B.Moving;
    // B was read before the change above, so the new state is worked out here and not taken from
    // B.
    const uint32_t State = (B.MoveState & ~O.Clear) | O.Set;
    if (WantMove && !(State & CMV_KeySteer)) {
        // Reached when the pointer steers the walk: a LookDst of exactly 300 still shows walking,
        // anything beyond shows running.
        SetIntention(B.LookDst > RunCursorDistance ? CI_Run : CI_Walk);
        return;
    }
    const bool Out = !InRange();
    InvalidTarget = Out;
    SetIntention(Out ? CI_NotPossible : CI_Interact);
}

// A replacement reach test, when set, decides alone; CheckInteractRange is then not called.
bool TPlayerControl::InRange() { return ReachProc() ? ReachProc()(*this) : CheckInteractRange(*this); }
