// Spawning on the sample data mkdata writes: the held items' models from Objects.lpk (their bodies
// and item values), characters spawned armed into a simulated scene (a sword and a shield, a shield
// named in the right hand, a two-handed weapon named in both hands, a torch), a saved and a limp
// body, the pose of stored matrices, and the equipment's armour layers and encumbrance.
#include "game/data/factory/QV_CharacterSpawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "characters/combat/QV_MotileDeath.h"
#include "characters/combat/QV_MotileEquip.h"
#include "game/data/factory/QV_EquipEffects.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/factory/QV_ItemAbilities.h"
#include "game/data/factory/QV_ProcItemMaterials.h"
#include "game/data/items/QV_ItemBlockLookup.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "scene/content/LM_Import_LMC2.h"
#include "scene/nodes/LM_SceneNodes_Geometry.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());
const auto* const Factories = ::testing::AddGlobalTestEnvironment(new TFactoryEnv());

// The sample's held items (base UIDs).
enum : uint32_t { UID_SampleSword = 23, UID_SampleMace = 83, UID_SampleTorch = 31, UID_SampleShield = 80, UID_SampleLetter = 268 };
// A two-handed weapon the tests add to the base database: the sword's model, wield type 1.
constexpr uint32_t UID_TwoHander = 9101;

class CharacterSpawn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FactoryData().Problem, "");
        // The passes of an earlier test's scene ran on this thread: its simulation is gone.
        ResetSimThreadState();
        InitObjectDB(FactoryData().Resources, FactoryData().Temp.File("Objects.lpk"));
        ASSERT_NE(ObjectModels(), nullptr);
        InstallItemBlockLookup();
        InitialisePhysics();   // the items' bodies are read by the physics module's reader
        SpawnFactory = &SharedFactory();
        ClearCaught();
    }
    void TearDown() override {
        SpawnFactory = nullptr;
        FinalisePhysics();
        RemoveItemBlockLookup();
    }
    // A spawned character added to the scene (the caller's part of a spawn).
    PMotileDynamics Join(OwnedNode Root) {
        if (!Root) return nullptr;
        auto* B = BodyOf(*Root);
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(Root));
        W.Add(std::move(Nodes));
        return B;
    }
    // Two passes: the bodies join, their items are gripped on the simulation thread; then the main
    // thread's frame gives them their equipment values again.
    void Settle() {
        W.Step();
        W.Step();
        RunPersistentActions(DeferredCalls);
    }
    TSampleAnimation Sample;
    TBodyScene W{TStepping::ThreadPass};
};

TA4x3f At(float X, float Z) {
    TA4x3f M = IdentityMat4x3;
    M[3] = {X, 0, Z};
    return M;
}

TQVCharacter Armed(uint32_t Hand0, uint32_t Hand1, std::vector<uint32_t> Worn = {UID_Loincloth}) {
    TQVCharacter C = Dressed(std::move(Worn));
    C.HandEq = {{{Hand0, Hand0 ? 0x100u : 0u}, {Hand1, Hand1 ? 0x100u : 0u}}};
    return C;
}

// The nodes of the limbs in the order a saved body lists them: the root, then depth first.
void LimbOrder(T3DNode& N, std::vector<P3DNode>& Out) {
    Out.push_back(&N);
    for (const auto& C : N.ChildList())
        if (dynamic_cast<TMotilePart*>(C->PhysObj.get()) && !(C->NodeFlag & NF_DBObject)) LimbOrder(*C, Out);
}

std::string Messages() {
    std::string All;
    for (const std::string& E : CaughtEntries()) All += E + "\n";
    return All;
}

// Adds the test's two-handed weapon to the base database for the scope.
struct TTwoHander {
    TTwoHander() {
        std::vector<uint8_t> Data;
        TCItem I{};
        I.ModelName = StrToCStr("wpn_sword01");
        TCWeapon Wp{};
        Wp.WFlags = 1 << 16;
        Wp.Weight = 70;
        Wp.Balance = 55;
        Wp.ImpactAdj = 127;
        Wp.Slash = 80;
        Wp.Slope = 60;
        const size_t ItemAt = AddPropBlock(Data, PB_ItemRec, sizeof I);
        std::memcpy(Data.data() + ItemAt, &I, sizeof I);
        const size_t WeaponAt = AddPropBlock(Data, PB_WeaponRec, sizeof Wp);
        std::memcpy(Data.data() + WeaponAt, &Wp, sizeof Wp);
        int32_t H = -1;
        BaseObjectDB().AddEntry(UID_TwoHander, H);
        BaseObjectDB().SetEntryData(H, Data);
        BaseObjectDB().SetObjCls(H, PB_ItemRec | PB_WeaponRec);
    }
    ~TTwoHander() { BaseObjectDB().RemoveEntry(BaseObjectDB().GetEntryUID(UID_TwoHander)); }
};

}  // namespace

// -- The armour layers and the encumbrance (the rules alone) -----------------------------------------

