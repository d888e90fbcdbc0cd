// Audio: the environment every scene plays its sounds through, the start of audio, music and the
// volume. This build has no sound device behind it: every scene gets the silent environment and
// StartAudio only hooks the per-frame update. Main thread.
#pragma once

// -- Environments ------------------------------------------------------------------------------
class TAudioEnvironment {
public:
    virtual ~TAudioEnvironment() = default;
    virtual void Update() {}        // once per frame: listener, sources, streaming
};

// The shared environment of a scene until audio starts; plays nothing.
class TDummyAudioEnv : public TAudioEnvironment {};
TAudioEnvironment& SilentAudioEnv();

// -- Start, music and volume --------------------------------------------------------------------
void StartAudio();                    // once; adds the audio update to OnFrame at priority 10
bool AudioStarted();
void SetMusicEnabled(bool On);
extern float AudioVolume;             // 0.0 .. 1.5
extern float StoredAudioVolume;       // the copy written as "Volume" x 100
extern bool MusicEnabled;             // "Music"
extern bool SoftwareAudio;            // "SoftwareAudio"

void InitialiseAudioModule();
void FinaliseAudioModule();
