/*
 * Caches sounds as OpenAL buffers and builds the random sound sets and the music track on top of
 * them. A name is lower-cased, looked up in a sorted name index and, if absent, read from the
 * sound package, decoded as WAV and uploaded into a free slot of the buffer table; the slot's
 * number is the handle callers get. The record from SoundBufferState holds the table, index, sets
 * and package. Helpers whose names end in Locked expect the caller to hold SoundBufferMtx, while
 * the public buffer and set functions take it themselves. Sets keep one reference to each variant
 * they loaded, and music plays through a source of the main environment.
 */
#include "audio/LMA_SoundBuffers.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/LMA_Local.h"
#include "audio/LMA_Main.h"
#include "audio/LMA_WavReader.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"

TSoundBufferState& SoundBufferState() {
    static TSoundBufferState Rec;   // built on first use: its vectors and string are not constants
    return Rec;
}
// Makes no OpenAL call: buffers still in the table are forgotten, not deleted, so
// ClearSoundBuffers has to run first if there are some.
void ResetSoundBufferState() {
    // The lock is the record's own and stays; everything else goes back to the start.
    TSoundBufferState& Rec = SoundBufferState();
    std::scoped_lock Lock(Rec.SoundBufferMtx);
    // Slot 0 is a placeholder that is never handed out, because handle 0 means no sound; the first
    // sound loaded gets handle 1.
    Rec.Buffers.assign(1, TBufferEntry{});
    Rec.NameIndex.assign(1, TSndBufEntry{});
    Rec.LoadedSets.clear();
    Rec.SoundPackage.reset();
    Rec.MusicOption = true;
    Rec.MusicName.clear();
    Rec.MusicVolume = 0.0f;
    Rec.MusicHandle = 0;
    Rec.MusicSource = nullptr;
}

namespace {

// Stands in for a set that could not be loaded, so callers get a set to work with instead of
// nullptr. Its Count stays 0, which makes ChooseSetVariant return 0, and it is never put in
// LoadedSets; the release and copy code tells it by its address.
TSoundSet& TheEmptySet() {
    static TSoundSet Set = [] {
        TSoundSet S;
        S.Name = StrToCStr("_MISSING");
        S.RefCount = 0x7FFFFFFF;
        return S;
    }();
    return Set;
}

// An AL of -1 marks a free slot. The range test also rejects 0 and any handle beyond the table,
// such as one kept after ClearSoundBuffers has cut the table back to its placeholder.
// SoundBufferMtx must be held.
bool LiveHandle(uint32_t Handle) {
    const auto& Buffers = SoundBufferState().Buffers;
    return Handle >= 1 && Handle < Buffers.size() && Buffers[Handle].AL != -1;
}

CStr LowerName(std::string_view Name) {
    CStr N = StrToCStr(Name), Lower{};
    LowerCaseCStr16(Lower, N);
    return Lower;
}

// The one place that reads the sound package: the entry's bytes, copied out of the package's block.
bool FetchSoundBytes(const CStr& Name, std::vector<uint8_t>& Bytes) {
    TSoundBufferState& SB = SoundBufferState();
    if (!SB.SoundPackage) return false;
    TMemoryBlock Block;
    if (!SB.SoundPackage->GetEntryData_N(Name, Block)) return false;
    Bytes.assign(Block.Memory(), Block.Memory() + Block.Size());
    return true;
}

// Gives the first row whose name is not less than Name, so a caller must still compare the names.
// With rows "bell" and "wind", asking for "door" gives the "wind" row, which is also the place
// where "door" must be inserted to keep the index sorted.
std::vector<TSndBufEntry>::iterator FindName(const CStr& Name) {
    TSoundBufferState& SB = SoundBufferState();
    return std::lower_bound(SB.NameIndex.begin(), SB.NameIndex.end(), Name,
                            [](const TSndBufEntry& E, const CStr& N) { return CompareCStr(E.SName, N) < 0; });
}

// Loads one package entry into a new buffer with a count of 1 and returns its handle, or 0 if a
// step fails. The name index is left alone: GetSoundBuffer adds the row itself, and set variants
// stay out of it.
uint32_t LoadLocked(const CStr& Name) {
    TSoundBufferState& SB = SoundBufferState();
    if (!AudioState().AudioRunning || !alcGetCurrentContext()) return 0;
    std::vector<uint8_t> Bytes;
    if (!FetchSoundBytes(Name, Bytes)) return 0;
    TWavInfo Wav;
    const std::string& Package = SB.SoundPackage->Source;
    if (!ReadWAV(Bytes, CStrToPChar(Name) + (Package.empty() ? "" : " in " + Package), Wav)) return 0;

    // OpenAL keeps an error until it is read. Reading it here clears an older one, so the next
    // check speaks only for alGenBuffers.
    alGetError();
    ALuint AL = 0;
    alGenBuffers(1, &AL);
    if (alGetError() != AL_NO_ERROR) return 0;
    alBufferData(AL, ALenum(Wav.Format), Wav.Samples.data(), ALsizei(Wav.Samples.size()), ALsizei(Wav.Frequency));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &AL);
        ReportMessage(MK_Error, "Audio", CStrToPChar(Name) + ": OpenAL refused the samples");
        return 0;
    }

    // The lowest free slot is used again before the table grows. With slots 1 and 3 in use and 2
    // free, the new handle is 2; with 1 to 3 all in use, the table gets a slot 4.
    uint32_t Handle = 1;
    while (Handle < SB.Buffers.size() && SB.Buffers[Handle].AL != -1) ++Handle;
    if (Handle == SB.Buffers.size()) SB.Buffers.emplace_back();
    TBufferEntry& E = SB.Buffers[Handle];
    E.AL = ALint(AL);
    E.RefCount = 1;
    E.Duration = WavDurationMs(uint32_t(Wav.Samples.size()), Wav.Format, Wav.Frequency);
    E.Name = Name;
    return Handle;
}

