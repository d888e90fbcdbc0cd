// Inside the audio library only: OpenAL's headers, the real-source table, the EFX entry points,
// the volumes, the clocks and the two locks of the module.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/LMA_Environment.h"

inline constexpr int32_t MaxRealSources = 128;
// Distance model of every real source; the priority rule uses the same two distances.
inline constexpr float RolloffFactor = 1.0f;
inline constexpr float ReferenceDistance = 400.0f;
inline constexpr float MaxDistance = 3000.0f;

// Guards every environment's sources, the real-source table, the volumes and the process-wide
// EFX slot. Taken by every TAudioEnvironment method and by start-up and shut-down.
extern std::mutex SourcesMtx;
// Guards the sound-buffer table, its name index, the loaded sets and the sound package.
extern std::mutex SoundBufferMtx;

// The real OpenAL sources and, per source, the virtual source bound to it (borrowed; null when
// none). Count is how many could be generated (at most 128; 0 without a device).
struct TRealSources {
    std::array<ALuint, MaxRealSources> Name{};
    std::array<PSoundSource, MaxRealSources> Bound{};
    int32_t Count = 0;
};
extern TRealSources RealSources;

// The EFX entry points, looked up once the context exists; Present is false when the device has
// no EFX, and reverb then stays off.
struct TEfxProcs {
    bool Present = false;
    LPALGENEFFECTS GenEffects = nullptr;
    LPALDELETEEFFECTS DeleteEffects = nullptr;
    LPALEFFECTI Effecti = nullptr;
    LPALEFFECTF Effectf = nullptr;
    LPALEFFECTFV Effectfv = nullptr;
    LPALGENAUXILIARYEFFECTSLOTS GenAuxiliaryEffectSlots = nullptr;
    LPALDELETEAUXILIARYEFFECTSLOTS DeleteAuxiliaryEffectSlots = nullptr;
    LPALAUXILIARYEFFECTSLOTI AuxiliaryEffectSloti = nullptr;
    ALuint Slot = 0;   // the process-wide reverb slot, 0 until first needed
};
extern TEfxProcs Efx;

// The volumes (SourcesMtx). MusicGain and EffectsGain are derived in each update.
struct TAudioVolumes {
    float Master = 1.0f;       // the "Volume" setting / 100
    float Transition = 1.0f;   // ramped by the front end during screen transitions
    float Effects = 1.0f;      // ramped by the front end
    float FocusFade = 1.0f;    // falls while the application is inactive
    float MusicGain = 1.0f;
    float EffectsGain = 1.0f;
};
extern TAudioVolumes Volumes;
void UpdateGains();   // MusicGain and EffectsGain from the rest

extern std::atomic<bool> AudioRunning;

// The clocks and flags of the core that the update reads (LMA_Main.h lets tests replace them).
uint32_t AudioRealMs();
int32_t AudioGameMs();
bool AudioGamePaused();
bool AudioAppInactive();

// Buffer facts the binding needs, by handle (takes SoundBufferMtx). False for a free handle.
bool SoundBufferAL(uint32_t Handle, ALuint& Buffer, int32_t& DurationMs);
// The sound package (LMA_SoundBuffers.cpp): opened by start-up from the project's folder.
void OpenSoundPackage();
void CloseSoundPackage();
// Music: the source is dropped (shut-down frees the main environment); the track is remembered.
void ForgetMusic();
extern bool MusicOption;   // "Music" (main thread)

// Frees every loaded set (module end).
void ClearSoundSets();
// Deletes every OpenAL buffer and empties the table and the name index (shut-down).
void ClearSoundBuffers();
