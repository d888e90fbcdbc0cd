// The body read from the sample file: its parts and masses, the part table, shoulders, hands, feet
// and toes found by InitAnimSetup, the character record's count, and destroying bodies at any
// stage of their assembly.
#include "characters/body/QV_MotileBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "characters/support/QV_BodyScene.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

std::string NameOf(const TTetraRBD* P) { return P && P->CObj ? CStrToPChar(P->CObj->Name) : "(none)"; }

}  // namespace

TEST(MotileBody, TheSampleBodyReadsBackWithItsPartsAndMasses) {
    TBodyScene W;
    const std::vector<uint8_t> Bytes = HumanoidBodyContent();
    std::vector<OwnedNode> Nodes = ReadContent(Bytes, W.Scene, "t_body.lmc");
    ASSERT_EQ(Nodes.size(), 1u);
    EXPECT_NE(dynamic_cast<PMotileDynamics>(Nodes[0]->PhysObj.get()), nullptr);
    float Mass = 0;
    int32_t Parts = 0;
    for (P3DNode N : TBodyScene::AllNodes(*Nodes[0])) {
        auto* P = dynamic_cast<PMotilePart>(N->PhysObj.get());
        ASSERT_NE(P, nullptr) << CStrToPChar(N->Name);
        EXPECT_TRUE(IsBodyPart(P));
        ++Parts;
        Mass += 1 / P->IMass;
        ASSERT_NE(P->ColSp, nullptr);
        EXPECT_LE(P->ColSp->size(), 24u) << CStrToPChar(N->Name);
        // The two pose springs toward the parent; the root has none.
        EXPECT_EQ(P->Link.size(), N == Nodes[0].get() ? 0u : 2u) << CStrToPChar(N->Name);
    }
    EXPECT_EQ(Parts, 18);
    EXPECT_NEAR(Mass, 27, 1e-3);
    EXPECT_EQ(AssignHumanoidHandles(*Nodes[0]), 18);
}

TEST(MotileBody, InitAnimSetupFindsShouldersHandsFeetAndToes) {
    TBodyScene W;
    std::vector<OwnedNode> Nodes = ReadContent(HumanoidBodyContent(), W.Scene, "t_body.lmc");
    ASSERT_EQ(Nodes.size(), 1u);
    T3DNode& Root = *Nodes[0];
    auto* B = dynamic_cast<PMotileDynamics>(Root.PhysObj.get());
    ASSERT_NE(B, nullptr);
    // An item held below the right hand: outside the reference skeleton.
    P3DNode HandR = nullptr;
    for (P3DNode N : TBodyScene::AllNodes(Root))
        if (CStrToPChar(N->Name) == "hand_r") HandR = N;
    ASSERT_NE(HandR, nullptr);
    auto ItemNode = std::make_unique<T3DNode>();
    ItemNode->Name = StrToCStr("sword");
    auto ItemPart = std::make_unique<TMotilePart>();
    ItemPart->IMass = 0.7f;
    ItemPart->IDPoint = {{{5, 5, 5}, {-5, -5, 5}, {-5, 5, -5}, {5, -5, -5}}};
    PMotilePart Item = static_cast<PMotilePart>(TTetraRBD::Attach(HandR->AddChild(std::move(ItemNode)), std::move(ItemPart)));
    ASSERT_EQ(AssignHumanoidHandles(Root), 18);
    // Every part following the torso lean: the arm chains are to lose it.
    for (P3DNode N : TBodyScene::AllNodes(Root)) N->PhysObj->PCFlags |= PCF_Lean;
    B->InitAnimSetup();

    ASSERT_EQ(B->Part.size(), 18u);
    for (size_t I = 0; I < 18; ++I) {
        EXPECT_EQ(NameOf(B->Part[I]), HumanoidParts[I].Name) << I;
        EXPECT_EQ(B->Part[I]->ControllerID, int32_t(I));
        EXPECT_EQ(B->Part[I]->BodyVal.WndMul, MotileHandleTable[I].WndMul) << I;
        EXPECT_EQ(B->Part[I]->Pivot, HumanoidParts[I].Joint) << I;
    }
    EXPECT_EQ(B->CurPose.size(), 18u);
    EXPECT_EQ(B->StbPose.size(), 18u);
    EXPECT_EQ(B->CurPose[5].Rot, (TA4f{0, 0, 0, 1}));
    // The item: not animated, its own constraint mass, hit by weapons, not in the part table.
    EXPECT_EQ(Item->ControllerID, -1);
    EXPECT_EQ(Item->RMass, Item->IMass);
    EXPECT_EQ(Item->OrgMass, Item->IMass);
    EXPECT_EQ(Item->PCFlags & (PCF_MotileCollide | PCF_WeaponTarget), uint32_t(PCF_WeaponTarget));
    EXPECT_EQ(std::count(B->Part.begin(), B->Part.end(), Item), 0);

    EXPECT_EQ(NameOf(B->BalancePart), "chest");
    EXPECT_EQ(B->Shoulders, 2);
    EXPECT_EQ(NameOf(B->Shoulder[0]), "clavicle_l");
    EXPECT_EQ(NameOf(B->Shoulder[1]), "clavicle_r");
    EXPECT_EQ(NameOf(B->Hand[0]), "hand_l");
    EXPECT_EQ(NameOf(B->Hand[1]), "hand_r");
    for (size_t I = 0; I < 18; ++I) {
        const std::string N = HumanoidParts[I].Name;
        const bool Shoulder = N.starts_with("clavicle"), Arm = Shoulder || N.starts_with("upperarm") ||
                                                               N.starts_with("forearm") || N.starts_with("hand");
        const bool Toe = N.starts_with("foot");
        // The root is made without the bit; the hands and forearms lose it.
        const bool NoCollideBit = I == 0 || N.starts_with("forearm") || N.starts_with("hand");
        const PMotilePart P = B->Part[I];
        EXPECT_EQ(P->PartID, Shoulder ? uint32_t(PID_Shoulder) : Toe ? uint32_t(PID_Toe) : 0u) << N;
        EXPECT_EQ((P->PCFlags & PCF_Lean) == 0, Arm) << N;
        EXPECT_EQ((P->PCFlags & PCF_MotileCollide) == 0, NoCollideBit) << N;
    }
    // The shins carry the ground anchors: their toes are the feet below them, the anchor sits at
    // the ankle, and the sole lies the foot's box below it.
    for (size_t Shin : {2u, 5u}) {
        ASSERT_EQ(B->Part[Shin]->BlncAn.size(), 1u);
        EXPECT_EQ(B->Part[Shin]->BlncAn[0].lPos, (TA3f{0, -40, 0}));
    }
    EXPECT_NEAR(B->FootHgt, 5 - (-3) - 2, 1e-3);
    EXPECT_NE(B->Behaviour, nullptr);
}

