// The character factory on the sample data mkdata writes: the body-part walk and the piece names,
// a record built into a body (its parts, its scale and height by race and height), garments fitted
// (naked parts, variant pieces, armour sounds, the model cache shared by two builds), hair and the
// helmet that hides it, and the records a race cannot be loaded from.
#include "game/data/factory/QV_FactoryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "characters/body/QV_HumanoidBody.h"
#include "characters/support/QV_ItemBlocks.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/state/LM_ProgramState.h"
#include "physics/soft/LM_Cloth.h"
#include "scene/content/LM_ContentFormat.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/animation/LM_Morphing.h"
#include "scene/meshes/LM_Mesh.h"
#include "support/LM_CatchSink.h"
#include "core/gl/LM_OpenGL.h"
#include "core/gl/LM_Textures.h"
#include "support/LM_RealGL.h"
#include "game/data/factory/QV_RaceMorphs.h"
#include "game/data/factory/QV_SkinColours.h"
#include "render/effects/LM_ProcObjTextures.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleCharacters.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

class CharacterFactory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FactoryData().Problem, "");
        ClearCaught();
        InitialiseMotileBodies();
    }
    void TearDown() override { FinaliseMotileBodies(); }
    // A character built from Record into the scene's sector (not yet appended).
    OwnedNode Build(TCharacterFactory& F, TQVCharacter& Record) {
        F.CharDesc = &Record;
        return F.GenCharacter(Scene);
    }
    TSampleAnimation Sample;
    TScene Scene;
};

std::string Name(const CStr& N) { return CStrToPChar(N); }

// Every message caught, one a line (what a failed expectation prints).
std::string Messages() {
    std::string All;
    for (const std::string& E : CaughtEntries()) All += E + "\n";
    return All;
}

// The messages but the mesh analysis's notes: drawn with a normal map, the skin gets tangents, and
// the sample body's texture mapping has faces without area at the ends of its parts.
std::string MessagesButMeshNotes() {
    std::string All;
    for (const std::string& E : CaughtEntries())
        if (E.find("|Mesh analysis|") == std::string::npos) All += E + "\n";
    return All;
}

std::vector<std::string> FittedOf(const TCharacterFactory& F, uint32_t UID) {
    std::vector<std::string> Out;
    for (const auto& P : F.Fitted)
        if (P.ItmUID == UID) Out.push_back(Name(P.Piece));
    return Out;
}

}  // namespace

// A piece's part and coverage come from four leading decimal digits, the part in 01..18. A name
// whose leading characters are not all digits names no part: read as digits without a check, "0:00"
// gave part 10 and "09a0" a coverage of 490.
TEST(BodyParts, PieceNamesNeedFourDigitsAndAPartInRange) {
    const struct {
        const char* Name;
        int32_t Part, Cover;
    } Cases[] = {
        {"0900tunic", 9, 0}, {"0903tunicin", 9, 3}, {"1899", 18, 99}, {"0100", 1, 0},
        {"1900x", 0, 0},     {"0000x", 0, 0},       {"0:00", 0, 0},    {"09a0", 0, 0},
        {"9x00", 0, 0},      {"tunic", 0, 0},       {"09", 0, 0},      {"", 0, 0},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PiecePart(StrToCStr(C.Name)), C.Part);
        EXPECT_EQ(PieceCoverage(StrToCStr(C.Name)), C.Cover);
    }
}

// The walk takes, for each child part, the child whose direction lies closest to the table's; a
// child pointing nowhere near any part (no positive dot product) is left unassigned, and a part
// without a candidate is skipped with its subtree.
TEST(BodyParts, TheWalkFollowsTheDirectionsAndIgnoresChildrenPointingAway) {
    auto Node = [](T3DNode& Parent, TA3f At) {
        auto N = std::make_unique<T3DNode>();
        N->LclMat[3] = At;
        return Parent.AddChild(std::move(N));
    };
    T3DNode Root;
    const P3DNode Back = Node(Root, {0, 0, -10});      // behind the pelvis: no positive dot with any child part
    const P3DNode Left = Node(Root, {-8, -8, 0});      // thigh, -x
    const P3DNode Up = Node(Root, {0, 9, 0});          // abdomen
    const P3DNode Shin = Node(*Left, {0, -40, 0});
    const P3DNode Up2 = Node(*Left, {0, 40, 0});       // above the thigh: the shin's dot is negative
    TBodyPartNodes Parts;
    EXPECT_EQ(AssignParts(Root, &Parts), 4);   // the pelvis, the -x thigh and shin, the abdomen
    EXPECT_EQ(Root.ObjHandle, 1);
    EXPECT_EQ(Left->ObjHandle, 2);
    EXPECT_EQ(Shin->ObjHandle, 3);
    EXPECT_EQ(Up->ObjHandle, 8);
    EXPECT_EQ(Back->ObjHandle, 0);
    EXPECT_EQ(Up2->ObjHandle, 0);
    // The +x thigh (part 5) had no candidate (the back child's dot is 0, the -x thigh's negative).
    EXPECT_EQ(Parts[4], nullptr);
    EXPECT_EQ(Parts[1], Left);
}

// The base body of race 0 read from humanbase.lmc, and a character built from it: all 18 parts
// found, each node the humanoid's part of that number, every part a body of the character's.
TEST_F(CharacterFactory, ABuiltBodyHasItsEighteenPartsEachWithItsLimb) {
    TCharacterFactory& F = SharedFactory();
    TQVCharacter C = Dressed({UID_Loincloth});
    OwnedNode Root = Build(F, C);
    ASSERT_NE(Root, nullptr) << CaughtEntries().size();
    EXPECT_EQ(AssignParts(*Root, nullptr), BodyParts);
    TBodyPartNodes Parts;
    AssignParts(*Root, &Parts);
    for (int32_t P = 1; P <= BodyParts; ++P) {
        SCOPED_TRACE(P);
        ASSERT_NE(Parts[size_t(P - 1)], nullptr);
        EXPECT_EQ(Name(Parts[size_t(P - 1)]->Name), HumanoidParts[size_t(P - 1)].Name);
        EXPECT_NE(dynamic_cast<TMotilePart*>(Parts[size_t(P - 1)]->PhysObj.get()), nullptr);
    }
    TMotileDynamics* B = BodyOf(*Root);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Part.size(), size_t(BodyParts));
    EXPECT_EQ(B->CharDesc->Profession, C.Profession);
    // The pelvis's balance points and the shins' ground anchors came with the base body.
    EXPECT_EQ(dynamic_cast<TMotilePart*>(Parts[8]->PhysObj.get())->BlncPt.size(), 4u);
    EXPECT_EQ(dynamic_cast<TMotilePart*>(Parts[2]->PhysObj.get())->BlncAn.size(), 1u);
    EXPECT_EQ(Messages(), "");
}

// Height scales the body and sets its standing height; a bigger race scales it further. Race 3 is
// read from the same body (an ogre package of its own).
TEST_F(CharacterFactory, HeightAndRaceScaleTheBody) {
    TPackageWriter Ogres;
    ASSERT_TRUE(Ogres.AddEntry("ogrebase.lmc", HumanBaseContent()));
    ASSERT_TRUE(Ogres.AddEntry("humanbase.lmc", HumanBaseContent()));
    TTempDir Dir("lm_ogres");
    ASSERT_TRUE(Ogres.Save(Dir.File("Ogres.lpk")));
    TPackageLibrary Lib;
    Lib.SetSource(Dir.File("Ogres.lpk"));
    ASSERT_TRUE(Lib.Update());
    const struct {
        uint32_t Race;
        float Height, Scale, CharHgt;
    } Cases[] = {
        {0, 0, 1, 108.18f}, {0, 1, 0.95f, 97.08f}, {0, -1, 1.05f, 119.28f}, {3, 1, 1.5f * 0.95f, 97.08f}, {3, 0, 1.5f, 108.18f},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE("race " + std::to_string(K.Race) + ", height " + std::to_string(K.Height));
        TFactorySources S = FactoryData().Sources();
        S.Resource = &Lib;
        TCharacterFactory F(S);
        TQVCharacter C = Dressed({UID_Loincloth}, K.Height);
        C.Profession = K.Race << 8;
        OwnedNode Root = Build(F, C);
        ASSERT_NE(Root, nullptr);
        const TMotileDynamics* B = BodyOf(*Root);
        EXPECT_FLOAT_EQ(B->Scale, K.Scale);
        EXPECT_FLOAT_EQ(B->CharSize, K.Scale);
        EXPECT_NEAR(B->CharHgt, K.CharHgt, 1e-4f);
        TBodyPartNodes Parts;
        AssignParts(*Root, &Parts);
        for (const P3DNode N : Parts) EXPECT_FLOAT_EQ(dynamic_cast<TTetraRBD*>(N->PhysObj.get())->Scale, K.Scale);
        EXPECT_EQ(B->RaceFlag, K.Race);
    }
}

