// Audio environments and their virtual sound sources. Every sound the program makes is a virtual
// source of an environment; an environment holds 512 of them, OpenAL gives the program at most 128
// real sources. Once per update each environment ranks its playing sources by a distance-weighted
// priority and binds the best ones to real sources; the rest lose their real source (one-shot
// sounds end, looping sounds wait to start again). Callers either fire a one-shot sound (PlaySound,
// PlaySetSound: a temporary source that frees itself) or own a source and drive it through the
// environment's methods (start, stop, move, free).
//
// Threads: the per-frame update runs on the simulation thread while one exists, on the main thread
// otherwise; both threads start and free sounds. Every method takes SourcesMtx (TAudioState,
// LMA_Local.h), the one lock over all environments' sources and the real-source table, so two
// threads never claim the same source and never see a source half written. A caller reads a
// source's fields only on the thread that drives it, between its own calls; it writes them only
// through the methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "audio/LMA_SoundBuffers.h"
#include "core/maths/LM_Vectors.h"

class TAudioEnvironment;
struct TSoundSet;
using PSoundSet = TSoundSet*;

// -- Virtual sources -------------------------------------------------------------------------

enum : uint32_t {
    SS_Playing = 0x1,
    SS_Paused = 0x2,         // the real source was paused while the game is paused
    SS_Start = 0x4,          // (re)start from the beginning at the next update
    SS_Stop = 0x8,
    SS_Looping = 0x10,
    SS_NoAttenuation = 0x20, // OpenAL's minimum gain is the source's gain
    SS_ListenerRel = 0x40,   // Pos is an offset from ListenerPos; priority ignores distance
    SS_Temporary = 0x100,    // freed by the update once it ends or loses its real source
    SS_Allocated = 0x1000,
    SS_Music = 0x4000,       // music gain, no reverb send, plays on while the game is paused
};

struct TSoundSource {
    uint32_t State = 0;          // SS_ bits; 0 = free
    float Int = -100.0f;         // priority in the last update; -100 when not playing
    int32_t ALHandle = -1;       // index of the bound real source, -1 when none
    TSoundBufferRef HBuffer;     // the buffer it plays, held
    float Gain = 1.0f;           // as asked for, before the volumes
    float Pitch = 1.0f;
    uint32_t EndTime = 0;        // real time (ms) at which a sound that does not loop has finished
    TA3f Pos{};                  // world position, or the offset from ListenerPos (SS_ListenerRel)
    TAudioEnvironment* Owner = nullptr;   // borrowed: the environment owns the source
};
using PSoundSource = TSoundSource*;

// -- Environments ----------------------------------------------------------------------------

enum : uint32_t {
    AE_Running = 0x3,        // both bits: sounds are accepted
    AE_FollowCamera = 0x10,  // the listener follows the viewport's camera
};

class TAudioEnvironment {
public:
    static constexpr int32_t MaxSources = 512;

    TAudioEnvironment();     // 512 free sources; Status 0x11 (needs 0x2 more to run)
    virtual ~TAudioEnvironment();   // frees every source it still holds
    TAudioEnvironment(const TAudioEnvironment&) = delete;
    TAudioEnvironment& operator=(const TAudioEnvironment&) = delete;

    // -- Owned sources --
    // A free source marked allocated, or the shared dummy source when all 512 are taken (writes to
    // it are heard nowhere; freeing it does nothing). The caller frees it.
    PSoundSource AddSoundSource();
    PSoundSource AddSoundSource2();   // the same, but nullptr when all are taken
    // Stops and frees the source, dropping its buffer reference. Src becomes nullptr.
    void FreeSoundSource(PSoundSource& Src);
    // Readies a source for a sound it will play later: State := SS_Allocated | Flags, holding Buf.
    void InitSoundSource(PSoundSource Src, uint32_t Buf, uint32_t Flags = 0);
    // State |= SS_Allocated | SS_Start | Flags; the source holds Buf instead of its old buffer.
    void SetSourceSound(PSoundSource Src, uint32_t Buf, const TA3f& Pos, float Gain, float Pitch,
                        uint32_t Flags = 0);
    void StartSource(PSoundSource Src, uint32_t Flags = 0);   // State |= SS_Start | Flags
    void StopSource(PSoundSource Src);                         // State |= SS_Stop, a pending start dropped
    void MoveSource(PSoundSource Src, const TA3f& Pos, float Gain, float Pitch);
    // A new variant of Set on an owned source: State := SS_Allocated | SS_Start; a bound real
    // source switches buffer at once. Nothing for an empty set.
    void PlaySetSoundOnSource(PSoundSet Set, const TA3f& Pos, PSoundSource Src, float Gain, float Pitch);
    uint32_t SourceState(PSoundSource Src) const;

    // -- One-shot sounds (only while running; nothing when no source is free) --
    // The source's State is Flags | TempSrcFlags (allocated, temporary, start). Buffer 0 plays nothing.
    void PlaySound(uint32_t Snd, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags = 0);
    void PlaySetSound(PSoundSet Set, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags = 0);

