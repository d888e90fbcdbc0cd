/*
 * Starts and stops the process's sound output and keeps what the environments share: the
 * real-source table, the EFX entry points, the volumes and the clocks. StartAudio opens the
 * device, fills the table, then creates the main environment and hooks its update to the frame
 * event. StopAudio takes these down with the OpenAL context near the end, because the clean-up
 * calls need it current. A current context doubles as the sign that a device exists: without one
 * the start still completes, with no real sources and no reverb. The module functions at the end
 * connect settings and materials to the rest.
 */
#include "audio/LMA_Main.h"

#include "audio/LMA_Local.h"
#include "core/data/LM_Inifile.h"
#include "core/program/LM_Main.h"
#include "render/materials/LM_Materials.h"

namespace {
// Constant-initialised, so it is ready before any constructor that runs at program start. A new
// member needs an initialiser the compiler can evaluate, or this stops compiling.
constinit TAudioState AudioStateRec;
}
TAudioState& AudioState() { return AudioStateRec; }
void ResetAudioState() {
    // The lock is the record's own and stays; everything it guards goes back to the start.
    std::scoped_lock Lock(AudioStateRec.SourcesMtx);
    // Member by member, because a record holding a mutex and an atomic cannot be assigned whole.
    // The OpenAL names are forgotten here, not deleted, which is why audio has to be stopped
    // first.
    AudioStateRec.RealSources = TRealSources{};
    AudioStateRec.Efx = TEfxProcs{};
    AudioStateRec.Volumes = TAudioVolumes{};
    AudioStateRec.AudioRunning = false;
    AudioStateRec.SoftwareAudio = false;
}