// Drops one reference and frees the buffer at zero: a count of 2 becomes 1 and the sound stays, a
// count of 1 becomes 0 and it goes. A handle that is not live is only set to 0.
void ReleaseLocked(uint32_t& Handle) {
    TSoundBufferState& SB = SoundBufferState();
    if (LiveHandle(Handle) && --SB.Buffers[Handle].RefCount < 1) {
        TBufferEntry& E = SB.Buffers[Handle];
        // Only this handle's own index row goes: a set's variant may share its name with a buffer
        // that was loaded by name and is still in use.
        if (auto It = FindName(E.Name); It != SB.NameIndex.end() && It->BIndex == Handle && SameCStr(It->SName, E.Name))
            SB.NameIndex.erase(It);
        // The name is cleared only now because the index lookup above needs it. The slot itself
        // stays in the table, since removing it would shift the handles after it; LoadLocked fills
        // it again later.
        E.Name = CStr{};
        const ALuint AL = ALuint(E.AL);
        alDeleteBuffers(1, &AL);
        E.AL = -1;
        E.RefCount = 0;
    }
    Handle = 0;
}

// Stops at the first gap, so the handles are packed from index 0: with "door01", "door02" and
// "door04" in the package, "door" gets Count 2 and "door04" is not loaded. Each variant is a
// buffer of its own, even if the same entry is already loaded by name.
void LoadVariantsLocked(TSoundSet& Set, const CStr& Name) {
    Set.Count = 0;
    for (int32_t D = 1; D <= TSoundSet::MaxVariants; ++D) {
        CStr Variant = Name;
        AppendToCStr(Variant, std::string{'0', char('0' + D)});
        const uint32_t Handle = LoadLocked(Variant);
        if (!Handle) break;
        Set.Sounds[size_t(Set.Count++)] = Handle;
    }
}

}  // namespace

// -- The package -------------------------------------------------------------------------------

void OpenSoundPackage() {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    // The old package goes first, so if the new one cannot be opened there is none at all and
    // later loads return 0 rather than reading from the old one.
    SB.SoundPackage.reset();
    if (!ProjectManager) return;   // no project (tools, tests): no sounds until one is given
    auto Package = std::make_unique<TPackageLibrary>();
    Package->SetSource(ProjectManager->AbsolutePath("Sound") + ".lpk");
    if (Package->Update()) SB.SoundPackage = std::move(Package);
}

