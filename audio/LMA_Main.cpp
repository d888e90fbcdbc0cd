#include "audio/LMA_Main.h"

#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"

float AudioVolume = 1.0f;
float StoredAudioVolume = 1.0f;
bool MusicEnabled = true;
bool SoftwareAudio = false;

namespace {

bool Started = false;
bool MusicPlaying = false;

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
    // Turning music on restarts the remembered track only when it can be heard.
    MusicPlaying = On && AudioVolume > 0.01f;
}

void InitialiseAudioModule() {
    RegisterIniSetting("Music", IT_Bool, [](const void* V, int32_t) { MusicEnabled = IniBoolArg(V); });
    RegisterIniSetting("SoftwareAudio", IT_Bool, [](const void* V, int32_t) { SoftwareAudio = IniBoolArg(V); });
}

void FinaliseAudioModule() {
    if (Started) OnFrame.Remove({AudioFrameUpdate, nullptr});
    Started = false;
}
