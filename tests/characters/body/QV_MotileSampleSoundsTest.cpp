// The sound sets the bodies ask for by names of their own, read from the Sound.lpk mkdata writes,
// opened as the game opens it (the project's folder, at the audio's start), through the bodies' own
// lookup of shared sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/body/QV_MotileSounds.h"
#include "audio/LMA_SoundBuffers.h"
#include "core/data/LM_ProjectEditor.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_ProjectTools.h"
#include "tools/LMT_SampleEffectData.h"

namespace {

class MotileSampleSounds : public TAudioTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", GetParam()}, Out, Err), 0) << Err.str();
        ProjectManager = std::make_unique<TProjectManager>();
        ProjectManager->FRootPath = Temp.Folder().string() + "/";
        TAudioTest::SetUp();
    }
    void TearDown() override {
        ReleaseMotileSounds();
        TAudioTest::TearDown();
        ProjectManager.reset();
    }
    TTempDir Temp{"qv_sample_sounds"};
};

}  // namespace

// Every set a body names itself (impacts, foley, steps, the shock, the swing every armed body
// plays, the weapons' hits, race 4's voice) has its three variants in the package, each a sound
// of at least 50 ms; none is reported missing.
TEST_P(MotileSampleSounds, EverySetTheBodiesNameIsInThePackage) {
    const std::vector<std::string_view> Names = MotileFixedSoundSets();
    ASSERT_GE(Names.size(), 30u);
    EXPECT_NE(std::find(Names.begin(), Names.end(), std::string_view(DefaultSwingSound)), Names.end());
    ClearCaught();
    int32_t Missing = 0;
    for (std::string_view Name : Names) {
        SCOPED_TRACE(std::string(Name));
        const TMotileSoundRef Ref = MotileSoundSet(Name);
        ASSERT_NE(Ref.Set, nullptr);
        Missing += Ref.Set->Count == 0;
        EXPECT_EQ(Ref.Set->Count, 3);
        for (int32_t V = 0; V < Ref.Set->Count; ++V) EXPECT_GE(SoundDurationMs(Ref.Set->Sounds[size_t(V)]), 50);
    }
    std::printf("%zu sets asked for, %d missing\n", Names.size(), Missing);
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

INSTANTIATE_TEST_SUITE_P(Variants, MotileSampleSounds, ::testing::Values("tiny", "full"));

namespace {

// The 16-bit samples of a mono WAV file (its "data" chunk); empty when it has none.
std::vector<int16_t> WavSamples(const std::vector<uint8_t>& Wav) {
    for (size_t At = 12; At + 8 <= Wav.size();) {
        uint32_t Size = 0;
        std::memcpy(&Size, Wav.data() + At + 4, 4);
        if (std::memcmp(Wav.data() + At, "data", 4) == 0 && At + 8 + Size <= Wav.size()) {
            std::vector<int16_t> S(Size / 2);
            std::memcpy(S.data(), Wav.data() + At + 8, S.size() * 2);
            return S;
        }
        At += 8 + Size + (Size & 1);
    }
    return {};
}

}  // namespace

// Each variant of the bodies' sets as mkdata writes it is heard: its loudest sample at least a
// tenth of full scale, and at most 2 % of its samples at the limit (not a clipped square).
TEST(MotileSampleSoundsMade, EveryVariantIsHeardAndNotClipped) {
    for (const bool Tiny : {true, false}) {
        std::map<std::string, std::vector<uint8_t>> Entries;
        for (TSampleEntry& E : SampleSounds(Tiny)) Entries[E.Name] = std::move(E.Bytes);
        for (std::string_view Name : MotileFixedSoundSets())
            for (int V = 1; V <= 3; ++V) {
                std::string Entry(Name);
                for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
                Entry += "0" + std::to_string(V);
                SCOPED_TRACE(Entry + (Tiny ? " (tiny)" : ""));
                const auto It = Entries.find(Entry);
                ASSERT_NE(It, Entries.end());
                const std::vector<int16_t> S = WavSamples(It->second);
                ASSERT_FALSE(S.empty());
                int32_t Peak = 0;
                size_t AtLimit = 0;
                for (int16_t X : S) {
                    Peak = std::max(Peak, std::abs(int32_t(X)));
                    AtLimit += std::abs(int32_t(X)) >= 32000;
                }
                EXPECT_GE(Peak, 3200);
                EXPECT_LE(AtLimit, S.size() / 50);
            }
    }
}
