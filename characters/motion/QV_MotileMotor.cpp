/*
 * Turns a body's control balance, current sequence and height above the ground into its motor
 * state, arm strength, turning, lean and supporting force. RunMotorState picks MStatus from
 * CBalance and CSeq, with LoseControl taking over when balance falls below 0.5. MoveAndTurn and
 * UpdateLean then read that status, and Support sets CBalance to zero once the ground is out of
 * reach, which sends the next RunMotorState into LoseControl. The functions share the fields of
 * B.Motor, and per-body behaviour goes through the hook object that Hooks returns. Times are
 * compared as signed differences of the unsigned millisecond clock, so the tests survive its wrap.
 */
#include "characters/motion/QV_MotileMotor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_MotileVoice.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"

using namespace MotileMaths;

namespace {

// Brings an angle into -Pi to Pi by whole turns, so a difference of two headings gives the shorter
// way round: 3 Pi / 2 becomes -Pi / 2. The loops suit angles a few turns out at most.
float WrapAngle(float A) {
    while (A > Pi) A -= 2 * Pi;
    while (A < -Pi) A += 2 * Pi;
    return A;
}

// Guard itself is excluded and the last strike included; RunMotorState relies on that to give
// guarding its own branch.
bool Striking(int32_t Seq) { return Seq > SEQ_Guard && Seq <= SEQ_LastStrike; }

// Every leg part's group collision bits (the lower body below the pelvis).
void SetLegGroupBits(TMotileDynamics& B, uint32_t Bits) {
    // The root is itself an entry of Part and slots may be null, so both are skipped.
    for (PMotilePart P : B.Part)
        if (P && P != &B && P->LowerBody()) P->GColBits = Bits;
}

// Rows 0 to 2 are the root's side, up and forward axes in the world and row 3 its position. The
// callers read [1][1] as uprightness and the sign of [2][1] as lying on the back or on the face.
TA4x3f RootMatrix(const TMotileDynamics& B) {
    TA4x3f M;
    TetraToMatrix(M, B.CrPoint, B.TetraM);
    return M;
}

// The body's sequence action, run once from the main thread's queue.
bool RunSequenceAction(void* Data) {
    // Data is the bare body pointer RunMotorState queued, so the body must still exist when the
    // queue reaches this call.
    auto* B = static_cast<TMotileDynamics*>(Data);
    Hooks(*B).SequenceAction(*B);
    return false;
}

bool RunItemAbilities(void* Data) {
    auto* B = static_cast<TMotileDynamics*>(Data);
    Hooks(*B).UpdateItemAbilities(*B);
    return false;
}

}  // namespace

// -- Hooks -------------------------------------------------------------------------------------------

void TMotorHooks::VoiceEffect(TMotileDynamics& B, int32_t Kind, float Pitch, float Gain) {
    if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, Kind, Gain, Pitch, 0});
    BodyVoice(B, Kind, Pitch, Gain);
}

void TMotorHooks::PitDeath(TMotileDynamics& B) { RunPitDeathHook(B); }

// Null until a runner is installed, and the default hook then does nothing. The pointer is loaded
// once into a local, so the test and the call see the same value even if another thread swaps it.
std::atomic<void (*)(TMotileDynamics&)> ItemAbilityRunner{nullptr};

void TMotorHooks::UpdateItemAbilities(TMotileDynamics& B) {
    if (auto* Run = ItemAbilityRunner.load()) Run(B);
}

// One instance serves every body without hooks of its own, so it must not hold anything that
// belongs to a single body.
TMotorHooks& DefaultMotorHooks() {
    static TMotorHooks H;
    return H;
}

TMotorHooks& Hooks(TMotileDynamics& B) { return B.Motor.Hooks ? *B.Motor.Hooks : DefaultMotorHooks(); }

// -- Sounds ------------------------------------------------------------------------------------------

void PlayMotileSound(const TMotileDynamics& B, const char* Name, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags) {
    // The observer is told before the buffer is looked up, so it also hears of sounds that turn
    // out to be missing.
    if (MotileSoundObserver) MotileSoundObserver({&B, Name, -1, Gain, Pitch, Flags});
    // Loaded once and kept for the program's life: a single sound, not a set. A missing entry is 0,
    // which plays nothing.
    const TSoundBufferRef Buf = HoldSoundBuffer(Name);
    if (!Buf) return;
    WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySound(Buf, Pos, Gain, Pitch, Flags); });
}

// A body without a scream set still reports the scream to the observer, but nothing is played.
void PlayMotileScream(const TMotileDynamics& B, float Gain, float Pitch) {
    if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, MotileScream, Gain, Pitch, 0});
    if (TSoundSet* Set = B.Motor.ScreamSound) {
        const TA3f At = RootPosition(B);
        WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySetSound(Set, At, Gain, Pitch, 0); });
    }
}

// -- Arms, legs and stance -----------------------------------------------------------------------------

float Heading(const TA3f& Dir) { return std::atan2(Dir[0], Dir[2]); }

// Builds an upright frame from Direction, using the same convention as Heading: 0 faces +z, and Pi
// / 2 gives forward {1, 0, 0} and side {0, 0, -1}. The height is a separate argument because
// CharPos[1] is not used here.
void SetCharFrame(TMotileDynamics& B, float Height) {
    const float S = std::sin(B.Motor.Direction), C = std::cos(B.Motor.Direction);
    B.CharMat[0] = {C, 0, -S};
    B.CharMat[1] = {0, 1, 0};
    B.CharMat[2] = {S, 0, C};
    B.CharMat[3] = {B.CharPos[0], Height, B.CharPos[2]};
}