void CloseSoundPackage() {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    SB.SoundPackage.reset();
}

void UseSoundPackage(std::unique_ptr<TDataLibrary> Package) {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    SB.SoundPackage = std::move(Package);
}

// -- Buffers -----------------------------------------------------------------------------------

uint32_t GetSoundBuffer(std::string_view Name) {
    TSoundBufferState& SB = SoundBufferState();
    if (Name.empty() || Name.size() > size_t(CStrSize)) return 0;
    const CStr N = LowerName(Name);
    // Held from the lookup to the insert, so two threads asking for the same new name cannot both
    // load it. It also keeps the iterator from FindName valid for the insert, as LoadLocked does
    // not change the index.
    std::scoped_lock Lock(SB.SoundBufferMtx);
    auto It = FindName(N);
    if (It != SB.NameIndex.end() && SameCStr(It->SName, N)) {
        ++SB.Buffers[It->BIndex].RefCount;
        return It->BIndex;
    }
    const uint32_t Handle = LoadLocked(N);
    if (Handle) SB.NameIndex.insert(It, {Handle, N});
    return Handle;
}

// Uses the name exactly as given, without lower-casing it. Two calls with the same name make two
// separate buffers, each with a count of 1.
uint32_t LoadSoundBuffer(const CStr& Name) {
    std::scoped_lock Lock(SoundBufferState().SoundBufferMtx);
    return LoadLocked(Name);
}

void ReleaseSoundBuffer(uint32_t& Handle) {
    std::scoped_lock Lock(SoundBufferState().SoundBufferMtx);
    ReleaseLocked(Handle);
}

void AddSoundBufferRef(uint32_t Handle) {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    if (LiveHandle(Handle)) ++SB.Buffers[Handle].RefCount;
}

int32_t SoundBufferRefs(uint32_t Handle) {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    return LiveHandle(Handle) ? SB.Buffers[Handle].RefCount : 0;
}

int32_t SoundDurationMs(uint32_t Handle) {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    return LiveHandle(Handle) ? SB.Buffers[Handle].Duration : 0;
}

// Hands out the OpenAL name without taking a reference, so the caller needs one of its own for as
// long as it uses the buffer. On false both outputs are left unchanged.
bool SoundBufferAL(uint32_t Handle, ALuint& Buffer, int32_t& DurationMs) {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    if (!LiveHandle(Handle)) return false;
    Buffer = ALuint(SB.Buffers[Handle].AL);
    DurationMs = SB.Buffers[Handle].Duration;
    return true;
}

// -- Handles -------------------------------------------------------------------------------------

struct TSoundBufferMaker {
    // Takes over the reference the caller already got and adds none. A buffer just loaded by
    // GetSoundBuffer keeps its count of 1 here, where Share would raise it to 2 and the buffer
    // would never be freed.
    static TSoundBufferRef Adopt(uint32_t Handle) { return TSoundBufferRef(Handle); }
    static TSoundSetRef Adopt(PSoundSet Set) { return TSoundSetRef(Set); }
};

TSoundBufferRef::TSoundBufferRef(const TSoundBufferRef& Other) : Handle(Other.Handle) {
    if (Handle) AddSoundBufferRef(Handle);
}

TSoundBufferRef TSoundBufferRef::Share(uint32_t Handle) {
    AddSoundBufferRef(Handle);
    return TSoundBufferRef(Handle);
}

// ReleaseSoundBuffer takes the member by reference and sets it to 0, so the destructor finds
// nothing left to drop.
void TSoundBufferRef::Reset() { ReleaseSoundBuffer(Handle); }

TSoundBufferRef HoldSoundBuffer(std::string_view Name) { return TSoundBufferMaker::Adopt(GetSoundBuffer(Name)); }