// A race whose body cannot be read builds nothing and says so: an empty slot of the table, a race
// number beyond it (a damaged record's), and the human body missing from the package.
TEST_F(CharacterFactory, ARaceWithoutABodyBuildsNothing) {
    TPackageLibrary Empty;
    for (const uint32_t Profession : {0x0800u, 0xFF00u, 0x0100u}) {
        SCOPED_TRACE(Profession);
        ClearCaught();
        TCharacterFactory& F = SharedFactory();
        TQVCharacter C = Dressed({UID_Loincloth});
        C.Profession = Profession;
        EXPECT_EQ(Build(F, C), nullptr);
        EXPECT_TRUE(CaughtContains("Unable to load body model.")) << CaughtEntries().size();
    }
}

// Which naked parts stay, which pieces are chosen, which garment sounds a part: a table of outfits.
// The tunic's chest piece for wear under a vest ("0903", which needs the chest's regions 0 and 1
// covered) is chosen over the plain one only when the vest covers them; the vest leaves the naked
// chest when worn alone (it covers only its own layer).
TEST_F(CharacterFactory, GarmentsAreFittedPieceByPiece) {
    const uint32_t AllParts = (1u << BodyParts) - 1;
    auto Bit = [](std::initializer_list<int> Parts) {
        uint32_t M = 0;
        for (int P : Parts) M |= 1u << (P - 1);
        return M;
    };
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
        uint32_t Naked;
        std::vector<std::pair<uint32_t, std::vector<std::string>>> Pieces;
        std::vector<std::pair<int, uint32_t>> Sounds;   // part, sound kind
    } Cases[] = {
        {"loincloth", {UID_Loincloth}, AllParts & ~Bit({1}), {{UID_Loincloth, {"0100loin"}}}, {{1, 1}, {9, 0}}},
        {"tunic",
         {UID_Loincloth, UID_Tunic},
         AllParts & ~Bit({1, 8, 9, 12, 15}),
         {{UID_Tunic, {"0800tunic", "0900tunic", "1200tunic", "1500tunic"}}},
         {{9, 1}, {12, 1}}},
        {"tunic under a vest",
         {UID_Loincloth, UID_Vest, UID_Tunic},
         AllParts & ~Bit({1, 8, 9, 12, 15}),
         {{UID_Tunic, {"0800tunic", "0903tunicin", "1200tunic", "1500tunic"}}, {UID_Vest, {"0900vest"}}},
         // The tunic comes first (its layer is inner) and shows more of the chest (region 2) than
         // the vest (regions 0 and 1): the first larger visible mask keeps the part's sound.
         {{9, 1}, {8, 1}}},
        {"a vest alone: the naked chest stays", {UID_Loincloth, UID_Vest}, AllParts & ~Bit({1}), {{UID_Vest, {"0900vest"}}}, {{9, 2}}},
        {"trousers over the loincloth, boots",
         {UID_Loincloth, UID_Trousers, UID_Boots},
         AllParts & ~Bit({1, 2, 3, 4, 5, 6, 7}),
         {{UID_Loincloth, {}}, {UID_Trousers, {"0100trous", "0200trous", "0300trous", "0500trous", "0600trous"}}, {UID_Boots, {"0400boot", "0700boot"}}},
         {{1, 1}, {4, 2}, {7, 2}}},
        {"a cap: the head stays (the cap covers one of its bits)", {UID_Loincloth, UID_Cap}, AllParts & ~Bit({1}), {{UID_Cap, {"1000cap"}}}, {{10, 1}}},
    };
    TCharacterFactory& F = SharedFactory();
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TQVCharacter C = Dressed(K.Worn);
        OwnedNode Root = Build(F, C);
        ASSERT_NE(Root, nullptr);
        EXPECT_EQ(F.NakedMask, K.Naked);
        for (const auto& [UID, Want] : K.Pieces) {
            std::vector<std::string> Got = FittedOf(F, UID), Sorted = Want;
            std::sort(Got.begin(), Got.end());
            std::sort(Sorted.begin(), Sorted.end());
            EXPECT_EQ(Got, Sorted) << "item " << UID;
        }
        for (const auto& [P, Kind] : K.Sounds) {
            EXPECT_EQ(F.PartSnd[size_t(P - 1)].Kind, Kind) << "part " << P;
            EXPECT_EQ(dynamic_cast<TMotilePart*>(F.Part[size_t(P - 1)]->PhysObj.get())->SndSet, int32_t(Kind)) << "part " << P;
        }
        ASSERT_NE(F.SkinMesh, nullptr);
        EXPECT_GE(F.SkinMesh->Faces, 0);
        EXPECT_EQ(Messages(), "");
    }
}

// Two characters built from one record are two trees of their own, sharing the garment masters of
// the model cache: the second build reads no model again.
TEST_F(CharacterFactory, TwoBuildsOfOneRecordShareTheCachedModels) {
    TCharacterFactory& F = SharedFactory();
    TQVCharacter C = Dressed({UID_Loincloth, UID_Tunic, UID_Cap});
    OwnedNode A = Build(F, C);
    ASSERT_NE(A, nullptr);
    const std::vector<TLoadedItem> First = F.ItemCache;
    const TMesh* SkinA = F.SkinMesh;
    const size_t ModelNodes = size_t(F.ModelScene().LastChildIndex() + 1);
    OwnedNode B = Build(F, C);
    ASSERT_NE(B, nullptr);
    EXPECT_NE(A.get(), B.get());
    EXPECT_NE(SkinA, F.SkinMesh);
    ASSERT_GE(First.size(), 3u);
    ASSERT_EQ(F.ItemCache.size(), First.size());
    for (size_t I = 0; I < First.size(); ++I) EXPECT_EQ(F.ItemCache[I].Nodes, First[I].Nodes);
    EXPECT_EQ(size_t(F.ModelScene().LastChildIndex() + 1), ModelNodes);
    // The same pieces, the same skin.
    EXPECT_EQ(SkinA->Faces, F.SkinMesh->Faces);
}

// Hair: style n is the n-th entry of CharExt (the sample has three); a style beyond them grows none,
// and a garment covering the head's bit 1 (the cap) hides it.
TEST_F(CharacterFactory, HairGrowsByStyleUnlessAHelmetCoversIt) {
    const uint32_t Styles = uint32_t(FactoryData().CharExt.Entriesn());
    ASSERT_EQ(Styles, 3u);
    const struct {
        uint32_t Style;
        std::vector<uint32_t> Worn;
        const char* Hair;   // the hair's node name, "" for none
    } Cases[] = {
        {0, {UID_Loincloth}, ""},       {1, {UID_Loincloth}, "hair01"}, {2, {UID_Loincloth}, "hair02"}, {Styles, {UID_Loincloth}, "hair03"},
        {Styles + 1, {UID_Loincloth}, ""}, {1, {UID_Loincloth, UID_Cap}, ""},
    };
    TCharacterFactory& F = SharedFactory();
    for (const auto& K : Cases) {
        SCOPED_TRACE("style " + std::to_string(K.Style) + (K.Worn.size() > 1 ? " under a cap" : ""));
        TQVCharacter C = Dressed(K.Worn, 0, K.Style);
        OwnedNode Root = Build(F, C);
        ASSERT_NE(Root, nullptr);
        P3DNode Hair = nullptr;
        const bool Found = TCharacterFactory::FindHair(*Root, Hair, false);
        EXPECT_EQ(Found, *K.Hair != 0);
        if (!Found) continue;
        EXPECT_EQ(Name(Hair->Name), K.Hair);
        EXPECT_EQ(Hair->Parent, F.Part[size_t(BodyPartHead - 1)]);
    }
}

