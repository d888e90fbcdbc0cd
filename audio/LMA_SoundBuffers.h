// Sound buffers, sound sets and music. Sounds are WAV entries of the sound package ("Sound.lpk"),
// addressed by lower-case names of up to 16 characters. This unit is the shared, reference-counted
// cache of their OpenAL buffers (a handle is an index >= 1 into the buffer table; 0 is no sound),
// the sound sets (numbered variants "name01".."name09" of one sound, played at random without
// immediate repeats) and the one music track.
//
// Threads: the buffer table, its name index and the loaded sets are guarded by SoundBufferMtx
// (LMA_Local.h); any thread may get, release and play buffers and sets. Music belongs to the main
// thread. Lock order: SourcesMtx before SoundBufferMtx, never the other way round.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/names/LM_Names.h"

// -- Buffers ---------------------------------------------------------------------------------
// The buffer of a named sound: an existing one gets one more reference, else the entry is loaded.
// 0 when there is no such entry, it holds no sound, or audio does not run.
uint32_t GetSoundBuffer(std::string_view Name);
// Loads the entry as a new buffer with one reference, not entered in the name index.
uint32_t LoadSoundBuffer(const CStr& Name);
// Drops one reference; the last one deletes the OpenAL buffer and frees the entry (and its name,
// so the next GetSoundBuffer loads it again). Handle becomes 0.
void ReleaseSoundBuffer(uint32_t& Handle);
void AddSoundBufferRef(uint32_t Handle);   // one more reference to a live handle
int32_t SoundBufferRefs(uint32_t Handle);  // 0 for a free or bad handle
int32_t SoundDurationMs(uint32_t Handle);  // 0 for a free or bad handle

// -- Sound sets ------------------------------------------------------------------------------
struct TSoundSet {
    static constexpr int32_t MaxVariants = 9;   // "01".."09": one digit after the "0"
    int32_t Count = 0;                     // variants loaded
    std::array<uint32_t, 11> Sounds{};     // their buffer handles
    int32_t Last = 0, SLast = 0;           // the variant played last and the one before
    CStr Name{};                           // lower-case
    int32_t RefCount = 0;
};
using PSoundSet = TSoundSet*;

// The set of Name, shared: a loaded one gets one more reference; otherwise the variants
// name01, name02, ... are loaded up to the first that is missing. A set with no variant, an
// empty name or a name longer than 14 characters (reported: the digits would not fit in the 16
// bytes) gives the empty set, which plays nothing and is never freed.
PSoundSet GetSoundSet(std::string_view Name);
void ReleaseSoundSet(PSoundSet& Set);        // Set becomes nullptr
PSoundSet EmptySoundSet();
// A variant's handle by the no-repeat rule: with 4 or more variants never one of the last two
// played, with 2 or 3 never the last; 0 for the empty set. Uses the program's random generator.
uint32_t ChooseSetVariant(TSoundSet& Set);

// -- Music (main thread) ---------------------------------------------------------------------
// Remembers the track and volume; when music is on, plays the track (looping, at the listener,
// on the main environment) in place of the current one. A missing track plays nothing.
void PlayMusic(std::string_view Name, float Volume);
void StopMusic();
// The "Music" option: switching on plays the remembered track again, off stops it.
void SetMusicEnabled(bool On);
bool MusicEnabled();