// Frees the buffers whatever their counts are. Handles still held outside are no longer live
// afterwards, so releasing them only sets them to 0. Without a current context no OpenAL call is
// made and just the table is emptied.
void ClearSoundBuffers() {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    for (size_t H = 1; H < SB.Buffers.size(); ++H)
        if (SB.Buffers[H].AL != -1 && alcGetCurrentContext()) {
            const ALuint AL = ALuint(SB.Buffers[H].AL);
            alDeleteBuffers(1, &AL);
        }
    SB.Buffers.assign(1, TBufferEntry{});
    SB.NameIndex.assign(1, TSndBufEntry{});
    // Sets still held keep their place but lose their variants, which no longer exist; the next
    // GetSoundSet of their name loads them again.
    for (auto& Set : SB.LoadedSets) {
        Set->Count = 0;
        Set->Sounds = {};
    }
}

// -- Sound sets --------------------------------------------------------------------------------

PSoundSet EmptySoundSet() { return &TheEmptySet(); }

PSoundSet GetSoundSet(std::string_view Name) {
    TSoundBufferState& SB = SoundBufferState();
    if (Name.empty()) return EmptySoundSet();
    if (Name.size() > size_t(CStrSize - 2)) {
        ReportMessage(MK_Error, "Audio",
                      "Sound set name \"" + std::string(Name) + "\" is longer than 14 characters: no room for its variant numbers");
        return EmptySoundSet();
    }
    const CStr N = LowerName(Name);
    std::scoped_lock Lock(SB.SoundBufferMtx);
    for (auto& Set : SB.LoadedSets)
        if (SameCStr(Set->Name, N)) {
            ++Set->RefCount;
            // A stored set has no variants only after ClearSoundBuffers emptied it, because a new
            // set without variants is never stored.
            if (Set->Count == 0) LoadVariantsLocked(*Set, N);
            return Set.get();
        }
    auto Set = std::make_unique<TSoundSet>();
    LoadVariantsLocked(*Set, N);
    if (Set->Count == 0) return EmptySoundSet();
    Set->Name = N;
    Set->RefCount = 1;
    // The vector holds pointers to the sets, so the address returned stays the same when the
    // vector grows or ReleaseSoundSet reorders it.
    SB.LoadedSets.push_back(std::move(Set));
    return SB.LoadedSets.back().get();
}

// Set must still be loaded, because its count is read without a check; TSoundSetRef::Reset looks
// that up first. The last release drops the set's reference to each variant, so a variant that a
// playing source also holds lives on until that source lets go.
void ReleaseSoundSet(PSoundSet& Set) {
    TSoundBufferState& SB = SoundBufferState();
    if (Set && Set != EmptySoundSet()) {
        std::scoped_lock Lock(SB.SoundBufferMtx);
        if (--Set->RefCount < 1) {
            for (int32_t I = 0; I < Set->Count; ++I) ReleaseLocked(Set->Sounds[size_t(I)]);
            auto It = std::find_if(SB.LoadedSets.begin(), SB.LoadedSets.end(), [&](auto& S) { return S.get() == Set; });
            if (It != SB.LoadedSets.end()) {
                std::swap(*It, SB.LoadedSets.back());   // the last entry takes its place
                SB.LoadedSets.pop_back();
            }
        }
    }
    Set = nullptr;
}

namespace {

// Whether Set is one of the loaded sets (a set freed when audio ended is not). SoundBufferMtx held.
bool SetLoadedLocked(PSoundSet Set) {
    const auto& Sets = SoundBufferState().LoadedSets;
    return std::any_of(Sets.begin(), Sets.end(), [&](const auto& S) { return S.get() == Set; });
}

}  // namespace

// If the set is no longer loaded, the pointer is copied but not counted or read. Resetting such a
// copy just clears it.
TSoundSetRef::TSoundSetRef(const TSoundSetRef& Other) : Set(Other.Set) {
    if (!Set || Set == EmptySoundSet()) return;
    std::scoped_lock Lock(SoundBufferState().SoundBufferMtx);
    if (SetLoadedLocked(Set)) ++Set->RefCount;
}