namespace {

constexpr int32_t TenSeconds = 10000 / 12;   // simulation steps of 12 ms

// The game's frame of the scene: its validation frees what left it (the old skin of a regeneration).
void ValidateFrame(TScene& Scene) {
    bool Done = true;
    Scene.SceneTime = uint32_t(MainState().GameTime);
    Scene.Validate(Done);
}

// Steps W Steps times; false (with Why) when the body left its feet or went non-finite.
bool KeepsStanding(TBodyScene& W, const TMotileDynamics& B, int32_t Steps, std::string& Why) {
    for (int32_t S = 0; S < Steps; ++S) {
        W.Step();
        if (B.MStatus != MS_Standing) {
            Why = "status " + std::to_string(B.MStatus) + " at step " + std::to_string(S);
            return false;
        }
        if (!std::isfinite(RootPosition(B)[1])) {
            Why = "non-finite at step " + std::to_string(S);
            return false;
        }
    }
    return true;
}

}  // namespace

// A record becomes a body that stands: the default character (the base garment) and one dressed
// head to foot with a cap, each built, joined to the simulation on the sample floor and left standing
// for ten simulated seconds: on its feet throughout, its pelvis at a standing height at the end.
TEST_F(CharacterFactory, ARecordBecomesABodyThatStandsTenSeconds) {
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
    } Cases[] = {{"the default record", {UID_Loincloth}},
                 {"dressed, with a cap", {UID_Loincloth, UID_Tunic, UID_Trousers, UID_Boots, UID_Cap, UID_Vest}}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TCharacterFactory& F = SharedFactory();
        TBodyScene W(TStepping::ThreadPass);
        W.AddFloor();
        TQVCharacter C = Dressed(K.Worn);
        if (K.Worn.size() == 1) InitDefaultCharacter(C);
        F.CharDesc = &C;
        OwnedNode Root = F.GenCharacter(W.Scene);
        ASSERT_NE(Root, nullptr);
        PMotileDynamics B = JoinStanding(W, std::move(Root), {0, 0, 0});
        std::string Why;
        EXPECT_TRUE(KeepsStanding(W, *B, TenSeconds, Why)) << Why;
        const float H = PelvisHeight(*B);
        std::printf("%s: pelvis %.1f above the ground after 10 s\n", K.Name, H);
        EXPECT_GT(H, 80.0f);
        EXPECT_LT(H, 105.0f);
    }
}

// The same with a sword in the right hand, a shield in the left and a cap on the head: the body the
// factory built takes the sample sword and shield as the spawn arms it (the held items themselves
// come from the item models, not from the factory), and stands ten seconds with them.
TEST_F(CharacterFactory, AnArmedCharacterWithACapStandsTenSeconds) {
    TItemBlocks Items;
    TCharacterFactory& F = SharedFactory();
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    TQVCharacter C = Dressed({UID_Loincloth, UID_Tunic, UID_Trousers, UID_Cap});
    C.HandEq = {{{UID_Sword, 0x100}, {UID_Shield, 0x100}}};
    F.CharDesc = &C;
    OwnedNode Root = F.GenCharacter(W.Scene);
    ASSERT_NE(Root, nullptr);
    PMotileDynamics B = JoinStanding(W, std::move(Root), {0, 0, 0});
    for (int32_t S = 0; S < 20; ++S) W.Step();
    TMotilePart& Sword = AddItemBody(W, Items, SwordModel, {200, 100, 0});
    TMotilePart& Shield = AddItemBody(W, Items, ShieldModel, {-200, 100, 0});
    W.Step();
    ASSERT_TRUE(TakeWeapon(*B, Sword));
    ASSERT_TRUE(AcquireShield(*B, Shield, 1));
    std::string Why;
    EXPECT_TRUE(KeepsStanding(W, *B, TenSeconds, Why)) << Why;
    EXPECT_EQ(B->Weapon, &Sword);
    EXPECT_EQ(B->Shield, &Shield);
    const float H = PelvisHeight(*B);
    std::printf("armed, with a cap: pelvis %.1f above the ground after 10 s\n", H);
    EXPECT_GT(H, 80.0f);
    EXPECT_LT(H, 105.0f);
}

// Regenerated in place while it stands in the simulation: a change of clothes (the body stays in the
// simulation) and then of height (the body leaves it, is rebuilt and joins again, taller by 2.22):
// it keeps standing where it stood, its new skin and height in place.
TEST_F(CharacterFactory, RegenerationInPlaceKeepsTheBodyStanding) {
    TCharacterFactory& F = SharedFactory();
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    TQVCharacter C = Dressed({UID_Loincloth});
    F.CharDesc = &C;
    OwnedNode Made = F.GenCharacter(W.Scene);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Made;
    PMotileDynamics B = JoinStanding(W, std::move(Made), {0, 0, 0});
    std::string Why;
    ASSERT_TRUE(KeepsStanding(W, *B, 200, Why)) << Why;
    const TA3f Stood = RootPosition(*B);

    C.Equip.push_back({UID_Tunic, 0});
    F.CharDesc = &C;
    ASSERT_TRUE(F.RegenCharacterE(Root));
    ValidateFrame(W.Scene);
    EXPECT_EQ(FittedOf(F, UID_Tunic).size(), 4u);
    EXPECT_EQ(B, BodyOf(Root));
    ASSERT_TRUE(KeepsStanding(W, *B, 200, Why)) << Why;

    C.Height = -0.2f;
    ASSERT_TRUE(F.RegenCharacter(Root));
    ValidateFrame(W.Scene);
    EXPECT_EQ(B, BodyOf(Root));
    EXPECT_NEAR(B->CharHgt, 108.2f + 2.22f, 1e-3f);
    EXPECT_FLOAT_EQ(B->Scale, 1.01f);
    const int32_t Joined = B->SimStep;
    EXPECT_TRUE(KeepsStanding(W, *B, TenSeconds, Why)) << Why;
    EXPECT_TRUE(Root.SimInUse()) << "the body is back in the simulation";
    EXPECT_GE(B->SimStep, Joined + TenSeconds - 1) << "and stepped by it";
    const TA3f Now = RootPosition(*B);
    const float Moved = std::hypot(Now[0] - Stood[0], Now[2] - Stood[2]);
    std::printf("after the regenerations: pelvis %.1f above the ground, %.1f from where it stood\n", PelvisHeight(*B), Moved);
    EXPECT_LT(Moved, 30.0f);
    EXPECT_GT(PelvisHeight(*B), 80.0f);
    EXPECT_EQ(Messages(), "");
}

// The physique pad's corners and middle give the four weights.
TEST(RaceMorphs, PhysiqueWeightsAtThePadsCorners) {
    const struct {
        float X, Y;
        std::array<float, 4> W;
    } Cases[] = {
        {0, 1, {1, 0, 0, 0}}, {0, 0, {0, 0, 0, 1}}, {0.5f, 0, {0, 0, 1, 0}},
        {1, 1, {0, 1, 0, 0}}, {1, 0, {0, 0.75f, 0.5f, 0}}, {0.5f, 1, {0, 0, 0, 0}},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(std::to_string(K.X) + ", " + std::to_string(K.Y));
        const std::array<float, 4> W = PhysiqueWeights(K.X, K.Y);
        for (size_t I = 0; I < 4; ++I) EXPECT_NEAR(W[I], K.W[I], 1e-6f) << "w" << I;
    }
}

