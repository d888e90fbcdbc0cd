// Cameras, light terms and range, flicker, light effects on geometry, light-list sorting,
// propagation of aliases between sectors and the global ambient light.
#include "scene/world/LM_Lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/data/LM_Inifile.h"
#include "scene/support/LM_SceneFixtures.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

// Lights are compiled and then checked on their own, against single geometries through an alias,
// and across linked sectors. Compile must come first, as it works out the range and terms that
// aliases pick up in UpdateFromMaster and that EffectOnObj and PropagateLight then rely on. The
// environment is registered during static initialisation, so the node tables exist before the
// first test body runs; GoogleTest owns and deletes it.
const auto* const LightsEnv = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

class Lights : public ::testing::Test {
protected:
    // Tests here write LinearRGB in the program-wide ini state, and light terms and ambient colour
    // depend on it; without the reset the result of one test would hang on which ran before it.
    void TearDown() override { ResetIniState(); }
};

// ==================================================================================================
// Cameras
// ==================================================================================================

TEST_F(Lights, LookAtTargetPointsTheCameraAndSurvivesATargetStraightAboveOrBelow) {
    // The last two targets lie exactly along y, where a cross product with a y up vector vanishes
    // and normalising it would give NaN. The third matrix row is expected along camera minus
    // target, so for (0, 500, 0) it is (0, -1, 0).
    const TA3f Targets[] = {{100, 20, -50}, {0, 500, 0}, {0, -500, 0}};
    for (const TA3f& T : Targets) {
        TSector S;
        auto* Cam = static_cast<TCamera*>(S.AddChild(MakeNamed<TCamera>("cam")));
        auto* Tgt = S.AddChild(MakeNamed("target"));
        Tgt->LclMat[3] = T;
        Cam->Target = Tgt;
        Cam->LookAtTarget();
        TA3f Want;
        SubVec3To(Want, Cam->LclMat[3], T);
        NormaliseVec3(Want);
        for (size_t R = 0; R < 3; ++R)
            for (size_t C = 0; C < 3; ++C) ASSERT_TRUE(std::isfinite(Cam->LclMat[R][C])) << R << C;
        for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(Cam->LclMat[2][I], Want[I], 1e-5f);
        EXPECT_NEAR(LengthVec3(Cam->LclMat[0]), 1.0f, 1e-5f);
        EXPECT_NEAR(DotVec3(Cam->LclMat[0], Cam->LclMat[1]), 0.0f, 1e-5f);
        // The sector sits at the origin and no Updatematrices call is made here, so this holds
        // only if LookAtTarget refreshes the world matrix itself.
        EXPECT_EQ(Cam->WrlMat, Cam->LclMat);
    }
}

// ==================================================================================================
// Terms and range
// ==================================================================================================

TEST_F(Lights, AttenuationFactorAndRangeFollowTheCubicLaw) {
    // The factor makes (K * d)^3 equal 99 at the attenuation distance, so 1 / (1 + 99) leaves one
    // percent there. For 1000 units K is about 0.00463.
    const float K = std::pow(99.0f, 0.3333f) / 1000.0f;
    struct TCase {
        const char* What;
        bool Linear, Attenuated;
        float Multiplier, WantK, WantRange;
    };
    const float Dim = std::sqrt(0.75f);   // LinearRGB off: diffuse 0.75, below 1 so its root counts
    // The range is where the light falls to 0.05: at full strength (K * d)^3 = 1 / 0.05 - 1 = 19,
    // about 577 units. The faint light starts at 0.02, already below that, so its range is the
    // floor of 1. In the gamma case the factor shrinks by 0.7, yet the range is still divided by
    // the plain K and then stretched by 1.25, about 685 units.
    const TCase Cases[] = {
        {"bright, linear", true, true, 1.0f, K, std::pow(19.0f, 0.3333f) / K},
        {"faint", true, true, 0.02f, K, 1.0f},
        {"gamma", false, true, 1.0f, K * 0.7f, std::pow(Dim / 0.05f - 1, 0.3333f) / K * 1.25f},
        {"unattenuated", true, false, 1.0f, 0.0f, 3.4e38f},
    };
    for (const TCase& C : Cases) {
        IniState().LinearRGB = C.Linear;
        auto L = MakeLight("l", {0, 0, 0});
        if (!C.Attenuated) L->ObjFlag &= ~OF_Attenuated;
        L->BaseMult = C.Multiplier;
        L->Compile();
        EXPECT_NEAR(L->AttenFactor, C.WantK, 1e-7f) << C.What;
        // Compared as a ratio because the wanted ranges run from 1 to 3.4e38, where no single
        // absolute tolerance would work.
        EXPECT_NEAR(L->RExt / C.WantRange, 1.0f, 1e-4f) << C.What;
        EXPECT_EQ(L->ValidateID, 0u) << C.What;
        EXPECT_TRUE(L->CastShadows) << C.What;
    }
}

