/*
 * Keeps a body's pair of step sources matched to the audio environment and plays foot landings on
 * them. Acquiring, releasing and landing all work inside WithSimAudioEnv and use StepSourcesOf to
 * drop sources whose environment is no longer the current one. A landing takes no sources itself,
 * so AcquireStepSources must have run before it can be heard, though the sound observer is told
 * either way.
 */
#include "characters/body/QV_MotileStepSounds.h"

#include "audio/LMA_Environment.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileSounds.h"
#include "core/maths/LM_Random.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

namespace {

// The body's sources are usable only with the environment that gave them.
bool StepSourcesOf(TMotileDynamics& B, TAudioEnvironment& Env) {
    if (B.StepSndEnv == &Env) return true;
    // That environment has gone: its sources went with it.
    B.StepSndSrc = {nullptr, nullptr};
    B.StepSndEnv = nullptr;
    return false;
}

}  // namespace

void AcquireStepSources(TMotileDynamics& B) {
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        // The result is ignored: the call is here to null the sources of an earlier environment,
        // so that the loop refills both slots.
        StepSourcesOf(B, Env);
        for (TSoundSource*& S : B.StepSndSrc)
            if (!S) S = Env.AddSoundSource2();
        // One source is enough to record the environment; StepLanded then skips the step sound on
        // the empty slot's turns.
        B.StepSndEnv = B.StepSndSrc[0] || B.StepSndSrc[1] ? &Env : nullptr;
    });
}

void ReleaseStepSources(TMotileDynamics& B) {
    if (!B.StepSndEnv) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        if (!StepSourcesOf(B, Env)) return;
        for (TSoundSource*& S : B.StepSndSrc)
            if (S) Env.FreeSoundSource(S);
    });
    // Cleared outside the callback, so the body forgets its sources even when StepSourcesOf
    // refused and nothing was freed.
    B.StepSndSrc = {nullptr, nullptr};
    B.StepSndEnv = nullptr;
}

void StepLanded(TMotileDynamics& B, bool Kinematic) {
    TMotileTraits& T = B.Traits;
    // The game clock, as the foot planner's step sounds read it: one throttle for both.
    const uint32_t Now = BodyGameTime();
    const float V = B.CMovParam.Vel;
    const float Spd = B.Motor.MovSpd;
    const TA3f& Dir = B.Motor.MoveDir;
    const float R1 = RandomF(), R2 = RandomF();
    float Pitch, Gain;
    if (Kinematic) {
        Pitch = (0.9f + 0.2f * R1) * (0.6f + 0.1f * V);
        Gain = (0.5f + 0.5f * R2) * (0.01f + 0.05f * V) * T.StepGain;
    } else {
        Pitch = (0.9f + 0.2f * R1) * (0.9f + 0.05f * V);
        Gain = (0.5f + 0.5f * R2) * (0.01f + 0.01f * V * V) * T.StepGain;
    }
    // Told whether or not the body has sources: a walk's footfalls are these landings.
    if (MotileSoundObserver) MotileSoundObserver({&B, nullptr, MotileStepSound, Gain, Pitch, 0});
    if (!B.StepSndEnv) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        if (!StepSourcesOf(B, Env)) return;
        B.CStepSndSrc ^= 1;
        TSoundSource* Src = B.StepSndSrc[size_t(B.CStepSndSrc)];
        TA3f P = Kinematic ? B.VisCharPos : B.CharPos;
        MAddVec3(P, Dir, 3 * Spd + 4);
        if (Src && T.StepSound.Set) Env.PlaySetSoundOnSource(T.StepSound.Set, P, Src, Gain, Pitch);
        if (!Kinematic && T.FoleySound.Set && B.FoleySndTime >= 0) {
            const float R3 = RandomF(), R4 = RandomF();
            TA3f Q = P;
            // Measured from P, which has already moved ahead: at Spd 2 the step lies 10 times Dir
            // from the body and the rustle 28 times Dir beyond that.
            MAddVec3(Q, Dir, 10 * Spd + 8);
            const float Scale = T.SScale > 0 ? T.SScale : 1.0f;
            Env.PlaySetSound(T.FoleySound.Set, Q, (0.5f + 0.5f * R4) * (0.01f + 0.005f * V * V) * T.FoleyStepGain,
                             (0.9f + 0.2f * R3) * (0.8f + 0.2f * V) / Scale);
            B.FoleySndTime = int32_t(Now + 400 + uint32_t(RandomI(100)));
        }
        T.StepSndTime = Now + 250;
    });
}