// Every target's amount from the record, for sets of 11 targets and of 4 (which takes the female
// weights in 0..3 and skips the rest).
TEST(RaceMorphs, TargetAmountsFromSexAgeDecompositionAndHeight) {
    auto Record = [](bool Female, float Px, float Py, float Decomp, float Age, float Height) {
        TQVCharacter C;
        C.Profession = Female ? 1 : 0;
        C.Physique[0] = Px;
        C.Physique[1] = Py;
        C.Decomp = Decomp;
        C.Age = Age;
        C.Height = Height;
        return C;
    };
    const struct {
        const char* Name;
        TQVCharacter C;
        size_t Targets;
        std::vector<float> Want;
    } Cases[] = {
        {"a decomposed female", Record(true, 0.25f, 1, 1, 0, 0), 11, {0, 0, 0, 0, 0.5f, 1, 2, 0, 0, 0, 0}},
        {"an old male", Record(false, 0, 1, 0, 1, 0.5f), 11, {0.7f, 0, 0, 0, 0.49f, 0, 0, 0, 0, 0, 0.5f}},
        {"an old thin male", Record(false, 0, 0, 0, 1, 0), 11, {0, 0, 0, 1, 0.7f, 0, 0, 0, 0, 0, 0}},
        {"a female in a set of four", Record(true, 0, 0, 0, 0, 1), 4, {0, 0, 0, 1}},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        std::vector<float> A(K.Targets, 9.0f);
        MorphAmounts(K.C, A);
        ASSERT_EQ(A.size(), K.Want.size());
        for (size_t I = 0; I < A.size(); ++I) EXPECT_NEAR(A[I], K.Want[I], 1e-5f) << "target " << I;
    }
}

// The program's factory: made on first use from the open project's packages (race 0 set), handed
// out again after that, and freed with its packages by the context's shutdown, so the next use
// makes it afresh. A body it built is regenerated through the wrappers that take the body.
TEST_F(CharacterFactory, TheProgramsFactoryLivesUntilTheContextShutsDown) {
    TScopedOverride<std::unique_ptr<TProjectManager>> Project(ProjectManager, std::make_unique<TProjectManager>());
    ProjectManager->FRootPath = FactoryData().Temp.File("");
    auto Resource = std::make_unique<TPackageLibrary>();
    Resource->SetSource(FactoryData().Temp.File("Resource.lpk"));
    ASSERT_TRUE(Resource->Update());
    TScopedOverride<std::unique_ptr<TPackageLibrary>> Res(ResourcePackage, std::move(Resource));
    ASSERT_EQ(::CharacterFactory(), nullptr);
    TCharacterFactory& F = InitCharacterFactory();
    EXPECT_EQ(&InitCharacterFactory(), &F);
    EXPECT_EQ(F.CurRace, 0);
    TQVCharacter C = Dressed({UID_Loincloth}, 0, 1);
    F.CharDesc = &C;
    OwnedNode Made = F.GenCharacter(Scene);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Scene.AddChild(std::move(Made));
    const P3DNode Top[] = {&Root};
    Scene.AppendContent(Top);
    P3DNode Hair = nullptr;
    EXPECT_TRUE(TCharacterFactory::FindHair(Root, Hair, false)) << "CharExt.lpk was opened";
    TQVCharacter Capped = Dressed({UID_Loincloth, UID_Cap}, 0, 1);
    EXPECT_TRUE(RegenMotileCharacterE(*BodyOf(Root), Capped));
    ValidateFrame(Scene);
    EXPECT_FALSE(TCharacterFactory::FindHair(Root, Hair, false)) << "Characters.lpk was opened";
    OnContextShutdown.Execute();
    EXPECT_EQ(::CharacterFactory(), nullptr);
    TCharacterFactory& Again = InitCharacterFactory();
    EXPECT_EQ(Again.CurRace, 0);
    FreeCharacterFactory();
    EXPECT_EQ(::CharacterFactory(), nullptr);
}

// The record's looks shape the body through race 0's morph set (humanmorph.lmc, whose targets the
// sample data makes: 1 the heavy belly and hips, 4 cm out; 5 the female hips, 2 out; 10 the height,
// 5 % up): against a record whose looks weigh no target, a heavy physique widens the abdomen, a
// woman's hips are wider, a tall one's head stands higher; and the shape of one build does not stay
// in the next.
TEST_F(CharacterFactory, TheRecordsLooksShapeTheBody) {
    TCharacterFactory& F = SharedFactory();
    ASSERT_TRUE(F.SetRace(0));
    ASSERT_NE(F.MorphCtrl, nullptr) << Messages();
    EXPECT_EQ(F.MorphCtrl->Morphs(), 11);
    auto Looks = [](float Px, float Py, bool Female, float Height) {
        TQVCharacter C = Dressed({UID_Loincloth}, Height);
        C.Physique[0] = Px;
        C.Physique[1] = Py;
        C.Profession = Female ? 1 : 0;
        return C;
    };
    // Per part: the largest |x| and the largest y of its mesh's positions, in its own frame.
    struct TShape {
        std::array<float, BodyParts> X{}, Y{};
    };
    auto ShapeOf = [&](TQVCharacter C) {
        TShape S;
        OwnedNode Root = Build(F, C);
        EXPECT_NE(Root, nullptr);
        for (int32_t P = 1; Root && P <= BodyParts; ++P) {
            const auto* M = dynamic_cast<const TMesh*>(F.Part[size_t(P - 1)]);
            const TVertexData& Pos = M->VrtDat[0];
            float X = 0, Y = -1e9f;
            for (int32_t I = 0; I < Pos.Entries; ++I) {
                X = std::max(X, std::fabs(Pos.As<const TA3f>()[I][0]));
                Y = std::max(Y, Pos.As<const TA3f>()[I][1]);
            }
            S.X[size_t(P - 1)] = X;
            S.Y[size_t(P - 1)] = Y;
        }
        return S;
    };
    const TShape Plain = ShapeOf(Looks(0.5f, 1, false, 0));
    const TShape Heavy = ShapeOf(Looks(1, 1, false, 0));
    const TShape Woman = ShapeOf(Looks(0.5f, 1, true, 0));
    const TShape Tall = ShapeOf(Looks(0.5f, 1, false, 1));
    const TShape Again = ShapeOf(Looks(0.5f, 1, false, 0));
    std::printf("abdomen %.1f, heavy %.1f; pelvis %.1f, a woman's %.1f; head top %.1f, tall %.1f\n", Plain.X[7], Heavy.X[7], Plain.X[0],
                Woman.X[0], Plain.Y[9], Tall.Y[9]);
    EXPECT_GT(Heavy.X[7], Plain.X[7] + 1.5f);
    EXPECT_GT(Woman.X[0], Plain.X[0] + 1.0f);
    EXPECT_GT(Tall.Y[9], Plain.Y[9] + 7.0f);
    EXPECT_NEAR(Tall.Y[3], Plain.Y[3], 1.0f) << "the feet stay near the ground";
    for (size_t P = 0; P < size_t(BodyParts); ++P) {
        EXPECT_FLOAT_EQ(Again.X[P], Plain.X[P]) << "part " << P + 1;
        EXPECT_FLOAT_EQ(Again.Y[P], Plain.Y[P]) << "part " << P + 1;
    }
    EXPECT_EQ(Messages(), "");
}

// -- The character's own materials ---------------------------------------------------------------------

namespace {

// The materials of every part of a tree.
std::vector<TManagedMaterial*> MaterialsIn(T3DNode& N) {
    std::vector<TManagedMaterial*> Out;
    if (auto* G = dynamic_cast<TGeometry*>(&N))
        for (const SharedSubObject& S : G->SubObj)
            if (S && S->Material) Out.push_back(dynamic_cast<TManagedMaterial*>(S->Material));
    for (const auto& C : N.ChildList())
        for (TManagedMaterial* M : MaterialsIn(*C)) Out.push_back(M);
    return Out;
}

TMesh* SkinOf(T3DNode& Root) {
    for (const auto& C : Root.ChildList())
        if (auto* M = dynamic_cast<TMesh*>(C.get()); M && M->GeomCtrl) return M;
    return nullptr;
}

// The jobs queued meanwhile (the queue opened for the test, closed after).
class TJobCatcher {
public:
    TJobCatcher() {
        CharTexQueue().Open();
        CharTexQueue().TakeAll();
    }
    ~TJobCatcher() { CharTexQueue().Close(); }
    std::vector<OwnedCharTexJob> Take() { return CharTexQueue().TakeAll(); }
};

}  // namespace