TEST_F(Lights, TermsFollowColourAndFlagsAndATinyMultiplierKeepsThePreviousOnes) {
    auto L = MakeLight("l", {0, 0, 0});
    L->Colour = {1, 0.5f, 0};
    L->Ambient = 0.5f;
    L->Compile();
    // The colour is given in sRGB and LinearRGB is on, so the terms hold its linear form: 0.5
    // becomes about 0.214. The ambient share is applied after that conversion, giving about 0.107.
    TA3f Lin{1, 0.5f, 0};
    SRGBToLinearCol3f(Lin);
    for (size_t I = 0; I < 3; ++I) {
        EXPECT_FLOAT_EQ(L->FDiffuse[I], Lin[I]);
        EXPECT_FLOAT_EQ(L->FSpecular[I], Lin[I]);
        EXPECT_FLOAT_EQ(L->FAmbient[I], Lin[I] * 0.5f);
    }
    EXPECT_FLOAT_EQ(L->MaxInt, LumaCol3f(Lin));

    L->ObjFlag |= OF_NoSpecularTerm | OF_NoAmbientTerm;
    L->UpdateTerms();
    // A term switched off becomes black but keeps its fourth component at 1.
    EXPECT_EQ(L->FSpecular, (TA4f{0, 0, 0, 1}));
    EXPECT_EQ(L->FAmbient, (TA4f{0, 0, 0, 1}));

    const TA4f Before = L->FDiffuse;
    const float Range = L->RExt;
    L->Multiplier = 1e-9f;
    L->UpdateColour();
    EXPECT_EQ(L->FDiffuse, Before);
    L->UpdateTerms();
    EXPECT_FLOAT_EQ(L->RExt, Range);
}

TEST_F(Lights, FlickerStaysWithinItsRangeAndRepeatsFromItsSeed) {
    // Each run builds its own sector, lamp and light, so the seed is the only thing that differs
    // between runs. The light hangs under a geometry because flicker also drives the parent's
    // EmisScale.
    auto Run = [](uint32_t Seed) {
        TSector S;
        auto* Parent = static_cast<TGeometry*>(S.AddChild(MakeNamed<TGeometry>("lamp")));
        auto* L = static_cast<TLightSource*>(Parent->AddChild(MakeLight("l", {0, 0, 0})));
        L->LgtFlags |= LGF_Flickers;
        L->AnimSpd = 40.0f;
        L->AnimSeed = Seed;
        L->Compile();
        std::vector<float> Offsets;
        for (int F = 0; F < 2000; ++F) {
            L->ProcessAnim(true, 16.0f);
            EXPECT_GE(L->AnimOfs, -1.0f);
            EXPECT_LE(L->AnimOfs, 1.0f);
            // The offset swings the multiplier around BaseMult, which itself stays fixed, so the
            // steps don't accumulate. With an offset of 0.5, AnimStr 2 and BaseMult 1 the result
            // is 1.1.
            EXPECT_FLOAT_EQ(L->Multiplier, (L->AnimOfs * L->AnimStr * 0.1f + 1.0f) * L->BaseMult);
            EXPECT_FLOAT_EQ(Parent->EmisScale, L->AnimOfs * L->AnimEmi + 1.0f);
            Offsets.push_back(L->AnimOfs);
        }
        return Offsets;
    };
    // Compared exactly, value by value: the same seed must repeat all 2000 steps without any
    // rounding difference.
    const auto A = Run(12345), B = Run(12345), C = Run(777);
    EXPECT_EQ(A, B);
    EXPECT_NE(A, C);
    float Lo = 0, Hi = 0;
    for (float V : A) {
        Lo = std::min(Lo, V);
        Hi = std::max(Hi, V);
    }
    EXPECT_LT(Lo, -0.2f);   // it actually moves both ways
    EXPECT_GT(Hi, 0.2f);
}

