/*
 * Turns a weapon contact from the physics step into a blow with consequences. HardImpact stores
 * the contact in the attacker's Hit record; when the attacker solves its contacts,
 * ProcessWeaponImpact works out the blow's figures and sends them down a weapon, shield or body
 * path. Those paths change the victim's stamina, balance and blood and the attacker's strike
 * timing, with Motor.StrikeFlags carrying what the current strike has already touched or sounded.
 * Impact is a separate route, giving collision sounds and stopping strikes that meet something
 * hard. Blood on skin, cloth and meshes is painted some steps later from a queue, the meshes
 * through a deferred action.
 */
#include "characters/combat/QV_MotileImpact.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "audio/LMA_Environment.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileMaths.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/motion/QV_MotileRoot.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/input/QV_PlayerFeed.h"
#include "characters/body/QV_WeaponValues.h"
#include "characters/combat/QV_MotileAttack.h"
#include "characters/combat/QV_MotileDeath.h"
#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "physics/effects/LM_Blood.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/simulation/LM_Dynamics_Sectors.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "scene/animation/LM_Skinning.h"
#include "core/names/LM_ActionQueues.h"
#include "core/program/LM_Main.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/world/LM_Sectors.h"
#include "scene/content/LM_ContentFormat.h"

using namespace MotileMaths;

namespace {

// Built on first use and shared by the blow code and the installers. Its pointers are atomics that
// another thread may swap, so callers load one into a local, test that copy and use the same copy.
TImpactServices& Services() {
    static TImpactServices S;
    return S;
}

constexpr int32_t BlowWakeSteps = 256;
// How far outside a body's collision sphere a sticking point may lie.
constexpr float StickReach = 10;

// A struck part stands for its whole body through the root; null comes back for no part and for a
// root that is not a motile body.
PMotileDynamics BodyOf(TTetraRBD* P) { return P ? dynamic_cast<PMotileDynamics>(P->RootRB) : nullptr; }

bool IsPlayer(const TMotileDynamics& B) { return IsPlayerBody(B); }

// Blows are dealt after the step's motion, outside the node lock, but the main thread's drawing
// reads the victim's stamina under it (TMotileDynamics::GetTransform): a blow changes it holding
// the lock. Nothing else is called inside.
template <class TChange>
void ChangeStamina(TChange&& Change) {
    std::scoped_lock Lock(SimLocks().SimNodeLock);
    Change();
}

// HardImpact asks for PCF_Striking, so clearing it keeps this weapon from recording more hits
// until the flag is set again. Null is accepted.
void StopStriking(TMotilePart* W) {
    if (W) W->PCFlags &= ~uint32_t(PCF_Striking);
}

// A sound set played at Pos on the simulation's environment, told to the sound observer first.
void PlaySet(const TMotileDynamics& B, TSoundSet* Set, const TA3f& Pos, float Gain, float Pitch) {
    // The observer is called before the null test, so it also hears of sounds that have no set to
    // play.
    if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, MotileSetSound, Gain, Pitch, 0});
    if (!Set) return;
    WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySetSound(Set, Pos, Gain, Pitch, 0); });
}

void Rumble(float S) {
    if (auto P = Services().PadRumble.load()) P(S);
}

uint32_t FallSoundDelay(int32_t Base, int32_t Less) { return uint32_t(Base - Less); }

// The material hit sets and their gains (flesh sounds softer); a material outside the six is silent.
constexpr std::array<const char*, 6> MaterialHitSets{"HitFls", "HitClt", "HitLtr", "HitChn", "HitPlt", "HitGlm"};
// Both arrays are indexed by an armour layer's Material, so their order must stay the same; OnBody
// checks the range against MaterialHitSets alone.
constexpr std::array<float, 6> MaterialHitGain{0.5f, 1, 1, 1, 1, 1};

// The kind lives as four raw bytes at offset 8 of DmgRec, and LastBlowKind reads it from the same
// place. Copying bytes avoids any demand on the record's alignment.
void SetBlowKind(TMotileDynamics& D, uint32_t Kind) { std::memcpy(D.DmgRec.data() + 8, &Kind, sizeof Kind); }

// -- The blow model ---------------------------------------------------------------------------------

// The blow's start: speed, energy, the point along the weapon, blunt and edge shares and the
// sound levels. False when the hit lies beyond the weapon's tip (or the weapon has no length).
bool BlowShares(const TMotileDynamics& A, const TMotilePart& W, const TWeaponVals& V, const TA3f& U, const TA3f& HitPos,
                TBlowFigures& F) {
    F.Thrust = A.CSeq == SEQ_Thrust;
    float v;
    if (F.Thrust) {
        TA3f Axis = W.OutMat[1];
        const float L = LengthVec3(Axis);
        if (L > 1e-8f) ScaleVec3(Axis, 1 / L);
        // A thrust drawn back (the point moving toward the grip) has no speed into what it meets.
        v = std::max(0.0f, 2 * DotVec3(U, Axis));
    } else {
        // A swing counts its full speed in whatever direction, where a thrust counts just the part
        // along the weapon.
        v = LengthVec3(U);
    }
    // Slow movement is damped quadratically and joins the plain value at 10: a speed of 5 becomes
    // 2.5, and 10 stays 10.
    if (v < 10) v = v * v / 10;
    if (A.CSeq == 12) v *= 1.5f;
    float E;
    if (v > 1e-8f) {
        // At a speed of 20 the power's base is 1, so the energy is Impct + 0.5 whatever the
        // exponent. With Impct 0.5 the curve is a straight line: 20 gives 1 and 40 gives 2.
        E = std::pow(0.05f * v, 1.5f - V.Impct) * (V.Impct + 0.5f);
    } else {
        E = 1e-8f;
        v = 0;
    }
    // Stored before the tests that can reject the blow, so LastBlow keeps speed and energy even
    // when false is returned.
    F.Speed = v;
    F.Energy = E;
    if (!(V.WepLen > 0)) return false;
    TA4x3f Inv;
    InvertAffine4x3(Inv, W.OutMat);
    TA3f P;
    TransformVec3(P, HitPos, Inv);
    const bool Unarmed = (A.WieldType & WT_UnarmedBit) != 0;
    float H = P[1] / V.WepLen;
    // Armed hits are measured along the weapon's second axis. Unarmed ones use the first axis,
    // with the sign turned for Hand[0] so that both hands count outward as positive.
    if (Unarmed) {
        H = P[0] / V.WepLen;
        if (&W == A.Hand[0]) H = -H;
    }
    if (H < 0) H = 0;
    F.Along = H;
    if (H >= 1) return false;
    // Slp divides the length into a solid part below it and an edged part above. With Slp 0.6, a
    // swing landing at 0.3 has factor 0.5 and no edge; one at 0.8 has edge 0.5 and factor 1 - 0.75
    // * 0.25 = 0.8125.
    const float Slp = V.Slp;
    float Factor;
    if (F.Thrust) {
        F.Edge = H > Slp && Slp < 1 ? (H - Slp) / (1 - Slp) * E : 0;
        F.Sweet = H;
        // Distance left to the tip. A thrust has its full force within 7 of the tip, half at 10.5
        // and none from 14 on, where the shaft rather than the point is in contact.
        const float Depth = V.WepLen - P[1];
        Factor = Depth < 7 ? 1 : Depth <= 14 ? 1 - (Depth - 7) / 7 : 0;
        F.Solid = true;
    } else if (H <= Slp) {
        Factor = Slp > 0 ? 1 - (Slp - H) / Slp : 1;
        F.Edge = 0;
        F.Sweet = Factor;
        F.Solid = !Unarmed;
    } else {
        // H is below 1 and above Slp here, so the divisor is positive.
        const float T = (H - Slp) / (1 - Slp);
        F.Edge = T;
        Factor = 1 - 0.75f * T * T;
        F.Sweet = T;
        F.Solid = false;
    }
    float B = E * Factor;
    if (A.WieldType == WT_Claws) B *= 2;
    F.SoundFactor = 1;
    if (A.WieldType == WT_Fists) {
        // Flattens the range of fist blows: 0.12 rises to 0.36, 1.08 stays as it is, and 3 falls
        // to 1.8.
        if (B > 1e-8f) B = 0.6f * std::sqrt(3 * B);
        F.SoundFactor = 0.5f;
    }
    F.Blunt = B;
    F.Gain = 0.6f * E + 0.025f;
    F.Pitch = 0.5f * E + 0.5f;
    return true;
}

