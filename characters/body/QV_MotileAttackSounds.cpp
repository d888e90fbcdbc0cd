/*
 * Gives a body up to two sound sources for its weapon swings, plays the swing on the first, moves
 * it with the weapon and fades it out. Sources are fetched on an update or, if missing, when a
 * swing starts; driving and fading do nothing without them. SwingSndEnv records which environment
 * owns them, and every use inside WithSimAudioEnv checks it first.
 */
#include "characters/body/QV_MotileAttackSounds.h"

#include <algorithm>

#include "audio/LMA_Environment.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileSounds.h"
#include "physics/bodies/LM_Dynamics.h"

namespace {

// The body's sources are usable only with the environment that gave them.
bool SwingSourcesOf(TMotileDynamics& B, TAudioEnvironment& Env) {
    // Only the addresses are compared; the remembered environment is never dereferenced, as it may
    // no longer exist.
    if (B.SwingSndEnv == &Env) return true;
    // That environment has gone: its sources went with it.
    B.SwingSndSrc = {nullptr, nullptr};
    B.SwingSndEnv = nullptr;
    return false;
}

// Where the swing is heard: the striking weapon's striking point, else the character position.
TA3f SwingPlace(const TMotileDynamics& B) {
    const PMotilePart W = B.Weapon ? B.Weapon : B.WeaponA[0];
    return W ? TetraPoint(W->CrPoint, B.WeaponPointCs) : B.CharPos;
}

// A source with SS_Start but not yet SS_Playing counts as sounding; SS_Stop overrules both.
bool Sounding(uint32_t State) { return (State & (SS_Playing | SS_Start)) && !(State & SS_Stop); }

}  // namespace

void UpdateSwingSources(TMotileDynamics& B) {
    // With one weapon, slot 0 is filled if empty and slot 1 is given back.
    const size_t Want = size_t(std::clamp(B.Weapons, 0, 2));
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        // The result can be ignored: afterwards each slot is either null or a source of Env.
        SwingSourcesOf(B, Env);
        for (size_t I = 0; I < B.SwingSndSrc.size(); ++I) {
            TSoundSource*& S = B.SwingSndSrc[I];
            if (I < Want) {
                if (!S) S = Env.AddSoundSource2();
            } else if (S) {
                Env.FreeSoundSource(S);
            }
        }
        B.SwingSndEnv = B.SwingSndSrc[0] || B.SwingSndSrc[1] ? &Env : nullptr;
    });
}

void ReleaseSwingSources(TMotileDynamics& B) {
    if (!B.SwingSndEnv) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        if (!SwingSourcesOf(B, Env)) return;
        for (TSoundSource*& S : B.SwingSndSrc)
            if (S) Env.FreeSoundSource(S);
    });
    // Done outside the callback, so the body forgets its sources even when they belonged to
    // another environment and were not freed.
    B.SwingSndSrc = {nullptr, nullptr};
    B.SwingSndEnv = nullptr;
}

void StartSwingSound(TMotileDynamics& B, float Gain, float Pitch) {
    if (!B.SwingSndSrc[0] || !B.SwingSndEnv) UpdateSwingSources(B);
    if (!B.SwingSound) return;
    const TMotileSoundRef Set = MotileSoundSet(B.SwingSound);
    if (!Set.Set) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        // Checked again because the environment may differ from the one UpdateSwingSources saw,
        // and a body without weapons gets no source.
        if (!SwingSourcesOf(B, Env) || !B.SwingSndSrc[0]) return;
        Env.PlaySetSoundOnSource(Set.Set, SwingPlace(B), B.SwingSndSrc[0], Gain, Pitch);
    });
}

void DriveSwingSound(TMotileDynamics& B, float Gain, float Pitch) {
    if (!B.SwingSndEnv || !B.SwingSndSrc[0]) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        if (!SwingSourcesOf(B, Env) || !B.SwingSndSrc[0]) return;
        if (Sounding(Env.SourceState(B.SwingSndSrc[0]))) Env.MoveSource(B.SwingSndSrc[0], SwingPlace(B), Gain, Pitch);
    });
}

void FadeSwingSounds(TMotileDynamics& B) {
    if (!B.SwingSndEnv) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) {
        if (!SwingSourcesOf(B, Env)) return;
        for (TSoundSource* S : B.SwingSndSrc) {
            if (!S || !Sounding(Env.SourceState(S))) continue;
            const float Gain = S->Gain - 0.01f;
            // The gain drops by 0.01 a call: 0.016 becomes 0.006 and goes on, 0.014 becomes 0.004
            // and the source is silenced, then stopped.
            if (Gain < 0.005f) {
                Env.MoveSource(S, S->Pos, 0, S->Pitch);
                Env.StopSource(S);
            } else {
                // Keeps the source's own position, so a fading sound does not follow the weapon.
                Env.MoveSource(S, S->Pos, Gain, S->Pitch - 0.0005f);
            }
        }
    });
}
