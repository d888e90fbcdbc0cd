// The flames' colours when the picture is not drawn in linear RGB: the first fire of the run makes
// its colour cycles sRGB, a little desaturated and darker, once; later fires find them made. The
// conversion happens once per process, so this test has a program of its own: any fire built
// before it in the same process would have decided the colours already.
#include "physics/effects/LM_Fire.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core/data/LM_Inifile.h"
#include "physics/effects/LM_EffectScene.h"
#include "physics/soft/LM_Particles.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const FireEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

using TRGBA = std::array<int, 4>;

// Entry I of a colour cycle (the count in byte 0, then R, G, B, A from byte 4).
TRGBA Entry(PColourCycle Cycle, int32_t I) {
    const uint8_t* C = Cycle + 4 + 4 * I;
    return {C[0], C[1], C[2], C[3]};
}

PColourCycle FlamesOf(float Size) {
    const std::unique_ptr<TGeometry> G = CreateFire({0, 0, 0}, nullptr, Size);
    const TParticleSystem* P = NodeParticles(G.get());
    return P ? P->CycleCols : nullptr;
}

TEST(FireColours, WithoutLinearRGBTheFirstFireMakesTheFlamesSRGBDesaturatedAndDarkerOnce) {
    IniState().LinearRGB = false;
    // Worked by hand: linear to sRGB (1.055 c^(1/2.4) - 0.055), 35 % toward the luma
    // (0.299, 0.587, 0.114), then 45 %, rounded; alpha as stored.
    struct TCase {
        const char* Name;
        float Size;       // a fire of the class whose flames use the list
        int32_t Index;
        TRGBA Want;
    };
    const TCase Cases[] = {
        {"small, the brightest", 0.3f, 6, {109, 95, 82, 64}},      // stored (255, 160, 94)
        {"small, black stays black", 0.3f, 2, {0, 0, 0, 48}},
        {"medium, a dark red", 0.7f, 3, {47, 29, 15, 80}},          // stored (48, 12, 1)
        {"large, past its count: as stored", 3.0f, 6, {120, 75, 32, 64}},
    };
    for (int Round = 0; Round < 2; ++Round) {
        // The second round builds new fires: the lists are not converted a second time.
        for (const TCase& C : Cases) {
            SCOPED_TRACE(::testing::Message() << C.Name << ", round " << Round);
            const PColourCycle Cycle = FlamesOf(C.Size);
            ASSERT_NE(Cycle, nullptr);
            EXPECT_EQ(Entry(Cycle, C.Index), C.Want);
        }
    }
    // The M fire's glow keeps its stored colour: it is dim enough either way.
    const std::unique_ptr<TGeometry> M = CreateFire({0, 0, 0}, nullptr, 0.4f);
    const TParticleSystem* Glow = nullptr;
    for (const std::unique_ptr<T3DNode>& Ch : M->ChildList())
        if (const TParticleSystem* P = NodeParticles(Ch.get())) Glow = P;
    ASSERT_NE(Glow, nullptr);
    ASSERT_NE(Glow->CycleCols, nullptr);
    EXPECT_EQ(Entry(Glow->CycleCols, 1), (TRGBA{255, 140, 60, 0}));
    IniState().LinearRGB = true;
}

}  // namespace