// Arms are held at 0.5 while tangled or stepping and then relax: 0.8 S + 0.03 settles at 0.15,
// passing 0.43 and 0.374 on its first two steps from 0.5. CArmStr is stored in the opposite order
// to SetArmStrength's arguments.
void IdleArmStrength(TMotileDynamics& B) {
    TA2f& S = B.Motor.CArmStr;
    if (B.Motor.HandTangleCount > 0 || B.Stepping) S = {0.5f, 0.5f};
    else S = {0.8f * S[0] + 0.03f, 0.8f * S[1] + 0.03f};
    SetArmStrength(B, S[1], S[0]);
}

void SetCombatPose(TMotileDynamics& B, bool On) {
    const float Height = B.CharDesc ? B.CharDesc->Height : 0;
    TA3f Axis{-0.4f, 0, 0.6f};
    NormaliseVec3(Axis);
    // The angle shrinks as Height grows: 0 gives -1.5 degrees, 0.5 gives -0.75 and 1 gives none. A
    // body without a description counts as Height 0.
    const float Angle = (1 - Height) * -1.5f * Pi / 180;
    float Sign = 1;
    for (PMotilePart F : B.Foot) {
        PMotilePart Leg = F ? dynamic_cast<PMotilePart>(F->ParentRB) : nullptr;
        if (!Leg || Leg == F) continue;
        if (On) AxisAngleToQuat(Axis, Leg->PoseQ, Sign * Angle);
        else Leg->PoseQ = {0, 0, 0, 1};
        // The sign flips only after a leg was found, so the two legs turn opposite ways and a
        // skipped foot does not use up a sign.
        Sign = -Sign;
    }
}

// Works as a leaking counter: it loses 1 a step and gains 2 for each hand inside the box near the
// trunk. From zero, one hand held there passes 60 on the 60th step and two hands on the 20th,
// which plays the freeing sequence. Brief passes through the box drain away. While parrying the
// count stands still.
void DetectArmTangle(TMotileDynamics& B) {
    if (B.Parrying) return;
    TMotorState& M = B.Motor;
    M.HandTangleCount = std::max(0, M.HandTangleCount - 1);
    const TA4x3f R = RootMatrix(B);
    for (PMotilePart H : B.Hand) {
        if (!H) continue;
        TA3f D;
        SubVec3To(D, TetraPoint(H->CrPoint, H->PivotCs), R[3]);
        const TA3f P{DotVec3(D, R[0]), DotVec3(D, R[1]), DotVec3(D, R[2])};
        // The box in the root's frame reaches 20 to either side, from 5 below to 60 above, and has
        // no limit behind the body, so a hand caught at the back counts too.
        if (P[1] >= -5 && P[1] <= 60 && P[2] < 10 && std::fabs(P[0]) < 20) M.HandTangleCount += 2;
    }
    if (M.HandTangleCount > 60) {
        PlayBodySequence(B, SEQ_FreeArms, 0, false);
        M.HandTangleCount = 0;
    }
}

// Turns the part contacts counted in PartCols since the last run into a strain, PartColDmg, that
// rises by 0.03 a contact up to 20 and fades by 0.1 in a step without contact. Ten contacts a step
// bring it to 1 on the fourth step, from where it also wears down MaxStamina. The count is cleared
// at the end for the next step.
void ProcessPartCols(TMotileDynamics& B, uint32_t Now) {
    TMotorState& M = B.Motor;
    if (B.MStatus & (MS_Limp | MS_Dying)) return;
    if (M.PartCols <= 0) {
        M.PartColDmg = std::max(0.0f, M.PartColDmg - 0.1f);
        M.PartCols = 0;
        return;
    }
    M.PartColDmg = std::min(20.0f, M.PartColDmg + 0.03f * M.PartCols);
    B.Stamina -= 4e-5f * M.PartColDmg;
    if (M.PartColDmg >= 1) {
        const float Old = B.MaxStamina;
        // The loss grows with the square of the strain: 4e-6 a step at 1, but 0.0016 at the cap of
        // 20.
        B.MaxStamina -= (0.002f * M.PartColDmg) * (0.002f * M.PartColDmg);
        // A random wait follows each cry, so steady contact does not sound on every step.
        if (int32_t(Now - M.PartColTime) >= 0) {
            M.PartColTime = Now + uint32_t(RandomI(800));
            if (M.PartColDmg > 19) {
                const float Vp = B.CharDesc ? B.CharDesc->VoicePitch : 1;
                PlayMotileScream(B, 0.3f + 0.2f * RandomF(), (0.8f + 0.2f * RandomF()) * Vp);
            } else {
                Hooks(B).VoiceEffect(B, 2, 0.8f + 0.2f * RandomF(), 0.3f + 0.2f * RandomF());
            }
        }
        // Scales Stamina with the lowered maximum, so the body keeps the same fraction of it. The
        // guard avoids dividing by a vanishing maximum. A maximum driven below zero makes a
        // positive Stamina negative, and the body dies below.
        B.Stamina = Old < 1e-8f ? 0 : B.Stamina * B.MaxStamina / Old;
        M.StmRec = 0;
        if (B.Stamina < 0) {
            B.Stamina = 0;
            B.MaxStamina = 0;
            Hooks(B).Die(B);
        }
    }
    M.PartCols = 0;
}

