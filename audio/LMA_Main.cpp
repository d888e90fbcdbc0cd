#include "audio/LMA_Main.h"

#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"

float AudioVolume = 1.0f;
float StoredAudioVolume = 1.0f;
bool MusicEnabled = true;
bool SoftwareAudio = false;

namespace {

bool Started = false;

void AudioFrameUpdate(void*, void*) { SilentAudioEnv().Update(); }

}  // namespace

TAudioEnvironment& SilentAudioEnv() {
    static TDummyAudioEnv Env;
    return Env;
}

void StartAudio() {
    if (Started) return;
    Started = true;
    OnFrame.Add({AudioFrameUpdate, nullptr}, 10);
}

bool AudioStarted() { return Started; }

void SetMusicEnabled(bool On) {
    // There is no music player yet: the option is all there is to change.
    MusicEnabled = On;
}

void InitialiseAudioModule() {
    RegisterIniSetting("Music", IT_Bool, [](const void* V, int32_t) { MusicEnabled = IniBoolArg(V); });
    RegisterIniSetting("SoftwareAudio", IT_Bool, [](const void* V, int32_t) { SoftwareAudio = IniBoolArg(V); });
}

void FinaliseAudioModule() {
    if (Started) OnFrame.Remove({AudioFrameUpdate, nullptr});
    Started = false;
}