// Garments over one limb, in list order: the first becomes the outer layer; each later one folds
// the outer layer into the inner one (coverages above a half raised first, resistances combined as
// r_in + r_out (1 - r_in) weighted by coverage) and becomes the outer layer itself, so the last
// item is always the outer layer and the inner one accumulates.
TEST(EquipEffects, GarmentsOverOneLimbFoldInListOrder) {
    auto Garment = [](uint8_t Impact, uint8_t Slash, uint8_t Crush, uint8_t Pierce, uint8_t Sound) {
        TCApparel A{};
        A.Impact = Impact;
        A.Slash = Slash;
        A.Crush = Crush;
        A.Pierce = Pierce;
        A.Sound = Sound;
        return A;
    };
    const TCApparel Tunic = Garment(40, 14, 28, 70, 1), Mail = Garment(100, 70, 42, 56, 3), Plate = Garment(160, 112, 98, 84, 4);
    std::array<TArmourVals, 2> L{};
    L[0].Coverage = 1;
    // One: the outer layer; the inner stays bare skin.
    WearArmourLayer(L, 40, Tunic, false);
    EXPECT_FLOAT_EQ(L[1].Coverage, 0.4f);
    EXPECT_FLOAT_EQ(L[1].Absorption, 0.2f);
    EXPECT_FLOAT_EQ(L[1].Slash, 0.1f);
    EXPECT_FLOAT_EQ(L[1].Pierce, 0.5f);
    EXPECT_EQ(L[1].Material, 1);
    EXPECT_FLOAT_EQ(L[0].Slash, 0.0f);
    // Two: the tunic (0.4, not raised) folds under the mail; the skin's inner layer counts whole
    // (coverage 1, raised stays 1).
    WearArmourLayer(L, 90, Mail, false);
    EXPECT_FLOAT_EQ(L[0].Coverage, 1.0f);
    EXPECT_FLOAT_EQ(L[0].Absorption, 0.4f * 0.2f);
    EXPECT_FLOAT_EQ(L[0].Slash, 0.4f * 0.1f);              // 1 x 0 + 0.4 x 0.1 x (1 - 0)
    EXPECT_FLOAT_EQ(L[0].Pierce, 0.4f * 0.5f);
    EXPECT_EQ(L[0].Material, 0);                            // the tunic covered less than half
    EXPECT_FLOAT_EQ(L[1].Coverage, 0.9f);
    EXPECT_EQ(L[1].Material, 3);
    // Three: the mail (0.9 raised to 0.9 + 0.1 x 0.4 x 1.75 = 0.97) folds in; it covered more than
    // half, so the inner layer takes its material.
    const float Lo = 0.9f + 0.1f * 0.4f * 1.75f;
    const float SlashIn = 0.04f, SlashMail = 70.0f / 140;
    WearArmourLayer(L, 100, Plate, false);
    EXPECT_NEAR(L[0].Slash, SlashIn + Lo * SlashMail * (1 - SlashIn), 1e-6f);
    EXPECT_NEAR(L[0].Absorption, 0.08f + Lo * 0.5f, 1e-6f);
    EXPECT_EQ(L[0].Material, 3);
    EXPECT_FLOAT_EQ(L[1].Coverage, 1.0f);
    EXPECT_FLOAT_EQ(L[1].Slash, 112.0f / 140);
    EXPECT_EQ(L[1].Material, 4);
}

// The coverage technique raises a garment's coverage: below a half by 0.1, above by 0.05 and a
// tenth of what is left.
TEST(EquipEffects, TheCoverageBonusRaisesCoverage) {
    const struct {
        uint32_t SlotArm;
        float Plain, Bonus;
    } Cases[] = {{40, 0.4f, 0.5f}, {50, 0.5f, 0.6f}, {80, 0.8f, 0.85f + 0.1f * 0.2f}, {100, 1.0f, 1.05f}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.SlotArm);
        for (bool Bonus : {false, true}) {
            std::array<TArmourVals, 2> L{};
            WearArmourLayer(L, K.SlotArm, TCApparel{}, Bonus);
            EXPECT_FLOAT_EQ(L[1].Coverage, Bonus ? K.Bonus : K.Plain);
        }
    }
}

// The encumbrance: the garments' sum less 0.3 per relief technique (nothing below 0.001), plus a
// held shield's half weight (less 0.3 with the light-shield technique), square-rooted, at most 1.
TEST(EquipEffects, EncumbranceIsTheRootOfTheLoadAndAtMostOne) {
    const struct {
        float Items;
        int Relief;
        float Shield;
        bool Light;
        float Want;
    } Cases[] = {
        {0.25f, 0, 0, false, 0.5f}, {1.2f, 0, 0, false, 1.0f}, {0, 0, 0, false, 0},     {0.64f, 1, 0, false, std::sqrt(0.34f)},
        {0.2f, 1, 0, false, 0},     {0.0005f, 0, 0, false, 0}, {0.09f, 0, 0.4f, false, std::sqrt(0.29f)},
        {0.09f, 0, 0.4f, true, 0.3f}, {0.0f, 3, 0.8f, false, std::sqrt(0.4f)},
    };
    for (const auto& K : Cases) {
        SCOPED_TRACE(std::to_string(K.Items) + " relief " + std::to_string(K.Relief) + " shield " + std::to_string(K.Shield));
        EXPECT_NEAR(EncumbranceOf(K.Items, K.Relief, K.Shield, K.Light), K.Want, 1e-6f);
    }
}

// The armour techniques: the coverage bonus (4) and the highest relief (1 to 3) among the levels the
// points reach; a technique beyond them does not count.
TEST(EquipEffects, ArmourTechniquesCountUpToTheLevelsReached) {
    TQVCharacter C;
    C.Skill[SkillArmour].TecDat = {2, 4, 3, 0, 0, 0};
    const struct {
        uint16_t Points;
        bool Bonus;
        int Relief;
    } Cases[] = {{0, false, 0}, {4999, false, 0}, {5000, false, 2}, {10000, true, 2}, {15000, true, 3}, {65535, true, 3}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Points);
        C.Skill[SkillArmour].SklLvl = K.Points;
        const TArmourSkill S = ArmourSkillOf(C);
        EXPECT_EQ(S.CoverageBonus, K.Bonus);
        EXPECT_EQ(S.Relief, K.Relief);
    }
}

// -- The sample data's item models -------------------------------------------------------------------