// -- Prone ---------------------------------------------------------------------------------------------

void UpdateProneTransform(TMotileDynamics& B) {
    // Lines the character frame up with a lying body, taking its heading from the horizontal line
    // between root and balance centre, so that the lying and rising sequences start where the body
    // really is.
    TMotorState& M = B.Motor;
    const TA3f Root = RootPosition(B);
    TA3f Dir = Flat(B.BalanceCnt);
    SubVec3(Dir, Flat(Root));
    int32_t Seq = SEQ_LieFaceDown;
    // The root's forward axis points up, so the body lies on its back and the heading is reversed.
    if (RootMatrix(B)[2][1] > 0) {
        Seq = SEQ_LieOnBack;
        ScaleVec3(Dir, -1);
    }
    M.FaceYaw = 0;
    B.LeanMat = IdentityMat4x3;
    // Once the right lying sequence is a quarter through, the frame is left alone, so it does not
    // shift under the playing animation.
    if (B.CSeq == Seq && B.Anim.AnimProg >= 0.25f) return;
    const float L = LengthVec3(Dir);
    // With the balance centre straight above or below the root there is no direction to normalise,
    // and the old heading stays.
    if (L > 1e-4f) {
        ScaleVec3(Dir, 1 / L);
        // A cosine of 0.95 is about 18 degrees; smaller deviations do not turn the frame, which
        // keeps it from jittering as the body settles.
        if (DotVec3(M.TgtDir, Dir) < 0.95f) {
            M.TgtDir = M.TurnVec = Dir;
            M.Direction = Heading(Dir);
            SetCharFrame(B, B.CharMat[3][1]);
        }
    }
    // A body placed lying keeps the tilted matrix of its node as its frame until something turns
    // it; one already facing the way it lies is never turned, and its lying pose, built on that
    // frame, would put it down a body's height away. The frame is upright whatever it faces.
    if (B.CharMat[1][1] < 0.9999f) SetCharFrame(B, B.CharMat[3][1]);
    Hooks(B).UpdatePos(B, Root, 0);
    Hooks(B).ResetFootAnchors(B);
    if (B.CSeq != Seq) {
        PlayBodySequence(B, Seq, 20, false);
        StorePose2(B);
    }
}

void GetProneTransform(TMotileDynamics& B) {
    TMotorState& M = B.Motor;
    // The heading below is taken from the balance centre, so that has to be brought up to date
    // first.
    UpdateBalanceCentre(B);
    const TA3f Root = RootPosition(B);
    TA3f Dir = Flat(B.BalanceCnt);
    SubVec3(Dir, Flat(Root));
    if (LengthVec3(Dir) > 1e-4f) {
        NormaliseVec3(Dir);
        M.TgtDir = M.TurnVec = M.InputDir = Dir;
        B.LookDir = Dir;
        M.Direction = Heading(Dir);
    }
    Hooks(B).UpdatePos(B, Root, 0);
    // SetCharFrame reads CharPos, so it comes after the hook that may move it, and VisPos is then
    // copied from the finished frame.
    SetCharFrame(B, B.CharMat[3][1]);
    B.VisPos = B.CharMat[3];
    StorePose2(B);
}

void EditingStatus(TMotileDynamics& B) {
    TMotorState& M = B.Motor;
    B.TgtBalance = B.Balance = B.CBalance = 1;
    M.StrikeSpd = 1;
    M.StrikeSlw = 0;
    M.StrikeFlags = (M.StrikeFlags & ~uint32_t(SF_Slowed | SF_Cancelled)) | SF_Edited;
    // With balance forced to 1, the getting-up status is what keeps RunMotorState out of its
    // ordinary branches while the body still lies.
    if (B.CSeq == SEQ_LieFaceDown || B.CSeq == SEQ_LieOnBack) B.MStatus = MS_GettingUp;
}

// -- The motor state -----------------------------------------------------------------------------------

void LoseControl(TMotileDynamics& B, uint32_t Now, bool& Animate) {
    // Called by RunMotorState when CBalance is below 0.5 and the body is not getting up. It ends
    // in a fall if the body is frozen, fast or forced down, and otherwise in getting up from where
    // it lies. Animate becomes false only for an upright body at least 30 Scale above the ground.
    uint32_t& S = B.MStatus;
    const TA3f Root = RootPosition(B);
    B.Stepping = false;
    // Counterpart of the S > 255 tests in RunMotorState, which give the legs their 16 back;
    // testing the old status avoids rewriting the parts on every step.
    if (S < 256) SetLegGroupBits(B, 0);
    const TA4x3f R = RootMatrix(B);
    const float Above = Root[1] - B.GroundHgtL;
    // At least 0.5 means the up axis is within 60 degrees of the vertical.
    const bool Upright = R[1][1] >= 0.5f;
    Animate = !Upright || Above < 30 * B.Scale;
    const int32_t FallSeq = R[2][1] > 0 ? SEQ_FallBackward : SEQ_FallForward;
    if (B.StatusEx == SX_Frozen) {
        B.Balance = 0;
        B.Stability = 0;
        S = MS_Falling;
        B.CharHgt = 0;
        StorePose2(B);
    } else if (Upright && Above >= 30 * B.Scale && B.CmpVel >= 25) {
        S = MS_Falling;
        if (Above > 400) {
            PlayBodySequence(B, SEQ_LongFall, 40, false);
            B.CBalance = 0.45f;
            CheckDeathFall(B, Now);
        } else {
            PlayBodySequence(B, FallSeq, 0, false);
        }
    } else if (B.CmpVel >= 25 || (B.StatusEx & SX_ForcedFall)) {
        S = MS_Falling;
        if (Above > 400) PlayBodySequence(B, SEQ_LongFall, 40, false);
        else PlayBodySequence(B, FallSeq, 0, false);
        // 0.45 is under the 0.5 RunMotorState asks for control, so the body stays down, yet over
        // the 0.15 below which a rising body goes limp.
        B.CBalance = 0.45f;
        CheckDeathFall(B, Now);
    } else {
        // Lying still: it gets up from the pose it lies in.
        UpdateProneTransform(B);
        // From here RunMotorState no longer calls LoseControl, and MoveAndTurn keeps calling
        // UpdateProneTransform until the animation is 0.4 through.
        S = MS_GettingUp;
        B.AnimSpeed = 1.25f * B.BaseSpeed;
    }
}

