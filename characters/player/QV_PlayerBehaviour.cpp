/*
 * Turns the player's input into motion, strikes and balance steps of the owned body, once per
 * simulation step. Process copies the feed's input and camera into In and Cam, and the rest of the
 * step works from those copies. It then takes the combat or the non-combat path, and both first
 * turn the cursor into a smoothed look direction. In combat the mouse state and the intention are
 * resolved into one action, an opponent is scored, the action is carried out, and the step keys or
 * pad stick then set a step target. The results go into the body's own fields (MoveTgt, TgtDir,
 * FaceDir, MoveState, IdlePose), and a view of the body goes back through Link when there is one.
 */
#include "characters/player/QV_PlayerBehaviour.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <numbers>
#include <vector>

#include "characters/ai/QV_CharacterRooms.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/input/QV_GameActions.h"
#include "characters/input/QV_GameInput.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/motion/QV_MotileLoco.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/ai/QV_Pathfinding.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/base/LM_MessageSink.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Sectors.h"

using namespace MotileMaths;

// Shared by all players' behaviours: GetAttackTarget sets it with an exchange, so a target that
// keeps failing is reported once and not on each attempt.
std::atomic<bool> TPlayerBehaviour::TargetErrorReported{false};

// The polled words and the feed's input share their bits.
constexpr bool SameBits(uint32_t A, uint32_t B) { return A == B; }
// Process ORs the polled words straight into In.Keys, which is then tested with the PI_ names. If
// the two sets drifted apart, a key would silently act as another one, so the build stops here
// instead.
static_assert(SameBits(PI_Forward, IK_Forward) && SameBits(PI_Left, IK_Left) && SameBits(PI_Back, IK_Back) &&
              SameBits(PI_Right, IK_Right) && SameBits(PI_Crouch, IK_Crouch) && SameBits(PI_Run, IK_Run) &&
              SameBits(PI_StickClick, IK_PadSprint) && SameBits(PI_AltAttack, IK_AltAttack));
static_assert(SameBits(PB_Left, IB_Left) && SameBits(PB_Right, IB_Right));

namespace {

constexpr uint32_t MS_NoMouse = 0x4;        // MStatus bit (a sequence action past its 60 %): the mouse starts nothing
constexpr uint32_t MS_Down = 0x200;         // MStatus bit of a body down (limp, getting up, falling)
constexpr uint32_t MV_Forward = 0x1;
constexpr uint32_t RelaxedPose = 3, JumpPose = 18;   // idle poses beside SEQ_Guard and SEQ_Idle

// A toward B by F.
TA3f Toward(const TA3f& A, const TA3f& B, float F) { return Add(A, Mul(Sub(B, A), F)); }
// up x D: the left of a body facing D.
TA3f Side(const TA3f& D) { return {D[2], 0, -D[0]}; }
// The weight of a quarter makes this the mean of the corners only because a tetrahedron has four
// of them.
TA3f PartCentre(const TTetraRBD& P) {
    TA3f C{};
    for (const TA3f& X : P.CrPoint) C = Add(C, Mul(X, 0.25f));
    return C;
}
// Y unwrapped to lie within pi of C.
float Unwrap(float Y, float C) {
    // One turn is added or taken at most, so Y and C must start less than three half turns apart.
    // With C = 3.0 and Y = -3.0 the gap is 6.0, more than pi, and the result is 3.28, just past C
    // instead of almost a turn behind it.
    if (C - Y > Pi) return Y + TwoPi;
    if (Y - C > Pi) return Y - TwoPi;
    return Y;
}

}  // namespace

// ====================================================================================================
// TSmooth2DRot
// ====================================================================================================

void TSmooth2DRot::SetNewDir(const TA3f& Dir) { tYaw = Unwrap(Heading(Dir), Heading(CrDir)); }

// The truncation keeps the sign and leaves Y within one turn of zero (7.0 becomes 0.717), which
// Unwrap needs. Unlike SetNewDir this also sets TgtDir, the direction ProcessInputDir steers by
// while the cursor look is held.
void TSmooth2DRot::SetTgtYaw(float Yaw) {
    const float Y = Yaw - TwoPi * std::trunc(Yaw / TwoPi);
    tYaw = Unwrap(Y, Heading(CrDir));
    TgtDir = DirOf(tYaw);
}

// A damped pull toward tYaw. The error is capped at a quarter turn, so a target far behind pulls
// no harder than one at the side. For a constant error E the velocity settles at about 0.0367 x E,
// so the cap gives at most about 0.058 rad (3.3 degrees) a step.
void TSmooth2DRot::integrate() {
    const float E = std::clamp(Wrap(tYaw - TurnYaw), -Pi / 2, Pi / 2);
    TurnVel = (E * 0.015707964f + TurnVel) * 0.7f;
    // Below this speed the yaw and CrDir rest, which ends the endless creep toward the target. The
    // velocity itself is kept and can still build up over the next steps.
    if (std::fabs(TurnVel) <= 1e-5f) return;
    TurnYaw += TurnVel;
    // TurnYaw stays within one turn from zero. A single correction is enough because the settled
    // velocity is far smaller than a turn.
    if (TurnYaw > TwoPi) {
        TurnYaw -= TwoPi;
    } else if (TurnYaw < 0) {
        TurnYaw += TwoPi;
    }
    CrDir = DirOf(TurnYaw);
}

// ====================================================================================================
// Free functions
// ====================================================================================================

