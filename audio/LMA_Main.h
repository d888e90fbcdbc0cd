// Audio: OpenAL brought up and down, the volumes and the audio settings. The environments and
// their sources are in LMA_Environment.h, buffers, sets and music in LMA_SoundBuffers.h.
//
// Start-up opens the default output device (or stays silent with one message), opens the sound
// package, makes up to 128 real sources, creates the main environment and hooks its update into
// the per-frame event at priority 10. Until then every sound goes to the silent dummy environment.
// Threads: start and stop on the main thread, while no simulation thread runs; the volume setters
// from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"

class TDataLibrary;

// -- Start and stop ----------------------------------------------------------------------------
void StartAudio();      // once; a failed start is not tried again
void StopAudio();       // frees every source, buffer, environment and the device
bool AudioStarted();
int32_t ALCount();      // real sources made (0 without a device)

// -- Volumes (any thread) ------------------------------------------------------------------------
void SetMasterVolume(float Volume);      // 0 .. 1.5; the "Volume" setting is this x 100
float GetMasterVolume();
void SetTransitionVolume(float Volume);
void SetEffectsVolume(float Volume);

// -- Seams for tools and tests -------------------------------------------------------------------
// Replaces the sound package (after StartAudio; nullptr: no package).
void UseSoundPackage(std::unique_ptr<TDataLibrary> Package);
// The clocks the update reads: real time and game time in ms, the pause and inactive flags.
struct TAudioClock {
    uint32_t (*RealMs)() = nullptr;
    int32_t (*GameMs)() = nullptr;
    bool (*Paused)() = nullptr;
    bool (*Inactive)() = nullptr;
};
void SetAudioClock(const TAudioClock& Clock);   // all null: the core's clocks again

// -- Module ------------------------------------------------------------------------------------
void InitialiseAudioModule();   // registers "Volume", "Music" and "SoftwareAudio"
void FinaliseAudioModule();     // stops audio when it runs