// Every held item of the sample data loads from the Objects.lpk mkdata writes as a body part on its
// node: the item's UID on every node, the database mark on the top, and the weapon's or shield's
// values from its record.
TEST_F(CharacterSpawn, TheSampleItemModelsLoadAsHeldBodies) {
    const struct {
        uint32_t UID;
        const char* Model;
        bool Weapon, Shield;
    } Cases[] = {{UID_SampleSword, "wpn_sword01", true, false},
                 {UID_SampleMace, "wpn_mace01", true, false},
                 {UID_SampleTorch, "itm_torch01", true, false},
                 {UID_SampleShield, "shd_round01", false, true},
                 {UID_SampleLetter, "itm_letter01", false, false}};
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Model);
        OwnedNode N = LoadItemModel(K.UID, W.Scene);
        ASSERT_NE(N, nullptr) << Messages();
        EXPECT_EQ(CStrToPChar(N->Name), std::string(K.Model));
        EXPECT_EQ(N->FunctionID, K.UID);
        EXPECT_TRUE(N->NodeFlag & NF_DBObject);
        auto* P = dynamic_cast<TMotilePart*>(N->PhysObj.get());
        ASSERT_NE(P, nullptr);
        EXPECT_GT(P->IMass, 0.0f);
        ASSERT_NE(P->ColSp, nullptr);
        EXPECT_FALSE(P->ColSp->empty());
        EXPECT_EQ(P->WepVal != nullptr, K.Weapon);
        EXPECT_EQ(P->ShldVal != nullptr, K.Shield);
        for (const auto& C : N->ChildList()) EXPECT_EQ(C->FunctionID, K.UID);
    }
    // A garment has no body to hold; a missing item nothing at all.
    EXPECT_EQ(LoadItemModel(UID_Tunic, W.Scene), nullptr);
    EXPECT_EQ(LoadItemModel(77777, W.Scene), nullptr);
}

// A garment shown as a model of its own (held, laid out) takes the materials its apparel
// description generates in place of every placeholder, named after the item and shared by its
// parts; an item without an apparel record keeps its model's materials.
TEST_F(CharacterSpawn, AGarmentModelTakesItsGeneratedMaterials) {
    TCApparel A{};
    ASSERT_TRUE(GetObjRecord(UID_Tunic, PB_ApparelRec, A));
    std::string Entry = CStrToPChar(A.ModelName);
    for (char& C : Entry) C = char(std::tolower(static_cast<unsigned char>(C)));
    TMemoryBlock Block(MB_Heap);
    ASSERT_TRUE(FactoryData().Characters.GetEntryData_N(StrToCStr(Entry), Block)) << Entry;
    TLMCReader Reader;
    Reader.GetMaterial = [](const CStr& Name) { return FactoryData().Materials.GetMaterial(Name); };
    Reader.AssignMemBlock(TMemoryBlock::View(Block.Memory(), Block.Size()));
    std::vector<OwnedNode> Nodes;
    ASSERT_TRUE(Reader.ReadIntoScene(W.Scene, Nodes));
    ASSERT_FALSE(Nodes.empty());
    // The materials of every part of the model, in order.
    auto Names = [&](T3DNode& Top) {
        std::vector<std::string> Out;
        std::vector<T3DNode*> Open{&Top};
        while (!Open.empty()) {
            T3DNode* N = Open.back();
            Open.pop_back();
            if (auto* G = dynamic_cast<TGeometry*>(N))
                for (const SharedSubObject& S : G->SubObj)
                    if (S && S->Material) Out.push_back(std::string(S->Material->Name.begin(), S->Material->Name.end()));
            for (int32_t I = 0; I <= N->LastChildIndex(); ++I)
                if (P3DNode C = N->GetChild(I)) Open.push_back(C);
        }
        return Out;
    };
    const std::vector<std::string> Before = Names(*Nodes[0]);
    const auto Placeholder = [](const std::string& N) { return !N.empty() && N[0] == '&'; };
    const auto Kept = std::count_if(Before.begin(), Before.end(), Placeholder);
    ASSERT_GT(Kept, 0) << "the sample garment draws with placeholders";
    SpawnFactory->MaterialsOf = [](TScene&) { return &FactoryData().Materials; };
    ASSERT_TRUE(GiveItemModelMaterials(*Nodes[0], UID_Tunic, W.Scene));
    const std::vector<std::string> After = Names(*Nodes[0]);
    ASSERT_EQ(After.size(), Before.size());
    const CStr Gen0 = ProcMatName(UID_Tunic, 0), Gen1 = ProcMatName(UID_Tunic, 1);
    const std::string G0(Gen0.begin(), Gen0.end()), G1(Gen1.begin(), Gen1.end());
    for (size_t I = 0; I < After.size(); ++I) {
        if (Placeholder(Before[I]))
            EXPECT_TRUE(After[I] == G0 || After[I] == G1) << Before[I];
        else
            EXPECT_EQ(After[I], Before[I]);
    }
    EXPECT_EQ(std::count_if(After.begin(), After.end(), Placeholder), 0);
    // A sword has no apparel record: nothing is generated for it.
    EXPECT_FALSE(GiveItemModelMaterials(*Nodes[0], UID_SampleSword, W.Scene));
    SpawnFactory->MaterialsOf = nullptr;
    for (OwnedNode& N : Nodes) T3DNode::DeleteNode(std::move(N), DF_FreeNow);
}

// -- Spawning ------------------------------------------------------------------------------------------