bool CameraPullYaw(const TA3f& Forward, float CamYaw, float& TgtYaw) {
    // B is the heading opposite to the body's forward, the yaw at which the camera is straight
    // behind. Inside 18 degrees either side nothing is asked for and TgtYaw is left untouched.
    // Outside, the target is the near edge of that band and not its middle: with B = 0 and CamYaw
    // = 1.0 it is 0.314.
    const float B = Heading(Mul(Forward, -1));
    const float C = Wrap(CamYaw - B);
    constexpr float Limit = 0.1f * Pi;
    if (std::fabs(C) <= Limit) return false;
    TgtYaw = Wrap(B + (C > 0 ? Limit : -Limit));
    return true;
}

// The result uses 1 for forward, 2 for left, 4 for back and 8 for right, and StepVector reads the
// same bits. Forward with right gives 9; opposite keys cancel, so left with right gives 0.
uint32_t StepBits(uint32_t Keys) {
    uint32_t A = 0;
    if ((Keys & PI_Right) && !(Keys & PI_Left)) {
        A = 8;
    } else if ((Keys & PI_Left) && !(Keys & PI_Right)) {
        A = 2;
    }
    if (Keys & PI_Forward) A += 1;
    // Bit 1 can only come from the forward key here, so back removes it instead of adding its own
    // bit.
    if (Keys & PI_Back) A = (A & 1) ? A - 1 : A + 4;
    return A;
}

// F is expected to be flat and of unit length. The sum is not normalised: 9 gives a vector of
// length 1.41, which StepTarget brings back to the step length.
TA3f StepVector(uint32_t B, const TA3f& F) {
    TA3f V{};
    if (B & 1) V = Add(V, F);
    if (B & 2) V = Add(V, Side(F));
    if (B & 8) V = Sub(V, Side(F));
    if (B & 4) V = Sub(V, F);
    return V;
}

// ====================================================================================================
// TPlayerBehaviour
// ====================================================================================================

TPlayerBehaviour::TPlayerBehaviour(PMotileDynamics NewOwner, TPlayerFeed* NewFeed)
    : TCombatant(NewOwner), Feed(NewFeed ? NewFeed : &PlayerFeed()) {
    // Factions are compared as bit masks: SelectOpponent skips a character that shares a bit with
    // the player.
    Owner->Faction = 1;
}

bool TPlayerBehaviour::Running() const { return Owner->Anim.Moving && Owner->Motor.MoveRate > 2; }

// Snaps the smoother to the body's input direction. The velocity is cleared so that no turn from
// before carries on. The target yaw is unwrapped against the old CrDir, but integrate wraps the
// difference again, so a whole turn between the two does not matter.
void TPlayerBehaviour::SetTransform() {
    TMotorState& M = Owner->Motor;
    InputYaw = Heading(M.InputDir);
    SmoothRot.TurnYaw = InputYaw < 0 ? InputYaw + TwoPi : InputYaw;
    SmoothRot.SetTgtYaw(InputYaw);
    SmoothRot.TurnVel = 0;
    SmoothRot.SetNewDir(M.InputDir);
    SmoothRot.CrDir = SmoothRot.LsDir = M.InputDir;
}

void TPlayerBehaviour::OnDie() {
    // The cursor is the main thread's: it lets it go when it takes the request.
    Feed->RequestCursorRelease();
    // Both step methods refuse to start a step under this intention.
    Intention = IT_NoStep;
}

void TPlayerBehaviour::Process_Thrust() {
    TCombatant::Process_Thrust();
    // Replaces the opponent's balance centre, which ProcessCombat put here earlier in the step,
    // with the point the thrust aims at.
    Owner->OpntPos = Owner->Attack.TargetPos;
    Intention = IT_None;
}

void TPlayerBehaviour::Process() {
    TMotileDynamics& B = *Owner;
    VisMode = 1;
    // A body in shock leaves before the controls are taken, so the step reads no input and
    // publishes no view.
    if (B.StatusEx & SX_Shock) {
        B.IdleState = 0;
        return;
    }
    // Has to run before the test of Inactive, since it is what sets that flag from the link.
    TakeControls();
    if (Inactive) return;
    try {
        // One copy of what the main thread published, for the whole step.
        Feed->Snapshot(In, Cam);
        float Yaw = 0;
        // A yaw requested from outside becomes the smoother's target before the cursor is looked
        // at. Unless the cursor look is held, ProcessInputDir may replace it with the cursor's
        // direction in this same step.
        if (Feed->TakeTgtYaw(Yaw)) SmoothRot.SetTgtYaw(Yaw);
        In.Keys |= FrontEndServices().InputKeys.load() & (IK_OrbitHeld | IK_CursorLookHeld);
        // The words this pass's poll made of the main thread's input sample: its keys and buttons
        // count with the controls' own, and its cursor (the player's point while the camera is
        // orbited) is the one the behaviour steers by. The word bits are the feed's.
        if (InputWordsLive()) {
            In.Keys |= InputKeys() & IK_KeyBits;
            In.Buttons |= InputButtons() & (IB_Left | IB_Right);
            In.Cursor = InputCursorPos();
        }
        UpdateRoom();
        if (B.MStatus & MS_Dying) return;
        // Sprint is rebuilt from the run key on each pass, because the move code below may turn it
        // into a plain run.
        B.MoveState = (B.MoveState & ~MV_Sprint) | ((In.Keys & PI_Run) ? MV_Sprint : 0u);
        if (!In.CombatMode)
            ProcessNC();
        else
            ProcessCombat();
        PublishBody();
    } catch (const std::exception&) {
        // An exception leaves the body as far as the step had got, and PublishBody is skipped for
        // that step.
        ReportMessage(4, "Error", "Error processing player behaviour.");
    }
}