void TSoundSetRef::Reset() {
    // A set no longer loaded was freed with audio's end: there is nothing left to drop.
    bool Loaded = false;
    // The lock ends with this block because ReleaseSoundSet takes it again itself.
    if (Set && Set != EmptySoundSet()) {
        std::scoped_lock Lock(SoundBufferState().SoundBufferMtx);
        Loaded = SetLoadedLocked(Set);
    }
    if (Loaded) ReleaseSoundSet(Set);
    Set = nullptr;
}

TSoundSetRef HoldSoundSet(std::string_view Name) { return TSoundBufferMaker::Adopt(GetSoundSet(Name)); }

// Draws again until the variant is allowed, then shifts the history. With 4 variants, Last 2 and
// SLast 0, only 1 or 3 can come; after 3 the history is Last 3 and SLast 2, leaving 0 or 1. With 3
// variants only the last is barred, as barring two would leave one choice and a fixed cycle. With
// 2 they simply alternate, and a single variant skips the draw, which could otherwise never end.
uint32_t ChooseSetVariant(TSoundSet& Set) {
    std::scoped_lock Lock(SoundBufferState().SoundBufferMtx);
    const int32_t C = Set.Count;
    if (C <= 0) return 0;
    int32_t V = 0;
    if (C >= 4) {
        do V = ViewRandomI(C);
        while (V == Set.Last || V == Set.SLast);
    } else if (C >= 2) {
        do V = ViewRandomI(C);
        while (V == Set.Last);
    }
    Set.SLast = Set.Last;
    Set.Last = V;
    return Set.Sounds[size_t(V)];
}

// Frees the sets without releasing their variants' buffer references; ClearSoundBuffers is what
// frees those buffers. Pointers to the sets are dangling from here on, which is why TSoundSetRef
// searches LoadedSets before it touches a set.
void ClearSoundSets() {
    TSoundBufferState& SB = SoundBufferState();
    std::scoped_lock Lock(SB.SoundBufferMtx);
    SB.LoadedSets.clear();
}

// -- Music -------------------------------------------------------------------------------------

void PlayMusic(std::string_view Name, float Volume) {
    TSoundBufferState& SB = SoundBufferState();
    // Stored before the option is checked, so a track asked for while music is off starts when
    // SetMusicEnabled switches it on.
    SB.MusicName = Name;
    SB.MusicVolume = Volume;
    if (!SB.MusicOption) return;
    StopMusic();
    SB.MusicHandle = GetSoundBuffer(Name);
    if (!SB.MusicHandle) return;
    TAudioEnvironment* Main = AudioEnvState().MainAudioEnv;
    if (!SB.MusicSource) SB.MusicSource = Main->AddSoundSource();
    Main->SetSourceSound(SB.MusicSource, SB.MusicHandle, {0, 0, 0}, Volume, 1.0f,
                         SS_Music | SS_ListenerRel | SS_NoAttenuation | SS_Looping);
}

// The reference GetSoundBuffer took stays: a track once played stays loaded for the next time.
void StopMusic() {
    TSoundBufferState& SB = SoundBufferState();
    if (SB.MusicSource) ReleaseSoundSource(SB.MusicSource);
    SB.MusicHandle = 0;
}

void SetMusicEnabled(bool On) {
    TSoundBufferState& SB = SoundBufferState();
    if (On == SB.MusicOption) return;
    // Set before PlayMusic is called, which would otherwise see music as off and return.
    SB.MusicOption = On;
    // The volume is 0 until the first PlayMusic, so switching music on before then does not try to
    // play an empty name.
    if (SB.MusicVolume <= 0.01f) return;
    if (On) PlayMusic(SB.MusicName, SB.MusicVolume);
    else StopMusic();
}

bool MusicEnabled() { return SoundBufferState().MusicOption; }

// Clears the source and handle without releasing either, for when the source is freed elsewhere.
// Name, volume and option stay, so the track can be started again later.
void ForgetMusic() {
    TSoundBufferState& SB = SoundBufferState();
    SB.MusicSource = nullptr;
    SB.MusicHandle = 0;
}
