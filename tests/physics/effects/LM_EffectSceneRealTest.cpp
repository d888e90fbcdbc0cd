// The effects' nodes drawn through the renderer on the real driver (under Xvfb, Mesa's software
// renderer): the sample room drawn by a 3D view into a frame-buffer object, once before an effect
// is built and once after the builder appended it, its simulation stepped it and the simulation's
// interpolation pass placed it. The portal's sparks brighten the picture where they are (their
// blend adds), blood darkens it (its blend multiplies), and nothing changes far from them. Set LM_SAVE_PICTURE to a file name to keep the picture with the
// effect (PPM). Without a display the tests skip.
#include "physics/effects/LM_EffectScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/gl/LM_GLContext.h"
#include "physics/soft/LM_Cloth.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/support/LM_ClothGrid.h"
#include "render/support/LM_RenderFixture.h"
#include "render/support/LM_SceneFrame.h"
#include "physics/support/LM_SimulatedRoomTest.h"
#include "support/LM_CatchSink.h"
#include "support/LM_RealGL.h"

namespace {

constexpr int32_t W = 320, H = 240;
const TA3f Eye{300, 250, 350}, LookAt{0, 0, 0};

class EffectSceneReal : public TSimulatedRoomRealTest {
protected:
    EffectSceneReal() : TSimulatedRoomRealTest(W, H, Eye, LookAt) {}
    void ReleaseEffects() override {
        ReleaseForceBlastDrawing();
    }
};

// The picture with the effect against the one without: at the sparks' pixels the picture is
// brighter (Sign 1: the portal's blend adds) or darker (Sign -1: blood multiplies), away from every
// spark it is the same.
void ExpectSparksWhereTheyAre(const T3DView& View, const TParticleSystem& P, const std::vector<uint8_t>& Before,
                              const std::vector<uint8_t>& After, int32_t MinInView, int32_t Sign, int32_t MinPercent) {
    std::vector<TDrawnParticle> Items;
    P.Snapshot(P.DrawLrp, Items);
    std::vector<uint8_t> Near(size_t(W * H), 0);
    int32_t InView = 0, Changed = 0;
    const auto Sum = [](const std::vector<uint8_t>& Px, int32_t I) {
        return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
    };
    for (const TDrawnParticle& Q : Items) {
        TA2f Px;
        if (!View.ProjectScenePoint(Q.Pos, Px)) continue;
        const int32_t X = int32_t(Px[0]), Y = int32_t(Px[1]);
        if (X < 0 || Y < 0 || X >= W || Y >= H) continue;
        ++InView;
        Changed += Sign * (Sum(After, Y * W + X) - Sum(Before, Y * W + X)) > 6;
        // A spark's quad reaches its size in world units; at this distance that is well within 40
        // pixels.
        for (int32_t Dy = -40; Dy <= 40; ++Dy)
            for (int32_t Dx = -40; Dx <= 40; ++Dx)
                if (X + Dx >= 0 && X + Dx < W && Y + Dy >= 0 && Y + Dy < H) Near[size_t((Y + Dy) * W + X + Dx)] = 1;
    }
    ASSERT_GE(InView, MinInView);
    // Sparks behind the box are hidden by it, and a blood streak's centre may fall on a clear part
    // of its texture: most, not all, show.
    EXPECT_GE(Changed * 100, InView * MinPercent) << "of " << InView;
    int32_t Far = 0, ChangedFar = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        if (Near[size_t(I)]) continue;
        ++Far;
        ChangedFar += std::abs(Sum(After, I) - Sum(Before, I)) > 3;
    }
    EXPECT_GT(Far, W * H / 4);
    EXPECT_EQ(ChangedFar, 0) << "of " << Far;
}

TEST_F(EffectSceneReal, APortalBuiltInTheRoomShowsItsSparksWhereTheyAreAndNothingElsewhere) {
    const std::vector<uint8_t> Before = Frame();
    TPortalEffect* P = CreatePortalEffect({-100, 140, 60}, *Room->Scene, Room->Manager.get());
    ASSERT_NE(P, nullptr);
    // Its light is left dark here (nothing drives it): only the sparks change the picture.
    ASSERT_NE(P->Light, nullptr);
    P->AttachLight(nullptr);
    Run(60);
    ASSERT_FALSE(P->Prtcl.empty()) << "the sector's append initialised the system";
    ASSERT_GT(P->LiveCount(), 50);
    const std::vector<uint8_t> After = Frame();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(Out, After, W, H));
    }
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
    ExpectSparksWhereTheyAre(*Room->View, *P, Before, After, 50, 1, 80);
}