void TPlayerBehaviour::TakeControls() {
    if (!Link) return;
    const TControlWants W = Link->TakeControls();
    WantMove = W.WantMove;
    InteractOverride = W.InteractOverride;
    TrackCursor = W.TrackCursor;
    Inactive = W.Inactive;
    // Intention and MoveTime keep their former values unless the link marks them as set, while the
    // flags above are replaced each time.
    if (W.IntentionSet) Intention = W.Intention;
    if (W.MoveTimeSet) MoveTime = W.MoveTime;
    TMotileDynamics& B = *Owner;
    // Clearing comes before setting, so a bit named in both masks ends up set.
    B.MoveState = (B.MoveState & ~W.MoveStateClear) | W.MoveStateSet;
}

void TPlayerBehaviour::PublishBody() {
    if (!Link) return;
    const TMotileDynamics& B = *Owner;
    TBodyView V;
    V.Moving = B.Anim.Moving;
    V.Stepping = B.Stepping;
    V.MoveState = B.MoveState;
    V.MStatus = B.MStatus;
    const bool Striking = B.MStatus == MS_Attacking;
    // Counts the step on which a strike begins, not the steps it lasts. The status is compared
    // whole, so attacking together with another status bit does not count as striking.
    if (Striking && !WasStriking) ++Strikes;
    WasStriking = Striking;
    V.Strikes = Strikes;
    V.MoveRate = B.Motor.MoveRate;
    V.BlnSeqAmt = B.BlnSeqAmt;
    V.LookDst = LookDst;
    V.VisCharPos = B.VisCharPos;
    V.InputDir = B.Motor.InputDir;
    V.GroundHgt = B.GroundHgt;
    V.SectorPos = SectorOffset(B);
    Link->PublishBody(V);
}

void TPlayerBehaviour::Mouse(bool Run) {
    TMotileDynamics& B = *Owner;
    const uint32_t T = Now();
    // The order of the branches is the priority: a sequence action, then the right button, then
    // running, then the left button. While the body runs, the left button therefore starts no
    // strike.
    if (B.MStatus & MS_NoMouse) {
        TgtAction = PA_None;
        PMouseState = 0;
    } else if (In.Buttons & PB_Right) {
        InputState = 0;
        TgtAction = PA_Move;
        WantAction = 1;
        PMouseState = 2;
    } else if (Run) {
        InputState = 0;
        // After the right button is let go the run goes on until this window, counted from the
        // start of the move, has passed. BlnSeqAmt 0 gives 700 ms and 1 gives 420 ms. The floor at
        // 0 keeps a negative value out of the unsigned conversion.
        const uint32_t Window = uint32_t(std::max(0.0f, 700 - 280 * B.BlnSeqAmt));
        TgtAction = Before(T, MoveTime + Window) ? PA_Move : PA_None;
        WantAction = 1;
        PMouseState = 0;
    } else if (In.Buttons & PB_Left) {
        InputState |= IN_AttackHeld;
        // Runs on the press alone. While the button stays down TgtAction keeps what ProcessCombat
        // made of the click, so a held button goes on attacking until something clears the action.
        if (!(PMouseState & 1)) {
            // A zero InputTime means no earlier click to pair with. The second click of a pair
            // sets it back to zero, so a third quick click starts a new pair.
            if (InputTime != 0 && Before(T, InputTime + DoubleClickMs)) {
                InputState |= IN_Overhead;
                InputTime = 0;
            } else {
                InputTime = T;
            }
            const float Off = (B.WieldType == 52 ? 15.0f : 20.0f) * Pi / 180;
            // The cursor must lie more than 20 degrees (15 for wield type 52) to the positive side
            // of the body's direction, the way the Left key turns, to select 2. At 30 degrees the
            // rest is 10 and 2 is chosen; at 10 degrees it is -10 and 0 is chosen.
            const float SideAng = Wrap(InputYaw - B.Motor.Direction) - Off;
            StrikeSelect = SideAng > 0 ? 2 : 0;
            TgtAction = PA_Click;
        }
        WantAction = InteractOverride ? 0 : 2;
        PMouseState = 1;
    } else {
        PMouseState = 0;
        InputState = 0;
        TgtAction = PA_None;
    }
}

