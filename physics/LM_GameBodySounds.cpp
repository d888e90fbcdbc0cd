// The sounds of doors, levers and push surfaces (see the header).
#include "physics/LM_GameBodySounds.h"

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"
#include "physics/LM_Dynamics_Game.h"

std::string GameBodySoundName(std::string_view Prefix, uint32_t Index, std::string_view Suffix) {
    std::string N(Prefix);
    // Prefix "door", index 1 and suffix "slm" give "doorb_slm"; index 26 falls back to "a".
    N += char('a' + (Index < 26 ? Index : 0));
    N += '_';
    N += Suffix;
    return N;
}

void PlayBodySound(TSoundSet* Set, const TA3f& Pos, float Pitch, float Gain) {
    if (!Set || Set->Count == 0) return;
    // PlaySetSound takes the gain before the pitch, the reverse of this function's own parameters.
    WithSimAudioEnv([&](TAudioEnvironment& AE) { AE.PlaySetSound(Set, Pos, Gain, Pitch, 0); });
}

TSoundSet* DoorLockOpenSound(const TRBDDoor& Door) { return Door.LkOSnd; }

// A null or empty Set is silently ignored by PlayBodySound.
void PlayDoorSound(const TRBDDoor& Door, TSoundSet* Set, float Pitch, float Gain) { PlayBodySound(Set, Door.LockPos, Pitch, Gain); }