// With CBalance of 0.5 or more the current sequence decides status, arm strength and animation
// speed, and the function returns early. Below that, or while getting up whatever the balance, the
// lower part runs. A strike is tested before the 0.85 limit, so it carries on at a balance that
// would make any other sequence stagger.
void RunMotorState(TMotileDynamics& B, uint32_t Now, bool& Animate) {
    TMotorState& M = B.Motor;
    TMotorHooks& H = Hooks(B);
    uint32_t& S = B.MStatus;
    if (B.CBalance >= 0.5f && S != MS_GettingUp) {
        if (Striking(B.CSeq)) {
            // The striking weapon's own values drive its arm, the turn and the blend out of the
            // strike; a body striking with nothing that has values keeps the last ones.
            if (const TWeaponVals* V = B.Weapon ? B.Weapon->WepVal.get() : nullptr) {
                M.ArmStr = V->ArmStr;
                M.WeaponTrn = V->Trn;
                M.WeaponActDelay = V->ActDelay;
            }
            M.EnergyUsed += 0.01f;
            if (B.Parrying) H.StopParry(B);
            const float P = B.Anim.AnimProg;
            // The strike's strength swells and fades with progress. At StrikeSpd 1 it is 1 up to
            // progress 0.1, climbs to 1.42 at 0.3 and falls back to 1 at the end. The two formulas
            // meet at 0.3, both adding 0.42, so there is no jump.
            float R = 0.75f * M.StrikeSpd + 0.25f;
            if (P > 0.3f) R += 0.6f * (1 - P);
            else if (P > 0.1f) R += 2.1f * (P - 0.1f);
            const float W = M.ArmStr * R;
            switch (M.HandEquipSet) {
                case 1: SetArmStrength(B, 0.25f, W); break;
                case 2:
                case 5: SetArmStrength(B, W, W); break;
                case 3: SetArmStrength(B, B.Attack.ParriedAttack >= 0 ? 0.4f : 0.6f, W); break;
                case 4: SetArmStrength(B, 0.3f, 0.5f * R); break;
                case 6:
                    // In sequences 8 to 10 the other arm does the work, so the two strengths
                    // change places.
                    if (B.CSeq >= 8 && B.CSeq <= 10) SetArmStrength(B, W, 0.3f);
                    else SetArmStrength(B, 0.3f, W);
                    break;
                default: break;
            }
            H.ProcessAttack(B);
            if ((B.Traits.SkillDat & SK_ParryTechnique) && M.UseParry && !B.Parrying && B.IdlePose == SEQ_Guard &&
                (M.StrikeFlags & SF_GuardParry))
                H.DoParry2(B);
        } else if (B.CBalance >= 0.85f) {
            if (B.CSeq == SEQ_Kick) {
                if (S > 255) SetLegGroupBits(B, 16);
                S = MS_Kicking;
                B.AnimSpeed = 2 * B.BaseSpeed;
                H.SetWeaponColBits(B, AllColBits);
            } else if (B.Parrying) {
                // Settles at 0.2, a little firmer than the 0.15 of idle arms.
                M.CArmStr = {0.8f * M.CArmStr[0] + 0.04f, 0.8f * M.CArmStr[1] + 0.04f};
                SetArmStrength(B, M.CArmStr[1], M.CArmStr[0]);
                S = MS_Guard;
                B.AnimSpeed = 2 * B.BaseSpeed;
            } else if (B.CSeq == SEQ_Guard) {
                IdleArmStrength(B);
                S = MS_Guard;
                B.AnimSpeed = B.BaseSpeed;
                H.SetWeaponColBits(B, AllColBits);
                const TMotileDynamics* O = M.Opponent;
                if (O && O->MStatus == MS_Attacking && M.UseParry && !B.Parrying) {
                    // The parry waits for the strike to be under way, unless the body has the technique.
                    uint32_t Start;
                    if (O->Motor.StrikeFlags & SF_Interrupted) Start = O->StrikeRec + 400;
                    else if (B.Traits.SkillDat & SK_ParryTechnique) Start = 0;
                    else Start = O->Motor.StrikeTime + 400;
                    // Start 0 means at once. Otherwise the parry waits until more than 400 ms
                    // after the strike began, or after StrikeRec if it was interrupted: a strike
                    // begun at 10000 is parried from 10401.
                    if (Start == 0 || int32_t(Now - Start) > 0) H.DoParry2(B);
                }
            } else if (B.CSeq == SEQ_Cast) {
                SetArmStrength(B, 0.2f, 0.3f);
                S = MS_Casting;
                B.AnimSpeed = B.BaseSpeed;
                H.SetWeaponColBits(B, M.WeaponColBits);
            } else if (B.CSeq == SEQ_SwitchHands) {
                SetArmStrength(B, 0.4f, 0.4f);
                if (B.Anim.AnimProg <= 0.6f) {
                    S = MS_SeqAction;
                    M.SeqActionQueued = false;
                } else {
                    // SeqActionQueued is a latch: progress up to 0.6 re-arms it and the first step
                    // beyond queues the action, so the remaining steps do not queue it again.
                    if (!M.SeqActionQueued) {
                        M.SeqActionQueued = true;
                        QueuePersistentAction(DeferredCalls, RunSequenceAction, &B);
                    }
                    S = MS_SeqActionDone;
                }
                B.AnimSpeed = B.BaseSpeed;
            } else if (B.CSeq != SEQ_Walk && B.CSeq != SEQ_Run) {
                IdleArmStrength(B);
                B.AnimSpeed = B.BaseSpeed;
                if (S > 255) SetLegGroupBits(B, 16);
                S = MS_Standing;
                H.SetWeaponColBits(B, M.WeaponColBits);
            } else {
                // Swinging arms are loose and get looser with Decomp: 0.2 at 0, 0.075 at 1.
                const float R = 0.2f - 0.125f * (B.CharDesc ? B.CharDesc->Decomp : 0);
                SetArmStrength(B, M.HandEquipSet == 3 ? 2 * R : R, R);
                M.EnergyUsed += 0.002f * M.MovSpd;
                if (S > 255) SetLegGroupBits(B, 16);
                S = MS_Locomotion;
                H.SetWeaponColBits(B, AllColBits);
            }
        } else {
            // Reached with a balance from 0.5 to under 0.85 and no strike. The sequence is started
            // once, since restarting it each step would hold it at its beginning.
            if (S > 255) SetLegGroupBits(B, 16);
            if (B.CSeq != SEQ_Stagger) PlayBodySequence(B, SEQ_Stagger, 0, false);
            S = MS_Staggering;
        }
        return;
    }
    SetArmStrength(B, 0.5f, 0.5f);
    B.AnimSpeed = 1.25f * B.BaseSpeed;
    H.SetWeaponColBits(B, AllColBits);
    // Clearing Moving sends MoveAndTurn into its standing branch.
    B.Anim.Moving = false;
    B.Anim.LockMove = false;
    if (S == MS_GettingUp) {
        // A load slows the rise: Encumb 0.6 gives 0.95 of BaseSpeed instead of 1.25.
        B.AnimSpeed = (1.25f - 0.5f * M.Encumb) * B.BaseSpeed;
        if (B.CBalance < 0.15f) S = MS_Limp;
    } else {
        LoseControl(B, Now, Animate);
    }
}

