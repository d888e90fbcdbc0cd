// The rooms' roofs on the real driver (under Xvfb, Mesa's software renderer): two rooms side by side,
// "a" and "b", their floor lit by the scene's sun and seen from above and in front, as the game's
// camera sees a level, each with a roof over its cell made as a level build makes it (geometry round
// its first part's place, then FinaliseRoofs). The manager joins the scene as a game scene's does,
// so the renderer's hooks draw the roofs and the scene's validation runs the fades on the frame
// clock. With room a fixed: a's roof fades out in black over the floor (half dark half way, gone
// after the fade), b, seen only through its portal, is capped by its roof's depth (its floor is not
// drawn; the roof itself leaves no colour); fixing b instead fades a's roof back in; a wall back
// hides what lies behind it in every mode. LM_SAVE_PICTURE=<prefix> writes the frames as PPM files.
// Without a display the tests skip.
#include "world/rooms/LME_GridEnvs.h"

#include "render/renderer/LM_3DView.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_RenderModule.h"
#include "world/rooms/LME_AsciiLevels.h"

#include "world/support/LM_WorldSceneRealTest.h"
#include "core/state/LM_ProgramState.h"
#include "scene/world/LM_Scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t AskW = 320, AskH = 240;
constexpr float RoofHeight = 280;
constexpr uint32_t FadeStart = 10000;

class RoofsReal : public TWorldSceneRealTest {
protected:
    RoofsReal() : TWorldSceneRealTest(AskW, AskH) {}
    void TearDown() override {
        if (Started) {
            if (L) {
                L->Manager.Detach();
                L->Manager.Sector = L->Sector.get();
                for (TGridEnvRoom& R : L->Manager.Room) R.CeilGeom.reset();
            }
            Room.reset();
            L.reset();
        }
        TWorldSceneRealTest::TearDown();
    }

    // The level, the floor under both rooms, the roofs (and with Backs a wall back lying flat over
    // b's cell, 50 units up), and the manager joined to the game scene.
    void Load(bool Backs = false) {
        L = TAsciiLevel::FromRooms(std::vector<std::string_view>{"ab"});
        ASSERT_NE(L, nullptr);
        TGridEnvManager& M = L->Manager;
        A = L->Point(L->Find('a'));
        B = L->Point(L->Find('b'));
        ASSERT_FLOAT_EQ(B[0] - A[0], LevelCellSize);
        ASSERT_FLOAT_EQ(B[2], A[2]);
        RoomA = M.RoomAtPos(A);
        RoomB = M.RoomAtPos(B);
        ASSERT_TRUE(RoomA >= 0 && RoomB >= 0 && RoomA != RoomB);

        const TA3f Mid{(A[0] + B[0]) / 2, 0, A[2]};
        const float Half = LevelCellSize / 2;
        Room = std::make_unique<TSampleRoom>();
        Room->Scene->SceneMode = 1;   // a game scene: the rooms' hooks go on its renderer
        Room->LoadBuilt(
            [&](TMaterialManager3& Mats) {
                std::vector<OwnedNode> Nodes;
                Nodes.push_back(TiledFloor(A[0] - Half, A[2] + Half, 12, 6, 100, Mats.GetMaterial(StrToCStr("wood01"))));
                return Nodes;
            },
            {Mid[0], 1200, Mid[2] + 900}, Mid, W, H);
        ASSERT_FALSE(HasFatalFailure());

        // Each room's roof as the build collects it: positions round the place of its cell's part.
        M.RoofGeo.assign(M.Room.size(), TRoofGeo{});
        for (const TA3f& C : {A, B}) {
            TRoofGeo& G = M.RoofGeo[size_t(M.RoomAtPos(C))];
            G.Pos = {C[0], RoofHeight, C[2]};
            G.Vrt = {{-Half, 0, Half}, {Half, 0, Half}, {Half, 0, -Half}, {-Half, 0, -Half}};
            G.Face = {{0, 1, 2}, {0, 2, 3}};
        }
        if (Backs) {
            M.BackGeo.assign(M.Room.size(), TRoofGeo{});
            TRoofGeo& G = M.BackGeo[size_t(RoomB)];
            G.Pos = {B[0], 50, B[2]};
            G.Vrt = {{-Half, 0, Half}, {Half, 0, Half}, {Half, 0, -Half}, {-Half, 0, -Half}};
            G.Face = {{0, 1, 2}, {0, 2, 3}};
        }
        M.FinaliseRoofs();
        ASSERT_NE(M.Room[size_t(RoomA)].CeilGeom, nullptr);
        ASSERT_NE(M.Room[size_t(RoomB)].CeilGeom, nullptr);

        TScene& S = *Room->Scene;
        S.GridExt = L->Sector->GridExt;
        S.WGrid = L->Sector->WGrid;
        M.Attach(S);
        M.NavModeChanged();   // not the player's mode: every room shows, no roof
        ASSERT_TRUE(Room->Renderer->PrepareEnv && Room->Renderer->OnSceneRendered) << "the hooks are on the renderer";
    }

