// The sounds of doors, levers and push surfaces (see the header).
#include "physics/objects/LM_GameBodySounds.h"

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"

// With Prefix "door", Index 2 and Suffix "slm" this gives "doorc_slm"; an Index of 26 or more
// falls back to 'a'.
std::string GameBodySoundName(std::string_view Prefix, uint32_t Index, std::string_view Suffix) {
    std::string N(Prefix);
    N += char('a' + (Index < 26 ? Index : 0));
    N += '_';
    N += Suffix;
    return N;
}

void PlayBodySound(TSoundSet* Set, const TA3f& Pos, float Pitch, float Gain) {
    if (!Set || Set->Count == 0) return;
    WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySetSound(Set, Pos, Gain, Pitch, 0); });
}

// Src is only meaningful to the environment that gave it, so on a mismatch it is dropped without
// being freed.
bool TBodySoundSource::Current(TAudioEnvironment& E) {
    if (Env == &E) return true;
    // The environment that gave the source has gone (or is no longer the simulation's).
    Src = nullptr;
    Env = nullptr;
    return false;
}

// Keeps a source already held from E, else asks for one; on failure Pos, Pitch and Gain stay as
// they were.
bool TBodySoundSource::Take(TAudioEnvironment& E, const TA3f& At, float NewPitch, float NewGain) {
    Current(E);
    if (!Src) {
        Src = E.AddSoundSource2();
        if (!Src) return false;
        Env = &E;
    }
    Pos = At;
    Pitch = NewPitch;
    Gain = NewGain;
    return true;
}

void TBodySoundSource::Follow(TSoundSet* Set, const TA3f& At, float NewPitch, float NewGain) {
    if (!Set || Set->Count == 0) return;
    WithSimAudioEnv([&](TAudioEnvironment& E) {
        if (!Take(E, At, NewPitch, NewGain)) return;
        // A source playing or about to start is only moved and retuned, so repeated calls don't
        // restart the sound; otherwise the set is played again on the same source.
        if (E.SourceState(Src) & (SS_Playing | SS_Start)) E.MoveSource(Src, Pos, Gain, Pitch);
        else E.PlaySetSoundOnSource(Set, Pos, Src, Gain, Pitch);
    });
}

void TBodySoundSource::Loop(uint32_t Buf, const TA3f& At, float NewPitch, float NewGain) {
    // Comes before the Buf test, so a zero Buf simply stops the current loop.
    Release();
    if (!Buf) return;
    WithSimAudioEnv([&](TAudioEnvironment& E) {
        if (Take(E, At, NewPitch, NewGain)) E.SetSourceSound(Src, Buf, Pos, Gain, Pitch, SS_Looping);
    });
}

bool TBodySoundSource::SetGain(float NewGain) {
    if (!Src) return false;
    // Stays false if the callback doesn't run or the environment has changed.
    bool Held = false;
    WithSimAudioEnv([&](TAudioEnvironment& E) {
        if (!Current(E)) return;
        Gain = NewGain;
        E.MoveSource(Src, Pos, Gain, Pitch);
        Held = true;
    });
    return Held;
}

void TBodySoundSource::Release() {
    if (!Src) return;
    WithSimAudioEnv([&](TAudioEnvironment& E) {
        if (Current(E)) E.FreeSoundSource(Src);
    });
    // Cleared outside the callback, so a second Release returns at once.
    Src = nullptr;
    Env = nullptr;
}