// The portal's light: dark while the arch fills, then at full strength it lights the room blue,
// away from the sparks too.
TEST_F(EffectSceneReal, APortalsLightRampsUpWithItsSparksAndLightsTheRoomBlue) {
    const std::vector<uint8_t> Before = Frame();
    TPortalEffect* P = CreatePortalEffect({-100, 140, 60}, *Room->Scene, Room->Manager.get());
    ASSERT_NE(P, nullptr);
    ASSERT_NE(P->Light, nullptr);
    Run(1);
    EXPECT_LT(P->Light->Multiplier, 0.01f * P->LgtMul) << "no sparks yet, no light";
    // Frame by frame, as the game draws: the ramp ends on the first frame at full strength.
    for (int32_t F = 0; F < 300; ++F) Run(1);
    EXPECT_GT(P->Light->Multiplier, 0.5f * P->LgtMul);
    EXPECT_FALSE(P->LightRamp);
    const std::vector<uint8_t> After = Frame();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(std::string(Out) + ".light.ppm", After, W, H));
    }
    // Pixels well away from every spark: bluer on the whole.
    std::vector<TDrawnParticle> Items;
    P->Snapshot(P->DrawLrp, Items);
    std::vector<uint8_t> Near(size_t(W * H), 0);
    for (const TDrawnParticle& Q : Items) {
        TA2f Px;
        if (!Room->View->ProjectScenePoint(Q.Pos, Px)) continue;
        for (int32_t Dy = -40; Dy <= 40; ++Dy)
            for (int32_t Dx = -40; Dx <= 40; ++Dx) {
                const int32_t X = int32_t(Px[0]) + Dx, Y = int32_t(Px[1]) + Dy;
                if (X >= 0 && X < W && Y >= 0 && Y < H) Near[size_t(Y * W + X)] = 1;
            }
    }
    double BlueBefore = 0, BlueAfter = 0, RedBefore = 0, RedAfter = 0;
    int32_t Far = 0;
    for (int32_t I = 0; I < W * H; ++I) {
        if (Near[size_t(I)]) continue;
        ++Far;
        RedBefore += Before[size_t(I) * 4];
        RedAfter += After[size_t(I) * 4];
        BlueBefore += Before[size_t(I) * 4 + 2];
        BlueAfter += After[size_t(I) * 4 + 2];
    }
    ASSERT_GT(Far, W * H / 4);
    EXPECT_GT(BlueAfter, BlueBefore * 1.2) << "blue " << BlueBefore / Far << " -> " << BlueAfter / Far;
    EXPECT_GT(BlueAfter - BlueBefore, 2 * (RedAfter - RedBefore)) << "the light is blue";
}

// Blood reads red: where the spray darkened a light picture most (its particles overlap there),
// each pixel keeps red clearly above green and blue, and well off black. A spray that darkens
// every channel alike reads grey; one that multiplies the frame by a dark red again and again
// ends black where its particles pile up.
void ExpectRedWhereTheSprayIsDeep(const std::vector<uint8_t>& Before, const std::vector<uint8_t>& After) {
    int32_t Deep = 0, Red = 0, Light = 0;
    std::array<int32_t, 3> Darkest{255, 255, 255};
    for (size_t I = 0; I < size_t(W * H); ++I) {
        const uint8_t *P = &Before[I * 4], *Q = &After[I * 4];
        const int32_t SumBefore = P[0] + P[1] + P[2], SumAfter = Q[0] + Q[1] + Q[2];
        if (SumAfter * 5 > SumBefore * 3) continue;   // darkened by less than 40 %
        ++Deep;
        Light += std::min({P[0], P[1], P[2]}) > 150;
        Red += Q[0] > 2 * Q[1] && Q[0] > 2 * Q[2] && Q[0] * 4 > P[0];
        if (Q[0] < Darkest[0]) Darkest = {Q[0], Q[1], Q[2]};
    }
    const std::string Seen = std::to_string(Red) + " of " + std::to_string(Deep) +
                             " pixels darkened by 40 % or more read red; the darkest " + std::to_string(Darkest[0]) + "," +
                             std::to_string(Darkest[1]) + "," + std::to_string(Darkest[2]);
    ASSERT_GE(Deep, 30) << Seen;
    ASSERT_GE(Light * 10, Deep * 9) << "a light surface behind the spray: " << Seen;
    EXPECT_GE(Red * 10, Deep * 9) << Seen;
}

