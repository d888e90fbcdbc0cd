// Inside the audio library only: OpenAL's headers, the module's two records (the sources' side with
// the real-source table, the EFX entry points and the volumes; the sound-buffer table) each with
// its lock, and the clocks.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/LMA_Environment.h"
#include "audio/LMA_SoundBuffers.h"

class TDataLibrary;

inline constexpr int32_t MaxRealSources = 128;
// Distance model of every real source; the priority rule uses the same two distances.
inline constexpr float RolloffFactor = 1.0f;
inline constexpr float ReferenceDistance = 400.0f;
inline constexpr float MaxDistance = 3000.0f;


// The real OpenAL sources and, per source, the virtual source bound to it (borrowed; null when
// none). Count is how many could be generated (at most 128; 0 without a device).
struct TRealSources {
    std::array<ALuint, MaxRealSources> Name{};
    std::array<PSoundSource, MaxRealSources> Bound{};
    int32_t Count = 0;
};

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

// The volumes (SourcesMtx). MusicGain and EffectsGain are derived in each update.
struct TAudioVolumes {
    float Master = 1.0f;       // the "Volume" setting / 100
    float Transition = 1.0f;   // ramped by the front end during screen transitions
    float Effects = 1.0f;      // ramped by the front end
    float FocusFade = 1.0f;    // falls while the application is inactive
    float MusicGain = 1.0f;
    float EffectsGain = 1.0f;
};
void UpdateGains();   // MusicGain and EffectsGain from the rest; the caller holds SourcesMtx

// -- The sources' side (LMA_Main.cpp) ----------------------------------------------------------------
// Tests reset it with ResetAudioState() while audio is stopped.
struct TAudioState {
    // Guards every environment's sources, RealSources, Volumes and Efx.Slot. Taken by every
    // TAudioEnvironment method, the volume setters and by start-up and shut-down.
    std::mutex SourcesMtx;
    TRealSources RealSources;
    TEfxProcs Efx;                          // bound by start-up, cleared by shut-down (under SourcesMtx)
    TAudioVolumes Volumes;
    std::atomic<bool> AudioRunning{false};  // read by buffer loads on any thread
    bool SoftwareAudio = false;             // "SoftwareAudio": kept for the settings; one device here
};
TAudioState& AudioState();
void ResetAudioState();   // the start-up values, under SourcesMtx (tests)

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

// -- The sound-buffer table (LMA_SoundBuffers.cpp) ------------------------------------------------
struct TBufferEntry {
    ALint AL = -1;           // the OpenAL buffer; -1 marks a free entry
    int32_t RefCount = 0;
    int32_t Duration = 0;    // ms
    CStr Name{};             // lower-case; empty for the reserved entry 0
};

struct TSndBufEntry {
    uint32_t BIndex = 0;
    CStr SName{};
};

// Tests reset it with ResetSoundBufferState() while audio is stopped.
struct TSoundBufferState {
    // Guards Buffers, NameIndex, LoadedSets and SoundPackage. Lock order: SourcesMtx before this one.
    std::mutex SoundBufferMtx;
    // Entry 0 is reserved: handle 0 is "no sound". The name index starts with the empty name,
    // which sorts first, so a search never falls off its front.
    std::vector<TBufferEntry> Buffers = std::vector<TBufferEntry>(1);
    std::vector<TSndBufEntry> NameIndex = std::vector<TSndBufEntry>(1);
    std::vector<std::unique_ptr<TSoundSet>> LoadedSets;
    std::unique_ptr<TDataLibrary> SoundPackage;

    // Music (main thread)
    bool MusicOption = true;   // "Music"
    std::string MusicName;
    float MusicVolume = 0.0f;
    uint32_t MusicHandle = 0;
    PSoundSource MusicSource = nullptr;
};
TSoundBufferState& SoundBufferState();
void ResetSoundBufferState();   // the start-up values, under SoundBufferMtx (tests)

// Frees every loaded set (module end).
void ClearSoundSets();
// Deletes every OpenAL buffer and empties the table and the name index (shut-down).
void ClearSoundBuffers();