void TPlayerBehaviour::ProcessCombat() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const uint32_t T = Now();
    M.InCombat = true;
    B.IdleState = 0;
    PathMove = false;
    PathRemove();
    bool CursorFree = TrackCursor && In.CursorFree;
    const bool Run = Running();

    Mouse(Run);
    uint32_t Act = TgtAction;
    if (B.MStatus == MS_GettingUp) {
        CursorFree = false;
        Act = PA_GetUp;
    } else if (In.Keys & PI_Crouch) {
        B.Crouch = 1;
    }
    // Crouching wins over a dash. With a base of 40 the sizes are 28, 60 and 40. DoStep may set
    // the size again later in the step when it starts or redirects a balance step.
    if (B.Crouch > 0.5f) {
        B.StepSize = 0.7f * B.BaseStepSize;
    } else if (B.DashState >= 2) {
        B.StepSize = 1.5f * B.BaseStepSize;
    } else {
        B.StepSize = B.BaseStepSize;
    }
    // Off balance: nothing new starts, and a walk stops.
    if (B.CBalance < ActBalance) {
        CursorFree = false;
        B.Anim.Moving = false;
        B.Anim.LockMove = false;
        TgtAction = PA_None;
    }
    if (B.Anim.Moving) {
        if (TgtAction != PA_Move) {
            if (B.Anim.LockMove) {
                StopLocomotion();
            } else {
                B.MoveState &= ~MV_Run;
            }
        }
        // While the body moves, whatever was asked for becomes a move, except an attack from a
        // walk.
        if (!(Act == PA_Attack && !Run)) Act = PA_Move;
    }
    if (TrackCursor) {
        ProcessInputDir();
        M.MoveDir = M.InputDir;
        if (TgtAction == PA_Move) {
            Intention = LookDst > CursorRunDistance ? IT_Run : IT_Walk;
            Act = TgtAction;
        }
        if (TgtAction == PA_None || TgtAction == PA_Click) {
            if (!InteractOverride) {
                Intention = IT_None;
            } else if (Intention & 2) {
                Intention = IT_NoStep;
            }
            // A click has no meaning of its own until the intention under the cursor is known:
            // none means attack, otherwise interact or move. This runs only while the cursor is
            // tracked.
            if (TgtAction == PA_Click) {
                if (Intention == IT_None) {
                    TgtAction = PA_Attack;
                } else if (Intention == IT_Interact) {
                    TgtAction = PA_Interact;
                } else if (Intention == IT_Walk || Intention == IT_Run) {
                    TgtAction = PA_Move;
                }
                // Act follows only if it is still the bare click, so a move or a getting up forced
                // above keeps its place.
                if (Act == PA_Click) Act = TgtAction;
            }
        }
    }
    // The camera swings round behind the player, unless the player turns it.
    const TFrontEndServices& FE = FrontEndServices();
    if (!(In.Keys & IK_CursorLookHeld) && FE.CamFollow.load() && !FE.CamDragActive.load() && !InteractOverride && Cam.Valid) {
        float Yaw = 0;
        if (CameraPullYaw(B.CharMat[2], Cam.Yaw, Yaw)) Feed->RequestCameraPull({Yaw, Cam.Yaw});
    }
    // Has to follow ProcessInputDir, since the score depends on LookDir, and come before the step
    // methods, since StepTarget shortens a forward step by the opponent chosen here.
    SelectOpponent();
    CharFocus = M.Opponent;
    if (PMotileDynamics O = M.Opponent) {
        B.OpntPos = O->BalanceCnt;
        B.OpntDst = FlatDist(B.BalanceCnt, O->BalanceCnt);
        if (!B.Parrying) B.IdlePose = CombatPose();
    } else if (Before(T, M.StrikeTime + 3000)) {
        // With no opponent in view the guard is still held for 3000 ms after the last strike
        // before the body relaxes.
        B.IdlePose = SEQ_Guard;
    } else if (M.DoJump) {
        B.IdlePose = JumpPose;
    } else if (!B.Parrying) {
        B.IdlePose = RelaxedPose;
    }
    if (B.MStatus == MS_GettingUp) {
        // PathRemove ran at the top, so this early way out has to put the body back itself.
        PathInsert();
        return;
    }
    Attacking = true;
    if (Act == PA_Attack) {
        if (B.Weapons > 0) {
            M.FaceDir = B.LookDir;
            // The measured distance to the opponent is replaced by the strike range, and the body
            // faces along LookDir: the strike goes where the player looks, whether or not an
            // opponent was chosen.
            B.OpntDst = StrikeRng;
            M.TgtDir = B.LookDir;
            const bool Thrust = (In.Keys & PI_AltAttack) && !(B.WieldType & WT_UnarmedBit);
            // The thrust bit is rebuilt for each attack before PerformAttack2, so an earlier
            // thrust does not turn the next cut into one.
            InputState = (InputState & ~IN_Thrust) | (Thrust ? uint32_t(IN_Thrust) : 0u);
            PerformAttack2();
            if (B.CSeq == SEQ_Thrust) Process_Thrust();
        }
    } else if (Act == PA_Move) {
        ActMove();
    } else {
        ActOther(Act, CursorFree);
    }
    // Parry readiness.
    if (TgtAction == PA_None) {
        // Parrying is open only while the player asks for nothing else; any other action also ends
        // a parry under way.
        M.UseParry = B.CanParry && B.Weapons > 0;
    } else if (B.CanParry) {
        M.UseParry = false;
        if (B.Parrying) StopParry(B);
    }
    CurAction = Act;
    // The tap scheme wins if both bits are set, and with neither bit the hold scheme runs.
    if (In.StepScheme & SS_Taps) {
        ProcessStep1();
    } else if (In.StepScheme & SS_Sprint) {
        ProcessStepSprint();
    } else {
        ProcessStep3();
    }
    TA3f P = B.CharPos;
    // The path finder may push the body out of blocked ground. The matrix must follow CharPos or
    // the two would disagree, but its height is left as it was.
    if (GetScenePathFinder(CurSect)->AdjustPos(P)) {
        B.CharPos = P;
        B.CharMat[3][0] = P[0];
        B.CharMat[3][2] = P[2];
    }
    DefineCombatArcs();
    if (B.MStatus != MS_Locomotion) PathInsert();
}

void TPlayerBehaviour::ActMove() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    Attacking = false;
    if (TgtAction == PA_Move) {
        // Strafe, back and stopping bits are dropped: a combat move by mouse goes forward only.
        B.MoveState = (B.MoveState & MV_Sprint) | MV_Forward;
        B.Anim.LockMove = true;
        // The run key lifts the pace by one stage. With a run intention the sprint bit stays
        // beside the run bit; with a walk intention sprint is traded for a run.
        if (Intention == IT_Run) {
            B.MoveState |= MV_Run;
        } else if (B.MoveState & MV_Sprint) {
            B.MoveState = (B.MoveState & ~MV_Sprint) | MV_Run;
        } else {
            B.MoveState &= ~MV_Run;
        }
        if (!B.Anim.Moving) {
            // Marks the start of the move and is not renewed while it lasts; Mouse counts its
            // window from here.
            MoveTime = Now();
            B.Anim.Moving = true;
        }
        // The target lies along the body's own forward, not the look direction, and farther out at
        // speed: a MoveRate of 1 gives 51 units, 3 gives 99.
        B.MoveTgt = Add(B.CharPos, Mul(B.CharMat[2], M.MoveRate * M.MoveRate * 6 + 45));
        // True means that the path finder changed the target. The move is then no longer locked,
        // and with less than 100 units left the body may not run.
        if (GetScenePathFinder(CurSect)->AdjustMoveVector(B.CharPos, B.MoveTgt)) {
            B.Anim.LockMove = false;
            if (FlatDist(B.MoveTgt, B.CharPos) < 100) B.MoveState &= ~(MV_Run | MV_Sprint);
        }
    }
    M.TgtDir = B.LookDir;
    M.FaceDir = B.LookDir;
}