TEST_F(EffectSceneReal, BloodSpraysDrawNothingUntilAWoundThenDarkenWhereTheBurstIs) {
    // A light grey sky behind the burst: what a multiplying spray leaves of it shows its colour.
    Sky = {0.8f, 0.8f, 0.8f};
    const std::vector<uint8_t> Before = Frame();
    TBloodSprays* B = CreateBloodSprays(*Room->Scene, Room->Manager.get());
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(CreateBloodSprays(*Room->Scene, Room->Manager.get()), B) << "one system per scene";
    Run(10);
    EXPECT_EQ(B->LiveCount(), 0) << "no wound, no blood";
    const std::vector<uint8_t> Still = Frame();
    EXPECT_EQ(Still, Before);
    // Above the far wall: the burst is seen against the sky.
    B->AddSpray({-60, 290, -140}, {0, 1, 0.2f}, nullptr, 200);
    Run(30);
    ASSERT_GT(B->LiveCount(), 5);
    const std::vector<uint8_t> After = Frame();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(std::string(Out) + ".blood.ppm", After, W, H));
    }
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
    ExpectSparksWhereTheyAre(*Room->View, *B, Before, After, 5, -1, 50);
    ExpectRedWhereTheSprayIsDeep(Before, After);
}

// -- Weapon blood ---------------------------------------------------------------------------------

// The smallest of the room's meshes whose box lies in the picture, and that box's pixel rectangle
// (x0, y0, x1, y1).
TMesh* SmallMeshInView(const TSampleRoom& Room, std::array<int32_t, 4>& Rect) {
    TMesh* Best = nullptr;
    float BestSize = 1e30f;
    for (TMesh* M : Room.Meshes) {
        const std::array<TA3f, 2> B = TSampleRoom::Box(*M);
        std::array<int32_t, 4> R{W, H, -1, -1};
        bool In = true;
        for (int32_t C = 0; C < 8; ++C) {
            const TA3f P{B[C & 1][0], B[(C >> 1) & 1][1], B[(C >> 2) & 1][2]};
            TA2f Px;
            In = In && Room.View->ProjectScenePoint(P, Px) && Px[0] >= 0 && Px[1] >= 0 && Px[0] < W && Px[1] < H;
            if (!In) break;
            R = {std::min(R[0], int32_t(Px[0])), std::min(R[1], int32_t(Px[1])), std::max(R[2], int32_t(Px[0])),
                 std::max(R[3], int32_t(Px[1]))};
        }
        const float Size = (B[1][0] - B[0][0]) * (B[1][1] - B[0][1]) * (B[1][2] - B[0][2]);
        if (In && Size < BestSize) {
            Best = M;
            BestSize = Size;
            Rect = R;
        }
    }
    return Best;
}