// A knight's record (a sword in the right hand, the shield in the left, tunic, trousers and boots)
// spawned on the floor: it stands a simulated second and a half holding the sword in the hand and
// the shield on the arm; the tunic and trousers armour its limbs, and the shield's weight is its
// encumbrance.
TEST_F(CharacterSpawn, AnArmedCharacterStandsHoldingItsItems) {
    W.AddFloor();
    TQVCharacter C = Armed(UID_SampleSword, UID_SampleShield, {UID_Loincloth, UID_Tunic, UID_Trousers, UID_Boots});
    PMotileDynamics B = Join(SpawnCharacter(W.Scene, C, At(0, 0)));
    ASSERT_NE(B, nullptr) << Messages();
    Settle();
    EXPECT_TRUE(B->PCState & PS_Initialised) << Messages();
    ASSERT_NE(B->Weapon, nullptr);
    ASSERT_NE(B->Shield, nullptr);
    EXPECT_EQ(B->Weapon->CObj->FunctionID, UID_SampleSword);
    EXPECT_EQ(B->Shield->CObj->FunctionID, UID_SampleShield);
    EXPECT_EQ(B->HandEqp[0], B->Weapon) << Messages();
    EXPECT_EQ(B->HandEqp[1], B->Shield);
    EXPECT_EQ(B->CObj->NodeFlag & NF_Character, NF_Character);
    EXPECT_EQ(B->CSeq, SeqIdle);
    const PMotilePart Hand = B->Hand[0];
    ASSERT_NE(Hand, nullptr);
    auto Grip = [&] { return std::sqrt(DistSqVec3(B->Weapon->CObj->WrlMat[3], Hand->CObj->WrlMat[3])); };
    W.Step();
    const float Held = Grip();
    for (int32_t S = 0; S < 120; ++S) W.Step();
    EXPECT_EQ(B->MStatus, MS_Standing);
    const float H = PelvisHeight(*B);
    EXPECT_GT(H, 80.0f);
    EXPECT_LT(H, 105.0f);
    // The sword stays in its hand.
    EXPECT_NEAR(Grip(), Held, 5.0f);
    EXPECT_TRUE(B->PCState & PS_Initialised) << Messages();
    EXPECT_TRUE(CaughtEntries().empty()) << Messages();
    std::printf("pelvis %.1f above the ground, the sword %.1f from the hand (%.1f at the first step)\n", H, Grip(), Held);
    // Armour: the tunic over the chest (part 9), nothing but skin over the head (part 10).
    bool Chest = false;
    for (PMotilePart P : B->Part) {
        if (!P) continue;
        if (P->ControllerID == 8) {
            Chest = true;
            EXPECT_FLOAT_EQ(P->ArmrVal[1].Coverage, 0.8f);
        }
        if (P->ControllerID == 9) EXPECT_FLOAT_EQ(P->ArmrVal[1].Coverage, 0.0f);
    }
    EXPECT_TRUE(Chest);
    // Garments of encumbrance 0 and a shield of weight 0.4: the root of 0.2 (given again after the
    // body's set-up as it joined).
    RunPersistentActions(DeferredCalls);
    EXPECT_NEAR(B->Motor.Encumb, std::sqrt(0.2f), 1e-5f);
}

// Where the hands' items go: a shield named in the right hand still goes on the left arm; a
// two-handed weapon named in both hands is loaded and gripped once, by hand 0; a torch in the left
// hand is the body's torch; a record with empty hands fights unarmed.
TEST_F(CharacterSpawn, HandItemsGoToTheirHands) {
    W.AddFloor();
    TTwoHander Great;
    {
        SCOPED_TRACE("a shield in the right hand");
        TQVCharacter C = Armed(UID_SampleShield, 0);
        PMotileDynamics Made = Join(SpawnCharacter(W.Scene, C, At(0, 0)));
        ASSERT_NE(Made, nullptr) << Messages();
        Settle();
        EXPECT_TRUE(Made->PCState & PS_Initialised) << Messages();
        TMotileDynamics& B = *Made;
        ASSERT_NE(B.Shield, nullptr);
        EXPECT_EQ(B.HandEqp[1], B.Shield);
        EXPECT_EQ(B.HandEqp[0], nullptr);
        EXPECT_EQ(B.Weapon, nullptr);
    }
    {
        SCOPED_TRACE("a two-handed weapon in both hands");
        TQVCharacter C = Armed(UID_TwoHander, UID_TwoHander);
        PMotileDynamics Made = Join(SpawnCharacter(W.Scene, C, At(300, 0)));
        ASSERT_NE(Made, nullptr) << Messages();
        Settle();
        EXPECT_TRUE(Made->PCState & PS_Initialised) << Messages();
        TMotileDynamics& B = *Made;
        ASSERT_NE(B.Weapon, nullptr);
        EXPECT_EQ(B.HandEqp[0], B.Weapon);
        EXPECT_EQ(B.HandEqp[1], B.Weapon);
        EXPECT_EQ(B.Weapons, 1);
        EXPECT_EQ(B.WieldType & 0xF, 1u);
        int32_t Copies = 0;
        for (P3DNode N : TBodyScene::AllNodes(W.Scene))
            if (N->FunctionID == UID_TwoHander && (N->NodeFlag & NF_DBObject)) ++Copies;
        EXPECT_EQ(Copies, 1);
    }
    {
        SCOPED_TRACE("a torch in the left hand");
        TQVCharacter C = Armed(0, UID_SampleTorch);
        PMotileDynamics Made = Join(SpawnCharacter(W.Scene, C, At(600, 0)));
        ASSERT_NE(Made, nullptr) << Messages();
        Settle();
        EXPECT_TRUE(Made->PCState & PS_Initialised) << Messages();
        TMotileDynamics& B = *Made;
        ASSERT_NE(B.Torch, nullptr);
        EXPECT_EQ(B.HandEqp[1], B.Torch);
        EXPECT_EQ(B.Torch->CObj->FunctionID, UID_SampleTorch);
    }
    {
        SCOPED_TRACE("empty hands");
        TQVCharacter C = Armed(0, 0);
        PMotileDynamics Made = Join(SpawnCharacter(W.Scene, C, At(900, 0)));
        ASSERT_NE(Made, nullptr) << Messages();
        Settle();
        EXPECT_TRUE(Made->PCState & PS_Initialised) << Messages();
        TMotileDynamics& B = *Made;
        // Unarmed: the hands are the weapons.
        EXPECT_EQ(B.WieldType, uint32_t(WT_Fists)) << Messages();
        EXPECT_EQ(B.WeaponA[0], B.Hand[0]);
        EXPECT_EQ(B.CSeq, SeqIdle);
    }
}