void TPlayerBehaviour::ActOther(uint32_t Act, bool CursorFree) {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    if (CursorFree) {
        // A stepping body follows the look direction at once, while a standing one turns through
        // StepTurn's dead band.
        if (B.Stepping) {
            M.TgtDir = B.LookDir;
        } else {
            StepTurn(0.866f);
        }
        M.FaceDir = B.LookDir;
    }
    if (B.MStatus != MS_Attacking) {
        M.StrikeFlags &= SF_GuardKeeps;
    } else if (!(M.StrikeFlags & (SF_Clashed | SF_Cancelled | SF_Rebounded))) {
        // Reached when the player asks for neither attack nor move, so letting go of the button
        // breaks off a strike. One that has already clashed, been cancelled or rebounded is left
        // alone.
        CancelAttack();
    }
    if (Before(B.StrikeRec, Now()) && Act == PA_None && !(B.MStatus & MS_Down) && B.CSeq != SEQ_FreeArms &&
        B.CSeq != SEQ_SwitchHands && B.CSeq != int32_t(B.IdlePose)) {
        // A weapon without values counts as a delay of 20, which makes the blend back to the idle
        // pose 80 long.
        const int32_t Delay = B.Weapon && B.Weapon->WepVal ? B.Weapon->WepVal->ActDelay : 20;
        PlayBodySequence(B, int32_t(B.IdlePose), 4 * Delay, false);
        B.Anim.SmoothAnimTrans = true;
        B.MStatus = MS_Standing;
    }
}

void TPlayerBehaviour::StepTurn(float) {
    TMotorState& M = Owner->Motor;
    // Differences up to 30 degrees are ignored, so small cursor movements do not keep turning a
    // standing body.
    if (std::fabs(Wrap(Heading(Owner->LookDir) - Heading(M.TgtDir))) > Pi / 6) M.TgtDir = Owner->LookDir;
}

void TPlayerBehaviour::ProcessInputDir() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const float H = B.GroundHgt + CursorPlaneLift;
    // The camera works with the sector offset added, while the body's positions are without it.
    // The plane height therefore gets the offset before the ray test and the hit loses it
    // afterwards.
    const TA3f Off = SectorOffset(B);
    TA3f P;
    // Without a camera there is no cursor to follow: the directions stay.
    if (Cam.Valid && CameraRayPlaneHit(Cam, float(In.Cursor[0]), float(In.Cursor[1]), H + Off[1], P)) {
        P = Sub(P, Off);
        TA3f D = Sub(P, {B.VisCharPos[0], H, B.VisCharPos[2]});
        D[1] = 0;
        const float Len = std::sqrt(LengthSqVec3(D));
        if (Len > 0) D = Mul(D, 1 / Len);
        if (B.MStatus & MS_Down) {
            // A body that is down cannot turn, so the input is pinned to its target direction and
            // the smoother follows that instead of the cursor.
            M.InputDir = M.FaceDir = M.TgtDir;
            InputYaw = Heading(M.InputDir);
            SmoothRot.SetNewDir(M.InputDir);
            LookDst = Len;
        } else if (!(In.Keys & IK_CursorLookHeld) && !FrontEndServices().CamDragActive.load() && Len >= CursorDeadZone) {
            M.InputDir = D;
            InputYaw = Heading(D);
            SmoothRot.SetNewDir(D);
            LookDst = Len;
        }
    }
    // Runs even when the cursor gave no hit. It must run once per simulation step, because the
    // turn speed is counted in steps.
    SmoothRot.integrate();
    B.LookDir = SmoothRot.CrDir;
    if (In.Keys & IK_CursorLookHeld) {
        M.InputDir = SmoothRot.TgtDir;
        InputYaw = Heading(M.InputDir);
    }
}