// A weapon's blood decal drawn by the renderer's base-opaques event in a real frame: with blood
// above the threshold the weapon's pixels darken (the decal multiplies) and nothing outside its
// box changes; with too little blood, or once the weapon is removed, the frame is the same as
// without the decal pass.
TEST_F(EffectSceneReal, ABloodyWeaponsDecalDarkensTheWeaponInTheFrameAndNothingElse) {
    const std::vector<uint8_t> Before = Frame();
    std::array<int32_t, 4> Rect{};
    TMesh* Weapon = SmallMeshInView(*Room, Rect);
    ASSERT_NE(Weapon, nullptr) << "a mesh of the room lies wholly in the picture";
    ASSERT_GT(Weapon->CBExt[1] + Weapon->LCnt[1], 0) << "its top is above its origin";
    TWeaponBlood Blood;
    TWeaponBloodDecals Decals(Blood, *Room->Renderer);
    EXPECT_EQ(Room->Renderer->OnBaseOpaquesDrawn.Events(), 1);
    const int32_t Id = Decals.AddWeapon(*Weapon);
    ASSERT_EQ(Id, 1);
    const auto Sum = [](const std::vector<uint8_t>& Px, int32_t I) {
        return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
    };
    const struct {
        float Level;
        bool Remove;
        bool Shows;
    } Cases[] = {{0.005f, false, false}, {0.01f, false, false}, {0.5f, false, true}, {1.0f, false, true},
                 {1.0f, true, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << "level " << C.Level << (C.Remove ? ", removed" : ""));
        if (C.Remove) {
            Blood.RemoveWeapon(Id);
        } else {
            Blood.AddWepBlood(Id, C.Level - Blood.BldWep[0].BldLvl);
        }
        const std::vector<uint8_t> After = Frame();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE"); Out && C.Shows) {
            EXPECT_TRUE(WritePPM(std::string(Out) + ".decal.ppm", After, W, H));
        }
        EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
        if (!C.Shows) {
            EXPECT_EQ(After, Before);
            continue;
        }
        int32_t Inside = 0, Darker = 0, Lighter = 0, ChangedOutside = 0, Red = 0;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const int32_t I = Y * W + X, D = Sum(After, I) - Sum(Before, I);
                // The blood's red: red keeps more of itself than blue does (mkdata's decal picture;
                // the magenta placeholder would keep both alike).
                const size_t P = size_t(I) * 4;
                Red += D < -6 && int32_t(After[P]) * Before[P + 2] > int32_t(After[P + 2]) * Before[P];
                const bool In = X >= Rect[0] - 1 && X <= Rect[2] + 1 && Y >= Rect[1] - 1 && Y <= Rect[3] + 1;
                if (!In) {
                    ChangedOutside += D != 0;
                    continue;
                }
                ++Inside;
                Darker += D < -6;
                Lighter += D > 3;
            }
        EXPECT_EQ(ChangedOutside, 0);
        EXPECT_EQ(Lighter, 0);
        EXPECT_GT(Darker * 10, Inside) << "of " << Inside << " pixels in the weapon's box";
        EXPECT_GT(Red * 10, Darker * 9) << "of " << Darker << " darkened pixels";
    }
}

// -- Force blast ----------------------------------------------------------------------------------

// A force blast in the room's sector, drawn by the effects' pass on the renderer's additive event
// in real frames: its sphere glows (brighter, bluer) where it is while it charges, flies and fades,
// and once the sector has freed it the frame is byte for byte the one before it.
TEST_F(EffectSceneReal, AForceBlastsSphereGlowsWhileItChargesFliesAndFadesAndIsGoneAfter) {
    const std::vector<uint8_t> Before = Frame();
    ASSERT_FALSE(Sim->SimSector.empty()) << "the room's sector is simulated";
    TSimSector& Sector = *Sim->SimSector[0];
    TEffectsPass Pass(*Sim, *Room->Renderer);
    EXPECT_EQ(Room->Renderer->OnAdditiveDrawn.Events(), 1);
    const auto Sum = [](const std::vector<uint8_t>& Px, int32_t I) {
        return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
    };
    const struct {
        const char* Phase;
        std::function<void(TForceBlast&)> Start;   // null: go on as it is
        int32_t Steps;
        bool Shows;
    } Cases[] = {
        {"charging", [](TForceBlast& B) { B.Charge(); }, 80, true},
        {"flying", [](TForceBlast& B) { B.Launch({1, 0, 0}); B.Blast(); }, 4, true},
        {"flown out", nullptr, 40, false},
        {"charging again", [](TForceBlast& B) { B.Charge(); }, 100, true},
        {"fading", [](TForceBlast& B) { B.Fade(); }, 2, true},
        {"faded out", nullptr, 40, false},
    };
    TForceBlast* Blast = nullptr;
    TA2f Px{};      // where the blast was last drawn, and its reach in pixels
    float R = 0;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Phase);
        if (C.Start && (!Blast || Sector.Effect.empty())) {
            auto B = std::make_unique<TForceBlast>();
            B->CPos = B->LPos = {-100, 120, 60};
            B->Direction = {0, 0, 1};
            B->Life = B->MaxLife = 160;
            B->RExt = B->VExt = 30;
            Blast = B.get();
            Sector.Effect.push_back(std::move(B));
        }
        if (C.Start) C.Start(*Blast);
        Run(C.Steps);
        const std::vector<uint8_t> After = Frame();
        EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
        if (C.Shows) {
            ASSERT_EQ(Sector.Effect.size(), 1u);
            EXPECT_GT(Blast->EfctOp, 0);
            // The glow within the sphere's drawn reach (twice VExt, half as much again along its
            // flight) about its drawn place.
            TA2f Edge;
            ASSERT_TRUE(Room->View->ProjectScenePoint(Blast->VPos, Px));
            const TA3f Rim{Blast->VPos[0], Blast->VPos[1] + 3 * Blast->VExt, Blast->VPos[2]};
            ASSERT_TRUE(Room->View->ProjectScenePoint(Rim, Edge));
            R = std::hypot(Edge[0] - Px[0], Edge[1] - Px[1]);
            ASSERT_GT(R, 5);
        } else {
            EXPECT_TRUE(Sector.Effect.empty()) << "the sector freed the blast";
        }
        int32_t Glowing = 0, Bluer = 0;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                if (std::hypot(X - Px[0], Y - Px[1]) > R) continue;
                const int32_t I = Y * W + X;
                if (Sum(After, I) - Sum(Before, I) <= 30) continue;
                ++Glowing;
                Bluer += After[size_t(I) * 4 + 2] - Before[size_t(I) * 4 + 2] > After[size_t(I) * 4] - Before[size_t(I) * 4];
            }
        if (!C.Shows) {
            EXPECT_EQ(Glowing, 0) << "where the blast was last drawn";
            // Nothing of it stays anywhere: its program's parameters do not linger in the room's
            // shaders.
            int32_t Changed = 0;
            for (size_t I = 0; I < After.size(); ++I) Changed += After[I] != Before[I];
            EXPECT_EQ(Changed, 0) << "bytes of the frame changed once the blast was gone";
            continue;
        }
        EXPECT_GT(Glowing, 50) << "about " << Px[0] << ", " << Px[1] << " within " << R;
        EXPECT_GT(Bluer * 10, Glowing * 9) << "the glow is blue";
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            EXPECT_TRUE(WritePPM(std::string(Out) + ".blast." + C.Phase + ".ppm", After, W, H));
        }
    }
}