// A built character draws its own skin material ("_HumanSkin", MatType $FACE) wherever the race's
// "skin_human" was, the skin drawing the texture job's three outputs; the job is queued with the
// race's skin maps, the tone's tint (no overlay for a young, fresh record), and a pattern offset drawn
// from a seed the record keeps: the same record built again gets the same offset. The hair draws the
// record's hair colour ("_HumanHair", $FCA0), the skin's blood is fresh.
TEST_F(CharacterFactory, TheSkinAndHairAreTheCharactersOwnMaterials) {
    TCharacterFactory& F = SharedFactory();
    F.MaterialsOf = [](TScene&) { return &FactoryData().Materials; };
    TJobCatcher Jobs;
    TQVCharacter C = Dressed({UID_Loincloth}, 0, 1);
    C.RNGSeed = 0;
    OwnedNode Root = Build(F, C);
    ASSERT_NE(Root, nullptr) << Messages();
    auto* Skin = dynamic_cast<TManagedMaterial*>(F.GenSkinMat);
    ASSERT_NE(Skin, nullptr) << Messages();
    EXPECT_EQ(Name(Skin->Name), "_HumanSkin");
    EXPECT_EQ(Skin->MatType, SkinMatType);
    size_t OnSkin = 0;
    for (TManagedMaterial* M : MaterialsIn(*Root)) {
        ASSERT_NE(M, nullptr);
        EXPECT_NE(Name(M->Name), "skin_human") << "no part keeps the race's material";
        OnSkin += M == Skin;
    }
    EXPECT_GT(OnSkin, size_t(BodyParts)) << "the limbs and the skin's naked parts";
    std::vector<OwnedCharTexJob> Queued = Jobs.Take();
    ASSERT_EQ(Queued.size(), 1u);
    const TCharTexQueueItem& J = *Queued[0];
    // (The normal map is the renderer's plug-in's to load, which these tests have not.)
    EXPECT_TRUE(J.DifMap == Skin->DifMap.Tex && J.SpcMap == Skin->SpcMap.Tex) << "the skin draws the job's outputs";
    EXPECT_TRUE(J.DifBas == F.Race[0].DifMap[0] && J.DifBas) << "the male skin map";
    EXPECT_TRUE(J.NrmBas == F.Race[0].NrmMap[0][0] && J.NrmBas);
    EXPECT_EQ(J.DifOvr, nullptr);
    EXPECT_FLOAT_EQ(J.DifTint[3], 0);
    EXPECT_NE(C.RNGSeed, 0u) << "the seed drawn is kept";
    for (float O : J.TexOfs) EXPECT_TRUE(O >= -0.5f && O < 0.5f);
    const TA4f Blood = Skin->BloodCol;
    EXPECT_FLOAT_EQ(Blood[0], 0.45f);
    EXPECT_FLOAT_EQ(Blood[3], 0.5f);
    P3DNode Hair = nullptr;
    ASSERT_TRUE(TCharacterFactory::FindHair(*Root, Hair, false));
    TA3f D{}, S{};
    HairColourFromParams(C.HairCol[0] / 255.0f, C.HairCol[1] / 255.0f, C.HairCol[2] / 255.0f, D, S);
    SRGBToLinearCol3f(D);   // as the material keeps its colours
    for (TManagedMaterial* M : MaterialsIn(*Hair)) {
        EXPECT_EQ(Name(M->Name), "_HumanHair");
        EXPECT_EQ(M->MatType, HairMatType);
        EXPECT_NEAR(M->Diffuse[0], D[0], 1e-5f);
    }
    const uint32_t Seed = C.RNGSeed;
    const TA2f Ofs = J.TexOfs;
    OwnedNode Second = Build(F, C);
    const std::vector<OwnedCharTexJob> Next = Jobs.Take();
    ASSERT_EQ(Next.size(), 1u);
    EXPECT_EQ(C.RNGSeed, Seed);
    EXPECT_EQ(Next[0]->TexOfs, Ofs) << "the same skin pattern";
    EXPECT_FALSE(Next[0]->DifMap == J.DifMap) << "each character its own textures";
    EXPECT_EQ(MessagesButMeshNotes(), "");
}

// A factory given no material look-up of its own reads its models with the hooks the registered
// content extensions give a read into its model scene, as the game's scene does for its levels: the
// body's skin then has a material on every part (a part without one is in no shader list, never drawn).
TCharacterFactory* ExtensionFactory = nullptr;
void GiveModelMaterials(TLMCReader& Reader, TScene& Scene) {
    if (ExtensionFactory && &Scene == &ExtensionFactory->ModelScene())
        Reader.GetMaterial = [](const CStr& Name) -> TMaterial* { return FactoryData().Materials.GetMaterial(Name); };
}
const TContentExtension ModelMaterials{GiveModelMaterials, nullptr, nullptr};

TEST_F(CharacterFactory, ModelsReadThroughTheContentExtensionsGiveTheSkinItsMaterials) {
    TFactorySources Src = FactoryData().Sources();
    Src.ModelMaterial = nullptr;
    TCharacterFactory F(std::move(Src));
    F.MaterialsOf = [](TScene&) { return &FactoryData().Materials; };
    ExtensionFactory = &F;
    RegisterContentExtension(&ModelMaterials);
    TJobCatcher Jobs;
    TQVCharacter C = Dressed({UID_Loincloth});
    OwnedNode Root = Build(F, C);
    UnregisterContentExtension(&ModelMaterials);
    ExtensionFactory = nullptr;
    ASSERT_NE(Root, nullptr) << Messages();
    TMesh* Skin = SkinOf(*Root);
    ASSERT_NE(Skin, nullptr) << Messages();
    ASSERT_FALSE(Skin->SubObj.empty());
    size_t Parts = 0;
    for (const SharedSubObject& S : Skin->SubObj) {
        if (!S) continue;
        ++Parts;
        EXPECT_NE(S->Material, nullptr) << "every part of the skin is drawn with a material";
    }
    EXPECT_GE(Parts, 2u) << "the skin and the loincloth";
}