void TPlayerBehaviour::ProcessNC() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    const uint32_t T = Now();
    if (B.StatusEx & SX_Shock) {
        B.IdleState = 0;
        return;
    }
    if (B.IdlePose != SEQ_Idle) {
        if (B.CSeq == int32_t(B.IdlePose)) PlayBodySequence(B, SEQ_Idle, 30, false);
        B.IdlePose = SEQ_Idle;
    }
    M.InCombat = false;
    M.Opponent = nullptr;
    CharFocus = nullptr;
    B.IdleState = 1;
    if (Inactive) return;
    ProcessInputDir();
    PathRemove();
    // The test is on the squared length, so the stick counts from a deflection of about 0.32.
    const bool PadIdle = LengthSqVec3(In.PadMove) <= 0.1f;
    if (!PadIdle) WantMove = true;
    const TA3f Fw = B.CharMat[2];
    const bool Turning = In.Keys & (PI_Left | PI_Right);
    if (!(B.MStatus & (uint32_t(MS_Limp) | MS_ActionDone))) {
        if (WantMove) {
            if (Intention == IT_Run) B.IdleState = 0;
            TA3f V;
            if (PadIdle) {
                M.MoveDir = M.InputDir;
                // Of the look direction and the body's forward, the one closer to the cursor's
                // direction is taken, as the larger dot product is the smaller angle.
                V = DotVec3(B.LookDir, M.InputDir) >= DotVec3(Fw, M.InputDir) ? B.LookDir : Fw;
            } else {
                V = Norm(In.PadMove);
                M.MoveDir = V;
            }
            // From a standstill the body sets off only if it faces within 120 degrees of the way
            // it should go; otherwise it first turns on the spot below. A strafing or already
            // locked move is exempt.
            const bool CanGo = (B.MoveState & MV_Strafe) || B.Anim.LockMove || DotVec3(Fw, V) > -0.5f;
            if (CanGo) {
                if (!(B.MoveState & MV_Strafe)) {
                    M.TgtDir = M.FaceDir = V;
                } else {
                    if (Turning) {
                        float Yaw = Heading(M.TgtDir);
                        if (In.Keys & PI_Left) Yaw += 0.03f;
                        if (In.Keys & PI_Right) Yaw -= 0.03f;
                        M.TgtDir = DirOf(Yaw);
                        KeyTurnTime = T;
                    }
                    M.FaceDir = Norm(Toward(M.TgtDir, B.LookDir, 0.3f));
                }
                B.Anim.LockMove = true;
                if (In.Keys & PI_StickClick) {
                    B.MoveState |= MV_Run | MV_Sprint;
                } else if (Intention == IT_Run || In.PadStickActive) {
                    B.MoveState |= MV_Run;
                } else if (B.MoveState & MV_Sprint) {
                    B.MoveState = (B.MoveState & ~MV_Sprint) | MV_Run;
                } else {
                    B.MoveState &= ~MV_Run;
                }
                B.Anim.Moving = true;
                // Moving back puts the target 20 units behind the body; otherwise the distance
                // grows with speed as in ActMove.
                const float Dist = (B.MoveState & (MV_Back | MV_StopToBack)) ? -20 : M.MoveRate * M.MoveRate * 6 + 45;
                B.MoveTgt = Add(B.CharPos, Mul(Fw, Dist));
                bool Stopped = false;
                if (GetScenePathFinder(CurSect)->AdjustMoveVector(B.CharPos, B.MoveTgt)) {
                    B.Anim.LockMove = false;
                    if (FlatDist(B.MoveTgt, B.CharPos) < 100) {
                        B.MoveState &= ~(MV_Run | MV_Sprint);
                        Stopped = true;
                    }
                }
                if (!Stopped && !(B.MoveState & MV_StopToBack)) B.MoveState &= ~MV_Stopping;
            } else {
                M.TgtDir = V;
                M.FaceDir = Norm(Toward(M.FaceDir, V, 0.05f));
            }
        } else if (B.Anim.Moving || PathMove) {
            // A move along a path is not stopped just because the player asks for none.
            if (!PathMove) {
                if (B.Anim.LockMove) {
                    StopLocomotion();
                } else {
                    B.MoveState &= ~MV_Run;
                }
            }
        } else {
            // Standing: the side keys turn a quarter at a time.
            if (Turning && Before(KeyTurnTime + 1000, T)) {
                float Yaw = Heading(M.TgtDir);
                if (In.Keys & PI_Left) Yaw += Pi / 2;
                if (In.Keys & PI_Right) Yaw -= Pi / 2;
                M.TgtDir = DirOf(Yaw);
                TgtTurn = M.TgtDir;
                // Restarts the one-second wait, so a held key turns another quarter each second.
                KeyTurnTime = T;
            }
            // The look is drawn back toward the body's forward for this step. It does not add up
            // over steps, because ProcessInputDir sets LookDir anew from the smoother.
            B.LookDir = Norm(Toward(Fw, B.LookDir, 0.6f));
            const TA3f W = Toward(M.TgtDir, B.LookDir, 0.4f);
            // A twentieth of the way is covered per step, so about half of a small turn is done
            // after 14 steps.
            M.FaceDir = Norm(Toward(M.FaceDir, W, 0.05f));
        }
    }
    if (B.MStatus != MS_Locomotion) PathInsert();
}

// ====================================================================================================
// Steps
// ====================================================================================================

TA3f TPlayerBehaviour::StepTarget(TA3f V, uint32_t Bits) const {
    const TMotileDynamics& B = *Owner;
    // V must not be zero, as it is divided by its length; both callers turn away vectors that are
    // too short. Diagonals come out as long as straight steps.
    V = Mul(V, B.StepSize * B.Motor.SScale / std::sqrt(LengthSqVec3(V)));
    if (Bits == 1 && B.Motor.Opponent) LimitStepToReach(B, *B.Motor.Opponent, V);
    TA3f P = Add(B.BalanceCnt, V);
    TAbstractPathFinder* F = GetScenePathFinder(CurSect);
    F->AdjustMoveVector(B.BalanceCnt, P);
    F->AdjustPos(P);
    return P;
}

// For a step from standing. A redirect or dash during a step does not come through here, so
// StepTime keeps the time the step began.
void TPlayerBehaviour::BeginStep(uint32_t T) {
    TMotileDynamics& B = *Owner;
    B.Stepping = true;
    B.BalanceStep = false;
    B.FootSwitchTime = 0;
    B.StepCounter = 0;
    B.StepTime = T;
}