// -- Cloth ----------------------------------------------------------------------------------------

// A 10 x 10 cloth pinned along its first row, drawn with the room's floor material: first at rest
// (flat, as authored), then hanging after the simulation stepped it. Each frame draws the points
// the interpolation pass uploaded: the hanging cloth shows where its points hang, and where its
// free edge lay at rest the room shows again.
TEST_F(EffectSceneReal, AHangingClothIsDrawnWhereItsPointsHang) {
    // The hanging cloth's shadow would fall where its edge lay flat: the room is drawn without the
    // lamp's shadow, so that the place it left reads as the bare room again.
    ASSERT_NE(Room->Light->ShadowMap, nullptr) << "the renderer's start gave the lamp its shadow map";
    Room->Light->ShadowMap.reset();
    Room->Light->UpdateAliases();
    const std::vector<uint8_t> Empty = Frame();
    auto M = ClothGrid(10, 12, 0, 0x40000000);
    ASSERT_NE(M, nullptr);
    // Turned half round about y: the flat cloth reaches away from the camera, so its free edge
    // lies far from where it hangs in the picture.
    M->LclMat = M->WrlMat = TA4x3f{TA3f{-1, 0, 0}, TA3f{0, 1, 0}, TA3f{0, 0, -1}, TA3f{-100, 120, 40}};
    // A glowing white cloth, plain to see in the dim room.
    TMaterialRecord Rec;
    Rec.Head.Emission = {1, 1, 1, 1};
    Rec.Head.Diffuse = {1, 1, 1, 1};
    Rec.Head.Opacity = 1;
    Rec.Head.PluginBits = 1;
    const std::vector<uint8_t> Bytes = BuildMaterialRecord(Rec);
    TMaterial* Mat = EffectMaterial(Room->Manager.get(), "_ClothTest", Bytes);
    ASSERT_NE(Mat, nullptr);
    for (const auto& S : M->SubObj) {
        S->Material = Mat;
        AddMaterialRef(Mat);
    }
    ReleaseMaterial(Mat);   // the parts hold theirs
    M->ObjFlag &= ~OF_NoGLGeometry;   // the soup is drawn, not only collided with
    TVCCloth* C = TVCCloth::Attach(*M);
    ASSERT_NE(C, nullptr);
    const P3DNode N = Room->Scene->AddChild(std::move(M));
    Room->Scene->AppendContent(std::span<const P3DNode>(&N, 1));
    const auto Changed = [](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, int32_t X, int32_t Y) {
        const size_t I = size_t(Y * W + X) * 4;
        return std::abs(int32_t(A[I]) - B[I]) + std::abs(int32_t(A[I + 1]) - B[I + 1]) + std::abs(int32_t(A[I + 2]) - B[I + 2]) > 6;
    };
    // The last row's points (free edge), inside the picture, at the positions drawn.
    const auto EdgePixels = [&](const std::vector<TA3f>& Points) {
        std::vector<TA2i> Px;
        for (int32_t X = 1; X < 9; ++X) {
            TA2f P;
            if (!Room->View->ProjectScenePoint(Points[size_t(90 + X)], P)) continue;
            // A step into the cloth (toward row 0) keeps the pixel off the edge itself.
            TA2f Q;
            if (!Room->View->ProjectScenePoint(Points[size_t(80 + X)], Q)) continue;
            const int32_t PX = int32_t(0.75f * P[0] + 0.25f * Q[0]), PY = int32_t(0.75f * P[1] + 0.25f * Q[1]);
            if (PX >= 0 && PY >= 0 && PX < W && PY < H) Px.push_back({PX, PY});
        }
        return Px;
    };
    Run(0);
    ASSERT_EQ(C->Drawn.size(), 100u);
    const std::vector<TA3f> Rest = C->Drawn;
    const std::vector<uint8_t> Flat = Frame();
    const std::vector<TA2i> RestEdge = EdgePixels(Rest);
    ASSERT_GE(RestEdge.size(), 6u);
    int32_t FlatShown = 0;
    for (const TA2i& P : RestEdge) FlatShown += Changed(Flat, Empty, P[0], P[1]);
    EXPECT_GE(FlatShown, int32_t(RestEdge.size()) - 1) << "the flat cloth is drawn";

    Run(400);
    const std::vector<uint8_t> Hung = Frame();
    if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
        EXPECT_TRUE(WritePPM(std::string(Out) + ".cloth.ppm", Hung, W, H));
    }
    // The free edge hangs below the pinned row, by about the cloth's length.
    EXPECT_LT(C->Drawn[95][1], 120 - 80);
    const std::vector<TA2i> HungEdge = EdgePixels(C->Drawn);
    ASSERT_GE(HungEdge.size(), 6u);
    int32_t HungShown = 0, RestCleared = 0, RestFar = 0;
    for (const TA2i& P : HungEdge) HungShown += Changed(Hung, Empty, P[0], P[1]);
    for (const TA2i& P : RestEdge) {
        bool Near = false;
        for (const TA2i& Q : HungEdge) Near |= std::abs(P[0] - Q[0]) < 25 && std::abs(P[1] - Q[1]) < 25;
        if (Near) continue;
        ++RestFar;
        RestCleared += !Changed(Hung, Empty, P[0], P[1]);
    }
    EXPECT_GE(HungShown, int32_t(HungEdge.size()) - 1);
    ASSERT_GE(RestFar, 4) << "the hanging edge should be drawn away from the flat one";
    EXPECT_EQ(RestCleared, RestFar) << "the room shows where the edge lay flat";
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

