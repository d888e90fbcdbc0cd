/*
 * Plays the sounds of an environment's own slots through the real OpenAL sources that all
 * environments share. Callers take a slot or fire a one-shot, which mostly sets flags such as
 * SS_Start and SS_Stop; the sound itself begins with an update. The update settles the flags,
 * ranks the slots by gain and distance, and binds the loudest to real sources. Slots, status,
 * listener and the real-source table are guarded by AudioState().SourcesMtx, which the methods
 * named Locked and the update's helpers expect to be held already. AudioEnvState names the
 * environments that sounds go to; a new environment takes over two of those names and gives them
 * up when it ends.
 */
#include "audio/LMA_Environment.h"

#include <algorithm>
#include <cmath>

#include "audio/LMA_Local.h"
#include "audio/LMA_Main.h"
#include "core/maths/LM_Random.h"

namespace {

// The loudness given to a slot that is not playing. It lies below the 0 or more of a playing slot
// with an ordinary gain, so silent slots sort to the end.
constexpr float NotPlaying = -100.0f;
constexpr float MaxALGain = 4.0f;

// Handed out by AddSoundSource when no slot is free, so its callers need no null check. It is
// shared by all of them, which is why the setters test Writable and leave it unchanged.
TSoundSource& DummySource() {
    static TSoundSource Source{0, NotPlaying, -1, 0, 1.0f, 1.0f, 0, {}, &DummyAudioEnv()};
    return Source;
}

// A source the methods may change: not null, not the shared dummy.
bool Writable(PSoundSource Src) { return Src && Src != &DummySource(); }

// OpenAL refuses a pitch that is not above 0 and a gain below 0; NaN reaches neither.
float SafePitch(float Pitch) { return Pitch > 0.01f ? Pitch : 0.01f; }
float SafeGain(float Gain) { return Gain > 0.0f ? std::min(Gain, MaxALGain) : 0.0f; }

bool HasContext() { return AudioState().RealSources.Count > 0; }

// The pitch also sets the playing speed: 3000 ms at pitch 1.5 end 2000 ms after Now. The sum may
// wrap around, which Past allows for.
uint32_t EndOfSound(uint32_t Now, int32_t DurationMs, float Pitch) {
    return Now + uint32_t(std::lround(DurationMs / SafePitch(Pitch)));
}

// The mixer runs up to one of its periods behind the clock: a sound whose time is up may still
// have its tail to play, and stopping it then would cut that off. A sound paused with the game
// has the rest of its length to play once the game goes on.
bool StillSounding(const TSoundSource& Src) {
    if (Src.ALHandle < 0) return false;
    ALint State = 0;
    alGetSourcei(AudioState().RealSources.Name[size_t(Src.ALHandle)], AL_SOURCE_STATE, &State);
    return State == AL_PLAYING || State == AL_PAUSED;
}

// Past: the real time has moved beyond T (wrapping clocks compared by difference).
bool Past(uint32_t Now, uint32_t T) { return int32_t(Now - T) > 0; }

}  // namespace

// Built on first use: the dummy it starts from is not a constant.
TAudioEnvState& AudioEnvState() {
    static TAudioEnvState Rec;
    return Rec;
}
// Only the names are reset; the environments they pointed to are not freed. Pointing at the dummy
// instead of null lets a caller use a name without testing it.
void ResetAudioEnvState() {
    TAudioEnvState& Rec = AudioEnvState();
    for (auto* Env : {&Rec.MainAudioEnv, &Rec.CurAudioEnv, &Rec.SimAudioEnv}) *Env = &DummyAudioEnv();
}

TAudioEnvironment& DummyAudioEnv() {
    static TDummyAudioEnv Env;
    return Env;
}

// The caller owns the result. The new environment at once becomes the current one and the
// simulation's, while MainAudioEnv stays as it was; the destructor passes both names on.
std::unique_ptr<TAudioEnvironment> CreateAudioEnvironment() {
    StartAudio();
    auto Env = std::make_unique<TAudioEnvironment>();
    AudioEnvState().CurAudioEnv = Env.get();
    AudioEnvState().SimAudioEnv = Env.get();
    return Env;
}

// -- Life --------------------------------------------------------------------------------------

TAudioEnvironment::TAudioEnvironment() : TAudioEnvironment(MaxSources) { Status = 0x11; }