    // One frame at Now: the scene's validation (which runs the fades), then the drawing.
    std::vector<uint8_t> Draw(uint32_t Now, const char* Name) {
        MainState().FrameTime = Now;
        Room->Validate();
        Room->View->Render(0);
        EXPECT_EQ(GL.GetError(), GL_NO_ERROR);
        std::vector<uint8_t> Px = Window.Read();
        if (const char* Out = std::getenv("LM_SAVE_PICTURE")) WritePPM(std::string(Out) + Name + ".ppm", Px, W, H);
        return Px;
    }
    // Mean channel-summed brightness of the 11 x 11 pixels round where a world point shows.
    double At(const std::vector<uint8_t>& Px, const TA3f& P) const {
        TA2f Pixel{};
        EXPECT_TRUE(Room->View->ProjectScenePoint(P, Pixel));
        const int32_t X0 = int32_t(Pixel[0]) - 5, Y0 = int32_t(Pixel[1]) - 5;
        double Sum = 0;
        for (int32_t Y = Y0; Y < Y0 + 11; ++Y)
            for (int32_t X = X0; X < X0 + 11; ++X) {
                const uint8_t* Q = &Px[size_t((Y * W + X) * 4)];
                Sum += Q[0] + Q[1] + Q[2];
            }
        return Sum / 121;
    }
    // The cleared frame where nothing is drawn: the picture's top left corner, off the floor.
    double Cleared(const std::vector<uint8_t>& Px) const {
        const uint8_t* Q = &Px[size_t((2 * W + 2) * 4)];
        return Q[0] + Q[1] + Q[2];
    }
    TGridEnvRoom& RoomOf(int32_t R) { return L->Manager.Room[size_t(R)]; }

    TScopedOverride<uint32_t> Clock{MainState().FrameTime};
    std::unique_ptr<TAsciiLevel> L;
    TA3f A{}, B{};
    int32_t RoomA = -1, RoomB = -1;
};

}  // namespace

TEST_F(RoofsReal, AFixedRoomsRoofFadesOutInBlackAndItsNeighbourIsCappedByItsRoof) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Load());
    // Every room shown and no room fixed: no roof drawn, both floors lit.
    const std::vector<uint8_t> Open = Draw(FadeStart - 100, "open");
    const double FloorA = At(Open, A), FloorB = At(Open, B), Clear = Cleared(Open);
    ASSERT_GT(FloorA, Clear + 60) << "the lit floor stands out from the cleared frame";
    ASSERT_GT(FloorB, Clear + 60);

    // Room a fixed: its roof starts fading out; b, its neighbour, is seen through its portal.
    L->Manager.FixedRoom = RoomA + 1;
    Draw(FadeStart, "start");
    EXPECT_EQ(RoomOf(RoomA).State, uint32_t(RS_FadingOut));
    EXPECT_EQ(RoomOf(RoomB).Visibility, 1);
    EXPECT_EQ(RoomOf(RoomB).State, uint32_t(RS_Hidden));

    const std::vector<uint8_t> Half = Draw(FadeStart + 500, "half");
    EXPECT_NEAR(At(Half, A), FloorA / 2, 6) << "half way the black roof lies at half strength over a's floor";
    EXPECT_NEAR(At(Half, B), Clear, 3) << "b's roof hides its floor, and draws no colour of its own";
    EXPECT_NEAR(Cleared(Half), Clear, 1);

    const std::vector<uint8_t> Quarter = Draw(FadeStart + 750, "quarter");
    EXPECT_NEAR(At(Quarter, A), FloorA * 3 / 4, 6);

    const std::vector<uint8_t> Gone = Draw(FadeStart + 1000 + 50, "gone");
    EXPECT_EQ(RoomOf(RoomA).State, uint32_t(RS_Shown)) << "the fade ends";
    EXPECT_NEAR(At(Gone, A), FloorA, 2) << "a's floor as it is without a roof";
    EXPECT_NEAR(At(Gone, B), Clear, 3);
}

TEST_F(RoofsReal, FixingTheNeighbourFadesTheFirstRoomsRoofBackIn) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Load());
    const std::vector<uint8_t> Open = Draw(FadeStart - 100, "open");
    const double FloorA = At(Open, A), FloorB = At(Open, B);
    ASSERT_GT(std::min(FloorA, FloorB), Cleared(Open) + 60) << "the lit floors stand out from the cleared frame";
    L->Manager.FixedRoom = RoomA + 1;
    Draw(FadeStart, "a");
    Draw(FadeStart + 1100, "a shown");
    ASSERT_EQ(RoomOf(RoomA).State, uint32_t(RS_Shown));

    const uint32_t Turn = FadeStart + 2000;
    L->Manager.FixedRoom = RoomB + 1;
    Draw(Turn, "b");
    EXPECT_EQ(RoomOf(RoomA).State, uint32_t(RS_FadingIn));
    const std::vector<uint8_t> Quarter = Draw(Turn + 250, "a fading in");
    EXPECT_NEAR(At(Quarter, A), FloorA * 3 / 4, 6) << "a quarter of the way the roof is a quarter black";
    EXPECT_NEAR(At(Quarter, B), FloorB / 4, 6) << "and b's is three quarters black, fading out";
}

// A room's wall backs hide what lies behind them whether or not a room is fixed, and leave no colour.
TEST_F(RoofsReal, AShownRoomsWallBacksHideWhatLiesBehindThemWithoutAColourOfTheirOwn) {
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Load(true));
    ASSERT_NE(RoomOf(RoomB).BackGeom, nullptr);
    const std::vector<uint8_t> Open = Draw(FadeStart - 100, "backs");
    const double Clear = Cleared(Open);
    EXPECT_GT(At(Open, A), Clear + 60) << "a has no back: its floor shows";
    EXPECT_NEAR(At(Open, B), Clear, 3) << "b's floor lies under its back";
    L->Manager.FixedRoom = RoomB + 1;
    Draw(FadeStart, "backs, b fixed");
    const std::vector<uint8_t> Shown = Draw(FadeStart + 1100, "backs, b shown");
    ASSERT_EQ(RoomOf(RoomB).State, uint32_t(RS_Shown));
    EXPECT_NEAR(At(Shown, B), Clear, 3) << "shown, b is still walled by its back";
}