// -- Soft particles -------------------------------------------------------------------------------

// A still, glowing particle whose centre sits on the floor: the lower half of its camera-facing
// quad lies behind the floor and is hidden by it. The system's quads are drawn with the
// projection's depth term moved toward the camera by PrtclSoft x 500 / (distance squared): a band
// of the hidden half next to the contact line shows, wider as PrtclSoft grows, while the quad's
// far half stays hidden and nothing changes outside the quad's reach. Without the bias every
// case draws the same pixels.
TEST_F(EffectSceneReal, SoftParticlesShowABandOfTheQuadBehindTheFloorThatGrowsWithTheirSoftness) {
    // The floor: the top of the room's lowest mesh.
    float FloorY = 0, Lowest = 1e9f;
    for (const TMesh* M : Room->Meshes)
        if (const auto B = TSampleRoom::Box(*M); B[0][1] < Lowest) {
            Lowest = B[0][1];
            FloorY = B[1][1];
        }
    ASSERT_LT(Lowest, 1e8f);
    const TA3f Centre{-50, FloorY, 150};
    TParticleSysDescriptor D;
    D.SpawnRate = 80;
    D.Lifetime = 100;   // nothing dies while the test runs
    D.BaseSize = 80;
    D.SystemMax = 4;
    D.SpawnMax = 4;
    const std::vector<uint8_t> Rec = PortalPrtRecord();
    const std::vector<uint8_t> Before = Frame();
    auto Node = NewParticleGeometry(std::make_unique<TParticleSystem>(), D,
                                    EffectMaterial(Room->Manager.get(), PortalPrtMaterial, Rec), "_SoftTest");
    TParticleSystem* S = NodeParticles(Node.get());
    ASSERT_NE(S, nullptr);
    for (TEmitter& E : S->Emitter) E.EMax = 4;
    Node->LclMat[3] = Centre;
    const P3DNode N = Room->Scene->AddChild(std::move(Node));
    N->Updatematrices();
    Room->Scene->AppendContent(std::span<const P3DNode>(&N, 1));
    Run(40);
    ASSERT_EQ(S->LiveCount(), 4);
    TA2f C, Top, Side;
    ASSERT_TRUE(Room->View->ProjectScenePoint(Centre, C));
    ASSERT_TRUE(Room->View->ProjectScenePoint({Centre[0], Centre[1] + D.BaseSize, Centre[2]}, Top));
    ASSERT_TRUE(Room->View->ProjectScenePoint({Centre[0] + D.BaseSize, Centre[1], Centre[2]}, Side));
    const float Reach = 1.5f * std::max(std::hypot(Top[0] - C[0], Top[1] - C[1]), std::hypot(Side[0] - C[0], Side[1] - C[1]));
    ASSERT_GT(Reach, 20);
    const auto Sum = [](const std::vector<uint8_t>& Px, int32_t I) {
        return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
    };
    const struct {
        float Soft;
        int32_t MoreThanPrevious;   // pixels the band gains over the case before
    } Cases[] = {{0, 0}, {20, 20}, {60, 40}};
    int32_t Previous = -1;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Soft);
        S->PrtclSoft = Case.Soft;
        const std::vector<uint8_t> After = Frame();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) {
            EXPECT_TRUE(WritePPM(std::string(Out) + ".soft." + std::to_string(int(Case.Soft)) + ".ppm", After, W, H));
        }
        int32_t Shown = 0, Below = 0, FarBelow = 0, Outside = 0;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                if (Sum(After, Y * W + X) - Sum(Before, Y * W + X) <= 6) continue;
                if (std::hypot(X - C[0], Y - C[1]) > Reach) {
                    ++Outside;
                    continue;
                }
                ++Shown;
                // Below the contact point on screen: the half behind the floor.
                Below += Y > int32_t(C[1]) + 1;
                FarBelow += Y > C[1] + 0.5f * (C[1] - Top[1]);
            }
        EXPECT_EQ(Outside, 0);
        EXPECT_GT(Shown, 50) << "the quad's upper half shows";
        EXPECT_EQ(FarBelow, 0) << "the far end of the hidden half stays behind the floor";
        if (Previous >= 0) EXPECT_GE(Below, Previous + Case.MoreThanPrevious) << "pixels below the contact line";
        else EXPECT_LE(Below, 2 * int32_t(std::abs(Side[0] - C[0]))) << "without softness the floor cuts the quad";
        Previous = Below;
    }
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