// Owner lets a slot be freed through its own environment, whichever one the call came by.
// SndSrcIdx starts with each index once, and the update only reorders it, so it stays a complete
// list of the slots. SSHUsed has one mark per real source, not per slot.
TAudioEnvironment::TAudioEnvironment(int32_t Sources)
    : SoundSource(size_t(Sources)), SndSrcIdx(size_t(Sources)), SSHUsed(MaxRealSources, 0) {
    for (int32_t I = 0; I < Sources; ++I) {
        SoundSource[size_t(I)].Owner = this;
        SndSrcIdx[size_t(I)] = I;
    }
}

TAudioEnvironment::~TAudioEnvironment() {
    // Sounds must not go to an environment that no longer exists: point the shared names elsewhere,
    // then wait for any thread still raising a sound through what it read before.
    TAudioEnvState& Envs = AudioEnvState();
    TAudioEnvironment* Main = Envs.MainAudioEnv.load();
    TAudioEnvironment* Fallback = Main != this ? Main : &DummyAudioEnv();
    for (auto* Env : {&Envs.CurAudioEnv, &Envs.SimAudioEnv}) {
        // A failed exchange overwrites Self with the value it found, so it is set anew for each
        // name. A name that another environment has taken over meanwhile is left alone.
        TAudioEnvironment* Self = this;
        Env->compare_exchange_strong(Self, Fallback);
    }
    { std::unique_lock Drained(Envs.SimEnvInUse); }
    // Taken only after the wait above has ended. A thread raising a sound needs this mutex to
    // finish, so holding it during the wait could leave both waiting for each other.
    std::scoped_lock Lock(AudioState().SourcesMtx);
    // RealSources.Bound holds pointers into this vector. Freeing the slots clears those entries,
    // so a later BindSource in another environment does not follow one into freed memory.
    for (TSoundSource& Src : SoundSource)
        if (Src.State) FreeSourceLocked(Src);
    if (EnvEffect && AudioState().Efx.DeleteEffects) AudioState().Efx.DeleteEffects(1, &EnvEffect);
}

uint32_t TAudioEnvironment::GetStatus() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return Status;
}

// Clear is applied before Set, so a bit given in both ends up set.
void TAudioEnvironment::SetStatus(uint32_t Set, uint32_t Clear) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    if (SoundSource.empty()) return;   // the dummy never runs
    Status = (Status & ~Clear) | Set;
}

// An index, not a count. It rises when a higher slot is taken and does not fall when slots are
// freed, so the update's loops may pass free slots on the way.
int32_t TAudioEnvironment::HighestSource() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return SoundSources;
}

int32_t TAudioEnvironment::SourcesInUse() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    int32_t N = 0;
    for (const TSoundSource& Src : SoundSource) N += Src.State != 0;
    return N;
}

// -- Owned sources -----------------------------------------------------------------------------

PSoundSource TAudioEnvironment::AddSourceLocked() {
    // No slot below FirstFreeSrc is free, so the search can start there. With slots 0 to 4 taken
    // it is 5; freeing slot 2 lowers it to 2, the next call takes slot 2 and leaves 3, and the
    // call after that walks past 3 and 4 to reach 5.
    for (int32_t I = FirstFreeSrc; I < int32_t(SoundSource.size()); ++I) {
        TSoundSource& Src = SoundSource[size_t(I)];
        if (Src.State) continue;
        // The reset drops the last user's position, gain and pitch, and the owner with them, so
        // the owner has to be set again.
        Src = TSoundSource{};
        Src.State = SS_Allocated;
        Src.Owner = this;
        FirstFreeSrc = I + 1;
        SoundSources = std::max(SoundSources, I);
        return &Src;
    }
    return nullptr;
}

PSoundSource TAudioEnvironment::AddSoundSource() {
    PSoundSource Src = AddSoundSource2();
    return Src ? Src : &DummySource();
}

// Unlike AddSoundSource, this returns null when every slot is taken, for callers that want to
// know.
PSoundSource TAudioEnvironment::AddSoundSource2() {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return AddSourceLocked();
}

