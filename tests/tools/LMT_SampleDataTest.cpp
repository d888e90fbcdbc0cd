// The sample content of mkdata (tiny variant) read back through the engine: every content entry of
// Resource.lpk and of the object library reads with no message, and holds what the tests and the
// first render milestone rely on (the room's meshes and light, the two library objects).
#include "tools/LMT_ProjectTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <sstream>

#include "characters/body/QV_MotileChunks.h"
#include "game/data/arena/QV_RandomiserTables.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/gl/LM_Shaders.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/world/LM_Lights.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/content/LM_ObjLibs.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleArenas.h"
#include "tools/LMT_SampleOutdoor.h"
#include "tools/LMT_SampleScenes.h"
#include "tools/LMT_TerrainTools.h"
#include "core/images/LMP_PixelFormats.h"
#include "core/images/LM_Images.h"
#include "world/grid/LME_GridCells.h"
#include "world/terrain/LM_TerrainMatSets.h"
#include "world/terrain/LM_Terrain_Blocks.h"
#include "scene/world/LM_Scenes.h"
#include "scene/support/LM_BadContent.h"
#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"

namespace {

class SampleData : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        InitialiseSceneNodes();
        std::ostringstream Out, Err;
        ASSERT_EQ(RunMkData({Temp.Folder().string(), "--variant", "tiny"}, Out, Err), 0) << Err.str();
        ClearCaught();
    }
    void TearDown() override {
        FinaliseSceneNodes();
        TCatchSinkTest::TearDown();
    }

    // Reads one content entry into Scene; the top-level nodes come back in Top.
    void ReadEntry(TPackageLibrary& Lib, const std::string& Name, TScene& Scene, std::vector<P3DNode>& Top) {
        TMemoryBlock Block;
        ASSERT_TRUE(Lib.GetEntryData_N(StrToCStr(Name), Block)) << Name;
        TLMCReader R;
        R.FileName = Name;
        // Materials come from the project's libraries in the game; here every name is accepted.
        R.GetMaterial = [this](const CStr& N) {
            Mats.push_back(std::make_unique<TMaterial>());
            Mats.back()->Name = N;
            return Mats.back().get();
        };
        R.AssignMemBlock(TMemoryBlock::View(Block.Memory(), uint32_t(Block.Size())));
        std::vector<OwnedNode> Nodes;
        ASSERT_TRUE(R.ReadIntoScene(Scene, Nodes)) << Name << ": " << R.LastError;
        for (OwnedNode& N : Nodes) Top.push_back(Scene.AddChild(std::move(N)));
        Scene.AppendContent(Top);
        EXPECT_TRUE(CaughtEntries().empty()) << Name << ": " << ::testing::PrintToString(CaughtEntries());
    }

    std::vector<std::unique_ptr<TMaterial>> Mats;   // outlive the scenes of a test
    TTempDir Temp{"lm_sample_data"};
};

TEST_F(SampleData, TheTestRoomHasItsFloorWallsBoxAndOnePointLight) {
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    TScene Scene;
    std::vector<P3DNode> Top;
    ReadEntry(Resource, "t_scene.lmc", Scene, Top);
    ASSERT_EQ(Top.size(), 7u);
    int Meshes = 0, Lights = 0;
    for (P3DNode N : Top) {
        if (auto* M = dynamic_cast<TMesh*>(N)) {
            ++Meshes;
            EXPECT_EQ(M->Faces, 11) << CStrToPChar(M->Name);
            EXPECT_EQ(M->CmpVrts, 24);
            ASSERT_EQ(M->SubObjs(), 0);
            ASSERT_NE(M->SubObj[0]->Material, nullptr);
            // Faces face outwards (the engine's planes are (p1 - p0) x (p2 - p0)), so every face is
            // lit and culled from the right side.
            ASSERT_TRUE(M->ColFaces() || M->BuildColFaces());
            for (const TFace& F : M->ColFaces()->Face) {
                TA3f Mid{};
                for (const TA3f* P : F.vp) AddVec3(Mid, *P);
                EXPECT_GT(DotVec3({F.fn[0], F.fn[1], F.fn[2]}, Mid), 0.0f) << CStrToPChar(M->Name);
            }
        } else if (auto* L = dynamic_cast<TLightSource*>(N)) {
            ++Lights;
            EXPECT_EQ(L->ObjFlag & OF_OrientMask, OF_LightNotSpot);
            EXPECT_GT(L->LclMat[3][1], 0.0f);   // above the floor, below the walls' top
            EXPECT_LT(L->LclMat[3][1], 280.0f);
        }
    }
    EXPECT_EQ(Meshes, 6);
    EXPECT_EQ(Lights, 1);
    // The floor's top is at height 0 and the material names are the sample library's.
    auto* Floor = dynamic_cast<TMesh*>(Top[0]);
    ASSERT_NE(Floor, nullptr);
    EXPECT_EQ(CStrToPChar(Floor->SubObj[0]->Material->Name), std::string("+uwa_floor01"));
    float Top0 = -1e9f;
    for (int32_t I = 0; I <= Floor->CmpVrts - 1; ++I) Top0 = std::max(Top0, Floor->VrtDat[0].As<TA3f>()[I][1]);
    EXPECT_FLOAT_EQ(Top0 + Floor->LclMat[3][1], 0.0f);
}

