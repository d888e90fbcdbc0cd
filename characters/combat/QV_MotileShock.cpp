#include "characters/combat/QV_MotileShock.h"

#include <algorithm>

#include "characters/body/QV_CharacterRecord.h"
#include "characters/animation/QV_MotileAnimation.h"
#include "characters/animation/QV_MotilePose.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/motion/QV_MotileMotor.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

namespace {

// The crackle of the hit, at the balance centre.
void Crackle(const TMotileDynamics& B) {
    const float Pitch = 0.8f + 0.4f * RandomF();
    const float Gain = 0.3f + 0.1f * RandomF();
    PlayMotileSound(MotileSoundSet(ShockSound), B.BalanceCnt, Gain, Pitch);
}

}  // namespace

bool ReceiveShock(TMotileDynamics& B, const TA3f& Dir, float Strength, uint32_t Now) {
    // Clock readings compared as a signed difference: the millisecond counter may wrap.
    if (int32_t(B.ShockTime - (Now + ShockLead)) > 0) return false;
    if (B.Golem) {
        if (B.MStatus & MS_Dying) return false;
        Crackle(B);
        // A golem is interrupted, never staggered: its step ends and it is held; a strike it was
        // making is spent.
        if (B.Stepping) Hooks(B).EndStep(B);
        B.Stepping = false;
        B.Anim.Moving = B.Anim.LockMove = false;
        B.Motor.MovSpd = 0;
        if (B.MStatus == MS_Attacking) {
            B.Motor.StrikeSlw = 1;
            B.Motor.StrikeSpd = 0;
            B.Motor.StrikeFlags |= SF_Slowed | SF_Clashed;
        }
        B.AnimSpeed = 0;
        B.MStatus = MS_Held;
        B.StrikeRec = Now + 600;
        B.ShockTime = Now + ShockWindow;
        return true;
    }
    Crackle(B);
    if (MotileRace(B) == RaceSkeleton) {
        B.ShockTime = Now + ShockWindow;
        return true;
    }
    B.ShockTime = Now + ShockWindow + uint32_t(RandomI(int32_t(ShockJitter)));
    if (B.MStatus & MS_Dying) return true;
    B.Stamina = std::max(0.0f, B.Stamina - 0.005f * Strength);
    B.StatusEx |= SX_Shock;
    B.MStatus = MS_Standing;
    PlayBodySequence(B, SEQ_Stagger, 0, false);
    StorePose2(B);
    B.Anim.Moving = B.Anim.LockMove = false;
    B.Motor.MovSpd = 0;
    // A dash step away from the shock.
    B.Stepping = true;
    B.DashState = 2;
    B.StepSize = 1.5f * B.BaseStepSize;
    B.BalanceStep = false;
    B.FootSwitchTime = 0;
    B.StepCounter = 0;
    B.StepTime = Now;
    B.MoveTgt = B.CharMat[3];
    MAddVec3(B.MoveTgt, Dir, 200);
    const float Pitch = 0.8f + 0.2f * RandomF();
    const float Gain = 0.4f + 0.2f * RandomF();
    VoiceEffect(B, B.Traits.GroanSound.Named() ? 1 : 2, Gain, Pitch, Now);
    return true;
}

bool ReceiveShock(TMotileDynamics& B, const TA3f& Dir, float Strength) {
    return ReceiveShock(B, Dir, Strength, B.ParentSim ? B.ParentSim->SimTime.load() : 0);
}