// The job from the record: decomposition and age tint the skin and lay the overlay over it
// (decomposition 1: pulled 75 % toward (0.55, 0.5, 0.45), half greyed, times (0.604, 0.82, 1); the
// overlay's strength 1 + 0.25 (x - y)); a woman takes the female maps and never a beard; a bearded man
// gets the beard's colour.
TEST_F(CharacterFactory, TheSkinJobFollowsAgeDecompositionSexAndBeard) {
    TCharacterFactory& F = SharedFactory();
    ASSERT_TRUE(F.SetRace(0));
    const struct {
        float Decomp, Age;
        uint32_t Profession;
        uint16_t ToneX, ToneY;
    } Cases[] = {{0, 0, 0, 0x8000, 0x8000}, {1, 0, 0, 0xFFFF, 0}, {0, 1, 0, 0x8000, 0x8000},
                 {0, 0, 1 | (3u << 20), 0x8000, 0x8000}, {0, 0, 3u << 20, 0x8000, 0x8000}};
    for (const auto& K : Cases) {
        TQVCharacter C = Dressed({UID_Loincloth});
        C.Decomp = K.Decomp;
        C.Age = K.Age;
        C.Profession = K.Profession;
        C.SkinCol[0] = K.ToneX;
        C.SkinCol[1] = K.ToneY;
        F.CharDesc = &C;
        F.InitialiseProcTexQueue(nullptr);
        F.ConfigureBaseNormalMaps();
        const TCharTexQueueItem& J = *F.ProcMapGen->ProcTexQI;
        const float X = K.ToneX / 65535.0f, Y = K.ToneY / 65535.0f;
        TA3f Lin = SkinToneColour(X, Y), Tone{};
        Lin[0] *= 0.95f;
        LinearToSRGBCol3fTo(Tone, Lin);
        for (float& V : Tone) V *= 1.4f;
        const float B = K.Decomp > 0 || K.Age > 0 ? std::pow(K.Decomp, 0.25f) * (1 - 0.2f * K.Age) + 0.2f * K.Age : 0;
        if (B > 0) {
            const TA3f Dead{0.55f, 0.5f, 0.45f}, Pale{0.604f, 0.82f, 1.0f};
            for (size_t I = 0; I < 3; ++I) Tone[I] += (Dead[I] - Tone[I]) * 0.75f * B;
            const float L = LumaCol3f(Tone);
            for (size_t I = 0; I < 3; ++I) Tone[I] = (Tone[I] + (L - Tone[I]) * 0.5f * B) * (1 + (Pale[I] - 1) * B);
        }
        for (size_t I = 0; I < 3; ++I) EXPECT_NEAR(J.DifTint[I], Tone[I], 1e-5f) << "decomp " << K.Decomp << " age " << K.Age;
        EXPECT_NEAR(J.DifTint[3], B * (0.25f * (X - Y) + 1), 1e-5f);
        EXPECT_EQ(J.DifOvr == F.SkinDecompTex && J.DifOvr, B > 0) << "the overlay only with age or decomposition";
        const bool Female = K.Profession & 1;
        EXPECT_TRUE(J.DifBas == F.Race[0].DifMap[Female ? 1 : 0]);
        const bool Bearded = !Female && (K.Profession >> 20);
        EXPECT_EQ(bool(J.Beard), Bearded) << "profession " << K.Profession;
        EXPECT_FLOAT_EQ(J.BeardCol[3], Bearded ? 1.0f : 0.0f);
    }
    EXPECT_TRUE(F.SkinDecompTex) << "skindecomp.lmi";
}

// Only the colours change: the skin mesh, its materials and its textures stay; a job painting into
// the same outputs is queued with the new tone. A node that is no built character is refused.
TEST_F(CharacterFactory, ATexturesOnlyRegenerationRepaintsTheSameTextures) {
    TCharacterFactory& F = SharedFactory();
    F.MaterialsOf = [](TScene&) { return &FactoryData().Materials; };
    TJobCatcher Jobs;
    TQVCharacter C = Dressed({UID_Loincloth, UID_Tunic});
    OwnedNode Made = Build(F, C);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Scene.AddChild(std::move(Made));
    const P3DNode Top[] = {&Root};
    Scene.AppendContent(Top);
    TMesh* Skin = SkinOf(Root);
    ASSERT_NE(Skin, nullptr);
    const std::vector<TManagedMaterial*> Before = MaterialsIn(*Skin);
    const std::vector<OwnedCharTexJob> First = Jobs.Take();
    ASSERT_EQ(First.size(), 1u);
    C.SkinCol[0] = 0;
    C.SkinCol[1] = 0xFFFF;
    F.CharDesc = &C;
    EXPECT_TRUE(F.RegenCharacterTex(Root));
    EXPECT_EQ(SkinOf(Root), Skin);
    EXPECT_EQ(MaterialsIn(*Skin), Before);
    const std::vector<OwnedCharTexJob> Again = Jobs.Take();
    ASSERT_EQ(Again.size(), 1u);
    EXPECT_TRUE(Again[0]->DifMap == First[0]->DifMap && Again[0]->SpcMap == First[0]->SpcMap) << "the textures the skin draws";
    EXPECT_NE(Again[0]->DifTint[0], First[0]->DifTint[0]) << "the new tone";
    T3DNode Plain;
    EXPECT_FALSE(F.RegenCharacterTex(Plain));
    EXPECT_EQ(MessagesButMeshNotes(), "");
}

// The hair made anew on a built character: a new style replaces the old one (one hair, the new
// style's, on the head, in the scene), bald removes it, and after a build under a cap none grows.
TEST_F(CharacterFactory, ReassigningTheHairFollowsTheStyleAndTheCap) {
    TCharacterFactory& F = SharedFactory();
    TQVCharacter C = Dressed({UID_Loincloth}, 0, 1);
    OwnedNode Made = Build(F, C);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Scene.AddChild(std::move(Made));
    const P3DNode Top[] = {&Root};
    Scene.AppendContent(Top);
    auto HairOf = [&] {
        P3DNode Hair = nullptr;
        return TCharacterFactory::FindHair(Root, Hair, false) ? Name(Hair->Name) : std::string();
    };
    const std::string First = HairOf();
    ASSERT_NE(First, "");
    C.HairStl = 2;
    ASSERT_TRUE(F.ReassignHair(*BodyOf(Root)));
    const std::string Second = HairOf();
    EXPECT_NE(Second, "");
    EXPECT_NE(Second, First);
    int32_t OnHead = 0;
    for (const auto& N : F.Part[size_t(BodyPartHead - 1)]->ChildList()) OnHead += N->FunctionID == HairFunctionID;
    EXPECT_EQ(OnHead, 1);
    C.HairStl = 0;
    ASSERT_TRUE(F.ReassignHair(*BodyOf(Root)));
    EXPECT_EQ(HairOf(), "");
    // A build under a cap leaves the head's hair region covered: no hair grows.
    TQVCharacter Capped = Dressed({UID_Loincloth, UID_Cap}, 0, 1);
    OwnedNode Other = Build(F, Capped);
    F.CharDesc = &C;
    C.HairStl = 1;
    ASSERT_TRUE(F.ReassignHair(*BodyOf(Root)));
    EXPECT_EQ(HairOf(), "");
    ValidateFrame(Scene);
    EXPECT_EQ(Messages(), "");
}

// The garments of the sample data draw generated materials: each garment model's placeholder ("&"
// and its map name) is replaced on the skin by the character's item material of its shading (named
// by CharUID), and each garment with visible pieces adds its layers to the skin's job under its UID:
// its item maps and one layer per mask of "Apparel.lpk", each with the kind, the variant's detail
// and the palette colour its apparel block gives. The default record and a dressed one; an item
// hidden under another (the base garment under the trousers) adds none, and garments without a
// placeholder (the leather boots and vest) keep their own material and add no layers.
TEST_F(CharacterFactory, GarmentsDrawTheGeneratedMaterialsOfTheirLayers) {
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
        std::vector<uint32_t> Painted;   // the items whose layers the job carries
    } Cases[] = {{"the default record", {UID_Loincloth}, {UID_Loincloth}},
                 {"dressed", {UID_Loincloth, UID_Tunic, UID_Trousers, UID_Boots, UID_Vest}, {UID_Tunic, UID_Trousers}}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TCharacterFactory& F = SharedFactory();
        F.MaterialsOf = [](TScene&) { return &FactoryData().Materials; };
        TJobCatcher Jobs;
        TQVCharacter C = Dressed(K.Worn);
        if (K.Worn.size() == 1) {
            C = TQVCharacter();
            InitDefaultCharacter(C);
        }
        OwnedNode Root = Build(F, C);
        ASSERT_NE(Root, nullptr) << Messages();
        TMesh* Skin = SkinOf(*Root);
        ASSERT_NE(Skin, nullptr);
        bool Generated = false, Leather = false;
        for (TManagedMaterial* M : MaterialsIn(*Skin)) {
            ASSERT_NE(M, nullptr);
            EXPECT_NE(M->Name[0], '&') << "a placeholder left on the skin: " << Name(M->Name);
            Generated |= M->Name == ProcMatName(F.CharUID, 0);
            Leather |= Name(M->Name) == "leather01";
        }
        EXPECT_TRUE(Generated) << "the garments draw the item material of shading 0";
        EXPECT_EQ(Leather, K.Worn.size() > 1) << "the boots and the vest keep theirs";
        std::vector<OwnedCharTexJob> Queued = Jobs.Take();
        ASSERT_EQ(Queued.size(), 1u);
        const TCharTexQueueItem& J = *Queued[0];
        std::vector<uint32_t> Painted;
        for (const TCharTexItemRec& Item : J.Item) Painted.push_back(Item.Seed);
        std::sort(Painted.begin(), Painted.end());
        std::vector<uint32_t> Want = K.Painted;
        std::sort(Want.begin(), Want.end());
        EXPECT_EQ(Painted, Want);
        for (const TCharTexItemRec& Item : J.Item) {
            TCApparel A{};
            ASSERT_TRUE(GetObjRecord(Item.Seed, PB_ApparelRec, A));
            const TSampleApparel* Sample = SampleApparelOf(Name(A.ModelName));
            ASSERT_NE(Sample, nullptr) << Name(A.ModelName);
            EXPECT_TRUE(Item.Tex[0] && Item.Tex[2]) << "the item's own maps";
            ASSERT_EQ(int32_t(Item.Layer.size()), Sample->Layers) << "one layer per mask";
            for (size_t L = 0; L < Item.Layer.size(); ++L) {
                const TCharTexLayer& Layer = Item.Layer[L];
                const TSampleGarmentLayer& Dyed = Sample->Layer[L];
                EXPECT_TRUE(Layer.Mask) << "its mask";
                EXPECT_EQ(Layer.Kind, Dyed.Kind);
                EXPECT_TRUE(Layer.Material.Tex[0] && Layer.Material.Tex[2]) << "the variant's detail";
                const TA3f P = ItemPaletteColour(Dyed.Colour);
                for (size_t Ch = 0; Ch < 3; ++Ch) EXPECT_FLOAT_EQ(Layer.Colour[Ch], P[Ch]);
                EXPECT_FLOAT_EQ(Layer.Value, std::sqrt(Dyed.Shine / 255.0f));
            }
        }
    }
    EXPECT_EQ(MessagesButMeshNotes(), "");
}