// The real source is stopped and its buffer detached before the slot's reference goes, because
// OpenAL refuses to delete a buffer that is still attached to a source. Lowering FirstFreeSrc at
// the end lets AddSourceLocked find the slot again.
void TAudioEnvironment::FreeSourceLocked(TSoundSource& Src) {
    TRealSources& RealSources = AudioState().RealSources;
    if (Src.ALHandle >= 0) {
        const ALuint Name = RealSources.Name[size_t(Src.ALHandle)];
        alSourceStop(Name);
        if (Src.HBuffer) alSourcei(Name, AL_BUFFER, 0);
        RealSources.Bound[size_t(Src.ALHandle)] = nullptr;
        Src.ALHandle = -1;
    }
    Src.HBuffer.Reset();
    Src.Int = NotPlaying;
    Src.State = 0;
    FirstFreeSrc = std::min(FirstFreeSrc, IndexOf(Src));
}

// Goes through the slot's owner, since the index and the free-slot mark belong to that environment
// and not necessarily to this one. The caller's pointer is cleared even when it held the shared
// dummy.
void TAudioEnvironment::FreeSoundSource(PSoundSource& Src) {
    if (Writable(Src)) {
        std::scoped_lock Lock(AudioState().SourcesMtx);
        Src->Owner->FreeSourceLocked(*Src);
    }
    Src = nullptr;
}

void ReleaseSoundSource(PSoundSource& Src) {
    if (Src && Src->Owner) Src->Owner->FreeSoundSource(Src);
    Src = nullptr;
}

namespace {

// The source takes Buf in place of its buffer. A bound real source is stopped and given the new
// buffer first, so the old one is no longer in use when its last reference goes and it is deleted.
void SwapSourceBuffer(TSoundSource& Src, uint32_t Buf) {
    // Setting the same buffer again leaves a bound real source playing; a restart then comes from
    // SS_Start in RefreshSource.
    if (Buf == Src.HBuffer) return;
    TSoundBufferRef New = TSoundBufferRef::Share(Buf);
    if (Src.ALHandle >= 0) {
        const ALuint Name = AudioState().RealSources.Name[size_t(Src.ALHandle)];
        ALuint AL = 0;
        int32_t Duration = 0;
        SoundBufferAL(Buf, AL, Duration);
        alSourceStop(Name);
        alSourcei(Name, AL_BUFFER, ALint(AL));
    }
    Src.HBuffer = std::move(New);   // the old buffer's reference goes last, no longer bound
}

}  // namespace

// The flags are replaced, not added to, so a start, stop or loop mark left from the slot's earlier
// sound does not carry over.
void TAudioEnvironment::InitSoundSource(PSoundSource Src, uint32_t Buf, uint32_t Flags) {
    if (!Writable(Src)) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    Src->State = SS_Allocated | Flags;
    SwapSourceBuffer(*Src, Buf);
}

void TAudioEnvironment::SetSourceSound(PSoundSource Src, uint32_t Buf, const TA3f& Pos, float Gain, float Pitch,
                                       uint32_t Flags) {
    if (!Writable(Src)) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    // Flags are added to those already there, so a slot set up as looping stays looping. A stop
    // still waiting loses to SS_Start at the next update.
    Src->State |= SS_Allocated | SS_Start | Flags;
    SwapSourceBuffer(*Src, Buf);
    Src->Pos = Pos;
    Src->Gain = Gain;
    Src->Pitch = Pitch;
}

void TAudioEnvironment::PlaySetSoundOnSource(PSoundSet Set, const TA3f& Pos, PSoundSource Src, float Gain,
                                             float Pitch) {
    if (!Writable(Src) || !Set) return;
    // Chosen before the lock is taken. When the set yields no variant the source keeps its present
    // sound and state.
    const uint32_t Variant = ChooseSetVariant(*Set);
    if (!Variant) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    // A plain assignment: the source loses looping and the other flags it had, so the variant
    // plays once.
    Src->State = SS_Allocated | SS_Start;
    SwapSourceBuffer(*Src, Variant);
    Src->Pos = Pos;
    Src->Gain = Gain;
    Src->Pitch = Pitch;
}

// Only leaves a mark. The next update counts the source as playing, and it is heard if it ranks
// among the audible ones.
void TAudioEnvironment::StartSource(PSoundSource Src, uint32_t Flags) {
    if (!Writable(Src)) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    Src->State |= SS_Start | Flags;
}

void TAudioEnvironment::StopSource(PSoundSource Src) {
    if (!Writable(Src)) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    // A start still waiting for the next update is taken back: the update lets a start win over a
    // stop, so a loop started and stopped between two frames (two simulation steps) would play on.
    Src->State = (Src->State | SS_Stop) & ~SS_Start;
}