void TPlayerBehaviour::ProcessStep1() {
    TMotileDynamics& B = *Owner;
    const uint32_t T = Now();
    const uint32_t Keys = In.Keys;
    if (!CanStep(B) || Intention == IT_NoStep) {
        B.Stepping = false;
        return;
    }
    if (B.Stepping) {
        // A step can turn into a dash only after 300 ms, and only when 600 ms have passed since
        // the start of the last dashed step.
        if (!Before(T, B.StepTime + 300) || !Before(DashTime + 600, T)) return;
        // The step keys' bits are the step direction bits, so LastStep names its own key.
        const bool Held = Keys & uint32_t(LastStep);
        if (B.DashState != 1) {
            // The key has been let go once. Pressing the same key again during this step then
            // makes the dash.
            if (!Held && B.Crouch < 0.1f) B.DashState = 1;
            return;
        }
        if (!Held) return;
        const TA3f F = B.Motor.FaceDir;
        const TA3f V = LastStep == 1 ? F : LastStep == 2 ? Side(F) : LastStep == 4 ? Mul(F, -1) : Mul(Side(F), -1);
        DashTime = B.StepTime;
        B.DashState = 2;
        B.StepSize = 1.5f * B.BaseStepSize;
        B.MoveTgt = Add(B.BalanceCnt, Mul(V, B.StepSize * B.Motor.SScale));
        TAbstractPathFinder* PF = GetScenePathFinder(CurSect);
        PF->AdjustMoveVector(B.BalanceCnt, B.MoveTgt);
        PF->AdjustPos(B.MoveTgt);
        B.Stepping = true;
        B.BalanceStep = false;
        B.StepCounter = 0;
        return;
    }
    const TA3f F = B.Motor.FaceDir;
    TA3f V{};
    uint32_t Bits = 0;
    if (Keys & PI_Left) {
        V = Side(F);
        Bits = 2;
    }
    if (Keys & PI_Right) {
        // Subtracting lets left and right cancel, while Bits keeps the last key handled. Forward
        // with left thus steps diagonally but is remembered as 1, so LastStep is a single
        // direction, as the dash above needs.
        V = Sub(V, Side(F));
        Bits = 8;
    }
    if (Keys & PI_Forward) {
        V = Add(V, F);
        Bits = 1;
    }
    if (Keys & PI_Back) {
        V = Sub(V, F);
        Bits = 4;
    }
    if (int32_t(Bits) == LastStep && B.StepDelay != 0) V = {};
    if (LengthSqVec3(V) <= 1e-8f) return;
    LastStep = int32_t(Bits);
    B.NextMoveTgt = StepTarget(V, Bits);
    // Not stepping, so no step is under way to keep its target.
    B.MoveTgt = B.NextMoveTgt;
    BeginStep(T);
    B.DashState = 0;
}

void TPlayerBehaviour::ProcessStep3() { StepSchemes(false); }
void TPlayerBehaviour::ProcessStepSprint() { StepSchemes(true); }

void TPlayerBehaviour::StepSchemes(bool Sprint) {
    TMotileDynamics& B = *Owner;
    const uint32_t T = Now();
    const float PadSq = LengthSqVec3(In.PadMove);
    uint32_t Step;
    // The pad wins over the keys. These are squared lengths: the sprint scheme needs a deflection
    // of about 0.77, the other about 0.32.
    if (PadSq > (Sprint ? 0.6f : 0.1f)) {
        JoyStep = In.PadMove;
        Step = PadStep;
    } else {
        Step = StepBits(In.Keys);
    }
    if (Step == QueueStep) {
        if (Step != 0) {
            // DashInputTime stands still while one direction is held, so this asks for a hold
            // longer than DashHoldMs. The dash then stays queued until the direction changes or is
            // let go.
            bool Dash = Before(DashInputTime + DashHoldMs, T) && B.Crouch < 0.1f;
            if (Sprint) {
                Dash = Dash && (In.Keys & PI_Run);
            } else if (Step == PadStep) {
                Dash = Dash && PadSq > PadStickActiveSq;
            }
            if (Dash) QueueDash = 1;
        } else {
            QueueDash = 0;
            DashInputTime = T;
        }
    } else {
        QueueDash = 0;
        if (Step != 0) {
            QueueStep = Step;
            StepInputTime = DashInputTime = T;
        } else {
            DashInputTime = T;
            // A released tap stays queued a while.
            if (Before(StepInputTime + StepQueueMs, T)) QueueStep = 0;
        }
    }
    // Comes after the queue is updated, so a direction pressed while the body cannot step is
    // remembered and may start a step once it can.
    if (!CanStep(B) || Intention == IT_NoStep || QueueStep == 0) return;
    if (B.Stepping) {
        if (!Before(T, B.StepTime + 300)) return;
        if (QueueDash == 0) {
            // A step under way changes direction at most once in 800 ms, while a queued dash below
            // aims anew on each pass.
            if (int32_t(QueueStep) != LastStep && Before(StepChangeTime + 800, T)) {
                DoStep();
                StepChangeTime = T;
            }
        } else {
            DoStep();
        }
        return;
    }
    if (int32_t(QueueStep) == LastStep && B.StepDelay != 0) return;
    DoStep();
    BeginStep(T);
}

void TPlayerBehaviour::DoStep() {
    TMotileDynamics& B = *Owner;
    TA3f V;
    if (QueueStep == PadStep) {
        V = JoyStep;
        V[1] = 0;
    } else {
        V = StepVector(QueueStep, B.LookDir);
    }
    LastStep = int32_t(QueueStep);
    if (QueueDash) {
        B.DashState = 2;
        // The load shortens the dash: an Encumb of 0 gives 1.5 times the base size, 1 gives 1.2.
        B.StepSize = (1.5f - 0.3f * B.Motor.Encumb) * B.BaseStepSize;
    } else {
        B.StepSize = B.BaseStepSize;
    }
    // A pad step from a stick pushed straight up or down has no direction on the ground.
    if (LengthSqVec3(V) <= 1e-8f) return;
    // StepTarget reads StepSize, so the size has to be set before this call.
    B.MoveTgt = StepTarget(V, QueueStep);
}

// ====================================================================================================
// The opponent and the aim
// ====================================================================================================