// Stored world matrices of a posed body put on a new body of the same record: every limb takes
// exactly its stored world matrix, also through a limp spawn.
TEST_F(CharacterSpawn, StoredMatricesPoseABodyExactly) {
    TQVCharacter C = Armed(0, 0);
    // A body posed away from its rest: each limb turned about its own axes a little.
    OwnedNode First = SpawnCharacter(W.Scene, C, At(100, 50));
    ASSERT_NE(First, nullptr);
    std::vector<P3DNode> Order;
    LimbOrder(*First, Order);
    ASSERT_GE(Order.size(), 18u);
    for (size_t I = 1; I < Order.size(); ++I) {
        const float A = 0.15f * float(I % 5) - 0.3f, S = std::sin(A), Co = std::cos(A);
        const TA4x3f Turn{TA3f{1, 0, 0}, TA3f{0, Co, S}, TA3f{0, -S, Co}, TA3f{0, 0, 0}};
        TA4x3f L;
        MulMat4x3(L, Turn, Order[I]->LclMat);
        L[3] = Order[I]->LclMat[3];
        Order[I]->LclMat = L;
    }
    First->LclMat[3] = {120, 40, 70};
    First->Updatematrices();
    std::vector<TA4x3f> Mats;
    for (P3DNode N : Order) Mats.push_back(N->WrlMat);

    OwnedNode Second = SpawnCharacter(W.Scene, C, At(0, 0));
    ASSERT_NE(Second, nullptr);
    EXPECT_EQ(PoseBodyFromMatrices(*BodyOf(*Second), Mats), int32_t(Mats.size()));
    std::vector<P3DNode> Posed;
    LimbOrder(*Second, Posed);
    ASSERT_EQ(Posed.size(), Mats.size());
    for (size_t I = 0; I < Posed.size(); ++I) {
        SCOPED_TRACE(CStrToPChar(Posed[I]->Name));
        EXPECT_EQ(std::memcmp(&Posed[I]->WrlMat, &Mats[I], sizeof(TA4x3f)), 0);
    }

    OwnedNode Limp = SpawnLimpCharacter(W.Scene, C, Mats);
    ASSERT_NE(Limp, nullptr);
    TMotileDynamics& L = *BodyOf(*Limp);
    EXPECT_EQ(L.MStatus, MS_Dead);
    EXPECT_FALSE(L.AnimActive);
    Posed.clear();
    LimbOrder(*Limp, Posed);
    ASSERT_EQ(Posed.size(), Mats.size());
    for (size_t I = 0; I < Posed.size(); ++I) {
        SCOPED_TRACE(CStrToPChar(Posed[I]->Name));
        EXPECT_EQ(std::memcmp(&Posed[I]->WrlMat, &Mats[I], sizeof(TA4x3f)), 0);
    }
    for (OwnedNode* N : {&First, &Second, &Limp}) Join(std::move(*N));
}

// A body that died lies limp; revived, it has its limbs again (every controlled part at its own
// mass and solved by the body solver, the toes meeting the ground), its voice at its scale, half
// its maximum stamina, and (its hands empty) its fists; it starts limp at no balance and, left to
// the simulation, gets up by itself.
TEST_F(CharacterSpawn, ARevivedBodyGetsUpAgain) {
    W.AddFloor();
    TQVCharacter C = Armed(0, 0);
    PMotileDynamics B = Join(SpawnCharacter(W.Scene, C, At(0, 0)));
    ASSERT_NE(B, nullptr) << Messages();
    Settle();
    for (int32_t S = 0; S < 40; ++S) W.Step();
    ASSERT_EQ(B->MStatus, MS_Standing);
    const float Standing = PelvisHeight(*B);
    StartDying(*B);
    for (int32_t S = 0; S < 400 && B->MStatus != MS_Dead; ++S) W.Step();
    ASSERT_EQ(B->MStatus, MS_Dead);
    for (int32_t S = 0; S < 80; ++S) W.Step();
    const float Lying = PelvisHeight(*B);
    EXPECT_LT(Lying, Standing - 30) << "the dead body lies on the floor";
    EXPECT_EQ(B->Weapons, 0) << "the fists went with its life";

    ReviveCharacterBody(*B, true);   // between two passes, as the simulation thread runs it
    EXPECT_EQ(B->MStatus, MS_Limp);
    EXPECT_TRUE(B->AnimActive);
    EXPECT_FLOAT_EQ(B->Traits.VoiceGain, B->Scale);
    EXPECT_FLOAT_EQ(B->Stamina, 0.5f * B->MaxStamina);
    EXPECT_EQ(B->Balance, 0.0f);
    EXPECT_EQ(B->Weapons, 2) << "fists for empty hands";
    int32_t Controlled = 0;
    for (PMotilePart P : B->Part) {
        if (!P || P->ControllerID < 0) continue;
        ++Controlled;
        // The fists weigh as the unarmed set-up makes them.
        if (P != B->Hand[0] && P != B->Hand[1]) EXPECT_EQ(P->IMass, P->OrgMass) << P->ControllerID;
        EXPECT_TRUE(P->PCFlags & PCF_BodySolved) << P->ControllerID;
    }
    EXPECT_GE(Controlled, 18);
    for (PMotilePart F : B->Foot)
        if (PMotilePart Toe = ToeOf(*F)) EXPECT_EQ(Toe->EnvColBits, 4u);
    // Up again within 8 simulated seconds.
    float Highest = Lying;
    int32_t Steps = 0;
    for (; Steps < 640 && Highest <= Standing - 25; ++Steps) {
        W.Step();
        Highest = std::max(Highest, PelvisHeight(*B));
    }
    std::printf("pelvis %.1f standing, %.1f dead, %.1f %d steps after the revival (status %x)\n", Standing, Lying, Highest,
                int(Steps), unsigned(B->MStatus));
    EXPECT_GT(Highest, Standing - 25) << "back on its feet";
    EXPECT_TRUE(CaughtEntries().empty()) << Messages();
}