// The values are stored as given and reach OpenAL at the next update, where ApplySourceParams
// brings gain and pitch into the allowed range.
void TAudioEnvironment::MoveSource(PSoundSource Src, const TA3f& Pos, float Gain, float Pitch) {
    if (!Writable(Src)) return;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    Src->Pos = Pos;
    Src->Gain = Gain;
    Src->Pitch = Pitch;
}

uint32_t TAudioEnvironment::SourceState(PSoundSource Src) const {
    if (!Src) return 0;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return Src->State;
}

// -- One-shot sounds ---------------------------------------------------------------------------

void TAudioEnvironment::PlayLocked(uint32_t Snd, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags) {
    // A one-shot is dropped without notice when the environment is not running, when there is no
    // sound, or when every slot is taken. The caller gets no pointer to it and so has nothing to
    // free.
    if (!IsRunning() || !Snd) return;
    PSoundSource Src = AddSourceLocked();
    if (!Src) return;
    Src->State = Flags | TempSrcFlags;
    Src->HBuffer = TSoundBufferRef::Share(Snd);
    Src->Pos = Pos;
    Src->Gain = Gain;
    Src->Pitch = Pitch;
}

void TAudioEnvironment::PlaySound(uint32_t Snd, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    PlayLocked(Snd, Pos, Gain, Pitch, Flags);
}

void TAudioEnvironment::PlaySetSound(PSoundSet Set, const TA3f& Pos, float Gain, float Pitch, uint32_t Flags) {
    // GetStatus takes the mutex itself, so it is called before the lock below. PlayLocked tests
    // the status again, since it may change in between.
    if (!Set || (GetStatus() & AE_Running) != AE_Running) return;
    const uint32_t Variant = ChooseSetVariant(*Set);   // chosen before a source is taken
    std::scoped_lock Lock(AudioState().SourcesMtx);
    PlayLocked(Variant, Pos, Gain, Pitch, Flags);
}

// -- Listener and ambient sounds ---------------------------------------------------------------

void TAudioEnvironment::SetListener(const TA3f& Pos, const TA2x3f& Ori) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    // Stored only; the next update works out the ear's position from both values and passes it to
    // OpenAL.
    ListenerPos = Pos;
    ListenerOri = Ori;
}

void TAudioEnvironment::SetListenerOri(const TA2x3f& Ori) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    ListenerOri = Ori;
}

TA3f TAudioEnvironment::GetListenerPos() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return ListenerPos;
}

TA2x3f TAudioEnvironment::GetListenerOri() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return ListenerOri;
}

// A null set ends the making of new ambient sounds; one that is already playing is not stopped.
void TAudioEnvironment::SetAmbientSounds(PSoundSet Set) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    AmbientSounds = Set;
}

void TAudioEnvironment::ProcessAmbientSounds() {
    const int32_t Now = AudioGameMs();
    // Comparing the difference with 0 keeps the test right when the time values wrap around.
    if (Now - AmbientSoundTime <= 0) return;
    const uint32_t Variant = ChooseSetVariant(*AmbientSounds);
    // Each ambient sound is quiet and a little varied: a draw of 0.5 gives gain 0.1125, and for
    // the pitch 0.9.
    const float Gain = 0.075f + 0.075f * ViewRandomF();
    const float Pitch = 0.8f + 0.2f * ViewRandomF();
    // With SS_ListenerRel the zero position means the listener's own, and SS_NoAttenuation keeps
    // distance from lowering the gain. The next time is set below even if PlayLocked found no
    // slot, so a full table does not cause a retry on every update.
    PlayLocked(Variant, {0, 0, 0}, Gain, Pitch, SS_Music | SS_ListenerRel | SS_NoAttenuation);
    AmbientSoundTime = Now + 15000 + ViewRandomI(30000);
}

// -- The update --------------------------------------------------------------------------------

void TAudioEnvironment::TaskUpdate(void* Env, void*) {
    auto* E = static_cast<TAudioEnvironment*>(Env);
    bool Ran;
    {
        // Updated tells whether Update has already run since the last task call; if so, this call
        // only clears the mark and the next one updates again. The lock is let go in between
        // because Update takes it itself.
        std::scoped_lock Lock(AudioState().SourcesMtx);
        Ran = E->Updated;
    }
    if (!Ran) E->Update();
    std::scoped_lock Lock(AudioState().SourcesMtx);
    E->Updated = false;
}

void TAudioEnvironment::Update() {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    UpdateLocked();
}