// -- Bookkeeping -----------------------------------------------------------------------------------------

void MotorBookkeeping(TMotileDynamics& B, uint32_t Now) {
    TMotorState& M = B.Motor;
    // Takes CharPos as it stands at the call; run after MoveAndTurn, this would store the position
    // already moved.
    B.PCharPos = B.CharPos;
    B.Traits.Focus = std::min(B.Traits.MaxFocus, B.Traits.Focus + 0.00035f);
    if (B.ItemAbilities > 0 && int32_t(Now - M.AbilityTime) >= 0) {
        // The next time counts from Now, so a long pause is followed by one run and not by a burst
        // to catch up.
        M.AbilityTime = Now + 1000;
        QueuePersistentAction(DeferredCalls, RunItemAbilities, &B);
    }
    // WoundHeal is a budget spent at the rate MaxStamina heals: 0.01 lasts about 800 steps. It is
    // spent even when MaxStamina is already at its ceiling.
    if (M.WoundHeal > 0) {
        B.MaxStamina = std::min(B.Traits.StatStamina, B.MaxStamina + 1.25e-5f);
        M.WoundHeal = std::max(0.0f, M.WoundHeal - 1.25e-5f);
    }
    if (M.HealingStam) {
        if (int32_t(Now - M.HealStart) < 3000) B.Stamina += 0.0003f;
        else M.HealingStam = false;
    }
    if (B.MStatus == MS_Attacking || B.CSeq == SEQ_Guard) {
        M.StmRec = 0;
    } else {
        // Recovery builds up over some 3300 steps of rest, and striking, guarding or heavy part
        // contact resets it. The square root lets a worn body recover more slowly, at half rate
        // for a MaxStamina of 0.25; the clamp to zero keeps a negative maximum from giving NaN.
        M.StmRec = std::min(0.000125f, M.StmRec + 3.75e-8f);
        B.Stamina += std::sqrt(std::max(0.0f, B.MaxStamina)) * M.StmRec;
    }
    // MaxStamina is capped first because it is the limit for Stamina on the next line.
    B.MaxStamina = std::min(B.MaxStamina, B.Traits.StatStamina);
    B.Stamina = std::min(B.Stamina, B.MaxStamina);
    if (B.ShieldStam < 1 - 1e-8f) {
        // The shield's recovery rate also ramps up, reaching 0.001 a step after about 500 steps.
        M.ShieldStamRec = std::min(0.001f, M.ShieldStamRec + 2e-6f);
        B.ShieldStam += M.ShieldStamRec;
        if (B.ShieldStam >= 1) {
            B.ShieldStam = 1;
            M.ShieldRecTime = 0xFFFFFFFF;
        }
    }
}