namespace {

bool StartAttempted = false;        // a start is under way or has failed: not tried again
std::unique_ptr<TAudioEnvironment> OwnedMainEnv;
TAudioClock Clock;

// Built anew for both Add and Remove, so the two match only while OwnedMainEnv holds the same
// environment: add after it is assigned, remove before it is reset.
TEventProc MainUpdateProc() { return {TAudioEnvironment::TaskUpdate, OwnedMainEnv.get()}; }

// -- The device ----------------------------------------------------------------------------------

// Opens the default output device and makes a context on it current. OpenAL is linked, not
// searched for, so nothing here depends on the process's current folder. The device chain of
// other platforms has no counterpart: the default device is the user's choice (ALSOFT_DRIVERS,
// the OpenAL Soft configuration), and "SoftwareAudio" asks for nothing else.
void OpenAudioDevice() {
    const ALCchar* Default = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    ReportMessage(MK_LogOnly, "Audio Device", Default ? Default : "(default)");
    ALCdevice* Device = alcOpenDevice(nullptr);
    if (!Device) {
        ReportMessage(3, "Audio initialisation", "Failed to open audio device.");
        return;
    }
    ALCcontext* Context = alcCreateContext(Device, nullptr);
    // Either failure ends with no current context, which later steps test for. The context has to
    // go before its device can be closed.
    if (!Context || !alcMakeContextCurrent(Context)) {
        ReportMessage(MK_Error, "Audio initialisation", "Error opening audio device,");
        if (Context) alcDestroyContext(Context);
        alcCloseDevice(Device);
    }
}

void CloseAudioDevice() {
    ALCcontext* Context = alcGetCurrentContext();
    if (!Context) return;
    // Asked for first: once the context is destroyed, it can no longer name its device.
    ALCdevice* Device = alcGetContextsDevice(Context);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(Context);
    if (Device) alcCloseDevice(Device);
}

template <typename T> void BindEfx(TEfxProcs& Efx, T& Proc, const char* Name) {
    Proc = reinterpret_cast<T>(alGetProcAddress(Name));
    // Present can only fall here, so the caller sets it true beforehand. One missing entry point
    // turns EFX off as a whole, and callers then test Present alone instead of each pointer.
    Efx.Present = Efx.Present && Proc != nullptr;
}

void BindEfxProcs() {
    TEfxProcs& Efx = AudioState().Efx;
    Efx = TEfxProcs{};
    // Without a context there is no device either, and Present stays false.
    ALCdevice* Device = alcGetContextsDevice(alcGetCurrentContext());
    Efx.Present = Device && alcIsExtensionPresent(Device, "ALC_EXT_EFX");
    if (!Efx.Present) return;
    BindEfx(Efx, Efx.GenEffects, "alGenEffects");
    BindEfx(Efx, Efx.DeleteEffects, "alDeleteEffects");
    BindEfx(Efx, Efx.Effecti, "alEffecti");
    BindEfx(Efx, Efx.Effectf, "alEffectf");
    BindEfx(Efx, Efx.Effectfv, "alEffectfv");
    BindEfx(Efx, Efx.GenAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots");
    BindEfx(Efx, Efx.DeleteAuxiliaryEffectSlots, "alDeleteAuxiliaryEffectSlots");
    BindEfx(Efx, Efx.AuxiliaryEffectSloti, "alAuxiliaryEffectSloti");
}

// Real sources one at a time up to 128; the first that fails ends it (a device may offer fewer).
void MakeRealSources() {
    TRealSources& RealSources = AudioState().RealSources;
    RealSources = TRealSources{};
    if (!alcGetCurrentContext()) return;
    // Clears an error left by earlier calls, which would otherwise look like a failure of the
    // first source.
    alGetError();
    for (int32_t K = 0; K < MaxRealSources; ++K) {
        ALuint Name = 0;
        alGenSources(1, &Name);
        if (alGetError() != AL_NO_ERROR || Name < 1) break;
        alSourcef(Name, AL_ROLLOFF_FACTOR, RolloffFactor);
        alSourcef(Name, AL_REFERENCE_DISTANCE, ReferenceDistance);
        alSourcef(Name, AL_MAX_DISTANCE, MaxDistance);
        RealSources.Name[size_t(K)] = Name;
        RealSources.Count = K + 1;
    }
}

// The caller holds SourcesMtx and the context is still current. Without a device Count is 0, so no
// OpenAL call is made.
void DeleteRealSources() {
    TRealSources& RealSources = AudioState().RealSources;
    for (int32_t K = 0; K < RealSources.Count; ++K) {
        const ALuint Name = RealSources.Name[size_t(K)];
        alSourceStop(Name);
        // Detaches the buffer: OpenAL refuses to delete one that a source still uses, and the
        // buffers are deleted after this.
        alSourcei(Name, AL_BUFFER, 0);
        alDeleteSources(1, &Name);
        // A source of an environment that outlives audio must not point at a deleted one.
        if (PSoundSource Src = RealSources.Bound[size_t(K)]) Src->ALHandle = -1;
    }
    RealSources = TRealSources{};
}

}  // namespace

// -- Clocks ------------------------------------------------------------------------------------

uint32_t AudioRealMs() { return Clock.RealMs ? Clock.RealMs() : GetTickMs(); }
// The environment updates on the simulation thread: the core's clocks are read as published.
int32_t AudioGameMs() { return Clock.GameMs ? Clock.GameMs() : SharedClocks().GameTime.load(); }
bool AudioGamePaused() { return Clock.Paused ? Clock.Paused() : SharedClocks().Paused.load(); }
bool AudioAppInactive() { return Clock.Inactive ? Clock.Inactive() : !SharedClocks().Focused.load(); }
void SetAudioClock(const TAudioClock& C) { Clock = C; }

// -- Start and stop ----------------------------------------------------------------------------

void StartAudio() {
    if (AudioState().AudioRunning || StartAttempted) return;
    // Turns away a nested start while AudioRunning is still false.
    StartAttempted = true;
    ClearSoundBuffers();
    OpenAudioDevice();
    OpenSoundPackage();
    {
        std::scoped_lock Lock(AudioState().SourcesMtx);
        if (alcGetCurrentContext()) {
            alListenerf(AL_GAIN, 1.0f);
            // With the distances set on each real source, gain is 400 / distance between 400 and
            // 3000: full up to 400, half at 800, and about 0.13 from 3000 on.
            alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        }
        MakeRealSources();
        BindEfxProcs();
    }
    // Set before CreateAudioEnvironment, which starts audio itself when it is not running. The
    // environment calls also stay outside the block above, since they take SourcesMtx and it is
    // not recursive.
    AudioState().AudioRunning = true;
    StartAttempted = false;
    OwnedMainEnv = CreateAudioEnvironment();
    // A new environment has status 0x11; adding 0x3 gives 0x13, so both running bits are set and
    // it accepts sounds.
    OwnedMainEnv->SetStatus(AE_Running);
    AudioEnvState().MainAudioEnv = OwnedMainEnv.get();
    OnFrame.Add(MainUpdateProc(), 10);
}

void StopAudio() {
    if (!AudioState().AudioRunning) return;
    // The event holds a plain pointer to the environment, so it is unhooked before the environment
    // is freed.
    OnFrame.Remove(MainUpdateProc());
    ForgetMusic();
    ResetAudioEnvState();   // every environment pointer back to the dummy
    // Outside the lock, because freeing the environment's sources takes SourcesMtx. The pointers
    // already lead to the dummy, so new sounds no longer reach it.
    OwnedMainEnv.reset();
    {
        std::scoped_lock Lock(AudioState().SourcesMtx);
        DeleteRealSources();
        TEfxProcs& Efx = AudioState().Efx;
        // The slot is deleted before the table is cleared, which would lose both its name and the
        // function that deletes it.
        if (Efx.Slot && Efx.DeleteAuxiliaryEffectSlots) Efx.DeleteAuxiliaryEffectSlots(1, &Efx.Slot);
        Efx = TEfxProcs{};
    }
    ClearSoundBuffers();
    CloseSoundPackage();
    CloseAudioDevice();
    AudioState().AudioRunning = false;
}

bool AudioStarted() { return AudioState().AudioRunning; }

int32_t ALCount() {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return AudioState().RealSources.Count;
}

// -- Volumes -----------------------------------------------------------------------------------

void UpdateGains() {
    TAudioVolumes& Volumes = AudioState().Volumes;
    Volumes.MusicGain = Volumes.Master * Volumes.Transition * Volumes.FocusFade;
    Volumes.EffectsGain = Volumes.MusicGain * Volumes.Effects;
}

void SetMasterVolume(float Volume) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    AudioState().Volumes.Master = Volume;
    UpdateGains();
}