// The body reads as a body of 18 parts weighing 27 in all, the root first; the floor as one
// collision mesh 4000 across with its top at 0.
TEST_F(SampleData, TheSampleBodyAndItsFloor) {
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    InitialiseMotileBodies();
    TScene Scene;
    std::vector<P3DNode> Top;
    ReadEntry(Resource, "t_body.lmc", Scene, Top);
    ASSERT_EQ(Top.size(), 1u);
    EXPECT_NE(dynamic_cast<TMotileDynamics*>(Top[0]->PhysObj.get()), nullptr);
    int32_t Parts = 0;
    float Mass = 0;
    std::function<void(const T3DNode&)> Walk = [&](const T3DNode& N) {
        if (const auto* P = dynamic_cast<const TMotilePart*>(N.PhysObj.get())) {
            ++Parts;
            Mass += 1 / P->IMass;
        }
        for (const auto& C : N.ChildList()) Walk(*C);
    };
    Walk(*Top[0]);
    EXPECT_EQ(Parts, 18);
    EXPECT_NEAR(Mass, 27, 1e-3);
    FinaliseMotileBodies();
    TScene FloorScene;
    std::vector<P3DNode> FloorTop;
    ReadEntry(Resource, "t_floor.lmc", FloorScene, FloorTop);
    ASSERT_EQ(FloorTop.size(), 1u);
    auto* Floor = dynamic_cast<TMesh*>(FloorTop[0]);
    ASSERT_NE(Floor, nullptr);
    EXPECT_TRUE(Floor->ObjFlag & OF_CollisionMesh);
    EXPECT_NEAR(Floor->CBExt[0], 2000, 1e-3);
    EXPECT_NEAR(Floor->CBExt[2], 2000, 1e-3);
    EXPECT_NEAR(Floor->LCnt[1] + Floor->CBExt[1], 0, 1e-3);
}

