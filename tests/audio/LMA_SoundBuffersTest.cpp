// Sound buffers, sets, ambient sounds and music on OpenAL Soft's null output: the shared buffer
// cache and its name index, variant loading and the no-repeat rule, names that cannot take their
// variant digits, bad entries, and the music track and ambient sounds on the main environment.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audio/LMA_Local.h"
#include "core/maths/LM_Random.h"
#include "support/LMA_AudioFixture.h"

namespace {

class TSoundBuffersTest : public TAudioTest {
protected:
    void SetUp() override {
        TAudioTest::SetUp();
        std::vector<std::pair<std::string, std::vector<uint8_t>>> Entries;
        for (const char* Name : {"hit01", "hit02", "hit03", "hit05", "door01", "door02", "wind01", "msc_hub", "step"})
            Entries.push_back({Name, ToneMs(50)});
        for (int I = 1; I <= 5; ++I) Entries.push_back({"five0" + std::to_string(I), ToneMs(20, 300.0f + 100.0f * float(I))});
        for (int I = 1; I <= 3; ++I) Entries.push_back({"three0" + std::to_string(I), ToneMs(20)});
        Entries.push_back({"fourteen_chars01", ToneMs(20)});   // a 14-character set name with its digits: 16 bytes
        Entries.push_back({"broken", TWavWriter().Format(1, 22050, 32, 3).Data(std::vector<uint8_t>(8, 0)).Build()});
        UseSoundPackage(MakeSoundPackage(Entries));
    }
};

TEST_F(TSoundBuffersTest, SetLoadsVariantsUpToTheFirstMissing) {
    PSoundSet Hit = GetSoundSet("Hit");
    ASSERT_NE(Hit, EmptySoundSet());
    EXPECT_EQ(Hit->Count, 3);   // hit04 is missing: hit05 is never reached
    EXPECT_EQ(CStrToPChar(Hit->Name), "hit");
    for (int I = 0; I < 3; ++I) EXPECT_EQ(SoundBufferRefs(Hit->Sounds[size_t(I)]), 1);
    PSoundSet Same = GetSoundSet("hit");
    EXPECT_EQ(Same, Hit);
    EXPECT_EQ(Hit->RefCount, 2);
    ReleaseSoundSet(Same);
    EXPECT_EQ(Same, nullptr);
    const uint32_t First = Hit->Sounds[0];
    ReleaseSoundSet(Hit);
    EXPECT_EQ(SoundBufferRefs(First), 0);   // the last holder: variants freed
}

TEST_F(TSoundBuffersTest, MissingSetsAndBadNamesGiveTheEmptySet) {
    EXPECT_EQ(GetSoundSet(""), EmptySoundSet());
    EXPECT_EQ(GetSoundSet("nothing"), EmptySoundSet());
    EXPECT_EQ(GetSoundSet("step"), EmptySoundSet());   // "step" exists, "step01" does not
    EXPECT_TRUE(CaughtErrors().empty());
    PSoundSet TooLong = GetSoundSet("fifteen_chars_x");
    EXPECT_EQ(TooLong, EmptySoundSet());
    ASSERT_EQ(CaughtErrors().size(), 1u);
    EXPECT_NE(CaughtErrors()[0].find("fifteen_chars_x"), std::string::npos);
    // Playing or releasing the empty set does nothing.
    Env->PlaySetSound(TooLong, {0, 0, 0}, 1, 1);
    ReleaseSoundSet(TooLong);
    EXPECT_EQ(EmptySoundSet()->RefCount, 0x7FFFFFFF);
}

// Fourteen characters and the two digits fill the 16-byte name exactly.
TEST_F(TSoundBuffersTest, FourteenCharacterSetNameLoadsItsVariants) {
    PSoundSet Set = GetSoundSet("Fourteen_Chars");
    ASSERT_NE(Set, EmptySoundSet());
    EXPECT_EQ(Set->Count, 1);
    EXPECT_EQ(CStrToPChar(Set->Name), "fourteen_chars");
    ReleaseSoundSet(Set);
    EXPECT_TRUE(CaughtErrors().empty());
}

// With 3 variants the same one never plays twice in a row; with 5, never within three plays.
TEST_F(TSoundBuffersTest, VariantsDoNotRepeatTooSoon) {
    SetViewRandomSeed(777);
    for (const char* Name : {"three", "five"}) {
        PSoundSet Set = GetSoundSet(Name);
        ASSERT_GT(Set->Count, 2) << Name;
        const int Window = Set->Count >= 4 ? 3 : 2;
        std::vector<uint32_t> Played;
        std::set<uint32_t> Seen;
        for (int I = 0; I < 10000; ++I) {
            Played.push_back(ChooseSetVariant(*Set));
            Seen.insert(Played.back());
            for (int Back = 1; Back < Window && Back <= I; ++Back)
                ASSERT_NE(Played[size_t(I)], Played[size_t(I - Back)]) << Name << " draw " << I;
        }
        EXPECT_EQ(int(Seen.size()), Set->Count) << Name;
        ReleaseSoundSet(Set);
    }
    PSoundSet One = GetSoundSet("wind");
    EXPECT_EQ(ChooseSetVariant(*One), One->Sounds[0]);
    EXPECT_EQ(ChooseSetVariant(*One), One->Sounds[0]);
    ReleaseSoundSet(One);
    EXPECT_EQ(ChooseSetVariant(*EmptySoundSet()), 0u);
}

TEST_F(TSoundBuffersTest, NamedBuffersAreSharedAndFreedWithTheirLastHolder) {
    const uint32_t A = GetSoundBuffer("STEP");
    ASSERT_NE(A, 0u);
    uint32_t B = GetSoundBuffer("step");
    EXPECT_EQ(B, A);
    EXPECT_EQ(SoundBufferRefs(A), 2);
    EXPECT_EQ(SoundDurationMs(A), 50);
    ReleaseSoundBuffer(B);
    EXPECT_EQ(B, 0u);
    EXPECT_EQ(SoundBufferRefs(A), 1);   // still playable by the other holder
    const uint32_t Other = GetSoundBuffer("msc_hub");
    uint32_t Last = A;
    ReleaseSoundBuffer(Last);
    EXPECT_EQ(SoundBufferRefs(A), 0);
    // Loaded again, into the lowest free entry.
    uint32_t Again = GetSoundBuffer("step");
    EXPECT_EQ(Again, A);
    EXPECT_EQ(SoundBufferRefs(Again), 1);
    ReleaseSoundBuffer(Again);
    uint32_t O = Other;
    ReleaseSoundBuffer(O);
}

// A set's variant shares its name with a buffer loaded by name: releasing one keeps the other's
// place in the name index.
// The counted handles: a copy is one more reference, a move hands it on, the last handle to go
// frees the buffer or set; a handle still held when audio ends its sets lets go of nothing.
TEST_F(TSoundBuffersTest, HandlesCountTheirReferencesAndTheLastOneFrees) {
    const uint32_t Door = [] {
        TSoundBufferRef A = HoldSoundBuffer("Door01");
        EXPECT_TRUE(A);
        EXPECT_EQ(SoundBufferRefs(A), 1);
        TSoundBufferRef B = A;
        EXPECT_EQ(B.Get(), A.Get());
        EXPECT_EQ(SoundBufferRefs(A), 2);
        TSoundBufferRef C = std::move(B);
        EXPECT_FALSE(B);
        EXPECT_EQ(SoundBufferRefs(A), 2) << "a move takes no reference";
        C.Reset();
        EXPECT_EQ(SoundBufferRefs(A), 1);
        const TSoundBufferRef Shared = TSoundBufferRef::Share(A);
        EXPECT_EQ(SoundBufferRefs(A), 2);
        return A.Get();
    }();
    EXPECT_EQ(SoundBufferRefs(Door), 0) << "the last handle freed the buffer";
    EXPECT_FALSE(HoldSoundBuffer("nothing"));

    uint32_t Variant = 0;
    {
        TSoundSetRef Hit = HoldSoundSet("hit");
        ASSERT_NE(Hit.Get(), EmptySoundSet());
        Variant = Hit->Sounds[0];
        TSoundSetRef Again = Hit;
        EXPECT_EQ(Hit->RefCount, 2);
        Again = HoldSoundSet("nothing");   // assigned over: the reference goes
        EXPECT_EQ(Again.Get(), EmptySoundSet());
        EXPECT_EQ(Hit->RefCount, 1);
        EXPECT_EQ(SoundBufferRefs(Variant), 1);
    }
    EXPECT_EQ(SoundBufferRefs(Variant), 0) << "the last handle freed the set and its variants";

    TSoundSetRef Outlives = HoldSoundSet("door");
    ASSERT_NE(Outlives.Get(), EmptySoundSet());
    ClearSoundSets();   // audio's end frees every set
    Outlives.Reset();   // and the handle held past it drops nothing
    EXPECT_EQ(Outlives.Get(), nullptr);
}

TEST_F(TSoundBuffersTest, ReleasingAVariantKeepsTheNamedBuffer) {
    uint32_t Named = GetSoundBuffer("door01");
    PSoundSet Door = GetSoundSet("door");
    ASSERT_EQ(Door->Count, 2);
    EXPECT_NE(Door->Sounds[0], Named);
    ReleaseSoundSet(Door);
    uint32_t Again = GetSoundBuffer("door01");
    EXPECT_EQ(Again, Named);
    EXPECT_EQ(SoundBufferRefs(Named), 2);
    ReleaseSoundBuffer(Again);
    ReleaseSoundBuffer(Named);
}

TEST_F(TSoundBuffersTest, MissingAndBadEntriesGiveNoSound) {
    EXPECT_EQ(GetSoundBuffer("absent"), 0u);
    EXPECT_EQ(GetSoundBuffer(""), 0u);
    EXPECT_EQ(GetSoundBuffer("a name of more than 16"), 0u);
    EXPECT_TRUE(CaughtErrors().empty());
    EXPECT_EQ(GetSoundBuffer("broken"), 0u);
    ASSERT_EQ(CaughtErrors().size(), 1u);
    EXPECT_EQ(CaughtErrors()[0], "Audio: broken: format tag 3 is not PCM") << CaughtErrors()[0];
    // Playing no sound takes no source.
    const int32_t Before = Env->HighestSource();
    Env->PlaySound(0, {0, 0, 0}, 1, 1);
    Step();
    EXPECT_EQ(Env->HighestSource(), Before);
}

TEST_F(TSoundBuffersTest, OneShotSetSoundsPlayAndFreeThemselves) {
    PSoundSet Hit = GetSoundSet("hit");
    Env->PlaySetSound(Hit, {0, 300, 0}, 1.0f, 1.0f);
    const uint32_t Variant = Hit->Sounds[size_t(Hit->Last)];
    EXPECT_EQ(SoundBufferRefs(Variant), 2);
    Step();
    EXPECT_EQ(SoundBufferRefs(Variant), 2);   // playing
    EXPECT_TRUE(StepUntil([&] { return SoundBufferRefs(Variant) == 1; }));   // over, and freed
    // A set played on an owned source replaces its sound.
    PSoundSource Src = Env->AddSoundSource();
    Env->PlaySetSoundOnSource(Hit, {0, 0, 0}, Src, 1.0f, 1.0f);
    const uint32_t First = Src->HBuffer;
    EXPECT_EQ(Src->State, uint32_t(SS_Allocated | SS_Start));
    Step();
    ASSERT_GE(Src->ALHandle, 0);
    Env->PlaySetSoundOnSource(Hit, {0, 0, 0}, Src, 1.0f, 1.0f);
    EXPECT_NE(Src->HBuffer, First);
    EXPECT_EQ(SoundBufferRefs(First), 1);
    ALint Buffer = 0;
    alGetSourcei(AudioState().RealSources.Name[size_t(Src->ALHandle)], AL_BUFFER, &Buffer);
    ALuint Want = 0;
    int32_t Ms = 0;
    SoundBufferAL(Src->HBuffer, Want, Ms);
    EXPECT_EQ(ALuint(Buffer), Want);
    Env->FreeSoundSource(Src);
    ReleaseSoundSet(Hit);
}

// Ambient sounds come every 15 to 45 seconds of game time, at the listener, and stop when the
// set is taken away.
TEST_F(TSoundBuffersTest, AmbientSoundsComeEvery15To45Seconds) {
    SetViewRandomSeed(99);
    PSoundSet Wind = GetSoundSet("wind");
    const uint32_t Snd = Wind->Sounds[0];
    Env->SetAmbientSounds(Wind);
    std::vector<int32_t> Times;
    int32_t Refs = SoundBufferRefs(Snd);
    for (int I = 0; I < 200 * 60 * 10; ++I) {   // ten minutes at 50 ms per update
        Step(50);
        const int32_t Now = SoundBufferRefs(Snd);
        if (Now > Refs) Times.push_back(TFakeAudioClock::Game);
        Refs = Now;
        if (Times.size() > 6) break;
    }
    ASSERT_GE(Times.size(), 4u);
    for (size_t I = 1; I < Times.size(); ++I) {
        EXPECT_GE(Times[I] - Times[I - 1], 15000);
        EXPECT_LE(Times[I] - Times[I - 1], 45050);
    }
    Env->SetAmbientSounds(nullptr);
    EXPECT_TRUE(StepUntil([&] { return SoundBufferRefs(Snd) == 1; }));
    const int32_t Quiet = SoundBufferRefs(Snd);
    for (int I = 0; I < 1000; ++I) Step(100);
    EXPECT_EQ(SoundBufferRefs(Snd), Quiet);
    EXPECT_EQ(Quiet, 1);
    ReleaseSoundSet(Wind);
}

TEST_F(TSoundBuffersTest, MusicLoopsAtTheListenerAndFollowsTheOption) {
    ASSERT_TRUE(MusicEnabled());
    PlayMusic("Msc_Hub", 0.8f);
    const uint32_t Track = GetSoundBuffer("msc_hub");
    ASSERT_NE(Track, 0u);
    EXPECT_EQ(SoundBufferRefs(Track), 3);   // PlayMusic's, the music source's, ours
    Step();
    // The music source is the one playing the track.
    PSoundSource Music = nullptr;
    for (PSoundSource S : AudioState().RealSources.Bound)
        if (S && S->HBuffer == Track) Music = S;
    ASSERT_NE(Music, nullptr);
    EXPECT_EQ(Music->State & 0x4074u, 0x4070u);
    ALint Looping = 0;
    alGetSourcei(AudioState().RealSources.Name[size_t(Music->ALHandle)], AL_LOOPING, &Looping);
    EXPECT_EQ(Looping, AL_TRUE);
    Step(5000);
    EXPECT_TRUE(Music->State & SS_Playing);

    SetMusicEnabled(false);
    EXPECT_EQ(SoundBufferRefs(Track), 2);   // the source is freed; the track stays loaded
    SetMusicEnabled(true);
    EXPECT_EQ(SoundBufferRefs(Track), 4);   // playing again: one more from GetSoundBuffer
    StopMusic();
    PlayMusic("msc_none", 0.8f);            // a missing track plays nothing
    Step();
    bool AnyPlaying = false;
    for (PSoundSource S : AudioState().RealSources.Bound) AnyPlaying |= S && (S->State & SS_Playing);
    EXPECT_FALSE(AnyPlaying);
    uint32_t T = Track;
    ReleaseSoundBuffer(T);
}

}  // namespace