float GetMasterVolume() {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return AudioState().Volumes.Master;
}

void SetTransitionVolume(float Volume) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    AudioState().Volumes.Transition = Volume;
    UpdateGains();
}

void SetEffectsVolume(float Volume) {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    AudioState().Volumes.Effects = Volume;
    UpdateGains();
}

// -- Reverb ------------------------------------------------------------------------------------

namespace {

// The one reverb of the game: a medium hall, as EAX reverb parameters.
struct TReverbPreset {
    float Density = 1.0f, Diffusion = 1.0f, Gain = 0.326f, GainHF = 0.891f, GainLF = 0.5f;
    float DecayTime = 1.49f, DecayHFRatio = 0.83f, DecayLFRatio = 1.0f;
    float ReflectionsGain = 0.05f, ReflectionsDelay = 0.007f;
    float ReflectionsPan[3] = {0, 0, 0};
    float LateReverbGain = 1.259f, LateReverbDelay = 0.011f;
    float LateReverbPan[3] = {0, 0, 0};
    float EchoTime = 0.25f, EchoDepth = 0.0f, ModulationTime = 0.25f, ModulationDepth = 0.0f;
    float AirAbsorptionGainHF = 0.994f, HFReference = 5000.0f, LFReference = 250.0f;
    float RoomRolloffFactor = 1.0f;
    int DecayHFLimit = 1;
};

// The caller holds SourcesMtx and has checked Efx.Present. Effect must already be of the EAX
// reverb type, or OpenAL rejects these parameters.
void LoadReverbPreset(ALuint Effect) {
    TEfxProcs& Efx = AudioState().Efx;
    const TReverbPreset P;
    const std::pair<ALenum, float> Floats[] = {
        {AL_EAXREVERB_DENSITY, P.Density},
        {AL_EAXREVERB_DIFFUSION, P.Diffusion},
        {AL_EAXREVERB_GAIN, P.Gain},
        {AL_EAXREVERB_GAINHF, P.GainHF},
        {AL_EAXREVERB_GAINLF, P.GainLF},
        {AL_EAXREVERB_DECAY_TIME, P.DecayTime},
        {AL_EAXREVERB_DECAY_HFRATIO, P.DecayHFRatio},
        {AL_EAXREVERB_DECAY_LFRATIO, P.DecayLFRatio},
        {AL_EAXREVERB_REFLECTIONS_GAIN, P.ReflectionsGain},
        {AL_EAXREVERB_REFLECTIONS_DELAY, P.ReflectionsDelay},
        {AL_EAXREVERB_LATE_REVERB_GAIN, P.LateReverbGain},
        {AL_EAXREVERB_LATE_REVERB_DELAY, P.LateReverbDelay},
        {AL_EAXREVERB_ECHO_TIME, P.EchoTime},
        {AL_EAXREVERB_ECHO_DEPTH, P.EchoDepth},
        {AL_EAXREVERB_MODULATION_TIME, P.ModulationTime},
        {AL_EAXREVERB_MODULATION_DEPTH, P.ModulationDepth},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, P.AirAbsorptionGainHF},
        {AL_EAXREVERB_HFREFERENCE, P.HFReference},
        {AL_EAXREVERB_LFREFERENCE, P.LFReference},
        {AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, P.RoomRolloffFactor},
    };
    for (const auto& [Param, Value] : Floats) Efx.Effectf(Effect, Param, Value);
    Efx.Effectfv(Effect, AL_EAXREVERB_REFLECTIONS_PAN, P.ReflectionsPan);
    Efx.Effectfv(Effect, AL_EAXREVERB_LATE_REVERB_PAN, P.LateReverbPan);
    Efx.Effecti(Effect, AL_EAXREVERB_DECAY_HFLIMIT, P.DecayHFLimit);
}

}  // namespace