// The armour layers of the struck part, outer (1) first.
void ArmourLayers(const TMotilePart& Part, TBlowFigures& F) {
    // One roll serves both layers, so a lucky gap in the outer armour tends to be a gap in the
    // inner one too. It is kept in the figures and also scales the pierce resistance below.
    const float R = RandomF();
    F.Random = R;
    float As = 0, S = 0, C = 0, Q = 0;
    for (int32_t L : {1, 0}) {
        const TArmourVals& A = Part.ArmrVal[size_t(L)];
        const float Cov = A.Coverage;
        float W;
        // A layer covering more than the roll counts in full. One that misses the roll still
        // counts in part if it covers over half: coverage 0.8 gives 0.3 * 1.75 = 0.525. Otherwise
        // it is skipped and adds nothing.
        if (Cov > R) W = 1;
        else if (Cov > 0.5f) W = (Cov - 0.5f) * 1.75f;
        else continue;
        F.LayerWeight[size_t(L)] = W;
        F.Material[size_t(L)] = A.Material;
        // Absorption adds up and is capped at 1 afterwards, while the three resistances work on
        // what the outer layer let through: two full layers of 0.5 slash give 0.75, not 1.
        As += A.Absorption * W;
        S += (1 - S) * A.Slash * W;
        C += (1 - C) * A.Crush * W;
        Q += (1 - Q) * A.Pierce * W * (0.5f * R + 0.5f);
    }
    const float W1 = F.LayerWeight[1], W0 = F.LayerWeight[0];
    F.SoundWeight[1] = W1;
    // The outer layer muffles the inner, leaving it a fifth of its weight when the outer one
    // counts in full.
    F.SoundWeight[0] = (1 - 0.8f * W1) * W0;
    // Two layers of the same material would play the same set twice, so their weights are merged
    // into the outer slot: 0.5 and 0.5 become 0.75.
    if (W1 > 0 && W0 > 0 && F.Material[0] == F.Material[1]) {
        F.SoundWeight[1] = W0 + (1 - W0) * W1;
        F.SoundWeight[0] = 0;
    }
    F.Absorb = std::min(As, 1.0f);
    F.SlashRes = S;
    F.CrushRes = C;
    F.PierceRes = Q;
}

// The damage kinds, the knock K and the shove H from the blunt energy left by the armour.
void Damage(const TMotileDynamics& A, const TWeaponVals& V, TBlowFigures& F) {
    float B = F.Blunt;
    // The knock is taken from the blunt energy before absorption, and the damage kinds below add
    // to it before their resistances. OnBody compares it with the force that got through the
    // armour. A blunt energy of 2 gives 0.45 + 2.5 = 2.95.
    float K = 0.375f * std::max(0.0f, B - 0.8f) + 1.25f * B;
    B *= 1 - F.Absorb;
    const float P = F.Edge;
    // Edge takes away from the shove, as a cutting hit pushes less: blunt 1 with edge 0.5 gives
    // 15. The value may be negative, and the callers act on it above 1.
    float H = (B - 0.5f * P) * 20;
    float Slash = 0, Crush = 0, Thrust = 0, Cut = 0;
    if (F.Thrust) {
        if (V.Thr > 0 && B > 1e-8f) Thrust = 1.58f * V.Thr * std::sqrt(std::min(B, 2.0f));
        if (V.Thr > 0) H += 100 * B;
    } else {
        Cut = B;
        if (V.Crs > 0) {
            Crush = B > 1e-8f ? 1.58f * V.Crs * std::pow(B, 2 - V.Crs) : 0;
            K += 0.75f * Crush;
            // Resistance both scales the crush and takes a little off first: crush 1 against
            // resistance 0.5 leaves 0.5 * 0.95 = 0.475.
            Crush = std::max(0.0f, (1 - F.CrushRes) * (Crush - 0.1f * F.CrushRes));
            H += 5 * Crush;
        }
    }
    if (V.Sls > 0) {
        const float T = Cut + P;
        // The cut and edge shares add up to a ceiling of 1, beyond which more force brings no more
        // slash. Cut is 0 for a thrust, so there the edge share alone counts.
        Slash = T >= 1 ? 1.58f * V.Sls : T > 1e-8f ? 1.58f * V.Sls * std::pow(T, 1 - V.Sls) : 0;
        K += 0.75f * Slash;
        Slash = std::max(0.0f, Slash - F.SlashRes);
        H += 30 * Cut;
    }
    if (V.Prc > 0) {
        if (B > 1e-8f) Thrust += 1.58f * V.Prc * (0.5f * P + Cut);
        H += 50 * Cut;
    }
    K += 0.75f * Thrust;
    Thrust = std::max(0.0f, Thrust - F.PierceRes);
    // Without a shove StickWeapon is not called, so hands and claws do not stick in what they hit.
    if (A.WieldType & WT_UnarmedBit) H = 0;
    // From here Blunt means the energy left after absorption; OnShield and OnBody both read it in
    // that sense.
    F.Blunt = B;
    F.Knock = K;
    F.Shove = H;
    F.Slash = Slash;
    F.Crush = Crush;
    F.Pierce = Thrust;
}