// A saved character comes back where it stood, facing its direction, in its idle sequence with
// its stamina; a saved state of $A00 comes back limp.
TEST_F(CharacterSpawn, ASavedCharacterComesBackAsItWas) {
    TQVCharacter C = Armed(UID_SampleMace, 0);
    TCharacterParams P;
    P.Pos = {250, 0, -40};
    P.Dir = 1.0f;
    P.CurStam = 0.4f;
    P.MaxStam = 0.7f;
    P.WndHeal = 0.05f;
    OwnedNode Root = SpawnSavedCharacter(W.Scene, C, P);
    ASSERT_NE(Root, nullptr) << Messages();
    TMotileDynamics& B = *BodyOf(*Root);
    EXPECT_EQ(B.CSeq, SeqIdle);
    EXPECT_FLOAT_EQ(B.Stamina, 0.4f);
    EXPECT_FLOAT_EQ(B.MaxStamina, 0.7f);
    EXPECT_FLOAT_EQ(B.Motor.WoundHeal, 0.05f);
    EXPECT_FLOAT_EQ(B.Motor.Direction, 1.0f);
    EXPECT_FLOAT_EQ(Root->LclMat[3][0], 250.0f);
    EXPECT_FLOAT_EQ(Root->LclMat[3][2], -40.0f);
    EXPECT_NEAR(Root->LclMat[2][0], std::sin(1.0f), 1e-6f);

    std::vector<P3DNode> Order;
    LimbOrder(*Root, Order);
    std::vector<TA4x3f> Kept;
    for (P3DNode N : Order) Kept.push_back(N->WrlMat);
    // Joined, its simulation's set-up gives it its race's stamina; the spawn's own comes back
    // with the main thread's next frame, the mace in its hand.
    Join(std::move(Root));
    Settle();
    EXPECT_TRUE(B.PCState & PS_Initialised) << Messages();
    EXPECT_FLOAT_EQ(B.Stamina, 0.4f);
    EXPECT_FLOAT_EQ(B.MaxStamina, 0.7f);
    ASSERT_NE(B.Weapon, nullptr);
    EXPECT_EQ(B.Weapon->CObj->FunctionID, UID_SampleMace);

    P.Status = StatusLimp;
    P.FullMat = Kept;
    OwnedNode Limp = SpawnSavedCharacter(W.Scene, C, P);
    ASSERT_NE(Limp, nullptr);
    EXPECT_EQ(BodyOf(*Limp)->MStatus, MS_Dead);
    Join(std::move(Limp));
}

// An old-layout game object of a level: the record at the reader's position becomes a character
// named after it, standing 7 lower than the object's place says (and its character height above
// that, less the spawn's own 7); a kind-4 object lies limp in its twenty stored transforms, each
// limb exactly where its transform puts it.
TEST_F(CharacterSpawn, OldGameObjectsBecomeCharacters) {
    TQVCharacter C = Armed(0, 0);
    C.Name = StrToCStr("Hedda");
    std::vector<uint8_t> Bytes;
    C.WriteData(Bytes);
    TLMCReader R;
    R.AssignMemBlock(TMemoryBlock::View(Bytes.data(), uint32_t(Bytes.size())));
    TOldGameObject O;
    O.Transform = At(100, 20);
    O.Transform[3][1] = 50;
    O.ChunkEnd = uint32_t(Bytes.size());
    OwnedNode Standing = CreateGameCharacterHook(R, W.Scene, O);
    ASSERT_NE(Standing, nullptr) << Messages();
    EXPECT_EQ(CStrToPChar(Standing->Name), std::string("Hedda"));
    EXPECT_EQ(R.GetStreamPos(), Bytes.size());
    EXPECT_FLOAT_EQ(Standing->LclMat[3][1], 50 - 7 + BodyOf(*Standing)->CharHgt - SpawnDrop);

    std::vector<P3DNode> Order;
    LimbOrder(*Standing, Order);
    ASSERT_LE(Order.size(), 20u);
    std::vector<float> Stored;
    for (size_t M = 0; M < 20; ++M) {
        const TA4x3f Mat = M < Order.size() ? Order[M]->WrlMat : IdentityMat4x3;
        for (const TA3f& Row : Mat) Stored.insert(Stored.end(), Row.begin(), Row.end());
    }
    O.Kind = 4;
    O.Stored = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Stored.data()), Stored.size() * sizeof(float));
    R.SetStreamPos(0);
    OwnedNode Limp = CreateGameCharacterHook(R, W.Scene, O);
    ASSERT_NE(Limp, nullptr) << Messages();
    EXPECT_EQ(BodyOf(*Limp)->MStatus, MS_Dead);
    std::vector<P3DNode> Posed;
    LimbOrder(*Limp, Posed);
    ASSERT_EQ(Posed.size(), Order.size());
    for (size_t I = 0; I < Posed.size(); ++I) EXPECT_EQ(std::memcmp(&Posed[I]->WrlMat, &Order[I]->WrlMat, sizeof(TA4x3f)), 0) << I;

    // A record the reader refuses: no character, and the reader is not moved.
    std::vector<uint8_t> Half(Bytes.begin(), Bytes.begin() + ptrdiff_t(Bytes.size() / 2));
    TLMCReader Broken;
    Broken.AssignMemBlock(TMemoryBlock::View(Half.data(), uint32_t(Half.size())));
    O.Kind = 0;
    O.ChunkEnd = uint32_t(Half.size());
    EXPECT_EQ(CreateGameCharacterHook(Broken, W.Scene, O), nullptr);
    EXPECT_EQ(Broken.GetStreamPos(), 0u);
    Join(std::move(Standing));
    Join(std::move(Limp));
}