// -- Movement and turning --------------------------------------------------------------------------------

void MoveAndTurn(TMotileDynamics& B, uint32_t Now, bool& Animate) {
    // Decides whether the body keeps moving or stands, updates CharPos and the balance target to
    // match, then turns Direction toward TgtDir. MovSpd changes its meaning on the way: first the
    // squared distance to the target, then 1 or 0, and finally that times the smoothed MovTrn.
    TMotorState& M = B.Motor;
    TMotorHooks& H = Hooks(B);
    uint32_t& S = B.MStatus;
    const TA3f Root = RootPosition(B);
    const bool Moving = B.Anim.Moving, Lock = B.Anim.LockMove;
    const float Decl = 1000 * B.CMovParam.Dcl;
    TA3f Mv;
    if (Lock) {
        Mv = B.CharMat[2];
        // A locked move has no end point; a target 200 ahead keeps the distance tests below from
        // stopping it.
        ScaleVec3(Mv, 200);
    } else if (Moving) {
        SubVec3To(Mv, B.MoveTgt, B.CharPos);
    } else {
        Mv = B.CharMat[2];
    }
    Mv[1] = 0;
    M.MovSpd = DotVec3(Mv, Mv);
    if (Moving) {
        uint32_t& MS = B.MoveState;
        if (MS & MV_Back) {
            B.MSeq = SEQ_Back;
            // Decl is the braking distance, compared squared. With a Dcl of 0.06 stopping begins
            // within 60 units of the target.
            if (Decl * Decl > M.MovSpd && !Lock) MS = (MS | MV_Stopping) & ~uint32_t(MV_StopToBack);
        } else if (MS & MV_Stopping) {
            B.MSeq = SEQ_Walk;
        } else if (MS & MV_Run) {
            B.MSeq = SEQ_Run;
            MS &= ~uint32_t(MV_Stopping);
        } else {
            B.MSeq = SEQ_Walk;
            if (Decl * Decl > M.MovSpd && !Lock) MS |= MV_Stopping;
        }
        if ((MS & MV_Stopping) && M.MoveRate < 1) {
            // A stop meant to lead into walking backward changes over once MoveRate is below 1. An
            // ordinary stop clears MovSpd, and the move then lasts until MoveRate is down to 0.5.
            if (MS & MV_StopToBack) MS = (MS & ~uint32_t(MV_Stopping)) | MV_Back;
            else M.MovSpd = 0;
        }
    }
    // 625 is 25 squared: the move ends within 25 units of the target, provided MoveRate has
    // dropped to 0.5 or less.
    if (Moving && (M.MovSpd > 625 || M.MoveRate > 0.5f)) {
        Animate = true;
        Mv = M.TgtDir;
        M.MovSpd = 1;
        B.Anim.StopState = 0;
        B.Stepping = false;
        B.CharPos = Root;
        // Standing leaves CharPos where it was while the root sways. The first moving step takes
        // that gap as an offset and lets it shrink by a tenth each step, so the position does not
        // jump: a gap of 10 is under 1 after 22 steps.
        if (M.PosDrifted) {
            SubVec3To(M.PosOffset, B.CharMat[3], B.CharPos);
            M.PosDrifted = false;
        }
        AddVec3(B.CharPos, M.PosOffset);
        ScaleVec3(M.PosOffset, 0.9f);
        B.TgtBalance = std::min(1.0f, B.TgtBalance + 0.01f);
        B.Balance = B.TgtBalance * B.CBalance;
        SetBalanceStatus(B, B.MSeq);
    } else {
        M.MovSpd = 0;
        if (Moving) {
            B.Anim.Moving = false;
            B.CMovParam = {0.4f, 0.08f, 1.0f, 0.9f, 0.06f};
        }
        if (B.Anim.StopState != 0 && int32_t(Now - B.Anim.StopTime) > 0) B.Anim.StopState = 0;
        // Standing still a body aims at its race's balance (0.5 for people): its feet, not the
        // animation's full pull, keep it up. A shocked or falling body keeps full balance.
        B.TgtBalance = (B.StatusEx == SX_Shock || S == MS_Falling) ? 1 : B.RaceBlnc;
        B.Balance = B.TgtBalance * B.CBalance;
        SetBalanceStatus(B, 3);
        if (S != MS_GettingUp) {
            if ((S & MS_Limp) || !B.OnGround || B.Stepping) {
                H.UpdatePos(B, Root, 0);
            } else {
                // A body standing on the ground keeps its horizontal position and follows the root
                // in height alone; PosDrifted tells the next move to measure the gap.
                M.PosOffset = {0, 0, 0};
                M.PosDrifted = true;
                B.CharPos[1] = Root[1];
                // A golem's character position never goes below 145.
                if (B.Golem) B.CharPos[1] = std::max(B.CharPos[1], 145.0f);
            }
        } else if (B.Anim.AnimProg < 0.4f) {
            UpdateProneTransform(B);
        }
        Mv = M.TgtDir;
        Animate = true;
        // Runs on the step a move ends, as the status is changed to standing here. It brakes with
        // half the balance velocity and resets the foot anchors for the new stance.
        if (S == MS_Locomotion) {
            ScaleVec3To(B.VelChng, B.BlncVelL, -0.5f);
            PlayBodySequence(B, int32_t(B.IdlePose), B.IdlePose == SEQ_Guard ? 0 : 10, false);
            S = MS_Standing;
            B.MoveState &= MV_Back | MV_StopToBack;
            H.ResetFootAnchors(B);
        }
    }
    // Turning toward TgtDir, at most a quarter turn aimed at.
    if (M.WepClash < 1 && !(S & (MS_Dying | MS_Limp | MS_Held))) {
        M.Turning = true;
        const float D = Heading(M.TgtDir);
        M.TurnDir = WrapAngle(D - M.Direction);
        float Aim = D;
        if (std::fabs(M.TurnDir) > Pi / 2) Aim = M.Direction + std::copysign(Pi / 2, M.TurnDir);
        HeadingToVec3(M.TurnVec, Aim);
        // 240 degrees over 80 steps, or 3 degrees a step, which the cases below scale. Their order
        // matters: a locked move outranks the idle state, and that outranks a strike.
        const float T = (4 * Pi / 3) / 80;
        float Rate;
        if (Lock) Rate = T * (1 - 0.1f * M.MoveRate);
        else if (B.IdleState == IS_Idle) Rate = 0.4f * T;
        else if (S == MS_Attacking)
            Rate = T * M.WeaponTrn * (1 - 0.25f * B.Anim.AnimProg) * M.StrikeSpd * (1 - 0.6f * M.Encumb) / B.Scale;
        else Rate = 1.25f * T * (1 - 0.6f * M.Encumb) / M.SScale;
        if (B.Crouch > 0.5f) Rate *= 0.75f;
        if (B.MoveState & MV_Strafe) Rate *= 0.9f;
        const float Step = Rate / M.SScale;
        if (Step <= std::fabs(M.TurnDir)) {
            M.Direction = WrapAngle(M.Direction + std::copysign(Step, M.TurnDir));
        } else {
            // The rest is smaller than one step, so the heading lands exactly on the target and
            // does not swing back and forth across it.
            M.Direction = D;
            M.Turning = false;
        }
    }
    // Move smoothing: slower across and backward.
    float F;
    if (!B.Anim.Moving) F = 1 - M.Encumb;
    else if (B.MoveState & MV_Strafe) F = 1;
    else {
        TA3f Fwd = Flat(B.CharMat[2]);
        NormaliseVec3(Fwd);
        TA3f Md = Flat(M.MoveDir);
        NormaliseVec3(Md);
        const float C = DotVec3(Md, Fwd);
        // Straight ahead gives 1, 60 degrees off gives 0.7, and sideways or backward 0.4.
        F = C < 0 ? 0.4f : 0.6f * C + 0.4f;
    }
    // A slow filter: about half of any change in F has come through after 23 steps.
    M.MovTrn = 0.97f * M.MovTrn + 0.03f * F;
    M.MovSpd *= M.MovTrn;
    (void)Mv;
}