// A body whose balance part has no child off the mid-line has no shoulders and no hands.
TEST(MotileBody, NoShouldersWithoutChildrenOffTheMidLine) {
    TBodyScene W;
    std::vector<OwnedNode> Nodes = ReadContent(HumanoidBodyContent(), W.Scene, "t_body.lmc");
    ASSERT_EQ(Nodes.size(), 1u);
    for (P3DNode N : TBodyScene::AllNodes(*Nodes[0])) {
        const std::string S = CStrToPChar(N->Name);
        if (S.starts_with("clavicle")) N->LclMat[3][0] = 1.5f * (N->LclMat[3][0] > 0 ? 1 : -1);
    }
    AssignHumanoidHandles(*Nodes[0]);
    auto* B = dynamic_cast<PMotileDynamics>(Nodes[0]->PhysObj.get());
    ASSERT_NE(B, nullptr);
    B->InitAnimSetup();
    EXPECT_EQ(B->Shoulders, 0);
    EXPECT_EQ(B->Shoulder[0], nullptr);
    EXPECT_EQ(B->Hand[1], nullptr);
}

// Two bodies share a record: destroying one lowers its count, the last frees it (LeakSanitizer
// and AddressSanitizer tell a leak or a double free).
TEST(MotileBody, BodiesSharingARecordKeepItsCount) {
    auto* Record = new TMotileCharacter;
    auto A = std::make_unique<TMotileDynamics>();
    auto B = std::make_unique<TMotileDynamics>();
    A->SetCharacter(Record);
    B->SetCharacter(Record);
    EXPECT_EQ(Record->RefCount, 2);
    A->SetCharacter(Record);   // the same record again takes no second count
    EXPECT_EQ(Record->RefCount, 2);
    A.reset();
    EXPECT_EQ(Record->RefCount, 1);
    EXPECT_EQ(B->CharDesc, Record);
    B.reset();
}

// Destroying a body at each stage of its assembly: made, read with its tree, set up; none of them
// ever had a record or a simulation.
TEST(MotileBody, DestroyingABodyNeverAssembledIsSafe) {
    { auto B = std::make_unique<TMotileDynamics>(); }
    {
        TBodyScene W;
        std::vector<OwnedNode> Nodes = ReadContent(HumanoidBodyContent(), W.Scene, "t_body.lmc");
        ASSERT_EQ(Nodes.size(), 1u);
        Nodes.clear();
    }
    {
        TBodyScene W;
        std::vector<OwnedNode> Nodes = ReadContent(HumanoidBodyContent(), W.Scene, "t_body.lmc");
        ASSERT_EQ(Nodes.size(), 1u);
        auto* B = dynamic_cast<PMotileDynamics>(Nodes[0]->PhysObj.get());
        ASSERT_NE(B, nullptr);
        MotileBodyState().PlayerBody = B;
        B->InitAnimSetup();
        Nodes.clear();
        EXPECT_EQ(MotileBodyState().PlayerBody, nullptr);   // the module's player reference goes with the body
    }
}

// An instance of a root is always a new root sharing the sequence table; of a part, a part. Both
// take the authored balance points and ground anchors along (without them an instanced body has
// nothing to stand on).
TEST(MotileBody, InstancesOfRootsAndParts) {
    TMotileDynamics Root;
    const TMCSeqSet Table;
    Root.SeqSet = Root.Anim.SeqSet = &Table;
    TRBBlncPt Point, Anchor;
    Point.lPos = {1, 2, 3};
    Point.Rds = 4;
    Anchor.lPos = {0, -40, 0};
    Root.BlncPt = {Point};
    auto I = Root.CreateInstance();
    auto* R = dynamic_cast<PMotileDynamics>(I.get());
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->SeqSet, Root.SeqSet);
    EXPECT_EQ(R->Anim.SeqSet, &Table);
    EXPECT_EQ(R->PCFlags & PCF_MotileKindMask, uint32_t(PCF_MotileRoot));
    ASSERT_EQ(R->BlncPt.size(), 1u);
    EXPECT_EQ(R->BlncPt[0].lPos, Point.lPos);
    EXPECT_FLOAT_EQ(R->BlncPt[0].Rds, 4);
    TMotilePart Part;
    Part.BlncAn = {Anchor};
    auto J = Part.CreateInstance();
    auto* P = dynamic_cast<PMotilePart>(J.get());
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(dynamic_cast<PMotileDynamics>(J.get()), nullptr);
    ASSERT_EQ(P->BlncAn.size(), 1u);
    EXPECT_EQ(P->BlncAn[0].lPos, Anchor.lPos);
}