// A character a level places joins its scene with its stamina: standing from its state, or limp
// from its stored transforms.
TEST_F(CharacterSpawn, APlacedCharacterJoinsItsScene) {
    W.AddFloor();
    TQVCharacter C = Armed(UID_SampleSword, 0);
    TCharacterParams P;
    P.Pos = {0, 0, 300};
    P.CurStam = 0.2f;
    P.MaxStam = 0.3f;
    const P3DNode Node = SpawnSceneCharacter(C, P, W.Scene);
    ASSERT_NE(Node, nullptr) << Messages();
    EXPECT_EQ(Node->Parent, &W.Scene);
    TMotileDynamics& B = *BodyOf(*Node);
    Settle();
    EXPECT_TRUE(B.PCState & PS_Initialised) << Messages();
    EXPECT_FLOAT_EQ(B.Stamina, 0.2f);
    EXPECT_FLOAT_EQ(B.MaxStamina, 0.3f);
    ASSERT_NE(B.Weapon, nullptr);
    EXPECT_EQ(B.Weapon->CObj->FunctionID, UID_SampleSword);

    std::vector<P3DNode> Order;
    LimbOrder(*Node, Order);
    for (P3DNode N : Order) P.FullMat.push_back(N->WrlMat);
    P.Status = StatusLimp;
    const P3DNode Limp = SpawnSceneCharacter(C, P, W.Scene);
    ASSERT_NE(Limp, nullptr);
    EXPECT_EQ(BodyOf(*Limp)->MStatus, MS_Dead);
}

// -- Item abilities ------------------------------------------------------------------------------------

namespace {

// A scene item with an apparel block whose first socket holds Sckt and Charge, and its ability byte.
uint32_t SocketGarment(uint32_t Entry, uint8_t Sckt, uint8_t Charge, uint8_t Ability) {
    TCItem I{};
    I.ModelName = StrToCStr("aprl_vest01");
    TCApparel A{};
    A.Ability = Ability;
    A.Socket[0] = {Sckt, Charge};
    std::vector<uint8_t> Data;
    const size_t ItemAt = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + ItemAt, &I, sizeof I);
    const size_t At = AddPropBlock(Data, PB_ApparelRec, sizeof A);
    std::memcpy(Data.data() + At, &A, sizeof A);
    int32_t H = -1;
    SceneObjectDB().AddEntry(Entry, H);
    SceneObjectDB().SetEntryData(H, Data);
    SceneObjectDB().SetObjCls(H, PB_ItemRec | PB_ApparelRec);
    return ScopeScene | Entry;
}

TItemSckt SocketOf(uint32_t UID) {
    TCApparel A{};
    EXPECT_TRUE(GetObjRecord(UID, PB_ApparelRec, A));
    return A.Socket[0];
}

class ItemAbilities : public CharacterSpawn {
protected:
    void SetUp() override {
        CharacterSpawn::SetUp();
        SceneObjectDB().Clear();
        W.AddFloor();
        B = W.AddStandingBody({0, 0, 0}, 2);
        ASSERT_NE(B, nullptr);
    }
    void TearDown() override {
        SceneObjectDB().Clear();
        CharacterSpawn::TearDown();
    }
    PMotileDynamics B = nullptr;
};

int Runs[3];
bool CountA(TMotileDynamics&, uint32_t) { return ++Runs[0], true; }
bool Throws(TMotileDynamics&, uint32_t) {
    ++Runs[1];
    throw std::runtime_error("a broken ability");
}
bool CountC(TMotileDynamics&, uint32_t) { return ++Runs[2], true; }
bool Done(TMotileDynamics&, uint32_t) { return false; }

}  // namespace

// A stamina socket gives back a 250th of the body's full stamina a run, one charge used, until its
// charge is spent (at 255 it does nothing); within that step of the full stamina it tops it up
// without using charge. A gem of another kind does nothing; a garment gone takes its entry away.
TEST_F(ItemAbilities, AStaminaSocketRestoresUntilSpent) {
    const float Stat = B->Traits.StatStamina;
    const struct {
        const char* Name;
        uint8_t Sckt, Charge;
        float Max, WantMax;
        uint8_t WantCharge;
    } Cases[] = {
        {"the last charge", 0x82, 254, 0.5f * Stat, 0.5f * Stat + 0.004f * Stat, 255},
        {"spent", 0x82, 255, 0.5f * Stat, 0.5f * Stat, 255},
        {"nearly full", 0x82, 10, Stat - 0.001f * Stat, Stat, 10},
        {"another gem", 0x81, 10, 0.5f * Stat, 0.5f * Stat, 10},
    };
    uint32_t Entry = 1;
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        const uint32_t U = SocketGarment(Entry++, K.Sckt, K.Charge, 3);
        B->ItemAbility.clear();
        RegisterStaminaSocket(*B, U);
        ASSERT_EQ(B->ItemAbilities.load(), 1);
        B->MaxStamina = K.Max;
        ProcessItemAbilities(*B);
        EXPECT_NEAR(B->MaxStamina, K.WantMax, 1e-6f);
        EXPECT_EQ(SocketOf(U).Charge, K.WantCharge);
        EXPECT_EQ(B->ItemAbilities.load(), 1);
    }
    // The garment gone: its entry leaves.
    SceneObjectDB().Clear();
    ProcessItemAbilities(*B);
    EXPECT_EQ(B->ItemAbilities.load(), 0);
}