// -- Lean --------------------------------------------------------------------------------------------------

void UpdateLean(TMotileDynamics& B) {
    TMotorState& M = B.Motor;
    const uint32_t S = B.MStatus;
    if ((S & (MS_Dying | MS_Limp | MS_Held)) || B.CBalance <= 0.85f) {
        B.LeanMat = IdentityMat4x3;
        return;
    }
    const TA3f Fd = M.FaceDir;
    // The angle of the facing direction measured in the character frame, positive toward its side
    // axis.
    float Y = std::atan2(DotVec3(Fd, B.CharMat[0]), DotVec3(Fd, B.CharMat[2]));
    // Past 1.5 radians the target falls back to 1, so the trunk does not strain toward something
    // behind the body.
    if (std::fabs(Y) > 1.5f) Y = Y > 0 ? 1.0f : -1.0f;
    float Most = 0.05f;
    if (B.Anim.Moving) Most = 0.02f;
    else if (S == MS_Attacking) Most = M.WeaponTrn * 0.12f * M.StrikeSpd;
    // Most is the largest turn per step in radians. It must not be negative, since std::clamp
    // needs its lower bound at or below the upper.
    M.FaceYaw += std::clamp(Y - M.FaceYaw, -Most, Most);
    // In the character frame: the parts' targets are carried into the world by CharMat after the
    // pose is built, which turns the lean with the body.
    TA3f L{std::sin(M.FaceYaw), 0, std::cos(M.FaceYaw)};
    L[1] = -0.8f * B.Crouch;
    NormaliseVec3(L);
    // Crouching tips the forward axis down. A full crouch with the face ahead gives -0.62 after
    // normalising, which is held at -0.4, or squared to -0.39 while casting.
    if (S == MS_Casting) L[1] = L[1] > 0 ? 0.75f * L[1] : -(L[1] * L[1]);
    else L[1] = L[1] > 0 ? 0.25f * L[1] : std::max(-0.4f, L[1]);
    NormaliseVec3(L);
    // A frame whose forward axis is L and whose side axis stays horizontal.
    TA3f X{L[2], 0, -L[0]};
    NormaliseVec3(X);
    TA3f Y3{L[1] * X[2] - L[2] * X[1], L[2] * X[0] - L[0] * X[2], L[0] * X[1] - L[1] * X[0]};
    // (forward x side) points down for a right-handed frame; up is side x forward.
    if (Y3[1] < 0) ScaleVec3(Y3, -1);
    B.LeanMat = {X, Y3, L, TA3f{0, 0, 0}};
}