// Slots that already hold a real source are handled before newcomers, so SSHUsed shows which real
// sources are free to give away. Only after that are the slots beyond the audible set dropped and
// the unclaimed real sources stopped.
void TAudioEnvironment::UpdateLocked() {
    TAudioVolumes& Volumes = AudioState().Volumes;
    TRealSources& RealSources = AudioState().RealSources;
    Updated = true;
    if (AmbientSounds) ProcessAmbientSounds();

    // The fade counts updates, not time: from full to silent takes 50 updates once the program is
    // inactive, and coming back takes 100.
    Volumes.FocusFade = AudioAppInactive() ? std::max(0.0f, Volumes.FocusFade - 0.02f)
                                           : std::min(1.0f, Volumes.FocusFade + 0.01f);
    UpdateGains();

    // The ear sits 300 units above the point the camera looks at.
    for (int I = 0; I < 3; ++I) FListenerPos[size_t(I)] = ListenerPos[size_t(I)] + 300.0f * ListenerOri[1][size_t(I)];
    if (HasContext()) {
        alListenerfv(AL_POSITION, FListenerPos.data());
        const float Ori[6] = {ListenerOri[0][0], ListenerOri[0][1], ListenerOri[0][2],
                              ListenerOri[1][0], ListenerOri[1][1], ListenerOri[1][2]};
        alListenerfv(AL_ORIENTATION, Ori);
    }

    const uint32_t Now = AudioRealMs();
    const int32_t Playing = UpdateSources(Now);
    // An environment without slots, such as the dummy, must stop here: the sort below would reach
    // past the end of an empty list.
    if (SoundSource.empty()) return;

    // Loudest first. The prefix 0..SoundSources always holds exactly the indices 0..SoundSources:
    // entries past it were never moved.
    std::sort(SndSrcIdx.begin(), SndSrcIdx.begin() + SoundSources + 1, [this](int32_t A, int32_t B) {
        return SoundSource[size_t(A)].Int > SoundSource[size_t(B)].Int;
    });

    std::fill(SSHUsed.begin(), SSHUsed.end(), uint8_t(0));
    // Playing is a count and Top an index, so with 3 sounds playing and 16 real sources Top is 3:
    // entries 0 to 2 play, and entry 3 fails the SS_Playing test in the loops. With 40 playing,
    // Top is 15 and the 16 loudest are heard. Without real sources it is -1 and both loops are
    // skipped.
    const int32_t Top = std::min(Playing, RealSources.Count - 1);   // the audible set is 0..Top
    const bool GamePaused = AudioGamePaused();

    // Audible sources that already have a real source keep it.
    for (int32_t I = 0; I <= Top; ++I) {
        TSoundSource& Src = SoundSource[size_t(SndSrcIdx[size_t(I)])];
        if (!(Src.State & SS_Playing) || Src.ALHandle < 0) continue;
        const ALuint Name = RealSources.Name[size_t(Src.ALHandle)];
        if (!GamePaused) {
            // Playing a paused OpenAL source resumes it where it stopped. SS_Paused remembers that
            // this update made the pause, so the pause and the resume are each asked for once.
            if (Src.State & SS_Paused) {
                alSourcePlay(Name);
                Src.State &= ~SS_Paused;
            }
            RefreshSource(Src, Now);
        } else if (Src.State & SS_Music) {
            // Music keeps playing and following its settings while the game is paused.
            RefreshSource(Src, Now);
        } else if (!(Src.State & SS_Paused)) {
            alSourcePause(Name);
            Src.State |= SS_Paused;
        }
        // Marked even while paused, so that no other sound takes the real source and the rest of
        // this one can still be played.
        SSHUsed[size_t(Src.ALHandle)] = 1;
    }

    // The others get the real sources left, found by one cursor that only moves forward.
    int32_t Cursor = 0;
    for (int32_t I = 0; I <= Top; ++I) {
        TSoundSource& Src = SoundSource[size_t(SndSrcIdx[size_t(I)])];
        if (!(Src.State & SS_Playing) || Src.ALHandle >= 0 || (Src.State & SS_Stop)) continue;
        while (Cursor < RealSources.Count && SSHUsed[size_t(Cursor)]) ++Cursor;
        if (Cursor >= RealSources.Count) break;
        // A slot that still held this real source is not in the audible set or belongs to another
        // environment, as its mark would be set otherwise; BindSource takes it away from that
        // slot.
        BindSource(Src, Cursor, Now);
        SSHUsed[size_t(Cursor)] = 1;
    }

    // Beyond the audible set: one-shots end, looping sounds start again once they are audible.
    for (int32_t I = std::max(Top + 1, 0); I <= SoundSources; ++I) {
        TSoundSource& Src = SoundSource[size_t(SndSrcIdx[size_t(I)])];
        // Free slots are passed over, among them one-shots that BindSource has just freed to make
        // room; their state is 0 by now.
        if (!(Src.State & SS_Allocated)) continue;
        // A one-shot pushed out is lost even if it had more to play. A looping sound trades
        // SS_Playing for SS_Start, which UpdateSources turns back into playing next time, so it
        // competes by loudness again.
        if (Src.State & SS_Temporary) FreeSourceLocked(Src);
        else if (Src.State & SS_Looping) Src.State = (Src.State & ~SS_Playing) | SS_Start;
        else Src.State &= ~SS_Playing;
    }

    // The real sources are shared, so this stops each one this environment did not claim, whoever
    // bound it. The Bound entry stays, and BindSource uses it to find the former holder.
    for (int32_t K = 0; K < RealSources.Count; ++K)
        if (!SSHUsed[size_t(K)]) alSourceStop(RealSources.Name[size_t(K)]);
}