// ==================================================================================================
// Effects on geometry
// ==================================================================================================

TEST_F(Lights, AttenuatedEffectUsesTheBoxDistanceInsideTheSphereAndTheQuarticLaw) {
    TSector S;
    auto* L = static_cast<TLightSource*>(S.AddChild(MakeLight("l", {0, 0, 0})));
    L->Compile();
    TLightAlias A(L, &S);
    A.UpdateFromMaster();
    const float K = L->AttenFactor;

    struct TCase {
        const char* What;
        TA3f Pos;
        float Half;
        float WantD;   // squared distance the law is applied to
        bool Lit;
    };
    // The bounding sphere's radius is half extent times root 3, 17.32 here. At x = 30 the box face
    // is 20 away and the sphere 12.68, so 20 squared counts. At x = 12 the light is within the
    // sphere but 2 short of the face, giving 4.
    const TCase Cases[] = {
        {"light inside the box", {5, 0, 0}, 10, 0, true},
        // Outside the sphere: the larger of the box distance (20^2) and the sphere distance (12.7^2).
        {"light outside", {30, 0, 0}, 10, 400, true},
        {"light in the sphere, outside the box", {12, 0, 0}, 10, 4, true},
        {"out of range", {5000, 0, 0}, 10, 0, false},
    };
    for (const TCase& C : Cases) {
        auto G = MakeLitGeometry("g", C.Pos, C.Half);
        G->Updatematrices();
        TLightListItem E;
        const bool Got = A.EffectOnObj(*G, E);
        EXPECT_EQ(Got, C.Lit) << C.What;
        if (!C.Lit) {
            EXPECT_EQ(E.Int, 0.0f) << C.What;
            EXPECT_EQ(E.SdwVis, 0u) << C.What;
            continue;
        }
        // WantD is already squared, so squaring KD again yields the fourth power of K times
        // distance.
        const float KD = K * K * C.WantD;
        EXPECT_NEAR(E.Int, 1.0f / (KD * KD + 1.0f) * L->MaxInt, 1e-5f) << C.What;
        EXPECT_NE(E.SdwVis, 0u) << C.What;
    }
    // A geometry lit before and out of reach now still answers true once (it must be redrawn).
    auto G = MakeLitGeometry("g", {5000, 0, 0});
    G->Updatematrices();
    TLightListItem E;
    // A lit entry carries a non-zero SdwVis, so this sets up a geometry that was lit earlier. The
    // first call clears it, which leaves the second with no change to announce.
    E.SdwVis = 3;
    EXPECT_TRUE(A.EffectOnObj(*G, E));
    EXPECT_EQ(E.SdwVis, 0u);
    EXPECT_FALSE(A.EffectOnObj(*G, E));
}

TEST_F(Lights, UnattenuatedLightsUseTheUnattenuatedEffect) {
    TSector S;
    auto* L = static_cast<TLightSource*>(S.AddChild(MakeNamed<TLightSource>("sun")));
    L->Compile();
    EXPECT_FLOAT_EQ(L->RExt, 3.4e38f);
    TLightAlias A(L, &S);
    A.UpdateFromMaster();
    auto Far = MakeLitGeometry("far", {1e6f, 0, 0});
    Far->Updatematrices();
    TLightListItem E;
    EXPECT_TRUE(A.EffectOnObj(*Far, E));
    EXPECT_EQ(E.SdwVis, 1u);
    EXPECT_FLOAT_EQ(E.Int, L->MaxInt);
    // A geometry that can give back no light is turned down at once, even though E was lit by the
    // call before; the attenuated effect instead answers true once when an entry goes dark.
    Far->MaxLitOut = {0, 0, 0};
    EXPECT_FALSE(A.EffectOnObj(*Far, E));
    EXPECT_EQ(E.SdwVis, 0u);
}