void TPlayerBehaviour::SelectOpponent() {
    TMotileDynamics& B = *Owner;
    TMotorState& M = B.Motor;
    if (M.Opponent && (M.Opponent->MStatus & MS_Down)) StopParry(B);
    GetLocalChars();
    // A level without rooms: the characters near the player are the bodies of its simulation.
    if (!SectorRooms(CurSect) && B.ParentSim) {
        LclChars = 0;
        for (PTetraRBD X : B.ParentSim->SimMotiles) {
            auto* C = dynamic_cast<PMotileDynamics>(X);
            if (C && C != &B && LclChars < MaxLocalChars) LclChar[size_t(LclChars++)] = C;
        }
    }
    // Both sides of the distance carry their sector offsets, so characters in different sectors
    // can be compared.
    const TA3f Me = Add(B.VisPos, SectorOffset(B));
    PMotileDynamics Best = nullptr;
    float BestScore = 0;
    for (int32_t I = 0; I < LclChars; ++I) {
        const PMotileDynamics C = LclChar[size_t(I)];
        if (!C || C == &B || (C->MStatus & MS_Dying) || (C->Faction & B.Faction)) continue;
        if (CurSect && CurSect->LineOfSight && !CurSect->LineOfSight(B.VisPos, C->VisPos)) continue;
        const TA3f D = Sub(Add(C->BalanceCnt, SectorOffset(*C)), Me);
        const float DSq = LengthSqVec3(D);
        if (DSq > 250000) continue;
        const float Len = std::sqrt(DSq);
        // A character standing exactly on the player faces neither way.
        const float Facing = Len > 1e-6f ? DotVec3(D, B.LookDir) / Len : 0;
        // Facing runs from -1 to 1, and a score must beat zero, so whoever is more than 120
        // degrees off the look direction is never chosen. Straight ahead at 100 units scores 600,
        // at the side at 100 scores 200, and straight ahead at 400 scores 150: near and beside
        // beats far and in front.
        const float Score = (Facing + 0.5f) * (500 - Len);
        if (Score > BestScore) {
            BestScore = Score;
            Best = C;
        }
    }
    M.Opponent = Best;
}

TA3f TPlayerBehaviour::GetAttackTarget() {
    TMotileDynamics& B = *Owner;
    if (!Cam.Valid) return TCombatant::GetAttackTarget();
    const TA3f Off = SectorOffset(B);
    float H = B.GroundHgt + CursorPlaneLift;
    const TA3f Cursor{float(In.Cursor[0]), float(In.Cursor[1]), 0};
    bool OnOpponent = false;
    if (const PMotileDynamics O = B.Motor.Opponent) {
        const TA3f OOff = SectorOffset(*O);
        const TA3f Centre = Add(O->BalanceCnt, OOff);
        // The opponent is treated as lines on the screen from the balance centre to the head and
        // to at most two feet.
        std::vector<TA3f> Ends;
        if (O->HeadPart) Ends.push_back(Add(PartCentre(*O->HeadPart), OOff));
        for (int32_t I = 0; I < std::min(O->Feet(), 2); ++I)
            if (O->Foot[size_t(I)]) Ends.push_back(Add(PartCentre(*O->Foot[size_t(I)]), OOff));
        const TA3f C = CameraProject(Cam, Centre);
        if (C[2] > 1e-3f) {
            // The size on the screen of 80 units at the opponent's depth. With a view 1080 high,
            // ProjY 1 and a depth of 800 it is 54 pixels.
            const float R = float(Cam.ViewSize[1]) * Cam.ProjY * 0.5f * 80 / C[2];
            float BestS = -1, BestT = 0;
            TA3f BestEnd{};
            for (const TA3f& E : Ends) {
                const TA3f S = CameraProject(Cam, E);
                const float Dx = S[0] - C[0], Dy = S[1] - C[1];
                const float L2 = Dx * Dx + Dy * Dy;
                // The place along the line nearest the cursor, 0 at the centre and 1 at the end. A
                // line seen end on has no length to divide by and counts as its centre.
                float Tp = L2 > 1e-9f ? ((Cursor[0] - C[0]) * Dx + (Cursor[1] - C[1]) * Dy) / L2 : 0;
                Tp = std::clamp(Tp, 0.0f, 1.0f);
                const float Ex = C[0] + Dx * Tp - Cursor[0], Ey = C[1] + Dy * Tp - Cursor[1];
                const float Sq = Ex * Ex + Ey * Ey;
                if (BestS < 0 || Sq < BestS) {
                    BestS = Sq;
                    BestT = Tp;
                    BestEnd = E;
                }
            }
            if (BestS >= 0 && BestS < 4 * R * R) {
                OnOpponent = true;
                const float Py = Toward(Centre, BestEnd, BestT)[1] - Off[1];
                // Within R of a line the aim takes the height of that spot on the body. From R to
                // 2R it fades back to the cursor's plane: at 1.5R it is half of each, so the aim
                // does not jump at the edge.
                if (BestS <= R * R) {
                    H = Py;
                } else {
                    const float Mx = (std::sqrt(BestS) - R) / R;
                    H = (1 - Mx) * Py + Mx * H;
                }
            }
        }
    }
    TA3f Q;
    // The ray may miss the plane, for example when it runs level with it; the origin is then
    // returned as the target.
    if (!CameraRayPlaneHit(Cam, Cursor[0], Cursor[1], H + Off[1], Q)) {
        if (!TargetErrorReported.exchange(true)) ReportMessage(4, "Error", "Error processing player target.");
        return {0, 0, 0};
    }
    Q = Sub(Q, Off);
    if (OnOpponent) return Q;
    // Past the opponent: the mesh under the cursor (the main thread's pick) when it stands above the
    // cursor's plane, a wall or a crate the thrust should meet; nothing picked counts as the origin.
    const TA3f Picked = Cam.Picked ? Sub(Cam.PickPoint, Off) : TA3f{0, 0, 0};
    return Picked[1] > Q[1] ? Picked : Q;
}
