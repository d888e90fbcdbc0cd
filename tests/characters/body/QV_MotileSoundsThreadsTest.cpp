// The module's shared sound sets asked for at once by the simulation thread (bodies joining,
// shocks) and the main thread (the game re-deriving a body's sounds): each name is loaded once and
// every asker gets that one set, which the module holds by one reference.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "audio/support/LMA_AudioFixture.h"
#include "characters/body/QV_MotileSounds.h"

namespace {

class MotileSoundsThreads : public TAudioTest {};

constexpr std::array<const char*, 4> Names{"elechit", "HitFls", "StpSft", "nosuch"};

}  // namespace

TEST_F(MotileSoundsThreads, TwoThreadsAskingAtOnceShareOneLoad) {
    UseSoundPackage(MakeSoundPackage({{"elechit01", ToneMs(50)},
                                      {"HitFls01", ToneMs(50, 220)},
                                      {"HitFls02", ToneMs(50, 330)},
                                      {"StpSft01", ToneMs(50, 550)}}));
    for (int32_t Round = 0; Round < 20; ++Round) {
        std::array<std::vector<TSoundSet*>, 2> Got;
        const auto Ask = [&](size_t Who) {
            for (int32_t K = 0; K < 50; ++K)
                for (const char* Name : Names) Got[Who].push_back(MotileSoundSet(Name).Set);
        };
        std::thread Other(Ask, 1);
        Ask(0);
        Other.join();
        ASSERT_EQ(Got[0], Got[1]) << "round " << Round;
        for (size_t N = 0; N < Names.size(); ++N) {
            TSoundSet* S = Got[0][N];
            ASSERT_NE(S, nullptr);
            if (std::string(Names[N]) != "nosuch") {
                EXPECT_EQ(S->RefCount, 1) << Names[N];
            }
        }
        EXPECT_EQ(Got[0][1]->Count, 2);
        ReleaseMotileSounds();
    }
}