// -- The garments' textures, painted by the real driver ------------------------------------------

namespace {

// The hue of an RGB colour in degrees (0..360), and its saturation (0..1).
float HueOf(const TA3f& C, float* Sat = nullptr) {
    const float Hi = std::max({C[0], C[1], C[2]}), Lo = std::min({C[0], C[1], C[2]}), D = Hi - Lo;
    if (Sat) *Sat = Hi > 0 ? D / Hi : 0;
    if (D <= 0) return 0;
    float H = Hi == C[0] ? std::fmod((C[1] - C[2]) / D, 6.0f) : Hi == C[1] ? (C[2] - C[0]) / D + 2 : (C[0] - C[1]) / D + 4;
    H *= 60;
    return H < 0 ? H + 360 : H;
}
float HueApart(float A, float B) {
    const float D = std::fabs(A - B);
    return std::min(D, 360 - D);
}

// A real GL context whose frames composite the queued texture jobs, as the game's host does.
class FactoryTexturesReal : public TRealGLTest {
protected:
    TProgramHost& FixtureHost() override { return RenderHost; }
    void SetUp() override {
        TRealGLTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(FactoryData().Problem, "");
        ASSERT_TRUE(OpenTexturedWindow(64, 64));
        Caught.clear();
        InitCharTexGenerator();
        InitialiseMotileBodies();
    }
    void TearDown() override {
        if (Started) {
            FinaliseMotileBodies();
            FinaliseCharTexGenerator();
        }
        TRealGLTest::TearDown();
    }
    // The mean colour (0..1) of Map (Res x Res RGB, rows from v = 0) over the middle half of the
    // width of Part's atlas cell, between the fractions V0..V1 of its height.
    static TA3f CellMean(const std::vector<uint8_t>& Map, int32_t Res, int32_t Part, bool Garment, float V0, float V1) {
        const std::array<float, 2> C = AtlasCell(Part, Garment);
        TA3f Sum{};
        int32_t N = 0;
        for (int32_t Y = int32_t((C[1] + V0 * AtlasCellSize) * Res); Y < int32_t((C[1] + V1 * AtlasCellSize) * Res); ++Y)
            for (int32_t X = int32_t((C[0] + 0.25f * AtlasCellSize) * Res); X < int32_t((C[0] + 0.75f * AtlasCellSize) * Res); ++X) {
                for (size_t K = 0; K < 3; ++K) Sum[K] += Map[(size_t(Y) * size_t(Res) + size_t(X)) * 3 + K] / 255.0f;
                ++N;
            }
        for (float& S : Sum) S /= float(std::max(N, 1));
        return Sum;
    }
    TRenderHost RenderHost;
    TSampleAnimation Sample;
};

}  // namespace

// Built from the data mkdata writes and composited by the frame: each garment's cell of the
// character's diffuse map takes the hue of its layer's palette colour (the blue base garment, the
// green tunic with its yellow hem, the brown trousers with their leather belt over the base
// garment), and the skin's cells keep the skin's.
TEST_F(FactoryTexturesReal, TheGarmentsAreDyedInTheirPaletteColours) {
    struct TCell {
        int32_t Part;
        float V0, V1;         // the fractions of the cell's height looked at
        const char* Model;    // whose layer paints it
        int32_t Layer;
    };
    const struct {
        const char* Name;
        std::vector<uint32_t> Worn;
        std::vector<TCell> Cells;
    } Cases[] = {
        {"the default record", {UID_Loincloth}, {{1, 0.3f, 0.8f, "aprl_base01", 0}}},
        {"dressed",
         {UID_Loincloth, UID_Tunic, UID_Trousers},
         {{8, 0.3f, 0.8f, "aprl_tunic01", 0}, {12, 0.3f, 0.8f, "aprl_tunic01", 0}, {8, 0.04f, 0.16f, "aprl_tunic01", 1},
          {2, 0.3f, 0.8f, "aprl_trousers01", 0}, {1, 0.84f, 0.96f, "aprl_trousers01", 1}}},
    };
    TMaterialManager3 Made;   // the scene's materials: the generated ones go there
    TScene Scene;
    TCharacterFactory F(FactoryData().Sources());
    F.MaterialsOf = [&Made](TScene&) { return &Made; };
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TQVCharacter C = Dressed(K.Worn);
        if (K.Worn.size() == 1) {
            C = TQVCharacter();
            InitDefaultCharacter(C);
        }
        F.CharDesc = &C;
        OwnedNode Root = F.GenCharacter(Scene);
        ASSERT_NE(Root, nullptr);
        const TTextureRef Dif = F.ProcMapGen->PDifMap;
        FrameStep();
        ASSERT_EQ(CharTexQueue().Pending(), 0);
        const int32_t Res = Dif->Image.Size[0];
        ASSERT_EQ(Res, F.ProcMapGen->TexRes);
        std::vector<uint8_t> Map(size_t(Res) * size_t(Res) * 3);
        BindTexture(0, Dif.Get(), 0);
        GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
        GL.GetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, Map.data());
        GL.PixelStorei(GL_PACK_ALIGNMENT, 4);
        BindTexture(0, nullptr, 0);
        for (const TCell& Cell : K.Cells) {
            SCOPED_TRACE(testing::Message() << Cell.Model << " layer " << Cell.Layer << " in part " << Cell.Part << "'s cell");
            const TSampleApparel* A = SampleApparelOf(Cell.Model);
            ASSERT_NE(A, nullptr);
            const float Want = HueOf(ItemPaletteColour(A->Layer[size_t(Cell.Layer)].Colour));
            float Sat = 0;
            const TA3f Got = CellMean(Map, Res, Cell.Part, true, Cell.V0, Cell.V1);
            const float Hue = HueOf(Got, &Sat);
            std::printf("%s: part %d cell (%.3f, %.3f, %.3f): hue %.0f, palette's %.0f\n", K.Name, Cell.Part, Got[0], Got[1], Got[2], Hue, Want);
            EXPECT_GT(Sat, 0.04f) << "a colour, not grey";
            EXPECT_LT(HueApart(Hue, Want), 25.0f);
        }
        // The skin's own cells: the skin's hue, whatever the garments' colours.
        const float Skin = HueOf(CellMean(Map, Res, 10, false, 0.3f, 0.8f));
        EXPECT_GT(HueApart(Skin, HueOf(ItemPaletteColour(SampleApparel[0].Layer[0].Colour))), 60.0f) << "skin hue " << Skin;
    }
    // (The skin's mapping has faces without area at the ends of its parts: the mesh analysis says so.)
    for (const auto& E : Caught)
        if (E.Line().rfind("Mesh analysis", 0) != 0) ADD_FAILURE() << E.Line();
}