// The weapon on a weapon: the parry path.
void WeaponOnWeapon(TMotileDynamics& A, TMotilePart& W, TMotilePart* Struck, TMotileDynamics& D, TBlowFigures& F) {
    const uint32_t Now = SimNow(A);
    if (D.Behaviour) D.Behaviour->OnReceiveBlow(&A, RB_Weapon);
    // Attackers of size 1.4 and up keep swinging through a weapon or a parry. A hard body, tested
    // first below, throws back attackers of any size.
    const auto Bounce = [&] {
        if (A.CharSize < 1.4f) {
            StopStriking(&W);
            StrikeRebound(A, F.Speed, 1);
        }
    };
    uint32_t Kind = BK_Weapon;
    if (D.StatusEx & SX_HardBody) {
        StopStriking(&W);
        StrikeRebound(A, F.Speed, 1);
    } else if (D.Parrying) {
        // A parry sends the defender back to the guard with a delay taken from the struck weapon,
        // holds its next strike for 600 unless it has the recovery skill, and clears its own
        // strike flags.
        Bounce();
        D.IdlePose = SEQ_Guard;
        const int32_t Delay = Struck && Struck->WepVal ? Struck->WepVal->ActDelay : 0;
        PlayBodySequence(D, SEQ_Guard, Delay + 10, false);
        if (!(D.Traits.SkillDat & SK_GuardRecovery)) D.StrikeRec = Now + 600;
        D.Motor.StrikeFlags = 0;
        Hooks(D).StopParry(D);
        Kind = BK_Parried;
    } else if (A.CSeq == D.Attack.ParriedAttack && Struck != D.Weapon) {
        Bounce();
        Hooks(D).StopParry(D);
        Kind = BK_Parried;
    }
    SetBlowKind(D, Kind);
    uint32_t& Flags = A.Motor.StrikeFlags;
    // The flag keeps a weapon that stays in contact from ringing again on later steps of the same
    // strike.
    if (!(Flags & SF_HitSounded)) {
        const TA3f& At = A.Hit.WpnHit.HitPos;
        PlaySet(A, W.HitSound, At, 2 * F.Gain * F.SoundFactor, 1.2f * F.Pitch);
        if (Struck) PlaySet(A, Struck->HitSound, At, 2 * F.Gain, 1.2f * F.Pitch);
        // Impact compares this time with the game clock, so moving it forward mutes the ordinary
        // collision sounds that would otherwise follow the blow's own.
        A.FallSoundTime = BodyGameTime() + FallSoundDelay(300, RandomI(150));
        Flags |= SF_HitSounded;
        if (IsPlayer(A)) Rumble(F.Gain);
    }
}

// A shield takes the blow.
void OnShield(TMotileDynamics& A, TMotilePart& W, const TWeaponVals& V, TTetraRBD& Struck, TMotileDynamics& D,
              TBlowFigures& F) {
    const uint32_t Now = SimNow(A);
    const float B = F.Blunt;
    const uint32_t Skill = D.Traits.SkillDat;
    const float Prog = D.Anim.AnimProg;
    if (D.Behaviour) D.Behaviour->OnReceiveBlow(&A, RB_Shield);
    // Share is how much of the blow passes on to the body behind the shield: none for a parry, all
    // for a plain block, and a growing part during the first 0.3 of a counter. The shield pays
    // 0.4, 0.8 or 0.3 to 0.6 of the blunt energy; a counter at progress 0.15 has share 0.5 and
    // pays 0.45.
    float Share;
    if (D.Parrying) {
        D.ShieldStam -= 0.4f * B * D.ShldStaDef;
        if (A.CharSize < 1.4f) StrikeRebound(A, F.Speed, 1);
        if (!(Skill & SK_ShieldRecovery)) D.StrikeRec = Now + 600;
        Share = 0;
    } else if ((Skill & SK_ShieldCounter) && A.CSeq == D.Attack.ParriedAttack && Prog < 0.3f) {
        Share = Prog > 0 ? Prog / 0.3f : 0;
        D.ShieldStam -= (0.3f + 0.3f * Share) * B * D.ShldStaDef;
    } else {
        Share = 1;
        D.ShieldStam -= 0.8f * B * D.ShldStaDef;
        if (A.CharSize < 1.4f) StrikeRebound(A, F.Speed, 1);
    }
    D.ShieldStam = std::max(0.0f, D.ShieldStam);
    D.Motor.ShieldRecTime = Now;
    D.Motor.ShieldStamRec = 0;
    if (F.Shove > 1) StickWeapon(A, W, Struck, A.Hit.WpnHit.HitPos, (0.4f + 0.5f * V.Blnc) * F.Shove);
    if (A.CharSize < 1.4f) StopStriking(&W);
    SetBlowKind(D, BK_Shield);
    if (Share > 0) {
        // Uses the shield stamina left after this blow's cost, so a tired shield lets more through
        // and a value of 1 lets nothing through. With 0.5 left, blunt 1 and share 1, it is 0.5 *
        // 0.8 = 0.4 before ShldDmgDef; stamina then drops by 0.02.
        const float Through = (1 - D.ShieldStam) * (0.4f * B + 0.4f * Share) * D.ShldDmgDef;
        const float Before = D.Stamina;
        ChangeStamina([&] { D.Stamina = std::max(0.0f, D.Stamina - 0.05f * Through); });
        F.StaminaLost = Before - D.Stamina;
        if (IsPlayer(D) && D.Stamina < LowStamina) CheckLowStamina(D);
        // Red goes to InterruptStrike, where it is squared: a bash or counter still in its early
        // progress is hardly disturbed by the blow.
        const float Red = (Skill & SK_ShieldBash) ? 0.5f * Prog : ((Skill & SK_ShieldCounter) && Prog < 0.3f) ? Prog : 1;
        Destabilise(D, Red, 0.25f * Through * Through);
    }
    uint32_t& Flags = A.Motor.StrikeFlags;
    const TA3f& At = A.Hit.WpnHit.HitPos;
    if (!(Flags & SF_HitSounded)) {
        PlaySet(A, W.HitSound, At, 2 * F.Gain * F.SoundFactor * A.Scale, 1.125f * F.Pitch);
        Flags |= SF_HitSounded;
    }
    // Apart from the sound, this flag makes RecordWeaponHit ignore further held-item contacts, so
    // one strike drains the shield once while the flag stands.
    if (!(Flags & SF_TouchedShield)) {
        PlaySet(A, Struck.ColSound, At, 1.5f * F.Gain, 1.8f * F.Pitch);
        Flags |= SF_TouchedShield;
    }
    A.FallSoundTime = BodyGameTime() + FallSoundDelay(300, RandomI(150));
}