// -- The effects the module start installs --------------------------------------------------------

// The room made while the effects' module runs (its start as the game's module table runs it): the
// scene carries its effects, and its first validation with a simulation puts the passes on its
// renderer. The room goes before the module ends, as the game's scenes do.
class EffectSceneModules : public EffectSceneReal {
protected:
    void SetUp() override {
        InitialiseEffects();
        EffectSceneReal::SetUp();
    }
    void TearDown() override {
        EffectSceneReal::TearDown();
        FinaliseEffects();
    }
};

// With no pass made by hand: a charging blast glows and a bloody weapon of the scene's blood list
// darkens in the frame. Once the module ends, neither pass is on the renderer and neither draws.
TEST_F(EffectSceneModules, TheModuleStartPutsTheDecalAndEffectPassesOnTheScenesRendererAndItsEndTakesThemOff) {
    EXPECT_EQ(SceneEffectPasses(*Room->Scene), 0) << "not before the scene's validation";
    const std::vector<uint8_t> Before = Frame();
    ASSERT_EQ(SceneEffectPasses(*Room->Scene), 1);
    EXPECT_EQ(Room->Renderer->OnAdditiveDrawn.Events(), 1);
    EXPECT_EQ(Room->Renderer->OnBaseOpaquesDrawn.Events(), 1);
    Frame();
    EXPECT_EQ(SceneEffectPasses(*Room->Scene), 1) << "each renderer once";

    ASSERT_FALSE(Sim->SimSector.empty());
    auto B = std::make_unique<TForceBlast>();
    TForceBlast* Blast = B.get();
    Blast->CPos = Blast->LPos = {-100, 120, 60};
    Blast->Direction = {0, 0, 1};
    Blast->Life = Blast->MaxLife = 1000;
    Blast->RExt = Blast->VExt = 30;
    Sim->SimSector[0]->Effect.push_back(std::move(B));
    Blast->Charge();
    std::array<int32_t, 4> Rect{};
    TMesh* Weapon = SmallMeshInView(*Room, Rect);
    ASSERT_NE(Weapon, nullptr);
    TWeaponBlood* Blood = SceneWeaponBlood(*Room->Scene);
    ASSERT_NE(Blood, nullptr);
    const int32_t Id = Blood->AddWeapon(Weapon, Weapon->LCnt[1] + Weapon->CBExt[1]);
    Blood->AddWepBlood(Id, 1);
    Run(80);

    const auto Sum = [](const std::vector<uint8_t>& Px, int32_t I) {
        return int32_t(Px[size_t(I) * 4]) + Px[size_t(I) * 4 + 1] + Px[size_t(I) * 4 + 2];
    };
    // Pixels about the blast that glow, and pixels of the weapon's box that the blood stains, against
    // Before.
    const auto Count = [&](const std::vector<uint8_t>& After, int32_t& Glowing, int32_t& Darker) {
        TA2f Px{}, Edge{};
        ASSERT_TRUE(Room->View->ProjectScenePoint(Blast->VPos, Px));
        ASSERT_TRUE(Room->View->ProjectScenePoint({Blast->VPos[0], Blast->VPos[1] + 3 * Blast->VExt, Blast->VPos[2]}, Edge));
        const float R = std::hypot(Edge[0] - Px[0], Edge[1] - Px[1]);
        Glowing = Darker = 0;
        for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
                const int32_t I = Y * W + X, D = Sum(After, I) - Sum(Before, I);
                Glowing += std::hypot(X - Px[0], Y - Px[1]) <= R && D > 30;
                // Stained: darker, red keeping more of itself than blue (the decal's blood).
                const size_t P = size_t(I) * 4;
                Darker += X >= Rect[0] && X <= Rect[2] && Y >= Rect[1] && Y <= Rect[3] && D < -6 &&
                          int32_t(After[P]) * Before[P + 2] > int32_t(After[P + 2]) * Before[P];
            }
    };
    int32_t Glowing = 0, Darker = 0;
    ASSERT_NO_FATAL_FAILURE(Count(Frame(), Glowing, Darker));
    EXPECT_GT(Glowing, 50) << "the blast's sphere";
    EXPECT_GT(Darker, 50) << "the weapon's blood";

    FinaliseEffects();
    EXPECT_EQ(SceneEffectPasses(*Room->Scene), 0);
    EXPECT_EQ(Room->Renderer->OnAdditiveDrawn.Events(), 0);
    EXPECT_EQ(Room->Renderer->OnBaseOpaquesDrawn.Events(), 0);
    ASSERT_NO_FATAL_FAILURE(Count(Frame(), Glowing, Darker));
    EXPECT_EQ(SceneEffectPasses(*Room->Scene), 0) << "not put back by a later validation";
    EXPECT_EQ(Glowing, 0);
    EXPECT_EQ(Darker, 0);
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

// A scene freed while its passes are on its renderer (the renderer goes first): the passes let go
// without reaching for it (the sanitiser's run would report the freed renderer touched).
TEST_F(EffectSceneModules, AScenesPassesEndWithItsRendererGoneFirst) {
    Frame();
    ASSERT_EQ(SceneEffectPasses(*Room->Scene), 1);
    TWeaponBlood* Blood = SceneWeaponBlood(*Room->Scene);
    ASSERT_NE(Blood, nullptr);
    Room.reset();   // the view, then the scene with its renderer and plug-ins
    EXPECT_TRUE(Caught.empty()) << (Caught.empty() ? "" : Caught[0].Text);
}

} // namespace