TEST_F(Lights, PointBoxDistanceIsMeasuredAlongTheBoxAxes) {
    auto G = MakeLitGeometry("g", {100, 0, 0}, 10);
    TA3x3f R;
    // The turn makes the box axes differ from the world axes, so a distance measured along world x
    // and z would give wrong results below.
    PitchYawToMat3x3(R, 0, 0.7853982f);   // 45 degrees about y
    G->LclMat = {R[0], R[1], R[2], {100, 0, 0}};
    G->Updatematrices();
    EXPECT_EQ(PointBoxDistSq({105, 3, -2}, *G), 0.0f);
    // Straight out along the box's first axis by 15: 5 beyond the face.
    TA3f P;
    MAddVec3To(P, G->WCnt, G->WrlMat[0], 15.0f);
    EXPECT_NEAR(PointBoxDistSq(P, *G), 25.0f, 1e-3f);
    // Past a corner: excess on two axes.
    MAddVec3To(P, G->WCnt, G->WrlMat[0], 13.0f);
    // 13 along the first axis is 3 past the half extent of 10, and 14 the other way along the
    // third is 4 past it; the negative step covers the low side too.
    MAddVec3(P, G->WrlMat[2], -14.0f);
    EXPECT_NEAR(PointBoxDistSq(P, *G), 9.0f + 16.0f, 1e-3f);
}

TEST_F(Lights, SortingIsStableAndByFallingIntensity) {
    const std::vector<float> Ints = {0.2f, 0.5f, 0.2f, 0.9f, 0.5f, 0.0f, 0.9f};
    TGeometry G;
    // Entries are chained by index in array order, with -1 closing both ends. Sorting must relink
    // them without moving them, which is why the expected order can be read as original indices.
    G.LgtLst.resize(Ints.size());
    for (size_t I = 0; I < Ints.size(); ++I) {
        G.LgtLst[I].Int = Ints[I];
        G.LgtLst[I].Prv = int32_t(I) - 1;
        G.LgtLst[I].Nxt = I + 1 < Ints.size() ? int32_t(I) + 1 : -1;
    }
    G.FirstLgt = 0;
    SortLightList(G);
    std::vector<int32_t> Order;
    int32_t Prev = -1;
    for (int32_t C = G.FirstLgt; C >= 0; C = G.LgtLst[size_t(C)].Nxt) {
        // Backward links must match the forward walk, or removing an entry later would damage the
        // chain.
        EXPECT_EQ(G.LgtLst[size_t(C)].Prv, Prev);
        Prev = C;
        Order.push_back(C);
    }
    EXPECT_EQ(Order, (std::vector<int32_t>{3, 6, 1, 4, 0, 2, 5}));
}

// ==================================================================================================
// Propagation
// ==================================================================================================

struct TSectorRing {
    // Sectors 0..N-1 along x, 1000 units apart, each a 400-unit box, neighbours both ways; with
    // Loop, the last is also the first's neighbour.
    explicit TSectorRing(int N, bool Loop) {
        for (int I = 0; I < N; ++I) {
            Sectors.push_back(MakeNamed<TSector>(("s" + std::to_string(I)).c_str()));
            TSector& S = *Sectors.back();
            S.LclMat[3] = {1000.0f * float(I), 0, 0};
            // The sectors have no parent and Updatematrices is not called on them, so the world
            // matrix is filled by hand.
            S.WrlMat = S.LclMat;
            S.CBExt = {400, 400, 400};
            S.RExt = LengthVec3(S.CBExt);
        }
        for (int I = 0; I + 1 < N; ++I) Link(I, I + 1);
        // With two sectors the closing link would enter the same pair twice, so a loop needs at
        // least three.
        if (Loop && N > 2) Link(N - 1, 0);
    }
    void Link(int A, int B) {
        Sectors[size_t(A)]->Neighbour.push_back(Sectors[size_t(B)].get());
        Sectors[size_t(B)]->Neighbour.push_back(Sectors[size_t(A)].get());
    }
    // Owns the sectors; the Neighbour lists hold plain pointers into it.
    std::vector<std::unique_ptr<TSector>> Sectors;
};