// -- Support -----------------------------------------------------------------------------------------------

void Support(TMotileDynamics& B, const TA3f& Root, const TA3f& Gravity) {
    // Builds the step's force in Motion from gravity, the jump's push, the crouch's pull and the
    // ground's support, then settles OnGround and GroundForce. G, the root's height above the
    // ground, is compared with CharHgt to choose the case.
    TMotorState& M = B.Motor;
    B.Motion = Gravity;
    if (!B.AnimActive) {
        M.JumpPrg = 0;
    } else if (M.DoJump) {
        // A running body plays the walk's cycle with the run blended over it (its sequence is the
        // walk's), so it is known by its gait: a test of the run sequence never saw one, and a
        // running jump took the standing jump's clock instead of waiting for a take-off.
        if (B.Anim.Moving && B.MSeq == SEQ_Run) {
            const float T = B.Anim.AnimTime;
            // A running jump waits below 0.5 until the cycle clock enters one of these two
            // windows, then pushes for about 25 steps.
            if (M.JumpPrg < 0.5f && ((T > 35 && T < 37) || (T > 75 && T < 77))) M.JumpPrg = 0.5f;
            if (M.JumpPrg >= 0.5f) {
                M.JumpPrg += 0.02f;
                if (M.JumpPrg <= 1) B.Motion[1] += 0.3f;
            }
        } else {
            M.JumpPrg += 0.02f;
            // A standing jump spends its first half, about 25 steps, gathering itself and pushes
            // during the next 25 or so.
            if (M.JumpPrg > 0.5f && M.JumpPrg <= 1) B.Motion[1] += 0.25f;
            if (M.JumpPrg > 1) Hooks(B).ResetFootAnchors(B);
            if (B.TgtBalance < 1) {
                B.TgtBalance = std::min(1.0f, B.TgtBalance + 0.1f);
                B.Balance = B.TgtBalance * B.CBalance;
            }
        }
        // 75 steps of 0.02 added in floats fall just short of 1.5: the end allows for it.
        if (M.JumpPrg >= 1.5f - 1e-4f) {
            M.DoJump = false;
            M.JumpPrg = 0;
        }
    } else {
        M.JumpPrg = 0;
    }
    B.OnGround = false;
    const float G = Root[1] - B.GroundHgtL;
    if (B.Crouch > 0.9f && G > 60 * B.Scale) {
        // The pull grows with the square of the height: at G 100 it is 0.36. Sinking at 2 a step
        // takes 0.16 off, which damps the descent.
        const float Pull = (G - 60) * 0.015f;
        float Down = Pull * Pull;
        const float V = B.PrPoint[0][1] - B.CrPoint[0][1];
        if (V > 0.01f) Down -= (0.2f * V) * (0.2f * V);
        B.Motion[1] -= Down;
    }
    const bool Jumping = M.DoJump;
    if (G >= B.CharHgt && G <= B.CharHgt + 20) {
        B.OnGround = true;
        B.FallTime = std::max(0, B.FallTime - 1);
    } else if (G > B.CharHgt && G <= B.CharHgt + 100) {
        // Between 20 and 100 above standing height a crouching body still counts as grounded,
        // since its feet may reach down; an upright one does not, but keeps its balance.
        B.OnGround = B.Crouch > 0.5f;
    } else if (G > B.CharHgt) {
        // More than 100 above standing height there is nothing to stand on, and zero balance makes
        // RunMotorState treat it as loss of control.
        B.CBalance = B.Balance = 0;
        B.FallTime += 1;
    } else {
        B.OnGround = true;
        B.FallTime = std::max(0, B.FallTime - 1);
        // R is the share of gravity cancelled at full CBalance: 5 below standing height gives
        // 0.75, and from about 8.7 below it stays at 1.025, just more than the weight. Support
        // fades to nothing as CBalance drops to 0.5.
        float R = std::min(1.025f, (B.GroundHgtL + B.CharHgt - Root[1] + 5) * 0.075f);
        if (B.CSeq == SEQ_Walk) {
            M.HgtOffst = 1.25f * R * B.BlnSeqAmt;
            if (Jumping) R *= 0.75f;
        } else if (Jumping && M.JumpPrg <= 0.5f) {
            // A negative R adds to gravity, so the body dips before a standing jump.
            R = -0.25f;
        }
        if (B.Anim.Moving) {
            // A moving body replaces the value above with a stiffer spring, capped at 3; upward
            // speed reduces it, which keeps the gait from bouncing.
            R = (B.GroundHgtL + B.CharHgt - Root[1]) * (0.1f * B.BlnSeqAmt + 0.15f);
            if (B.BlncVelS[1] > 0) R = std::max(-0.25f, R - 2 * B.BlncVelS[1]);
            R = std::min(3.0f, R);
        }
        if (B.CBalance > 0.5f) MAddVec3(B.Motion, Gravity, -2 * R * (B.CBalance - 0.5f));
    }
    if ((B.MStatus & MS_Falling) == MS_Falling) B.OnGround = false;
    if (B.OnGround) {
        // Grip returns in about 10 steps but takes 38 to fade from 1 to 0.05, so a short loss of
        // contact costs little push.
        B.GroundForce = std::min(1.0f, B.GroundForce + 0.1f);
    } else {
        B.GroundForce = std::max(0.05f, B.GroundForce - 0.025f);
        B.Stepping = false;
    }
}