// A power core at 250 with the strong gem (bit 4) and 1.5 energy used spends 20 a unit: that
// passes 255, so the charge is spent, the body powers down (balance back to 0.5) and the core's dead
// weight makes the body fully encumbered.
TEST_F(ItemAbilities, ASpentPowerCorePowersTheBodyDown) {
    const uint32_t Core = SocketGarment(1, 0x91, 250, 4);
    TQVCharacter C = Dressed({UID_Loincloth});
    C.Equip.push_back({Core, 0});
    ApplyCharacterEquipment(*B, C);
    EXPECT_TRUE(B->Traits.Mechanised);
    EXPECT_TRUE(B->Traits.Powered);
    EXPECT_FLOAT_EQ(B->RaceBlnc, 0.9f);
    EXPECT_EQ(B->ItemAbilities.load(), 1);
    B->Motor.EnergyUsed = 1.5f;
    ProcessItemAbilities(*B);
    EXPECT_EQ(SocketOf(Core).Charge, 255);
    EXPECT_FALSE(B->Traits.Powered);
    EXPECT_FLOAT_EQ(B->RaceBlnc, 0.5f);
    EXPECT_FLOAT_EQ(B->Motor.EnergyUsed, 0.0f);
    EXPECT_FLOAT_EQ(B->Motor.Encumb, 1.0f);
    EXPECT_EQ(B->ItemAbilities.load(), 1);   // still registered: a recharged core powers up again
    ForgetSpawnedRecord(*B);
}

// A procedure that throws is removed and the others keep running; one that is done (false) leaves.
TEST_F(ItemAbilities, AFailingAbilityIsRemovedAndTheOthersRun) {
    Runs[0] = Runs[1] = Runs[2] = 0;
    B->ItemAbility.clear();
    AddItemAbility(*B, 1, CountA);
    AddItemAbility(*B, 2, Throws);
    AddItemAbility(*B, 3, CountC);
    AddItemAbility(*B, 4, Done);
    AddItemAbility(*B, 1, CountC);   // one entry per item
    EXPECT_EQ(B->ItemAbilities.load(), 4);
    ProcessItemAbilities(*B);
    EXPECT_EQ(Runs[0], 1);
    EXPECT_EQ(Runs[1], 1);
    EXPECT_EQ(Runs[2], 1);
    EXPECT_EQ(B->ItemAbilities.load(), 2);
    ProcessItemAbilities(*B);
    EXPECT_EQ(Runs[0], 2);
    EXPECT_EQ(Runs[1], 1);
    EXPECT_EQ(Runs[2], 2);
}

// An electric weapon crackles while charged: a kind-17 gem at 127 is not; a kind-1 gem at 246 is,
// and a hit on another body uses 10, which reaches the end of its charge: it is spent (255) and
// the effect stops. The hit waits for the main thread in the unit's own list (no queue slot).
TEST_F(ItemAbilities, AnElectricWeaponChargesAndSpendsOnHits) {
    PMotileDynamics Victim = W.AddStandingBody({200, 0, 0}, 2);
    ASSERT_NE(Victim, nullptr);
    auto Weapon = [](uint32_t Entry, uint8_t Sckt, uint8_t Charge) {
        std::vector<uint8_t> Data;
        ASSERT_TRUE(GetObjData(UID_SampleSword, Data));
        RemovePropBlock(Data, PB_Link);
        TCWeapon Wp{};
        const int64_t At = FindPropBlock(Data, PB_WeaponRec);
        ASSERT_GE(At, 0);
        std::memcpy(&Wp, Data.data() + At + 8, sizeof Wp);
        Wp.WAbility = 1;
        Wp.Socket[0] = {Sckt, Charge};
        std::memcpy(Data.data() + At + 8, &Wp, sizeof Wp);
        int32_t H = -1;
        SceneObjectDB().AddEntry(Entry, H);
        SceneObjectDB().SetEntryData(H, Data);
        SceneObjectDB().SetObjCls(H, PB_ItemRec | PB_WeaponRec);
    };
    const struct {
        const char* Name;
        uint8_t Sckt, Charge;
        bool Crackles;
    } Cases[] = {{"kind 17 at 127", 0x91, 127, false}, {"kind 17 at 126", 0x91, 126, true}, {"kind 1 at 254", 0x81, 254, false},
                 {"kind 1 at 246", 0x81, 246, true}};
    uint32_t Entry = 10;
    for (const auto& K : Cases) {
        SCOPED_TRACE(K.Name);
        Weapon(Entry, K.Sckt, K.Charge);
        const uint32_t U = ScopeScene | Entry++;
        P3DNode N = LoadItemModelInto(U, W.Scene);
        ASSERT_NE(N, nullptr);
        auto* Part = dynamic_cast<TMotilePart*>(N->PhysObj.get());
        B->HandEqp[0] = Part;
        B->ItemAbility.clear();
        RegisterHandItemAbilities(*B);
        ASSERT_EQ(B->ItemAbilities.load(), 1);
        ProcessItemAbilities(*B);
        EXPECT_EQ(ElecEffectRunning(*N), K.Crackles);
        if (!K.Crackles) continue;
        ASSERT_EQ(Part->OnLandHit, &ElecHitHandler);
        // The main thread's queue full: the hit needs no slot of it and is neither lost nor leaked.
        static int Filler;
        for (int32_t I = 0; I < PersistentQueueSlots; ++I) QueuePersistentAction(DeferredCalls, [](void*) { return true; }, &Filler);
        Part->OnLandHit(Part, Victim);
        EXPECT_EQ(PendingElecHits(), 1);
        RemovePersistentActions(DeferredCalls, &Filler);
        DrainElecHits();
        EXPECT_EQ(PendingElecHits(), 0);
        TCWeapon After{};
        ASSERT_TRUE(GetObjRecord(U, PB_WeaponRec, After));
        if (K.Sckt == 0x81) {
            EXPECT_EQ(After.Socket[0].Charge, 255);
            EXPECT_FALSE(ElecEffectRunning(*N));
            EXPECT_EQ(Part->OnLandHit, nullptr);
        } else {
            EXPECT_EQ(After.Socket[0].Charge, 255);   // 126 + 128 passes the end
        }
    }
    B->HandEqp[0] = nullptr;
}