// Settles starts, stops and sounds that have run out, then gives each slot the loudness
// UpdateLocked sorts by. The result is the number of slots playing, with or without a real source.
int32_t TAudioEnvironment::UpdateSources(uint32_t Now) {
    TRealSources& RealSources = AudioState().RealSources;
    int32_t Playing = 0;
    for (int32_t I = 0; I <= SoundSources && I < int32_t(SoundSource.size()); ++I) {
        TSoundSource& Src = SoundSource[size_t(I)];
        uint32_t State = Src.State;
        if (State & SS_Start) {
            State = (State | SS_Playing) & ~SS_Stop;   // SS_Start stays until bound or refreshed
        } else if (State & SS_Playing) {
            if (State & SS_Stop) {
                // SS_Looping has to go with the rest: UpdateLocked sets SS_Start again on a
                // looping source beyond the audible set, and the stopped sound would come back.
                Src.State = State & ~(SS_Playing | SS_Start | SS_Stop | SS_Looping);
                if (State & SS_Temporary) {
                    FreeSourceLocked(Src);
                    continue;
                }
                State = Src.State;
                if (Src.ALHandle >= 0) alSourceStop(RealSources.Name[size_t(Src.ALHandle)]);
            } else if (!(State & SS_Looping) && Past(Now, Src.EndTime) && !StillSounding(Src)) {
                if (State & SS_Temporary) {
                    FreeSourceLocked(Src);
                    continue;
                }
                // Without a real source it has not been heard yet: it plays in full once bound.
                if (Src.ALHandle >= 0) {
                    // A source that a caller holds keeps its slot, buffer and real source when its
                    // sound ends, and can be started again.
                    alSourceStop(RealSources.Name[size_t(Src.ALHandle)]);
                    State &= ~SS_Playing;
                }
            }
        }
        // The slots freed above skip this line by continue; storing the old flags would make a
        // freed slot look taken.
        Src.State = State;
        if (State & SS_Playing) {
            ++Playing;
            // A source placed relative to the listener ranks by gain alone, since its position is
            // an offset and not a place in the world.
            float Priority = Src.Gain;
            if (!(State & SS_ListenerRel)) {
                const float D2 = DistSqVec3(FListenerPos, Src.Pos);
                // Within MaxDistance the gain alone decides. Beyond it the rank falls with
                // distance: gain 0.5 at ten times ReferenceDistance counts as 0.05. The negated
                // test also lets a NaN distance in here, and the line below turns the result into
                // 0.
                if (!(D2 < MaxDistance * MaxDistance)) Priority = Src.Gain * ReferenceDistance / std::sqrt(D2);
            }
            Src.Int = std::isnan(Priority) ? 0.0f : Priority;   // NaN would break the sort's order
        } else {
            Src.Int = NotPlaying;
        }
    }
    return Playing;
}