    // -- Listener, reverb and ambient sounds --
    // Ori is (at, up) as OpenAL takes it.
    void SetListener(const TA3f& Pos, const TA2x3f& Ori);
    void SetListenerOri(const TA2x3f& Ori);    // the position stays
    TA3f GetListenerPos() const;
    TA2x3f GetListenerOri() const;
    void SetReverb(bool On);          // the fixed reverb preset through EFX; off when EFX is missing
    bool ReverbOn() const;
    // The set one variant of which plays every 15 to 45 s at the listener; nullptr stops them. The
    // environment borrows the set: the caller keeps its reference while it is assigned.
    void SetAmbientSounds(PSoundSet Set);

    // -- The update --
    // Once per per-frame event: ambient sounds, focus fade, listener, the sources' states and
    // priorities, the binding of the audible set to the real sources.
    virtual void Update();
    // The per-frame event's callback: Update unless it already ran since the last call.
    static void TaskUpdate(void* Env, void* Params);

    // -- Status bits (AE_) --
    uint32_t GetStatus() const;
    void SetStatus(uint32_t Set, uint32_t Clear = 0);
    int32_t HighestSource() const;    // highest source index ever allocated
    int32_t SourcesInUse() const;     // sources not free

    // -- Inside the module (callers hold SourcesMtx) --
    void FreeSourceLocked(TSoundSource& Src);
    void UpdateLocked();
    bool IsRunning() const { return (Status & AE_Running) == AE_Running; }

protected:
    explicit TAudioEnvironment(int32_t Sources);   // the dummy's: no sources

private:
    PSoundSource AddSourceLocked();
    void PlayLocked(uint32_t Snd, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags);
    int32_t UpdateSources(uint32_t Now);
    void BindSource(TSoundSource& Src, int32_t K, uint32_t Now);
    void RefreshSource(TSoundSource& Src, uint32_t Now);
    void ApplySourceParams(TSoundSource& Src, uint32_t AL);
    void ProcessAmbientSounds();
    int32_t IndexOf(const TSoundSource& Src) const { return int32_t(&Src - SoundSource.data()); }

    uint32_t Status = 0;
    int32_t SoundSources = 0;
    std::vector<TSoundSource> SoundSource;   // never resized after construction: pointers stay valid
    std::vector<int32_t> SndSrcIdx;          // source indices, in priority order after an update
    std::vector<uint8_t> SSHUsed;            // per real source: used in this update
    int32_t FirstFreeSrc = 0;                // lowest index that may be free
    TA3f ListenerPos{}, FListenerPos{};
    TA2x3f ListenerOri{{{0, 0, -1}, {0, 1, 0}}};
    uint32_t TempSrcFlags = SS_Allocated | SS_Temporary | SS_Start;
    uint32_t EnvEffect = 0;                  // the EFX reverb effect, 0 until first switched on
    bool UseEnvEffect = false;
    PSoundSet AmbientSounds = nullptr;       // borrowed
    int32_t AmbientSoundTime = 0;            // game time (ms) of the next ambient sound
    bool Updated = false;
};

// Stands in for the main environment until audio starts: accepts no sound, holds no source,
// never updates.
class TDummyAudioEnv : public TAudioEnvironment {
public:
    TDummyAudioEnv() : TAudioEnvironment(0) {}
    void Update() override {}
};

// Frees a source through the environment that owns it. Src becomes nullptr.
void ReleaseSoundSource(PSoundSource& Src);

// -- The environments sounds go to ---------------------------------------------------------------
// Borrowed pointers; each is the dummy while audio is not running. MainAudioEnv: menus, music and
// the front end (owned by start-up). CurAudioEnv: the one whose listener the viewport being
// validated moves. SimAudioEnv: the one sounds raised on the simulation thread go to.
// Tests reset them with ResetAudioEnvState(); any thread reads them.
TAudioEnvironment& DummyAudioEnv();
struct TAudioEnvState {
    std::atomic<TAudioEnvironment*> MainAudioEnv{&DummyAudioEnv()};
    std::atomic<TAudioEnvironment*> CurAudioEnv{&DummyAudioEnv()};
    std::atomic<TAudioEnvironment*> SimAudioEnv{&DummyAudioEnv()};
    // Held shared by a thread between reading SimAudioEnv and its last call on what it read; an
    // environment being freed takes it once, alone, after pointing SimAudioEnv elsewhere.
    std::shared_mutex SimEnvInUse;
};
TAudioEnvState& AudioEnvState();

// Raises sounds from the simulation thread (or any but the main one): F gets SimAudioEnv, which
// cannot be freed until F returns. F must not free an environment.
template <class F>
void WithSimAudioEnv(F&& Fn) {
    TAudioEnvState& S = AudioEnvState();
    std::shared_lock InUse(S.SimEnvInUse);
    if (TAudioEnvironment* Env = S.SimAudioEnv.load()) Fn(*Env);
}
void ResetAudioEnvState();   // all three the dummy again (tests)

// A new environment (audio is started first when it has not been); it becomes CurAudioEnv and
// SimAudioEnv. Its owner sets AE_Running when its scene may play sounds.
std::unique_ptr<TAudioEnvironment> CreateAudioEnvironment();