// What an item shows of each part, from the layers of its SlotUse against every worn item's
// coverage, and the outermost layer it wears over the shoulder (part 11), which the body keeps: a
// shirt (chest regions 0 and 1 on layer 1) under a coat that covers region 0 of the chest on layer 3
// shows region 1 only, and nothing when the coat covers both; an item's own outer layer never hides
// its inner one; a part without a piece in the model, or whose SlotUse is negative, counts nowhere.
TEST(EquipFitting, AnItemShowsWhatNoOuterLayerCoversAndKeepsItsShoulderLayer) {
    constexpr size_t Chest = 8, Pelvis = 0, Shoulder = BodyPartShoulder - 1;
    const struct {
        const char* Name;
        size_t Part;
        int64_t Use;
        uint32_t PartMask;
        uint64_t SltCov;
        uint64_t WantCov, WantVis;
        int32_t WantShoulder;
    } Cases[] = {
        {"shirt under a coat covering region 0", Chest, 0x0300, 1u << Chest, 0x01000300, 0x01, 0x02, 0},
        {"shirt under a coat covering both", Chest, 0x0300, 1u << Chest, 0x03000300, 0x03, 0x00, 0},
        {"its own outer layer hides nothing", Pelvis, 0x010001, 1u << Pelvis, 0x010001, 0x00, 0x01, 0},
        {"a cloak on the shoulder, layers 1 and 3", Shoulder, 0x01000100, 1u << Shoulder, 0x01000100, 0x00, 0x01, 3},
        {"a shoulder piece under a pauldron", Shoulder, 0x0100, 1u << Shoulder, 0x01000100, 0x01, 0x00, 1},
        {"no shoulder piece in the model", Shoulder, 0x0100, 1u << Chest, 0x0100, 0x00, 0x00, 0},
        {"a negative SlotUse", Shoulder, int64_t(0x8000000000000100ull), 1u << Shoulder, 0x0100, 0x00, 0x00, 0},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        TCApparel A{};
        A.SlotUse[K.Part] = K.Use;
        std::array<uint64_t, BodyParts> SltCov{};
        SltCov[K.Part] = K.SltCov;
        const TItemFit F = FitItemMasks(A, K.PartMask, SltCov);
        EXPECT_EQ(F.Cov[K.Part], K.WantCov);
        EXPECT_EQ(F.Vis[K.Part], K.WantVis);
        EXPECT_EQ(F.Use[K.Part], K.WantVis | K.WantCov);
        EXPECT_EQ(F.Shoulder, K.WantShoulder);
    }
}

// The loose hair (style 3) is cloth in a game scene, its points simulated in the world. Regenerated
// a head shorter (height 0 to 1: the body 11.1 lower), the character's hair moves with its head:
// its points lie about the head right after the regeneration, and after a second more of
// simulation, as before it (unshifted, they hung where the head had been until its pins dragged them).
// Hair grown onto a body in its scene (ReassignHair) has its cloth lit from behind at a tenth and
// kept out of the level's meshes.
TEST_F(CharacterFactory, ClothHairFollowsTheHeadThroughAHeightChange) {
    // The cloth chunk's reader, as the game's effects register it.
    struct TClothChunks {
        TClothChunks() { RegisterExtNodeChunk(CID_Cloth, ReadClothChunk); }
        ~TClothChunks() { UnregisterExtNodeChunk(CID_Cloth); }
    } Chunks;
    TCharacterFactory& F = SharedFactory();
    TBodyScene W(TStepping::ThreadPass);
    W.AddFloor();
    W.Scene.NodeFlag |= NF_Dynamic;   // a game scene: cloth is simulated there
    TQVCharacter C = Dressed({UID_Loincloth}, 0, 3);
    F.CharDesc = &C;
    OwnedNode Made = F.GenCharacter(W.Scene);
    ASSERT_NE(Made, nullptr);
    T3DNode& Root = *Made;
    PMotileDynamics B = JoinStanding(W, std::move(Made), {0, 0, 0});
    ValidateFrame(W.Scene);
    P3DNode Hair = nullptr;
    ASSERT_TRUE(TCharacterFactory::FindHair(Root, Hair, false));
    auto* Cloth = dynamic_cast<TVCCloth*>(Hair->PhysObj.get());
    ASSERT_NE(Cloth, nullptr) << "the loose hair is cloth";
    ASSERT_GT(Cloth->PCount, 0);
    // Where the hair's points lie about its head: the farthest one's distance and the offset of
    // their centre. With Place, the nodes are first placed from the bodies as a frame places them
    // (not right after the rebuild: the bodies join again from the nodes at the next step).
    std::function<void(T3DNode&)> PlaceNodes = [&](T3DNode& N) {
        if (auto* P = dynamic_cast<TTetraRBD*>(N.PhysObj.get())) P->GetTransform(1);
        for (const auto& K : N.ChildList()) PlaceNodes(*K);
    };
    struct TAbout {
        float Far = 0;
        TA3f Centre{};
    };
    auto About = [&](bool Place) {
        if (Place) PlaceNodes(Root);
        const TA3f Head = Hair->Parent->WrlMat[3];
        TAbout A;
        for (const TA3f& P : Cloth->CPoint) {
            TA3f D;
            SubVec3To(D, P, Head);
            A.Far = std::max(A.Far, LengthVec3(D));
            MAddVec3(A.Centre, D, 1.0f / float(Cloth->CPoint.size()));
        }
        return A;
    };
    auto Apart = [](const TAbout& X, const TAbout& Y) {
        TA3f D;
        SubVec3To(D, X.Centre, Y.Centre);
        return LengthVec3(D);
    };
    for (int32_t S = 0; S < 80; ++S) W.Step();
    const TAbout Before = About(true);
    C.Height = 1;
    ASSERT_TRUE(F.RegenCharacter(Root));
    ValidateFrame(W.Scene);
    EXPECT_NEAR(B->CharHgt, 108.2f - 11.1f, 1e-3f);
    P3DNode Same = nullptr;
    ASSERT_TRUE(TCharacterFactory::FindHair(Root, Same, false));
    ASSERT_EQ(Same, Hair) << "the hair it had";
    const TAbout Right = About(false);
    for (int32_t S = 0; S < 80; ++S) W.Step();
    const TAbout Later = About(true);
    std::printf("hair about the head: farthest %.1f, %.1f, %.1f; centre moved %.2f right after, %.2f a second after\n", Before.Far,
                Right.Far, Later.Far, Apart(Right, Before), Apart(Later, Before));
    EXPECT_NEAR(Right.Far, Before.Far, 2.0f);
    EXPECT_NEAR(Later.Far, Before.Far, 2.0f);
    EXPECT_LT(Apart(Right, Before), 2.0f);
    EXPECT_LT(Apart(Later, Before), 2.0f);

    C.HairStl = 3;
    ASSERT_TRUE(F.ReassignHair(*B));
    P3DNode Grown = nullptr;
    ASSERT_TRUE(TCharacterFactory::FindHair(Root, Grown, false));
    auto* New = dynamic_cast<TVCCloth*>(Grown->PhysObj.get());
    ASSERT_NE(New, nullptr);
    EXPECT_FLOAT_EQ(New->BackAmbient, 0.1f);
    EXPECT_EQ(New->PCFlags & PCF_EnvCollisions, 0u);
    EXPECT_NE(New->PCFlags & PCF_RBDCollisions, 0u) << "it still meets the bodies";
    ValidateFrame(W.Scene);
    EXPECT_EQ(MessagesButMeshNotes(), "");
}