TEST_F(Lights, PropagationReachesSectorsInRangeOncePerPathAndStopsAtCurrentAliases) {
    TSectorRing Ring(4, true);
    TSector& S0 = *Ring.Sectors[0];
    auto* L = static_cast<TLightSource*>(S0.AddChild(MakeLight("l", {450, 0, 0}, 2400)));
    L->Compile();
    L->Updatematrices();
    // Set after Compile, which leaves the ID at 0. The number has to travel with the light into
    // each alias the walk makes.
    L->ValidateID = 42;
    TLightAlias* Own = S0.AddAlias(L);
    Own->UpdateFromMaster();
    PropagateLight(*Own);
    // Range about 1384 from x = 450: sector 1's box starts at 600 and sector 2's at 1600, both in
    // reach (sector 2 through sector 1); sector 3's starts at 2600, out of reach from either side.
    ASSERT_GT(L->RExt, 1000.0f);
    // From x = 450, sector 2 needs a range of 1150 and sector 3 one of 2150; the bounds stop the
    // test early if the range law changes enough to spoil this layout.
    ASSERT_LT(L->RExt, 1800.0f);
    std::vector<int> Aliases;
    for (const auto& S : Ring.Sectors) Aliases.push_back(int(S->Light.size()));
    // Links run both ways and the ring closes, so a count above 1 would mean the walk had come
    // back and added a second alias.
    EXPECT_EQ(Aliases, (std::vector<int>{1, 1, 1, 0}));
    for (const auto& S : Ring.Sectors) EXPECT_FALSE(S->RecursionLock);
    // The alias in sector 1 carries the light in sector 1's frame.
    TLightAlias* In1 = Ring.Sectors[1]->FindAlias(L);
    ASSERT_NE(In1, nullptr);
    EXPECT_NEAR(In1->WCnt[0], 450.0f - 1000.0f, 1e-3f);
    EXPECT_EQ(In1->ValidateID, 42u);
    EXPECT_EQ(L->Aliases(), 3);
    EXPECT_TRUE(Ring.Sectors[1]->ValidateFlag & VF_AliasesAdded);

    // Nothing changed: the aliases are current and the walk stops at once.
    In1->ValidateFlag = 0;
    // The flag was cleared just before, so any rewrite of the alias would show in it.
    EXPECT_EQ(PropagateAlias(*Own, *Ring.Sectors[1]), nullptr);
    EXPECT_EQ(In1->ValidateFlag, 0u);
}

TEST_F(Lights, AnAliasLeavesWithItsLightAndNeverPointsAtAFreedLight) {
    TSector S;
    auto L = MakeLight("l", {0, 0, 0});
    L->Compile();
    TLightAlias* A = S.AddAlias(L.get());
    TLightAlias* B = S.AddAlias(L.get());
    // Removal detaches the alias but does not free it, so A can still be read afterwards. Both
    // aliases belong to the same light and sector, and B must stay registered.
    L->RemoveAlias(A);
    EXPECT_EQ(A->Sector, nullptr);
    EXPECT_EQ(A->Master, nullptr);
    EXPECT_EQ(L->Aliases(), 1);
    // Destroying the light has to clear Master in the aliases left behind, since the sector
    // outlives it here.
    L.reset();
    EXPECT_EQ(B->Master, nullptr);
    B->UpdateFromMaster();   // harmless
}

// ==================================================================================================
// Global ambient light
// ==================================================================================================

TEST_F(Lights, AmbientScaleIgnoresTinyChangesAndHalvesWithoutLinearRGB) {
    IniState().LinearRGB = true;
    SetAmbientLight({0.2f, 0.4f, 0.8f}, 4.0f);
    EXPECT_FLOAT_EQ(LightsState().AmbientSqrtLevel, 2.0f);
    EXPECT_FLOAT_EQ(LightsState().AmbientLevelColour[2], 3.2f);
    SetAmbientScale(2.0f);
    // The scale multiplies the base colour, not the level colour: 0.4 * 2 = 0.8. The level of 4
    // shows only in its root and in AmbientLevelColour.
    EXPECT_FLOAT_EQ(LightsState().GlobalAmbient[1], 0.8f);
    SetAmbientScale(2.005f);   // within 0.01: no change
    EXPECT_FLOAT_EQ(LightsState().AmbientScale, 2.0f);
    IniState().LinearRGB = false;
    SetAmbientLight({0.2f, 0.4f, 0.8f}, 4.0f);   // re-applies the stored scale
    // The stored scale of 2 still applies, then the result is halved: 0.4 * 2 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(LightsState().GlobalAmbient[1], 0.4f);
    // The scale is kept in LightsState, apart from the ini state that TearDown resets, so it is
    // put back by hand for later tests.
    SetAmbientScale(1.0f);
}

}  // namespace
