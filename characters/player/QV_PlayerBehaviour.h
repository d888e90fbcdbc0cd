// The player's brain: the behaviour the player's body carries instead of an NPC AI. Each step of
// the body's root step it turns what the player controls saw (the keys, the buttons, the cursor and
// the pad, read through the player feed) into intents on the body: where to look and face, whether
// to walk, run or step, whether to strike, and with which swing.
//
// - Process: the combat path (the mouse, the balance gate, the camera pull, the opponent, the idle
//   pose, the act, parry readiness, the step scheme, the arcs) or, outside combat mode, ProcessNC
//   (walking by the cursor or the pad, turning on the spot by the keys).
// - ProcessInputDir: the cursor's point on the plane 80 above the ground gives the input direction
//   (kept within 50 of the body); TSmooth2DRot turns the look direction toward it.
// - The step schemes: ProcessStep1 (taps and double taps), ProcessStep3 (queued steps, hold to
//   dash, pad steps) and ProcessStepSprint (dashes only with the run key).
// - SelectOpponent: the hostile character nearest in front, within 500.
// - CameraPullYaw: keeps the camera within 18 degrees of the view from behind the player.
//
// Times are the simulation clock (ms). Headings: the angle of a direction's x-z part from +z
// toward +x; side(d) = up x d, the body's left.
//
// Threads: the simulation thread, inside the body's root step. What it reads of the main thread
// (input and camera) is a snapshot copied under the feed's lock at the start of the step; the
// camera pull goes back through the feed, never into the controller directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "characters/ai/QV_Combatant.h"
#include "characters/input/QV_PlayerControlLink.h"
#include "characters/input/QV_PlayerFeed.h"

// A direction in the horizontal plane that turns toward a target yaw with a damped velocity.
struct TSmooth2DRot {
    TA3f CrDir{0, 0, 1}, LsDir{0, 0, 1};
    float tYaw = 0;               // target yaw, unwrapped to lie within pi of heading(CrDir)
    TA3f TgtDir{0, 0, 1};         // unit direction of tYaw (SetTgtYaw)
    float TurnVel = 0;            // radians per step
    float TurnYaw = 0;            // the current yaw, in [0, 2 pi]

    void SetNewDir(const TA3f& Dir);
    void SetTgtYaw(float Yaw);
    // One step: the velocity gains pi/200 per radian of error (the error clamped to pi/2) and is
    // damped by 0.7; below 1e-5 the direction stays.
    void integrate();
};

// Action codes of TgtAction and CurAction.
enum : uint32_t { PA_None = 0, PA_Move = 1, PA_Attack = 2, PA_Interact = 8, PA_GetUp = 768, PA_Click = 0xFFFF };
// Intention values.
enum : uint32_t { IT_None = 0, IT_Interact = 1, IT_Walk = 2, IT_Run = 3, IT_NoStep = 4 };
// The queued step of the pad.
constexpr uint32_t PadStep = 0x8000;
// The mouse timings (ms) and the distances of the cursor.
constexpr uint32_t DoubleClickMs = 300, DashHoldMs = 200, StepQueueMs = 400;
constexpr float CursorDeadZone = 50, CursorRunDistance = 300, CursorPlaneLift = 80;
// The control balance below which the player starts nothing.
constexpr float ActBalance = 0.85f;

// The camera pull: the target yaw for a controller at CamYaw that keeps it within 0.1 pi of the view
// from behind a body facing Forward; false when it is within that already.
bool CameraPullYaw(const TA3f& Forward, float CamYaw, float& TgtYaw);
// The step direction bits of the keys: 1 forward, 2 left, 4 back, 8 right (left and right together
// cancel; back cancels forward).
uint32_t StepBits(uint32_t Keys);
// A step's vector from bits B with base direction F.
TA3f StepVector(uint32_t B, const TA3f& F);

class TPlayerBehaviour : public TCombatant {
public:
    // The behaviour of NewOwner, which joins the player's faction; reading Feed (the game's
    // PlayerFeed() when null).
    explicit TPlayerBehaviour(PMotileDynamics NewOwner, TPlayerFeed* Feed = nullptr);

    void Process() override;
    void SetTransform() override;
    void OnDie() override;
    // The aim of a thrust: the opponent's part nearest the cursor on screen, else the cursor's
    // point on the plane 80 above the ground, or the mesh the main thread picked under the cursor
    // (TPlayerCamera::PickPoint) when that stands higher.
    TA3f GetAttackTarget() override;
    void Process_Thrust() override;

    void ProcessNC();
    void ProcessInputDir();
    void ProcessStep1();
    void ProcessStep3();
    void ProcessStepSprint();
    void SelectOpponent();
    void StepTurn(float Thresh);

    // -- Fields --
    uint32_t PMouseState = 0;     // the mouse at the previous step: 0 none, 1 left held, 2 right held
    TA3f TgtTurn{};               // the last direction a key turn chose while standing
    uint32_t InputTime = 0;       // the last left click that may start a double click (0 after one)
    uint32_t QueueStep = 0;       // the queued step's bits, or PadStep
    uint32_t QueueDash = 0;       // 1: the queued step is a dash
    uint32_t StepInputTime = 0, DashInputTime = 0;
    TA3f JoyStep{};               // the pad's move captured for a pad step
    bool WantMove = false;        // the stick left its dead zone outside combat
    bool InteractOverride = false, TrackCursor = true;   // set by the player controls
    TSmooth2DRot SmoothRot;
    // What the body keeps for the player alone: the action it wants (0 none, 1 move, 2 attack),
    // when its walk started, the cursor's distance, the character in its focus (borrowed).
    uint32_t WantAction = 0, MoveTime = 0;
    float LookDst = 0;
    // Strikes begun (the published status turned to attacking), and whether the last step's was.
    uint32_t Strikes = 0;
    bool WasStriking = false;
    PMotileDynamics CharFocus = nullptr;
    // This step's snapshot of the feed.
    TPlayerInput In;
    TPlayerCamera Cam;
    // Set once the aim has failed in this run (reported once).
    static std::atomic<bool> TargetErrorReported;
    // The player controls' link (borrowed; null: nothing but this behaviour sets the fields above).
    // With one, each step begins by taking what the controls want and ends by leaving the body's
    // state for them.
    TPlayerControlLink* Link = nullptr;

private:
    void TakeControls();
    void PublishBody();
    void ProcessCombat();
    void Mouse(bool Run);
    void ActMove();
    void ActOther(uint32_t Act, bool CursorFree);
    void StepSchemes(bool Sprint);
    void DoStep();
    // A step of the body's own starts now.
    void BeginStep(uint32_t T);
    // The step targets from the balance centre along V (a forward step toward an opponent shortened
    // to the reach), kept on the path finder's free cells.
    TA3f StepTarget(TA3f V, uint32_t Bits) const;
    bool Running() const;
    TPlayerFeed* Feed;
};