// The outdoor arena: every picture the terrain's material sets name is in the resource package
// (as the terrain asks, in lower case) with the grass picture; the grass model reads as tufts the
// grass can use (positions, texture coordinates, faces); the open maps' standing stones (six on
// "arenao1", eight on "arenao2") stand on the terrain of their ".lmt" entries (their foot below
// the ground there, their top well above it).
TEST_F(SampleData, TheOutdoorArenaHasItsGroundPicturesGrassAndStonesOnItsTerrain) {
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    std::vector<std::string> Pictures{SampleGrassTextureName};
    for (const TTerrainTexSet& Set : TerrainTexSetNames)
        for (const char* N : {Set.Colour, Set.Normal, Set.Height})
            if (N) Pictures.push_back(N);
    for (std::string N : Pictures) {
        std::transform(N.begin(), N.end(), N.begin(), [](char C) { return char(std::tolower(uint8_t(C))); });
        TMemoryBlock Block;
        ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr(N), Block)) << N;
        TLMImage Header;
        ASSERT_TRUE(GetImageHeader(Block.Memory(), size_t(Block.Size()), Header)) << N;
        EXPECT_EQ(Header.Size[0], 32) << N;
        EXPECT_EQ(Header.PixelFormat, uint32_t(PF_RGBA8)) << N;
    }

    TScene Grass;
    std::vector<P3DNode> Tufts;
    ReadEntry(Resource, SampleGrassModelName, Grass, Tufts);
    ASSERT_EQ(Tufts.size(), 3u);
    for (P3DNode N : Tufts) {
        auto* M = dynamic_cast<TMesh*>(N);
        ASSERT_NE(M, nullptr);
        bool Positions = false, Mapping = false;
        for (const TVertexData& D : M->VrtDat) {
            Positions = Positions || (D.Type() == VD_Positions && D.Form() == VD_FormF3);
            Mapping = Mapping || (D.Type() == VD_TexMapping && D.Form() == VD_FormF2);
        }
        EXPECT_TRUE(Positions && Mapping) << CStrToPChar(M->Name);
        EXPECT_GE(M->Faces, 3) << "two crossed blades at least, two faces each";
    }

    // Both open maps, each with the terrain as its own entry.
    const TTerrainEntry Terrain = SampleOutdoorTerrain();
    const struct {
        const char* Name;
        size_t Stones;
    } Maps[] = {{SampleOutdoorArenaName, 6}, {SampleOutdoorArena2Name, 8}};
    for (const auto& Map : Maps) {
        TMemoryBlock Lmt;
        ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr(std::string(Map.Name) + ".lmt"), Lmt)) << Map.Name;
        ASSERT_EQ(std::vector<uint8_t>(Lmt.Memory(), Lmt.Memory() + Lmt.Size()), WriteTerrainEntry(Terrain)) << Map.Name;
        TScene Arena;
        std::vector<P3DNode> Stones;
        ReadEntry(Resource, std::string(Map.Name) + ".lmc", Arena, Stones);
        ASSERT_EQ(Stones.size(), Map.Stones) << Map.Name;
        const float Half = float(TrnBlockRes * 20) / 2;
        for (P3DNode N : Stones) {
            auto* M = dynamic_cast<TMesh*>(N);
            ASSERT_NE(M, nullptr);
            const TA3f At = M->LclMat[3];
            const int32_t C = int32_t(std::lround((At[0] + Half) / 20)), R = int32_t(std::lround((At[2] + Half) / 20));
            ASSERT_TRUE(C >= 0 && C <= TrnBlockRes && R >= 0 && R <= TrnBlockRes) << Map.Name << " " << CStrToPChar(M->Name);
            const float Ground = Terrain.Blocks[0].Elev[size_t(ElevIndex(R, C))] * 2.0f;
            float Lo = 1e9f, Hi = -1e9f;
            for (int32_t I = 0; I < M->CmpVrts; ++I) {
                Lo = std::min(Lo, M->VrtDat[0].As<TA3f>()[I][1] + At[1]);
                Hi = std::max(Hi, M->VrtDat[0].As<TA3f>()[I][1] + At[1]);
            }
            EXPECT_LT(Lo, Ground) << Map.Name << " " << CStrToPChar(M->Name);
            EXPECT_GT(Hi, Ground + 150.0f) << Map.Name << " " << CStrToPChar(M->Name);
        }
    }
}