// Called after the stamina loss and before the death check, so a blow that takes stamina below
// 0.01 gives the impact sound without the voice. T is the wound and B the blunt force, both after
// defence and WndMul.
void Cries(TMotileDynamics& D, float T, float B) {
    const TA3f At = RootPosition(D);
    const bool Voiced = D.Stamina >= 0.01f;
    if (T > 0.3f) {
        const float Q = 0.125f * T + 0.9f, E = 0.5f * T + 0.2f;
        PlaySet(D, D.Traits.ImpactSound.Set, At, 0.8f * E, Q);
        if (Voiced) Hooks(D).VoiceEffect(D, 2, 0.7f + 0.3f * Q, E);
    } else if (T > 0 || B > 0.2f) {
        if (T > 0.1f) PlaySet(D, D.Traits.ImpactSound.Set, At, 0.6f * T, 0.125f * T + 0.9f);
        const float Q = 0.5f * T + 0.7f + 0.25f * B, E = 0.4f * T + 0.1f + 0.3f * B;
        if (Voiced) Hooks(D).VoiceEffect(D, B > 0.5f ? 2 : 1, 0.7f + 0.3f * Q, E);
    }
}

// A body takes the blow.
void OnBody(TMotileDynamics& A, TMotilePart& W, const TWeaponVals& V, TMotilePart& Part, TMotileDynamics& D, const TA3f& U,
            TBlowFigures& F) {
    const uint32_t Now = SimNow(A);
    const TA3f At = A.Hit.WpnHit.HitPos;
    // A swing must reach a speed of 0.06 per unit of weapon length, so a weapon 100 long needs 6.
    // Slower touches leave Landed unset and make no sound.
    if (!F.Thrust && F.Speed < 0.06f * V.WepLen) return;
    F.Landed = true;
    // Sounds of the weapon and of the armour it met.
    PlaySet(A, W.HitSound, At, F.Gain * F.SoundFactor * A.Scale, F.Pitch);
    A.FallSoundTime = BodyGameTime() + FallSoundDelay(300, RandomI(150));
    for (int32_t L : {0, 1}) {
        const int32_t M = F.Material[size_t(L)];
        if (F.SoundWeight[size_t(L)] <= 1e-8f || M < 0 || M >= int32_t(MaterialHitSets.size())) continue;
        const TMotileSoundRef Set = MotileSoundSet(MaterialHitSets[size_t(M)]);
        PlaySet(A, Set.Set, At, 1.5f * F.Gain * F.SoundWeight[size_t(L)] * MaterialHitGain[size_t(M)], 0.7f + 0.4f * F.Pitch);
    }
    // A hard body gives the sounds of the hit and throws the attacker back, but takes no damage,
    // shove or blood.
    if (D.StatusEx & SX_HardBody) {
        StopStriking(&W);
        StrikeRebound(A, F.Speed, 1);
        return;
    }
    TMotorState& M = A.Motor;
    M.StrikeFlags &= ~uint32_t(SF_Cancelled);
    // Without this the same swing would record a fresh body hit on a following step and wound
    // again.
    StopStriking(A.Hit.WpnHitWep);
    // A solid hit brakes the swing. A cut with the edge is marked as clashed and left to run
    // through.
    if (F.Solid) StrikeSlowdown(A, F.Speed, F.Sweet, 1);
    else M.StrikeFlags |= SF_Clashed;
    if (F.Shove > 1) StickWeapon(A, W, Part, At, (V.Blnc + 1) * F.Shove);

    // The wound sums the three kinds, and blunt force adds to it above 0.8: slash 0.5, pierce 0.2
    // and blunt 1 give 0.7 + 0.1 = 0.8.
    float T = F.Slash + F.Pierce + F.Crush + 0.5f * std::max(0.0f, F.Blunt - 0.8f);
    float B = F.Blunt;
    if (D.Behaviour) D.Behaviour->OnReceiveBlow(&A, RB_Body);
    F.Shoved = F.Solid && B > 0.5f;
    if (F.Shoved) Shove(D, U, 5 * B);
    else D.StepTime = Now - 1000;
    const float Def = D.Motor.Defence;
    // Full defence halves both figures; a defence of 0.5 leaves three quarters.
    T *= 1 - 0.5f * Def;
    B *= 1 - 0.5f * Def;
    SetBlowKind(D, BK_Body);

    // Knock-back.
    float G = 0.5f * Part.BodyVal.StbMul;
    const float N = 1.25f * B + 0.75f * T;
    float Red = 1;
    // A large body loses a quarter of the usual balance. A Red of 0 leaves InterruptStrike with no
    // force to set against the weapon's momentum.
    if (D.CharSize > 1.3f) {
        G *= 0.25f;
        Red = 0;
    } else if (D.Traits.SkillDat & SK_StabilityTechnique) {
        const float K = F.Knock * (1 - 0.5f * Def);
        // The technique lowers the interruption by the square of the share that got through: if
        // half of the knock is left, Red is 0.25.
        Red = K > 1e-8f ? (N / K) * (N / K) : 1;
    }
    if (N > 1e-8f) Destabilise(D, Red, std::sqrt(N) * G);

    // Wounds.
    T *= Part.BodyVal.WndMul;
    B *= Part.BodyVal.WndMul;
    F.Wound = T;
    F.Blunt = B;

    // Blood.
    if (!(D.RaceFlag & RF_NoBlood)) {
        TA3f Back = U;
        ScaleVec3(Back, -1);
        // The burst stays in world space: riding on the part's matrix would leave it pointing into a
        // body removed while the burst still runs.
        if (TBloodSprays* Sprays = Services().BloodSprays.load(); Sprays && T > 0.05f)
            Sprays->AddSpray(At, Back, nullptr, T > 1.67f ? 200 : 120 * T);
        QueueBloodPoint(D, At, W, T);
        if (TWeaponBlood* Blood = Services().WeaponBlood.load(); Blood && W.EfctHandle >= 0) {
            // A handle of 0 means the weapon has not been registered yet, so the first bloody hit
            // does it. Negative handles are left out by the test above.
            if (W.EfctHandle < 1) W.EfctHandle = Blood->AddWeapon(W.CObj, V.WepLen);
            Blood->AddWepBlood(W.EfctHandle, 0.5f * T);
        }
    }

    // Stamina and wounds.
    const float Before = D.Stamina, MaxBefore = D.MaxStamina;
    ChangeStamina([&] {
        // Blunt force costs stamina and wounds cost its maximum; stamina then shrinks in
        // proportion to the maximum. From 0.8 of 1, blunt 1 and wound 0.5 leave a maximum of 0.9
        // and stamina of 0.7 * 0.9 = 0.63.
        D.Stamina -= 0.1f * B;
        D.MaxStamina -= 0.2f * T;
        if (D.MaxStamina <= 0) {
            D.MaxStamina = D.Stamina = 0;
        } else if (MaxBefore > 0) {
            D.Stamina *= D.MaxStamina / MaxBefore;
        }
    });
    F.StaminaLost = Before - D.Stamina;
    F.MaxStaminaLost = MaxBefore - D.MaxStamina;

    // Feedback for the player.
    if (IsPlayer(D)) {
        float S = 7 * T + 7 * B;
        if (A.Scale > 1.3f) {
            S = 4 * S + 2 * F.Speed;
            if (A.CSeq == 12) S *= 0.4f;
        }
        if (auto Shake = Services().CameraShake.load(); Shake && S > 1) Shake(U, std::sqrt(S));
        Rumble(S);
    }
    if (IsPlayer(A)) Rumble(B);

    Cries(D, T, B);

    if (W.OnLandHit) W.OnLandHit(&W, &D);
    if (A.GiantClaw && A.CSeq == 12)
        for (PMotilePart H : A.Hand)
            if (H) H->IMass = H->OrgMass;

    // Death.
    if (D.Stamina < DeathStamina) {
        // The lasting wound is the killing blow's: blows on a body already down (dying, or lying
        // knocked out) take no more of it, or a fallen player beaten where it lies would die of a
        // knock-out it should wake from.
        const bool AlreadyDown = D.MStatus & MS_Dying;
        ChangeStamina([&] {
            D.Stamina = 0;
            if (LastingWounds() && !AlreadyDown) {
                D.MaxStamina -= LastingWoundShare * D.Traits.StatStamina;
                if (D.MaxStamina <= 0) D.MaxStamina = D.Stamina = 0;
            }
        });
        // The hook is told before Die runs, and for blows dealt by the player alone.
        if (IsPlayer(A))
            if (auto Kill = Services().KillHook.load()) Kill(D);
        Hooks(D).Die(D);
    } else if (D.Stamina < LowStamina && IsPlayer(D)) {
        CheckLowStamina(D);
    }
}

}  // namespace

