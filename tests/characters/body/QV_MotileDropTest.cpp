// The sample body read from t_body.lmc and dropped limp on t_floor.lmc, stepped by the game's own
// simulation step: it comes to rest in one piece, on the floor.
#include "characters/body/QV_MotileBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

struct TJointGap {
    std::string Part;
    float Gap;
};

// The widest gap between a part's origin and its pivot on the parent (the joint the simulation
// made as the body joined it).
TJointGap WidestJoint(const TMotileDynamics& B) {
    TJointGap W{"", 0};
    for (PMotilePart P : B.Part)
        for (const TRBLink& L : P->Link) {
            if (!(L.Flags & LF_Body) || !(L.Flags & LF_SetUp) || L.Dst > 1e-8f || !L.RBody) continue;
            const float G = std::sqrt(DistSqVec3(TetraPoint(P->CrPoint, L.LCs), TetraPoint(L.RBody->CrPoint, L.RCs)));
            if (G > W.Gap) W = {CStrToPChar(P->CObj->Name), G};
        }
    return W;
}

float FastestPoint(const TMotileDynamics& B) {
    float V = 0;
    for (PMotilePart P : B.Part)
        for (int I = 0; I < 4; ++I) V = std::max(V, std::sqrt(DistSqVec3(P->CrPoint[I], P->PrPoint[I])));
    return V;
}

}  // namespace

// Placed standing on the floor and dropped from two heights, straight and leaning, each facing
// three ways: after 2,000 steps every part lies on the floor and the body is still, in one piece:
// every joint within one unit of closed. Limp as the game lays a limp body down: dead, its root
// not animated (a body that is not animated but not dead is held by the editor, not limp).
// (Hands, forearms, feet and shins never meet their own body, so a bent limb does not push its
// joint apart; the widest joint seen at rest over these placements is 0.95 units, on an upper arm
// lying between the torso and the floor.)
TEST(MotileDrop, TheSampleBodyDroppedLimpComesToRestInOnePieceOnTheFloor) {
    struct {
        const char* Name;
        TA3f Offset;
    } Cases[] = {{"standing on the floor", {0, 0, 0}}, {"dropped from 30 above", {0, 30, 0}},
                 {"dropped from 60 above", {0, 60, 0}}, {"dropped from 30 above, leaning", {5, 30, 0}}};
    for (const float Degrees : {0.0f, 90.0f, -150.0f})
    for (const auto& Row : Cases) {
        const struct {
            std::string Name;
            TA3f Offset;
        } C{std::string(Row.Name) + ", facing " + std::to_string(int(Degrees)) + " degrees", Row.Offset};
        TBodyScene W;
        W.AddFloor();
        PMotileDynamics B = W.AddBody(C.Offset, Degrees * 3.14159265f / 180);
        ASSERT_NE(B, nullptr) << C.Name;
        ASSERT_EQ(B->Part.size(), 18u) << C.Name;
        B->MStatus = MS_Dead;
        B->AnimActive = false;
        W.Step();
        // Every part joined the simulation, each child held to its parent by a joint.
        for (PMotilePart P : B->Part) ASSERT_TRUE(P->PCState & PS_Initialised) << C.Name;
        EXPECT_EQ(B->Feet(), 2) << C.Name;
        EXPECT_TRUE(CaughtErrors().empty()) << C.Name << ": " << ::testing::PrintToString(CaughtErrors());
        float MaxGap = 0, Low = 1e30f, High = -1e30f;
        for (int32_t S = 1; S < 2000; ++S) {
            W.Step();
            MaxGap = std::max(MaxGap, WidestJoint(*B).Gap);
            if (S >= 1800) {
                Low = std::min(Low, B->OutMat[3][1]);
                High = std::max(High, B->OutMat[3][1]);
            }
        }
        const TJointGap G = WidestJoint(*B);
        EXPECT_LE(G.Gap, 1.0f) << C.Name << ": the joint of " << G.Part;
        EXPECT_GE(LowestSphere(*B), -1.0f) << C.Name;
        // Lying: the pelvis near the floor, and still over the last 200 steps.
        EXPECT_LT(B->OutMat[3][1], 30) << C.Name;
        EXPECT_LT(High - Low, 1.0f) << C.Name;
        EXPECT_LT(FastestPoint(*B), 1.0f) << C.Name;
        std::printf("%s: widest joint during the fall %.2f, at rest %.3f (%s); lowest sphere %.2f; pelvis at %.1f, "
                    "moved %.2f over the last 200 steps; fastest point %.3f a step\n",
                    C.Name.c_str(), MaxGap, G.Gap, G.Part.c_str(), LowestSphere(*B), B->OutMat[3][1], High - Low, FastestPoint(*B));
    }
}