// The arena's maps. The hub: a grid room holding the player's place, the shopkeeper's and the
// merchant's spots, the shop counter ($AA "ArenaShop") behind the shopkeeper's spot and the two
// boards ($AA "ArenaMach"), the match board at x > 0 and the roster at x < 0; nothing solid stands
// on the three spots. The indoor fight maps: each map's fight circle and its two spots lie inside
// the room with room to spare, clear of every pillar.
TEST_F(SampleData, TheArenaHubAndFightMapsHoldTheirPlaces) {
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    // Solid meshes as boxes (x, z extents) in the level.
    struct TBox {
        std::string Name;
        float X0, X1, Z0, Z1;
    };
    auto Boxes = [](const std::vector<P3DNode>& Top) {
        std::vector<TBox> Out;
        for (P3DNode N : Top)
            if (auto* M = dynamic_cast<TMesh*>(N)) {
                TBox B{CStrToPChar(M->Name), 1e9f, -1e9f, 1e9f, -1e9f};
                for (int32_t I = 0; I < M->CmpVrts; ++I) {
                    const TA3f P = M->VrtDat[0].As<TA3f>()[I];
                    B.X0 = std::min(B.X0, P[0] + M->LclMat[3][0]), B.X1 = std::max(B.X1, P[0] + M->LclMat[3][0]);
                    B.Z0 = std::min(B.Z0, P[2] + M->LclMat[3][2]), B.Z1 = std::max(B.Z1, P[2] + M->LclMat[3][2]);
                }
                Out.push_back(B);
            }
        return Out;
    };
    // How far the point lies from the box (0 inside).
    auto Gap = [](const TBox& B, float X, float Z) {
        const float DX = std::max({B.X0 - X, 0.0f, X - B.X1}), DZ = std::max({B.Z0 - Z, 0.0f, Z - B.Z1});
        return std::sqrt(DX * DX + DZ * DZ);
    };
    // A point of the room with Margin to each side on present cells.
    auto InRoom = [](const TScene& S, float X, float Z, float Margin) {
        for (float DX : {-Margin, 0.0f, Margin})
            for (float DZ : {-Margin, 0.0f, Margin}) {
                const int32_t I = CellIndexAtPoint(S.GridExt, X + DX, Z + DZ);
                if (I < 0 || !(S.WGrid[size_t(I)] & CW_Present)) return false;
            }
        return true;
    };

    TScene Hub;
    std::vector<P3DNode> HubTop;
    ReadEntry(Resource, "arenahub.lmc", Hub, HubTop);
    ASSERT_EQ(Hub.GridExt, (TA2i{32, 32}));
    const std::string Shop = std::string(1, char(0xAA)) + "ArenaShop", Mach = std::string(1, char(0xAA)) + "ArenaMach";
    const std::vector<TBox> HubBoxes = Boxes(HubTop);
    int Shops = 0, MatchBoards = 0, Rosters = 0;
    for (const TBox& B : HubBoxes) {
        const float X = (B.X0 + B.X1) / 2, Z = (B.Z0 + B.Z1) / 2;
        EXPECT_TRUE(InRoom(Hub, X, Z, 0)) << B.Name;
        if (B.Name == Shop) {
            ++Shops;
            EXPECT_LT(Gap(B, ArenaHubShopkeeper[0], ArenaHubShopkeeper[2]), 200.0f) << "the counter stands by the shopkeeper";
            EXPECT_LT(Z, ArenaHubShopkeeper[2]) << "behind the shopkeeper, seen from the player";
        } else if (B.Name == Mach) {
            (X > 0 ? MatchBoards : Rosters) += 1;
        }
    }
    EXPECT_EQ(Shops, 1);
    EXPECT_EQ(MatchBoards, 1) << "the match board at x > 0";
    EXPECT_EQ(Rosters, 1) << "the roster at x < 0";
    for (const TA3f& Spot : {ArenaHubPlayer, ArenaHubShopkeeper, ArenaHubMerchant}) {
        EXPECT_TRUE(InRoom(Hub, Spot[0], Spot[2], 150)) << Spot[0] << ", " << Spot[2];
        for (const TBox& B : HubBoxes)
            if (B.Name != "rug") EXPECT_GT(Gap(B, Spot[0], Spot[2]), 50.0f) << B.Name << " stands on the spot " << Spot[0] << ", " << Spot[2];
    }

    for (int32_t Map = 1; Map <= 5; ++Map) {
        const std::string Name = "arena" + std::to_string(Map) + ".lmc";
        TScene S;
        std::vector<P3DNode> Top;
        ReadEntry(Resource, Name, S, Top);
        const TA3f C = ArenaMapCentres[size_t(Map - 1)];
        const std::vector<TBox> Pillars = Boxes(Top);
        EXPECT_FALSE(Pillars.empty()) << Name;
        for (int32_t Step = 0; Step < 36; ++Step) {
            const float A = float(Step) * 3.14159265f / 18;
            const float X = C[0] + ArenaCircleRadius * std::sin(A), Z = C[2] + ArenaCircleRadius * std::cos(A);
            EXPECT_TRUE(InRoom(S, X, Z, 60)) << Name << ": the circle at " << X << ", " << Z;
            for (const TBox& B : Pillars) EXPECT_GT(Gap(B, X, Z), 60.0f) << Name << ": " << B.Name << " on the circle";
        }
        for (float DZ : {-200.0f, 200.0f}) EXPECT_TRUE(InRoom(S, C[0], C[2] + DZ, 60)) << Name << ": a spot";
    }
}

