// The player controls: what the player's keys and mouse do in the game viewport. They own the two
// play modes of the viewport ("Character": the player's body; "Spectate": the camera watches
// another character), the combat mode that decides who gets the clicks (the world's cursor actions
// or the body's attack input), the keys that toggle combat and open the game's windows, the
// operative queue (doors unlocked some time after a lever), and the per-frame walking by the keys.
//
// The body is driven on the simulation thread by its behaviour, which polls the keys and buttons
// itself; the controls only set what it reads, through the player controls' link
// (characters/input/QV_PlayerControlLink.h), never the body's fields. Combat mode lives with the
// body's input (PlayerControls().CombatMode), so the mode outlasts a level change.
//
// Windows and world actions that other parts of the front end bring are reached through
// TPlayerControlHooks; an unset hook does nothing.
//
// Threads: the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "characters/input/QV_PlayerControlLink.h"
#include "core/maths/LM_Vectors.h"

class T3DViewport;
class TGUITask;
class TNavCameraControl;
class TSceneTaskInt;
class TScene;
class TMotileDynamics;
class TLightSource;

// The rows of the key table beside the ones the body reads (PK_ of characters/body/QV_FrontEnd.h).
enum : int32_t { PK_InteractCombat = 8, PK_ToggleCombat = 9, PK_Inventory = 10, PK_Skills = 11, PK_Journal = 12,
                 PK_SwitchEquipped = 14 };

// -- The operative queue ---------------------------------------------------------------------------
struct TOprtvQItem {
    uint32_t ActTime = 0;   // game clock (ms) at which it fires
    uint32_t ActType = 0;
    uint32_t Target = 0;    // the object whose doors it unlocks
};
// Removes every item due at Now (Now >= ActTime), keeping the order of the rest; the targets of the
// removed ones, in queue order.
std::vector<uint32_t> TakeDueOperatives(std::vector<TOprtvQItem>& Queue, uint32_t Now);

// -- Walking by the keys ---------------------------------------------------------------------------
// Move-state bits the controls set or clear (the body's MV_ bits).
enum : uint32_t { CMV_Back = 0x2, CMV_BackRun = 0x30, CMV_BackBits = 0x22, CMV_KeySteer = 0x40 };
// The walk stops this long (ms) after the keys let go, less WalkStopBalance x BlnSeqAmt when not
// backing.
inline constexpr uint32_t WalkStopMs = 700;
inline constexpr float WalkStopBalance = 350;

struct TWalkKeys {
    bool Forward = false;      // the "Forward" key
    bool RightButton = false;  // the right button held over the viewport
    bool Back = false;         // the "Back" key
    bool Placing = false;      // an object is being placed
};
struct TWalkOutcome {
    bool Moving = false;       // the keys ask for a walk this frame
    uint32_t Clear = 0, Set = 0;   // move-state bits to clear, then to set
};
// One frame of walking: from the keys and the body as it last stood, the move-state changes and
// the walk wanted (WantMove, its start MoveTime on the game clock Now).
TWalkOutcome StepWalk(const TWalkKeys& Keys, const TBodyView& Body, uint32_t Now, bool& WantMove, uint32_t& MoveTime);

// -- Hooks to the rest of the front end ------------------------------------------------------------
struct TPlayerControlHooks {
    std::function<void()> ToggleInventory, OpenSkills, OpenJournal, SwitchEquipped, ToggleGameMenu;
    std::function<void()> CloseGameForms;
    std::function<bool()> TradeOpen, ModalDialogOpen, AnyGameWindowOpen;
    std::function<void(uint32_t Target)> RemoteUnlockDoors;
    // The world's click actions (inspect a left click, interact a double click).
    std::function<void()> Inspect, Interact;
};
TPlayerControlHooks& PlayerControlHooks();

// Requests other input paths (the game pad) leave for the next frame.
enum : uint32_t { QI_ToggleCombat = 0x100000, QI_Inventory = 0x200000, QI_Escape = 0x8000000 };
std::atomic<uint32_t>& QueuedInputs();

// The cursor actions' triggers.
inline constexpr uint32_t TrigLeftClick = 0x2001, TrigRightPress = 0x2, TrigDoubleClick = 0x8001;

// -- The controls ----------------------------------------------------------------------------------
class TPlayerControl {
public:
    TPlayerControl(T3DViewport* View, TGUITask* Task, TNavCameraControl* NavCtrl);
    ~TPlayerControl();

    // Nothing when unchanged. On: the viewport's left clicks and right presses are taken by
    // blocking actions (the body's input sees the buttons), the world's inspect and walk actions
    // go, the game's windows close and the body forgets a half-made double click. Off: the other
    // way round. The body's input keeps the mode.
    void SetInCombatMode(bool On);
    void SetCombatModeFromGUI(bool On) { SetInCombatMode(On); }
    // Nothing when unchanged. Disabling takes every action and the per-frame work away; enabling
    // installs the actions of the body's stored combat mode.
    void SetDisabled(bool On);
    void Lock();                          // only the idle camera runs
    void SetLocked(bool On);
    void SetSuspended(bool On);

    // The game viewport's key handler while the Character mode runs.
    void KeyDown(int32_t Key, int32_t Flags);
    void ProcessQueuedInputs();
    // Once a frame (the game task's OnRunTask, priority 4).
    void OnRunTask();

    void QueueOperative(uint32_t ActTime, uint32_t Target);

    bool CombatMode() const { return FCombatMode; }
    bool Disabled() const { return FDisabled; }
    bool Locked() const { return FLocked; }

    // -- Fields --
    uint32_t CurMoveTime = 0, TurnTime = 0;
    TA2i CurPos{};
    TA3f CurPos2D{};
    T3DViewport* View = nullptr;          // borrowed
    TGUITask* Task = nullptr;             // borrowed
    TNavCameraControl* NavCtrl = nullptr; // borrowed
    std::function<void(int32_t, int32_t)> PKeyDown;
    std::vector<TOprtvQItem> OprtvQ;
    TLightSource* PlayerLgt = nullptr;    // borrowed: the scene owns it
    TA3f CursorDir{};
    float CursorDst = 0;
    bool Suspended = false, SpectateMode = false;
    bool BlockInteract = false, BlockDragItem = false, InvalidTarget = false;
    uint32_t CtrlState = 0;               // the world's edit controls' state (dragging, placing)
    bool WantMove = false;                // the walk the controls ask of the body
    uint32_t MoveTime = 0;
    uint32_t Intention = 0;

private:
    void InstallCombatActions(bool On);
    void CursorProcessing(uint32_t Now);
    bool InRange();
    bool FDisabled = true, FLocked = false, FCombatMode = true;
    bool Hooked = false;                  // on the task's OnRunTask
};

// The one player control (null until the first play mode starts).
TPlayerControl* PlayerControl();
// Made once, on the game viewport (its task and camera controller); later calls return it.
TPlayerControl& CreatePlayerControls(T3DViewport* View, TGUITask* Task, TNavCameraControl* NavCtrl);
// The module's end and tests: the control goes.
void FreePlayerControls();

void SetPlayerLocked(bool On);
void SetPlayerSuspended(bool On);

// The current game clock (ms), as the controls read it; tests put a clock of their own here.
std::function<uint32_t()>& ControlClock();
// Whether a bound action's key is held now (the window's key table); tests put their own here.
std::function<bool(int32_t Action)>& ControlKeyHeld();
// Whether the object under the cursor is in the body's reach (unset: CheckInteractRange of
// QV_InteractRange.h); tests put their own here.
std::function<bool(TPlayerControl&)>& ReachProc();