TImpactServices& ImpactServices() { return Services(); }

namespace {

// Waits until the simulation thread has begun a pass after this call: every pass begun before it
// (which may have read a value the caller just replaced, and may still be using it in its step)
// has then ended. The thread counts its passes, paused ones too; a request queued for it would not
// run while the game is paused, as it is when a level is left for the main menu.
void WaitForNextSimulationPass() {
    const TSimThread* T = SimulationThread();
    // With no simulation running, nobody can be using the old values and there is nothing to wait
    // for.
    if (!T || !T->Running()) return;
    // Must be read after the caller has swapped its pointers. If 41 passes have begun by now, the
    // wait ends when the count shows 42.
    const int64_t Begun = T->Passes.load();
    // Bounds the wait, so a stalled step costs the caller an error message and not a hang.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimulationPauseTimeoutMs);
    while (T->Passes.load() <= Begun && T->Running()) {
        if (std::chrono::steady_clock::now() >= Deadline) {
            ReportMessage(MK_Error, "Blood", "The simulation did not finish its step as the blood of the scene was handed over.");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void InstallBloodServices(TBloodSprays* Sprays, TWeaponBlood* Blood) {
    TImpactServices& S = Services();
    // Both pointers are swapped before waiting, so one wait covers both. Installing the same pair
    // again returns at once.
    const bool SpraysChanged = S.BloodSprays.exchange(Sprays) != Sprays;
    const bool BloodChanged = S.WeaponBlood.exchange(Blood) != Blood;
    if (SpraysChanged || BloodChanged) WaitForNextSimulationPass();
}

// Clears the pointers without waiting for the simulation; InstallBloodServices called with nulls
// is the route that waits for the current step to end.
void ResetImpactServices() {
    TImpactServices& S = Services();
    S.BloodSprays = nullptr;
    S.WeaponBlood = nullptr;
    S.CameraShake = nullptr;
    S.PadRumble = nullptr;
    S.KillHook = nullptr;
}

uint32_t LastBlowKind(const TMotileDynamics& Body) {
    uint32_t K;
    std::memcpy(&K, Body.DmgRec.data() + 8, sizeof K);
    return K;
}

// ==================================================================================================
// Recording
// ==================================================================================================

void RecordWeaponHit(TMotilePart& W, TTetraRBD& Other, const TA3f& Pos) {
    PMotileDynamics A = W.Motile;
    // A weapon without an owner deals no blows, and one touching its own body is ignored.
    if (!A || Other.RootRB == W.RootRB) return;
    TImpactState& S = A->Hit;
    uint32_t& Flags = A->Motor.StrikeFlags;
    PMotileDynamics R = BodyOf(&Other);
    if (Other.PCFlags & PCF_HeldItem) {
        // A shield (or another held item that weapons can hit).
        if (Flags & SF_TouchedShield) return;
        S.WpnHit.HitType = HT_Shield;
    } else if (Other.PCFlags & PCF_Weapon) {
        // A contact that counts as a parry is recorded even if this strike has touched a weapon
        // before; otherwise one weapon contact per strike is enough.
        const bool Parried = R && (R->Parrying || (R->Attack.ParriedAttack == A->CSeq && &Other != R->Weapon));
        if (!Parried && (Flags & SF_TouchedWeapon)) return;
        S.WpnHit.HitType = HT_Weapon;
        Flags |= SF_TouchedWeapon;
    } else {
        if ((Other.PCFlags & (PCF_ControlledPart | PCF_Parrying)) != PCF_ControlledPart) return;
        // A body hit does not replace something already recorded, while a shield or weapon contact
        // replaces a body hit. Within one step a block therefore wins over the flesh behind it,
        // whichever contact came first.
        if (S.WpnHit.HitType != HT_None || !R) return;
        // The hand holding the shield and the part it hangs on belong to the block and cannot be
        // wounded while the shield is carried.
        if (R->Shield && (&Other == R->Shield->ParentRB || &Other == R->Hand[1])) return;
        S.WpnHit.HitType = HT_Body;
    }
    S.WpnHit.HitBody = &Other;
    S.WpnHit.HitPos = Pos;
    S.WpnHitWep = &W;
}

void TMotilePart::HardImpact(PTetraRBD Other, const TA3f&, const TA3f& Pos, const TA3f&) {
    if ((PCFlags & (PCF_Weapon | PCF_Striking)) != (PCF_Weapon | PCF_Striking) || !Other) return;
    RecordWeaponHit(*this, *Other, Pos);
}

void TMotileDynamics::SolveContacts() {
    // However many contacts were recorded since the last call, one blow is dealt. The type is
    // cleared afterwards so that the next step starts open to body hits again.
    if (Hit.WpnHit.HitType != HT_None) {
        ProcessWeaponImpact(*this);
        Hit.WpnHit.HitType = HT_None;
    }
    TTetraRBD::SolveContacts();
}

// ==================================================================================================
// The blow
// ==================================================================================================

void ProcessWeaponImpact(TMotileDynamics& A) {
    TImpactState& S = A.Hit;
    TMotilePart* W = S.WpnHitWep ? S.WpnHitWep : A.Weapon;
    TTetraRBD* Struck = S.WpnHit.HitBody;
    PMotileDynamics D = BodyOf(Struck);
    // Reset before the early returns, so a rejected blow does not leave the figures of the
    // previous one behind.
    S.LastBlow = TBlowFigures{};
    TBlowFigures& F = S.LastBlow;
    F.HitType = S.WpnHit.HitType;
    if (!W || !W->WepVal || !D) return;
    ++S.BlowsDealt;
    const TWeaponVals& V = *W->WepVal;
    // Velocity row 0 belongs to WeaponA[0]; a different weapon takes row 1. The first three values
    // are the velocity.
    const int32_t Row = W == A.WeaponA[0] ? 0 : 1;
    const TA4f& Vel = A.Anim.WepVel[size_t(Row)];
    const TA3f U{Vel[0], Vel[1], Vel[2]};
    // No stamina comes back to the victim on the step it is struck.
    const bool Shares = BlowShares(A, *W, V, U, S.WpnHit.HitPos, F);
    // Set ahead of the test below, so a hit beyond the weapon's tip stops the recovery as well.
    D->Motor.StmRec = 0;
    if (!Shares) return;
    // A blow moves the victim's balance, steps and stamina: a body resting asleep (a dummy standing
    // still) would not take the step it is shoved into nor bleed.
    D->Wake(BlowWakeSteps);
    switch (F.HitType) {
        case HT_Weapon:
            F.Landed = true;
            WeaponOnWeapon(A, *W, dynamic_cast<TMotilePart*>(Struck), *D, F);
            return;
        case HT_Shield:
            // The shield path skips ArmourLayers: the body's armour does not lessen what the
            // shield must bear.
            Damage(A, V, F);
            F.Landed = true;
            OnShield(A, *W, V, *Struck, *D, F);
            return;
        case HT_Body:
            if (auto* Part = dynamic_cast<TMotilePart*>(Struck)) {
                // Has to come before Damage, which reads the absorption and resistances it stores.
                ArmourLayers(*Part, F);
                Damage(A, V, F);
                OnBody(A, *W, V, *Part, *D, U, F);
            }
            return;
        default: return;
    }
}

// ==================================================================================================
// Reactions
// ==================================================================================================

void Destabilise(TMotileDynamics& B, float Red, float Amt) {
    // The cap also keeps at least a tenth of the weapon's resisting momentum in InterruptStrike,
    // which receives the capped amount.
    Amt = std::min(Amt, 0.9f);
    if (B.MStatus == MS_Attacking) InterruptStrike(B, Red, Amt);
    B.Stability -= Amt;
    B.Stability = std::max({B.Stability, 0.05f, 1 - 1.5f * Amt});
}

// Sets the blow's push against the momentum of the faster weapon. With weapon speed 100, Rcvr 0.8,
// Amt 0.1 and Red 1, the momentum is 0.5 * 0.8 * 0.9 = 0.36 and the push 1, leaving a slow-down of
// 0.64.
void InterruptStrike(TMotileDynamics& B, float Red, float Amt) {
    TMotorState& M = B.Motor;
    if (M.StrikeSpd < 1e-8f) return;
    float O = B.Anim.WepVel[0][3];
    if (B.Weapons > 0 && B.Anim.WepVel[1][3] > O) O = B.Anim.WepVel[1][3];
    const float T = std::min(1.0f, 0.005f * O);
    const TMotilePart* W = B.Weapon ? B.Weapon : B.WeaponA[0];
    const float Rcvr = W && W->WepVal ? W->WepVal->Rcvr : 0;
    const float R = T * Rcvr * (1 - Amt);
    const float Rd = std::max(Red, 0.0f);
    const float H = Rd * Rd * Amt * 10 - R;
    // A strike with enough momentum goes on untouched. The limit also keeps the divisor of Wind
    // above zero when the slow-down starts here.
    if (H < 0.001f) return;
    if (M.StrikeFlags & SF_Slowed) {
        M.StrikeSlw = std::min(1.0f, M.StrikeSlw + H);
    } else {
        M.StrikeSlw = H;
        M.StrikeFlags |= SF_Slowed;
    }
    // Time for the strike to run down: speed 0.8 with slow-down 0.64 gives 100. It is held between
    // 0 and the strike's own end time, so an interruption does not make the recovery longer than
    // that.
    const int32_t Wind = int32_t(std::lround(80 * M.StrikeSpd / M.StrikeSlw));
    B.StrikeRec = SimNow(B) + uint32_t(std::max(0, std::min(Wind, StrikeEndTime(B))));
}

void Shove(TMotileDynamics& B, const TA3f& Dir, float Str) {
    // Dir is the blow's velocity, flattened: a faster blow shoves further.
    const TA3f D{Dir[0], 0, Dir[2]};
    B.MoveTgt = B.BalanceCnt;
    // OnBody passes five times the blunt force, so blunt 0.6 gives Str 3 and a target 6 times the
    // flattened velocity away, plus the drift the balance already has.
    MAddVec3(B.MoveTgt, D, 2 * Str);
    MAddVec3(B.MoveTgt, B.BlncVelS, 20);
    B.DashState = 2;
    B.StepSize = 1.5f * B.BaseStepSize;
    B.StepTime = SimNow(B);
    B.Stepping = true;
    B.BalanceStep = false;
    B.StepCounter = 0;
}

namespace {

// A two-weapon fighter chaining (or able to chain past 40 %) keeps its strike going.
bool ChainsOn(TMotileDynamics& B) {
    if (B.WieldType != WT_TwoWeapons) return false;
    return (B.Motor.StrikeFlags & SF_Chained) || (B.Anim.AnimProg > 0.4f && RemiseAttack(B));
}

float StrikeRecovery(const TMotileDynamics& B) {
    const TMotilePart* W = B.Hit.WpnHitWep ? B.Hit.WpnHitWep : B.Weapon;
    return W && W->WepVal ? W->WepVal->Rcvr : 0;
}

}  // namespace

void StrikeRebound(TMotileDynamics& B, float Speed, float X) {
    TMotorState& M = B.Motor;
    M.StrikeSpd = 0.5f;
    M.StrikeSlw = 0.5f;
    M.StrikeFlags &= ~uint32_t(SF_Cancelled);
    // A chaining fighter has its strike speed changed above but keeps attacking: no guard pose,
    // recovery time or weakened arms.
    if (ChainsOn(B)) return;
    M.StrikeFlags |= SF_Slowed | SF_Clashed | SF_Rebounded;
    // At least 200, plus a part that grows with speed and weapon recovery: speed 20, Rcvr 0.5 and
    // X 1 add 400 for 600 in total. A weapon without values has recovery 0 and waits the bare 200.
    B.StrikeRec = SimNow(B) + 200 + uint32_t(std::max(0L, std::lround(400 * 0.1f * Speed * StrikeRecovery(B) * X)));
    PlayBodySequence(B, SEQ_Guard, 40, false);
    B.Anim.SmoothAnimTrans = true;
    SetArmStrength(B, 0.2f, 0.2f);
}

void StrikeSlowdown(TMotileDynamics& B, float Speed, float Sweet, float X) {
    if (ChainsOn(B)) return;
    TMotorState& M = B.Motor;
    // Speed 20, Rcvr 0.5 and X 1 give 1. With Sweet 0.25 the strike keeps speed 0.5, slows by
    // 0.025 and recovers after 400.
    const float A = 0.1f * Speed * StrikeRecovery(B) * X;
    M.StrikeSpd = Sweet > 1e-8f ? std::min(1.0f, std::sqrt(Sweet) * A) : 0;
    M.StrikeSlw = 0.05f * (1 - M.StrikeSpd);
    M.StrikeFlags |= SF_Slowed | SF_Clashed;
    B.StrikeRec = SimNow(B) + uint32_t(std::max(0L, std::lround(400 * A)));
}

void StickWeapon(TMotileDynamics& B, TMotilePart& W, TTetraRBD& Into, const TA3f& Pos, float X) {
    // The count sets both how long the weapon is held and, divided by 100, how strong the link is:
    // X 50 gives 25 and strength 0.25, and the limit of 60 caps the strength at 0.6.
    B.Motor.WepStickCnt = std::min(60, int32_t(std::lround(X / 2)));
    if (B.Motor.WepStickCnt <= 0 || W.IkLink2 < 0 || W.IkLink2 >= int32_t(W.Link.size())) return;
    // The link holds the same point on both bodies; a point far off either (a stale contact) would
    // be a lever far outside its tetrahedron, and the solver would throw the bodies apart.
    const float Reach = StickReach;
    if (DistSqVec3(Pos, W.SpCnt) > (W.SpExt + Reach) * (W.SpExt + Reach) ||
        DistSqVec3(Pos, Into.SpCnt) > (Into.SpExt + Reach) * (Into.SpExt + Reach)) {
        B.Motor.WepStickCnt = 0;
        return;
    }
    TRBLink& L = W.Link[size_t(W.IkLink2)];
    // The point is stored relative to each body's own tetrahedron, so the link follows both as
    // they move.
    CalcTetraCoords(L.LCs, Pos, W.CrPoint);
    CalcTetraCoords(L.RCs, Pos, Into.CrPoint);
    L.RBody = &Into;
    L.RNode = nullptr;
    L.Dst = 0;
    L.Str = float(B.Motor.WepStickCnt) / 100;
    L.Flags = LF_Body;
}

// ==================================================================================================
// Collision sounds
// ==================================================================================================

namespace {

// A big attacker's overhead blow landing within BigBlowShakeRange of the game camera shakes it
// upward, the harder the nearer. The camera is the main thread's: its eye comes from the player feed.
void ShakeCameraNear(const TMotileDynamics& M) {
    const auto Shake = Services().CameraShake.load();
    TA3f Eye;
    if (!Shake || !PlayerFeed().CameraEye(Eye)) return;
    // The eye in the body's simulation coordinates: its sector's place taken off.
    if (const TSector* S = M.CObj ? M.CObj->Sector : nullptr) SubVec3To(Eye, Eye, S->WrlMat[3]);
    // The strength falls in a straight line to zero at the edge of the range; 300 inside it gives
    // 0.1.
    const float Dist = std::sqrt(DistSqVec3(RootPosition(M), Eye));
    if (Dist < BigBlowShakeRange) Shake({0, 1, 0}, (BigBlowShakeRange - Dist) / 3000);
}

}  // namespace

void TMotilePart::Impact(uint32_t OtherClass, float Vel) {
    if (ImpactCount < 40) ImpactCount += 2;
    PMotileDynamics M = Body();
    if (!M) {
        TTetraRBD::Impact(OtherClass, Vel);
        return;
    }
    const uint32_t Game = BodyGameTime();
    // The signed difference keeps working when the unsigned clock wraps: a clock of 5 against a
    // stamp 16 below the wrap counts as 21 past it.
    const bool Throttled = int32_t(Game - M->FallSoundTime) <= 0;
    const bool Weapon = (PCFlags & PCF_Weapon) != 0;
    // Body against body is a dull thud, left out for weapons, whose hits have their own sounds. A
    // speed of 100 gives G 0.2, gain 0.3 and a pause of 264.
    if ((OtherClass & PCF_BodyPartBits) == PCF_BodyPartBits) {
        if (Vel < 6 || Weapon || (OtherClass & PCF_Weapon) || Throttled) return;
        const float G = std::min(1.0f, 0.002f * Vel);
        PlaySet(*M, ColSound, RootPosition(*M), 1.5f * G, 0.6f + 0.35f * G);
        M->FallSoundTime = Game + uint32_t(300 - std::lround(180 * G));
        return;
    }
    if (ControllerID >= 0) {
        if (Throttled) return;
        // Outside a fall a limb's speed counts for a third, so ordinary steps stay quiet. The
        // voice below needs a speed above 30 in a fall, or about 91 otherwise.
        const float C = (M->MStatus & MS_Falling) == MS_Falling ? Vel : 0.33f * Vel;
        const float D = 0.5f * C;
        if (D < 0.5f) return;
        const float E = std::min(1.0f, 0.05f * D);
        if (D > 15 && M->MStatus != MS_Dead) Hooks(*M).VoiceEffect(*M, 1, 0.8f + 0.2f * E, 0.6f * E + 0.3f);
        // Repeated impacts change from the part's own sound to the softer foley set. The count
        // tested is the body's, not that of this part.
        if (M->ImpactCount < 3) PlaySet(*M, ColSound, OCnt, E, 0.6f * E + 0.5f);
        else PlaySet(*M, M->Traits.FoleySound.Set, OCnt, M->Traits.FoleyGain * E, 0.5f * E + 0.6f);
        M->FallSoundTime = Game + uint32_t(RandomI(100) - std::lround(170 * E) + 220);
        return;
    }
    if (Weapon) {
        TMotorState& Mo = M->Motor;
        const float Prog = M->Anim.AnimProg;
        // A thrust that meets something hard is halted once per strike: the clash flag bars a
        // second time. A speed of 16 gives a WepClash of 20.
        if (M->CSeq == SEQ_Thrust && Prog > 0.3f && !(Mo.StrikeFlags & SF_Clashed)) {
            Mo.WepClash = int32_t(std::lround(5 * std::sqrt(Vel)));
            Mo.StrikeFlags |= SF_Slowed | SF_Clashed;
            StopStriking(this);
            Mo.StrikeSpd = 0;
            return;
        }
        if (Vel <= 3) return;
        const float C = 0.5f * Vel;
        if (M->CSeq == 12 && C > 30) {
            if (M->Scale > 1.3f) ShakeCameraNear(*M);
            if (Prog > 0.4f && Prog < 0.9f && !(Mo.StrikeFlags & SF_Clashed)) {
                // The overhead strike meeting something hard is thrown back.
                Mo.WepClash = int32_t(std::lround(5 * std::sqrt(C)));
                Mo.StrikeFlags |= SF_Clashed;
                StopStriking(this);
                // Winds the animation back by an amount that rises to about 16 at progress 0.7 and
                // falls again after it: 11.45 at 0.5 and 12 at 0.8.
                M->Anim.AnimTime -= Prog <= 0.7f ? 22.9f * Prog : 40 * (0.4f - (Prog - 0.7f));
            }
        }
        // Tested after the clash effects, so a recent sound mutes this one without letting the
        // strike pass through.
        if (Throttled) return;
        const float F = std::min(1.0f, 0.6f * (0.02f * C) * (0.02f * C) + 0.001f * C);
        PlaySet(*M, HitSound, OCnt, 1.5f * F * M->Scale, 0.5f * F + 0.7f);
        M->FallSoundTime = Game + uint32_t(200 - std::lround(80 * F));
        return;
    }
    TTetraRBD::Impact(OtherClass, Vel);
}

// ==================================================================================================
// Blood and stamina
// ==================================================================================================

void QueueBloodPoint(TMotileDynamics& B, const TA3f& Pos, TMotilePart& W, float Amount) {
    TImpactState& S = B.Hit;
    // When the queue is full the new point is dropped and those already waiting are kept.
    if (S.BloodQC >= BloodQueueSize) return;
    TBloodPoint& P = S.BloodQ[size_t(S.BloodQC++)];
    P.Weapon = &W;
    // Fixes the hit point to the weapon, so that its later position shows which way the weapon was
    // drawn.
    CalcTetraCoords(P.WeaponCs, Pos, W.CrPoint);
    P.HitPos = Pos;
    P.Due = BloodPointSteps;
    P.Amount = Amount;
}

namespace {

// The body's skin: its first child node named "_..." that carries a skin controller.
TSkinController2* BodySkin(const TMotileDynamics& B) {
    if (!B.CObj) return nullptr;
    for (const auto& C : B.CObj->ChildList()) {
        if (CStrToPChar(C->Name).rfind('_', 0) != 0) continue;
        auto* G = dynamic_cast<TGeometry*>(C.get());
        if (auto* Skin = G ? dynamic_cast<TSkinController2*>(G->GeomCtrl.get()) : nullptr) return Skin;
    }
    return nullptr;
}

void PaintBloodPoint(TMotileDynamics& B, const TBloodPoint& P) {
    TA3f Dir = P.HitPos;
    // The streak runs from the hit to where the same spot of the weapon is now, which is why
    // painting waits some steps after the hit.
    if (P.Weapon) SubVec3To(Dir, TetraPoint(P.Weapon->CrPoint, P.WeaponCs), P.HitPos);
    // A squared radius: an amount of 0.5 gives 25 * 25 = 625.
    const float R = (30 * P.Amount + 10) * (30 * P.Amount + 10);
    if (TSkinController2* Skin = BodySkin(B)) QueueSkinBlood(*Skin, P.HitPos, Dir, R);
    if (!B.HeadPart || !B.HeadPart->CObj) return;
    {
        TImpactState& S = B.Hit;
        // Held just for the push; ApplyQueuedMeshBlood takes the list under the same lock from its
        // deferred call.
        std::scoped_lock Lock(S.MeshBloodMtx);
        S.MeshBlood.push_back({P.HitPos, Dir, R});
    }
    // One action per point: a ring too full for one drops it, and the next takes both points.
    QueuePersistentAction(DeferredCalls, ApplyQueuedMeshBlood, &B);
    for (const auto& C : B.HeadPart->CObj->ChildList()) {
        auto* Cloth = dynamic_cast<TVCCloth*>(C->PhysObj.get());
        if (Cloth && (Cloth->PCFlags & PC_KindMask) == PC_Cloth) Cloth->ApplyBlood(P.HitPos, Dir, R);
    }
}

}  // namespace

void ProcessBloodQueue(TMotileDynamics& B) {
    TImpactState& S = B.Hit;
    if (S.BloodQC <= 0) return;
    // Points enter at the back with equal waits, so the first is the oldest and testing it is
    // enough. One is painted per call; another due on the same step follows on the next call.
    for (int32_t I = 0; I < S.BloodQC; ++I) S.BloodQ[size_t(I)].Due -= 1;
    if (S.BloodQ[0].Due > 0) return;
    PaintBloodPoint(B, S.BloodQ[0]);
    for (int32_t I = 1; I < S.BloodQC; ++I) S.BloodQ[size_t(I - 1)] = S.BloodQ[size_t(I)];
    S.BloodQ[size_t(--S.BloodQC)] = TBloodPoint{};
}

void TMotorHooks::ProcessBlood(TMotileDynamics& B) { ProcessBloodQueue(B); }

bool ApplyQueuedMeshBlood(void* Data) {
    auto& B = *static_cast<TMotileDynamics*>(Data);
    std::vector<TMeshBloodPoint> Points;
    {
        std::scoped_lock Lock(B.Hit.MeshBloodMtx);
        // Swapping empties the shared list at once, so the painting below runs without the lock. A
        // later action may find it empty because an earlier one took its points.
        Points.swap(B.Hit.MeshBlood);
    }
    if (Points.empty() || !B.HeadPart || !B.HeadPart->CObj) return false;
    for (const auto& C : B.HeadPart->CObj->ChildList()) {
        auto* Mesh = (C->NodeFlag & MeshNodeFlags) == MeshNodeFlags ? dynamic_cast<TMesh*>(C.get()) : nullptr;
        // Meshes that are instances of another are skipped; just those that are their own source
        // are painted.
        if (!Mesh || Mesh->InstanceOf != Mesh) continue;
        for (const TMeshBloodPoint& P : Points) Mesh->ApplyBlood(P.Pos, P.Dir, P.Rds);
    }
    return false;
}

void CheckLowStamina(TMotileDynamics& B) {
    const uint32_t Now = SimNow(B);
    TImpactState& S = B.Hit;
    // The heal needs both the ability and its interval to have passed; otherwise low stamina
    // starts the heartbeat. The signed difference survives a wrap of the clock.
    if (S.HealLowStam && int32_t(Now - S.StamHealTime) > 0) {
        B.Motor.HealingStam = true;
        B.Motor.HealStart = Now;
        S.StamHealTime = Now + StaminaHealInterval;
        PlayMotileSound(B, "StmHeal01", RootPosition(B), 0.1f, 1, 0);
        return;
    }
    StartHeartbeat(BodyGameTime());
}