// The slot is shared by the whole process, while each environment keeps an effect of its own.
// Without EFX or a context the request is dropped and ReverbOn stays false.
void TAudioEnvironment::SetReverb(bool On) {
    TEfxProcs& Efx = AudioState().Efx;
    std::scoped_lock Lock(AudioState().SourcesMtx);
    if (UseEnvEffect == On || SoundSource.empty()) return;   // the dummy has no reverb
    if (!On) {
        UseEnvEffect = false;   // the effect stays for the next time
        return;
    }
    if (!Efx.Present || !alcGetCurrentContext()) return;
    if (!Efx.Slot) {
        alGetError();
        Efx.GenAuxiliaryEffectSlots(1, &Efx.Slot);
        if (alGetError() != AL_NO_ERROR) {
            // 0 marks the slot as not yet made, so the next call tries again.
            Efx.Slot = 0;
            return;
        }
    }
    if (!EnvEffect) {
        alGetError();
        ALuint Effect = 0;
        Efx.GenEffects(1, &Effect);
        if (alGetError() == AL_NO_ERROR) Efx.Effecti(Effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        if (alGetError() != AL_NO_ERROR) {
            if (Effect) Efx.DeleteEffects(1, &Effect);
            ReportMessage(MK_Error, "Audio engine", "Failed to initialise sound environment.");
            return;
        }
        EnvEffect = Effect;
    }
    LoadReverbPreset(EnvEffect);
    // Attaching copies the effect's parameters into the slot, so this has to follow
    // LoadReverbPreset; later changes to the effect are not heard until it is attached again.
    Efx.AuxiliaryEffectSloti(Efx.Slot, AL_EFFECTSLOT_EFFECT, ALint(EnvEffect));
    UseEnvEffect = true;
}

bool TAudioEnvironment::ReverbOn() const {
    std::scoped_lock Lock(AudioState().SourcesMtx);
    return UseEnvEffect;
}

// -- Module ------------------------------------------------------------------------------------

void InitialiseAudioModule() {
    // The setting is a percentage: 80 becomes a master volume of 0.8.
    RegisterIniSetting("Volume", IT_Float, [](const void* V, int32_t) { SetMasterVolume(IniFloatArg(V) / 100.0f); });
    // The setting only stores the option; SetMusicEnabled also starts or stops the track.
    RegisterIniSetting("Music", IT_Bool,
                       [](const void* V, int32_t) { SoundBufferState().MusicOption = IniBoolArg(V); });
    RegisterIniSetting("SoftwareAudio", IT_Bool,
                       [](const void* V, int32_t) { AudioState().SoftwareAudio = IniBoolArg(V); });
    // Materials take their collision sound sets from here (the sets of bodies' impact sounds).
    GetColSoundProc = [](const std::string& Name) { return GetSoundSet(Name); };
    ReleaseColSoundProc = [](TSoundSet*& Set) { ReleaseSoundSet(Set); };
}

void FinaliseAudioModule() {
    // The hooks go first, so materials released later no longer call into this module. Sound sets
    // go last, after the main environment, which may borrow one for its ambient sounds.
    GetColSoundProc = nullptr;
    ReleaseColSoundProc = nullptr;
    StopAudio();
    ClearSoundSets();
}
