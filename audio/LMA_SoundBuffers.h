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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/names/LM_Names.h"

// -- Buffers ---------------------------------------------------------------------------------

// A counted reference to a sound buffer: the way code above the sound cache holds one. Copying
// takes one more reference; destroying, resetting or assigning over a handle drops its reference,
// so the last one to go frees the buffer. Moving hands the reference on. The handle reads as the
// buffer number it holds (borrowed, for playing it); a temporary handle does not, so its number
// cannot outlive its reference. Any thread; a single handle is not shared between threads without
// a lock, but copies of it may live and die on any threads.
class TSoundBufferRef {
public:
    TSoundBufferRef() = default;
    TSoundBufferRef(std::nullptr_t) {}
    TSoundBufferRef(const TSoundBufferRef& Other);
    TSoundBufferRef(TSoundBufferRef&& Other) noexcept : Handle(std::exchange(Other.Handle, 0)) {}
    TSoundBufferRef& operator=(TSoundBufferRef Other) noexcept {
        std::swap(Handle, Other.Handle);
        return *this;
    }
    ~TSoundBufferRef() {
        if (Handle) Reset();
    }
    // One more reference to a buffer number another holder keeps (the environment's sources take
    // theirs this way from the number they are given).
    static TSoundBufferRef Share(uint32_t Handle);

    uint32_t Get() const { return Handle; }   // borrowed: valid while this handle holds it
    explicit operator bool() const { return Handle != 0; }
    operator uint32_t() const& { return Handle; }
    operator uint32_t() const&& = delete;
    void Reset();   // drops the reference now; the handle becomes empty

private:
    friend struct TSoundBufferMaker;   // the sound cache, which alone hands out new references
    explicit TSoundBufferRef(uint32_t Adopted) : Handle(Adopted) {}

    uint32_t Handle = 0;
};

// The buffer of a named sound, held: an existing one gets one more reference, else the entry is
// loaded. Empty when there is no such entry, it holds no sound, or audio does not run.
TSoundBufferRef HoldSoundBuffer(std::string_view Name);

// The counts the handles are built on, for the sound cache's own tests and for code below audio
// that holds a number through a cell it fills (render's collision sounds): a number from
// GetSoundBuffer or LoadSoundBuffer is released by hand with ReleaseSoundBuffer.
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

// A counted reference to a shared sound set, as TSoundBufferRef is to a buffer: copying takes one
// more reference, the last handle to go frees the set (a set already freed because audio ended
// is left alone). The empty set is never counted. Reads as the set it holds (borrowed).
class TSoundSetRef {
public:
    TSoundSetRef() = default;
    TSoundSetRef(std::nullptr_t) {}
    TSoundSetRef(const TSoundSetRef& Other);
    TSoundSetRef(TSoundSetRef&& Other) noexcept : Set(std::exchange(Other.Set, nullptr)) {}
    TSoundSetRef& operator=(TSoundSetRef Other) noexcept {
        std::swap(Set, Other.Set);
        return *this;
    }
    ~TSoundSetRef() {
        if (Set) Reset();
    }

    PSoundSet Get() const { return Set; }   // borrowed: valid while this handle holds it
    explicit operator bool() const { return Set != nullptr; }
    operator PSoundSet() const& { return Set; }
    operator PSoundSet() const&& = delete;
    TSoundSet* operator->() const { return Set; }
    void Reset();   // drops the reference now; the handle becomes empty

private:
    friend struct TSoundBufferMaker;
    explicit TSoundSetRef(PSoundSet Adopted) : Set(Adopted) {}

    PSoundSet Set = nullptr;
};

// The set of Name, held (as GetSoundSet below).
TSoundSetRef HoldSoundSet(std::string_view Name);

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