void TAudioEnvironment::ApplySourceParams(TSoundSource& Src, uint32_t Name) {
    TAudioVolumes& Volumes = AudioState().Volumes;
    const float Gain = SafeGain(Src.Gain * ((Src.State & SS_Music) ? Volumes.MusicGain : Volumes.EffectsGain));
    // The lower limit is raised to the gain itself, so the distance model cannot make the sound
    // quieter. OpenAL accepts this limit only from 0 to 1, while the gain proper may go up to
    // MaxALGain.
    if (Src.State & SS_NoAttenuation) alSourcef(Name, AL_MIN_GAIN, std::min(Gain, 1.0f));
    alSourcef(Name, AL_GAIN, Gain);
    alSourcef(Name, AL_PITCH, SafePitch(Src.Pitch));
    // The offset is turned into a world position on each update, so the sound moves along with the
    // listener.
    TA3f Pos = Src.Pos;
    if (Src.State & SS_ListenerRel)
        for (int I = 0; I < 3; ++I) Pos[size_t(I)] += ListenerPos[size_t(I)];
    alSourcefv(Name, AL_POSITION, Pos.data());
}

void TAudioEnvironment::BindSource(TSoundSource& Src, int32_t K, uint32_t Now) {
    TEfxProcs& Efx = AudioState().Efx;
    TRealSources& RealSources = AudioState().RealSources;
    if (PSoundSource Old = RealSources.Bound[size_t(K)]; Old && Old != &Src) {
        // Cleared first, so that FreeSourceLocked below finds no real source to stop or detach.
        // The old slot may belong to another environment, hence the call through its Owner.
        Old->ALHandle = -1;
        RealSources.Bound[size_t(K)] = nullptr;
        if (Old->State & SS_Temporary) Old->Owner->FreeSourceLocked(*Old);
        else Old->State &= ~SS_Playing;
    }
    Src.ALHandle = K;
    RealSources.Bound[size_t(K)] = &Src;
    const ALuint Name = RealSources.Name[size_t(K)];
    // OpenAL rejects a new buffer on a source that is playing or paused, so the stop comes first.
    alSourceStop(Name);
    ALuint Buffer = 0;
    int32_t Duration = 0;
    SoundBufferAL(Src.HBuffer, Buffer, Duration);
    alSourcei(Name, AL_BUFFER, ALint(Buffer));

    const bool Music = Src.State & SS_Music;
    if (Efx.Present) {
        // Music bypasses the environment effect. Slot 0 is set explicitly because the real source
        // may still be connected to the effect from the sound it played before.
        const ALuint Slot = !Music && UseEnvEffect ? Efx.Slot : 0;
        alSource3i(Name, AL_AUXILIARY_SEND_FILTER, ALint(Slot), 0, AL_FILTER_NULL);
    }
    // Undoes the lower limit that an earlier SS_NoAttenuation sound may have left on this real
    // source.
    if (!(Src.State & SS_NoAttenuation)) alSourcef(Name, AL_MIN_GAIN, 0.0f);
    ApplySourceParams(Src, Name);
    if (Src.State & SS_Looping) {
        alSourcei(Name, AL_LOOPING, AL_TRUE);
    } else {
        alSourcei(Name, AL_LOOPING, AL_FALSE);
        // Looping sounds get no end time; UpdateSources does not look at it for them.
        Src.EndTime = EndOfSound(Now, Duration, Src.Pitch);
    }
    // A source marked SS_Paused is made ready but not played; the next update outside a game pause
    // finds the mark and starts it.
    if (!(Src.State & SS_Paused)) {
        alSourcePlay(Name);
        Src.State |= SS_Playing;
    }
    Src.State &= ~SS_Start;
}

// Runs on each update for a source that keeps its real source, so moves and volume changes are
// heard. A waiting SS_Start replays the sound from its beginning, and the end time is worked out
// anew because the buffer, pitch or looping may have changed since it was bound.
void TAudioEnvironment::RefreshSource(TSoundSource& Src, uint32_t Now) {
    const ALuint Name = AudioState().RealSources.Name[size_t(Src.ALHandle)];
    ApplySourceParams(Src, Name);
    if (Src.State & SS_Start) {
        alSourcei(Name, AL_LOOPING, (Src.State & SS_Looping) ? AL_TRUE : AL_FALSE);
        alSourcePlay(Name);
        ALuint Buffer = 0;
        int32_t Duration = 0;
        SoundBufferAL(Src.HBuffer, Buffer, Duration);
        Src.EndTime = EndOfSound(Now, Duration, Src.Pitch);
        Src.State = (Src.State & ~SS_Start) | SS_Playing;
    }
}