// Every UID the randomiser's tables name is an object of the sample database with the record its
// table needs (garments apparel, weapons a weapon, shields a shield of the rank and points the
// shield table gives); the one-of-each families (G1 .. G8, and the master's fixed outfit in place
// of G1 .. G3) never share a layer, so their picks cannot clash.
TEST_F(SampleData, TheObjectDatabaseHoldsEveryRandomiserItem) {
    TPackageLibrary Resource;
    Resource.SetSource(Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource.Update());
    TMemoryBlock Image;
    ASSERT_TRUE(Resource.GetEntryData_N(StrToCStr("objdb.ldb"), Image));
    ASSERT_TRUE(BaseObjectDB().LoadMem({Image.Memory(), size_t(Image.Size())}, "objdb.ldb"));
    struct TClear {
        ~TClear() { BaseObjectDB().Clear(); }
    } Cleared;
    auto Apparel = [](uint32_t UID) {
        TCApparel A{};
        EXPECT_TRUE(GetObjRecord(UID, PB_ApparelRec, A)) << "garment " << UID;
        return A;
    };
    std::vector<std::vector<uint32_t>> Families;
    for (int32_t T = 0; T < GarmentTables; ++T) {
        std::vector<uint32_t> UIDs;
        for (const TGarmentRowDef& R : GarmentTable(TGarmentTableId(T)))
            if (R.UID != 0) {
                const TCApparel A = Apparel(R.UID);
                EXPECT_GT(A.Impact + A.Slash, 0) << R.UID << " protects: the candidate picks weigh by it";
                UIDs.push_back(R.UID);
            }
        Families.push_back(UIDs);
    }
    for (uint32_t UID : PlainOutfit()) Apparel(UID);
    for (int32_t T = 0; T < WeaponTables; ++T)
        for (const TWeaponRowDef& R : WeaponTable(TWeaponTableId(T))) {
            if (T == WT_Shields) {
                TCShield S{};
                ASSERT_TRUE(GetObjRecord(R.UID, PB_ShieldRec, S)) << "shield " << R.UID;
                EXPECT_TRUE(R.UID == 80 || (ItemRank(S.BattleRnk) == R.Rank && ItemPoints(S.BattleRnk) == R.Points)) << R.UID;
            } else {
                EXPECT_TRUE(ObjHasProp(R.UID, PB_WeaponRec)) << "weapon " << R.UID;
            }
        }
    auto NoClash = [&](const std::vector<std::vector<uint32_t>>& Groups, const char* What) {
        for (size_t I = 0; I < Groups.size(); ++I)
            for (size_t J = I + 1; J < Groups.size(); ++J)
                for (uint32_t A : Groups[I])
                    for (uint32_t B : Groups[J]) EXPECT_FALSE(GarmentsClash(Apparel(A), Apparel(B))) << What << ": " << A << " and " << B;
    };
    NoClash({Families.begin() + GT_G1, Families.begin() + GT_G8 + 1}, "one of each");
    std::vector<std::vector<uint32_t>> Master;
    for (uint32_t UID : MasterOutfit()) Master.push_back({UID});
    Master.insert(Master.end(), Families.begin() + GT_G4, Families.begin() + GT_G8 + 1);
    NoClash(Master, "the master's outfit");
}

TEST_F(SampleData, EveryLibraryObjectReadsAndTheProjectListsTheLibrary) {
    std::ostringstream Out, Err;
    ASSERT_EQ(RunLmpPrint({Temp.File("kelmora.lmp")}, Out, Err), 0) << Err.str();
    EXPECT_NE(Out.str().find("ObjLib: 1\n  Library\n"), std::string::npos) << Out.str();
    TPackageLibrary Lib;
    Lib.SetSource(Temp.File("Library.lpk"));
    ASSERT_TRUE(Lib.Update());
    ASSERT_EQ(Lib.Entriesn(), 2);
    for (const char* Name : {"crate", "lantern"}) {
        SCOPED_TRACE(Name);
        TScene Scene;
        std::vector<P3DNode> Top;
        ReadEntry(Lib, Name, Scene, Top);
        ASSERT_EQ(Top.size(), 1u);
        EXPECT_EQ(CStrToPChar(Top[0]->Name), std::string(Name));
        EXPECT_NE(dynamic_cast<TMesh*>(Top[0]), nullptr);
    }
}

// The sample library first, then a second library that also holds "crate" (a box named
// "other") and "stool" (a box with a child left out of instances).
class ObjectLibraries : public SampleData {
protected:
    void SetUp() override {
        SampleData::SetUp();
        First.SetSource(Temp.File("Library.lpk"));
        ASSERT_TRUE(First.Update());
        TPackageWriter W;
        for (const char* Name : {"crate", "stool"}) {
            TScene Scene;
            P3DNode Box = Scene.AddChild(MakeBoxMesh("other", {5, 5, 5}, {}, nullptr));
            auto Hidden = std::make_unique<T3DNode>();
            Hidden->Name = StrToCStr("hidden");
            Hidden->NodeFlag |= NF_NotInstanced;
            Box->AddChild(std::move(Hidden));
            auto Seat = std::make_unique<T3DNode>();
            Seat->Name = StrToCStr("seat");
            Box->AddChild(std::move(Seat));
            Scene.AppendContent(std::vector<P3DNode>{Box});
            TLMCExporter X;
            X.AssignMemBlock(TMemoryBlock());
            ASSERT_TRUE(X.WriteSector(Scene));
            ASSERT_TRUE(W.AddEntry(Name, {X.Memory(), X.Memory() + X.Size()}));
        }
        ASSERT_TRUE(W.Save(Temp.File("Second.lpk")));
        Second.SetSource(Temp.File("Second.lpk"));
        ASSERT_TRUE(Second.Update());
        ClearCaught();
    }
    TPackageLibrary First, Second;
};

TEST_F(ObjectLibraries, FirstRequestGivesTheMasterLaterOnesInstancesOfIt) {
    TScene Scene;
    TObjLibManager Libs(Scene, {&First, &Second});
    EXPECT_TRUE(Libs.ObjExists(StrToCStr("Crate")));
    EXPECT_FALSE(Libs.ObjExists(StrToCStr("table")));
    EXPECT_EQ(Libs.GetLibObj(StrToCStr("table")), nullptr);
    std::unique_ptr<T3DNode> M = Libs.GetLibObj(StrToCStr("Crate"));
    ASSERT_NE(M, nullptr);
    EXPECT_TRUE(M->NodeFlag & NF_LibMaster);
    EXPECT_EQ(CStrToPChar(M->Name), std::string("crate"));
    ASSERT_NE(dynamic_cast<TMesh*>(M.get()), nullptr);
    // The first library's crate (half extent 30), not the second's (5).
    EXPECT_FLOAT_EQ(std::fabs(dynamic_cast<TMesh*>(M.get())->VrtDat[0].As<TA3f>()[0][0]), 30);
    const P3DNode Master = Scene.AddChild(std::move(M));
    EXPECT_EQ(Libs.MasterOf(StrToCStr("crate")), Master);
    for (int Round = 0; Round < 2; ++Round) {
        std::unique_ptr<T3DNode> I = Libs.GetLibObj(StrToCStr("crate"));
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(I->InstanceOf, Master);
        Scene.AddChild(std::move(I));
    }
    EXPECT_EQ(Master->InstanceList().size(), 2u);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

TEST_F(ObjectLibraries, InstanceTreesLeaveOutNotInstancedChildrenAndPartsAreMarked) {
    TScene Scene;
    TObjLibManager Libs(Scene, {&First, &Second});
    const P3DNode Master = Scene.AddChild(Libs.GetLibObj(StrToCStr("stool")));
    ASSERT_NE(Master, nullptr);
    ASSERT_EQ(Master->LastChildIndex(), 1);
    for (int32_t C = 0; C <= 1; ++C) EXPECT_EQ(Master->GetChild(C)->NodeFlag & NF_LibPart, uint32_t(NF_LibPart));
    std::unique_ptr<T3DNode> I = Libs.GetLibObj(StrToCStr("stool"));
    ASSERT_NE(I, nullptr);
    ASSERT_EQ(I->LastChildIndex(), 0);
    EXPECT_EQ(CStrToPChar(I->GetChild(0)->Name), std::string("seat"));
    EXPECT_EQ(I->GetChild(0)->InstanceOf, Master->GetChild(1));
}

TEST_F(ObjectLibraries, DeletedMastersFreeTheirSlotOrHandItToTheirHeir) {
    TScene Scene;
    TObjLibManager Libs(Scene, {&First, &Second});
    // Without instances: the slot is freed and the next request loads a new master.
    P3DNode Master = Scene.AddChild(Libs.GetLibObj(StrToCStr("lantern")));
    Master->Delete(DF_FreeNow);
    EXPECT_EQ(Libs.MasterOf(StrToCStr("lantern")), nullptr);
    std::unique_ptr<T3DNode> Again = Libs.GetLibObj(StrToCStr("lantern"));
    ASSERT_NE(Again, nullptr);
    EXPECT_TRUE(Again->NodeFlag & NF_LibMaster);
    Master = Scene.AddChild(std::move(Again));
    // With an instance: the instance becomes the master and later requests instance it.
    const P3DNode Heir = Scene.AddChild(Libs.GetLibObj(StrToCStr("lantern")));
    ASSERT_EQ(Heir->InstanceOf, Master);
    Master->Delete(DF_FreeNow);
    EXPECT_EQ(Heir->InstanceOf, Heir);
    EXPECT_EQ(Libs.MasterOf(StrToCStr("lantern")), Heir);
    std::unique_ptr<T3DNode> Next = Libs.GetLibObj(StrToCStr("lantern"));
    ASSERT_NE(Next, nullptr);
    EXPECT_EQ(Next->InstanceOf, Heir);
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

// Writes a content file of the given nodes (children of a fresh scene) into Library as entry Name.
void AddContentEntry(TPackageWriter& W, const std::string& Name, const std::function<void(TScene&)>& Fill) {
    TScene Scene;
    Fill(Scene);
    std::vector<P3DNode> Top;
    for (const auto& C : Scene.ChildList()) Top.push_back(C.get());
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    ASSERT_TRUE(X.WriteSector(Scene));
    ASSERT_TRUE(W.AddEntry(Name, {X.Memory(), X.Memory() + X.Size()}));
}

// A node that the writer stores as an instance of the library object Name.
std::unique_ptr<T3DNode> LibRef(const char* Name, TA3f At = {}) {
    auto N = std::make_unique<T3DNode>();
    N->Name = StrToCStr(Name);
    N->NodeFlag |= NF_LibMaster;
    N->LclMat[3] = At;
    return N;
}

TEST_F(ObjectLibraries, ContentNamingLibraryObjectsLoadsEachOnceIntoTheSceneReadingIt) {
    ProjectManager = std::make_unique<TProjectManager>();
    for (const char* File : {"Library.lpk", "Second.lpk"}) {
        auto L = std::make_unique<TPackageLibrary>();
        L->SetSource(Temp.File(File));
        ASSERT_TRUE(L->Update());
        ProjectManager->ObjLib.push_back(std::move(L));
    }
    TPackageWriter W;
    AddContentEntry(W, "room.lmc", [](TScene& S) {
        S.AddChild(LibRef("crate", {1, 0, 0}));
        S.AddChild(LibRef("table", {2, 0, 0}));   // in no library
        S.AddChild(LibRef("Crate", {3, 0, 0}));
        S.AddChild(LibRef("stool", {4, 0, 0}));
    });
    ASSERT_TRUE(W.Save(Temp.File("Room.lpk")));
    TPackageLibrary Room;
    Room.SetSource(Temp.File("Room.lpk"));
    ASSERT_TRUE(Room.Update());
    {
        TScene Scene;   // made while the project is open: its manager uses the project's libraries
        ASSERT_NE(Scene.ObjLibMgr, nullptr);
        std::vector<P3DNode> Top;
        ReadEntry(Room, "room.lmc", Scene, Top);
        ASSERT_EQ(Top.size(), 3u);
        const P3DNode Crate = Top[0];
        EXPECT_EQ(CStrToPChar(Crate->Name), std::string("crate"));
        EXPECT_EQ(Crate->InstanceOf, Crate);
        EXPECT_EQ(Scene.ObjLibMgr->MasterOf(StrToCStr("crate")), Crate);
        ASSERT_NE(dynamic_cast<TMesh*>(Crate), nullptr);   // the first library's crate, a mesh
        EXPECT_EQ(Crate->LclMat[3], (TA3f{1, 0, 0}));
        EXPECT_EQ(Top[1]->InstanceOf, Crate);             // loaded once, then instanced
        EXPECT_EQ(Top[1]->LclMat[3], (TA3f{3, 0, 0}));
        EXPECT_EQ(Top[2]->LastChildIndex(), 1);          // the master keeps its not-instanced child
        // A second file read into the same scene instances the masters already there.
        std::vector<P3DNode> More;
        ReadEntry(Room, "room.lmc", Scene, More);
        ASSERT_EQ(More.size(), 3u);
        EXPECT_EQ(More[0]->InstanceOf, Crate);
        EXPECT_EQ(More[2]->InstanceOf, Top[2]);
        EXPECT_EQ(More[2]->LastChildIndex(), 0);
        EXPECT_EQ(Crate->InstanceList().size(), 3u);
    }
    ProjectManager.reset();
}

TEST_F(ObjectLibraries, AnObjectThatContainsItselfIsRefusedInsteadOfLoadedForever) {
    TPackageWriter W;
    auto BoxHolding = [](const char* Box, const char* Holds) {
        return [=](TScene& S) {
            P3DNode B = S.AddChild(MakeBoxMesh(Box, {5, 5, 5}, {}, nullptr));
            B->AddChild(LibRef(Holds, {0, 10, 0}));
        };
    };
    AddContentEntry(W, "loop", BoxHolding("loop", "loop"));
    AddContentEntry(W, "ping", BoxHolding("ping", "pong"));
    AddContentEntry(W, "pong", BoxHolding("pong", "ping"));
    ASSERT_TRUE(W.Save(Temp.File("Loops.lpk")));
    TPackageLibrary Loops;
    Loops.SetSource(Temp.File("Loops.lpk"));
    ASSERT_TRUE(Loops.Update());
    TScene Scene;
    TObjLibManager Libs(Scene, {&Loops});
    struct TCase {
        const char* Name;
        int32_t Children;   // of the master: the refused inner copy is missing
    };
    for (const TCase C : {TCase{"loop", -1}, TCase{"ping", 0}}) {
        SCOPED_TRACE(C.Name);
        ClearCaught();
        const P3DNode M = Scene.AddChild(Libs.GetLibObj(StrToCStr(C.Name)));
        ASSERT_NE(M, nullptr);
        EXPECT_EQ(M->LastChildIndex(), C.Children);
        ASSERT_EQ(CaughtEntries().size(), 1u) << ::testing::PrintToString(CaughtEntries());
        EXPECT_TRUE(CaughtContains(std::string("Error loading library object: ") + C.Name + "\nthe object contains itself"));
    }
    // ping holds pong, whose own ping was refused; pong is registered and instanced from now on.
    const P3DNode Pong = Libs.MasterOf(StrToCStr("pong"));
    ASSERT_NE(Pong, nullptr);
    EXPECT_EQ(Pong->LastChildIndex(), -1);
    EXPECT_EQ(Pong->Parent, Scene.GetChild(1));
    EXPECT_EQ(Libs.MasterOf(StrToCStr("ping")), Scene.GetChild(1));   // each master in its own slot
    std::unique_ptr<T3DNode> Again = Libs.GetLibObj(StrToCStr("loop"));
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(Again->InstanceOf, Libs.MasterOf(StrToCStr("loop")));
}

TEST_F(ObjectLibraries, AnEntryLoadsStraightIntoASector) {
    TScene Scene;
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    ASSERT_TRUE(LoadLibEntry(First, First.GetEntry(StrToCStr("lantern")), Scene, Nodes));
    ASSERT_EQ(Nodes.size(), 1u);
    EXPECT_EQ(CStrToPChar(Nodes[0]->Name), std::string("lantern"));
    EXPECT_FALSE(Nodes[0]->NodeFlag & NF_LibMaster);   // a plain copy, registered nowhere
    EXPECT_FALSE(LoadLibEntry(First, 7, Scene, Nodes));
    EXPECT_TRUE(Nodes.empty());
    EXPECT_TRUE(CaughtEntries().empty()) << ::testing::PrintToString(CaughtEntries());
}

TEST_F(ObjectLibraries, ABrokenEntryIsReportedWithItsName) {
    TPackageWriter W;
    ASSERT_TRUE(W.AddEntry("junk", {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(W.Save(Temp.File("Junk.lpk")));
    TPackageLibrary Junk;
    Junk.SetSource(Temp.File("Junk.lpk"));
    ASSERT_TRUE(Junk.Update());
    TScene Scene;
    TObjLibManager Libs(Scene, {&Junk});
    EXPECT_EQ(Libs.GetLibObj(StrToCStr("junk")), nullptr);
    EXPECT_TRUE(CaughtContains("Error loading library object: junk")) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(Libs.MasterOf(StrToCStr("junk")), nullptr);
}

TEST_F(ObjectLibraries, AnEntryWithABadNodeHandleFailsKeepingTheNodesBefore) {
    // The entry's content names a parent that is no node: the read fails, as a scene's would.
    std::vector<uint8_t> Bad;
    for (const TBadContent& F : BadContentFiles())
        if (std::string(F.Name) == "parent handle naming no node") Bad = F.Bytes;
    ASSERT_FALSE(Bad.empty());
    TPackageWriter W;
    ASSERT_TRUE(W.AddEntry("crooked", Bad));
    ASSERT_TRUE(W.Save(Temp.File("Crooked.lpk")));
    TPackageLibrary Crooked;
    Crooked.SetSource(Temp.File("Crooked.lpk"));
    ASSERT_TRUE(Crooked.Update());
    TScene Scene;
    std::vector<std::unique_ptr<T3DNode>> Nodes;
    EXPECT_FALSE(LoadLibEntry(Crooked, Crooked.GetEntry(StrToCStr("crooked")), Scene, Nodes));
    ASSERT_EQ(Nodes.size(), 1u);
    EXPECT_EQ(CStrToPChar(Nodes[0]->Name), std::string("Root"));
    EXPECT_TRUE(CaughtContains("parent handle 99 names no node")) << ::testing::PrintToString(CaughtEntries());
    ClearCaught();
}

}  // namespace
