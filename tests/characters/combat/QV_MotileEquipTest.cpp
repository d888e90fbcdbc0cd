// Equipment on the sample body (t_body.lmc, humanoid.lsq) standing on t_floor.lmc in the real
// simulation: items are bodies of their own in the scene, taken into the hands, stepped with the
// body, and given back to the scene.
#include "characters/combat/QV_MotileEquip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "characters/combat/QV_MotileDeath.h"
#include "characters/animation/QV_MotileInit.h"
#include "characters/motion/QV_MotileMotor.h"
#include "characters/body/QV_MotileSounds.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "scene/support/LM_SceneTestEnv.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

const TItemModel& Sword = SwordModel;
const TItemModel& Shield = ShieldModel;
const TItemModel& Torch = TorchModel;
const TItemModel& GreatSword = GreatSwordModel;
const TItemModel& Spear = SpearModel;

// The sample body standing in its scene, with the sample items at hand.
struct TEquipScene {
    explicit TEquipScene(uint32_t Race = 0, float Scale = 1) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0});
        if (!B) return;
        auto* Record = new TMotileCharacter;
        Record->Profession = Race << 8;
        B->SetCharacter(Record);
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        for (int32_t S = 0; S < 20; ++S) W.Step();
        // The size the wield rows scale by (the parts keep theirs).
        B->Scale = Scale;
    }
    // An item lying in the scene 150 to the side of the body, joined to the simulation.
    TMotilePart& Item(const TItemModel& M) {
        TMotilePart& P = AddItemBody(W, Items, M, {150 + 60 * float(Made++), 100, 0});
        W.Step();
        return P;
    }
    // Takes Wep into hand WHand as the inventory does.
    bool Wield(TMotilePart& Wep, int32_t WHand) { return AddWeapon(*B, Wep, WHand) && AcquireWeapon2(*B, Wep, WHand); }

    TSampleAnimation Sample;
    TItemBlocks Items;
    TBodyScene W;
    PMotileDynamics B = nullptr;
    int32_t Made = 0;
};

std::string SetName(const TMotileDynamics& B) { return B.SeqSet ? CStrToPChar(B.SeqSet->Name) : std::string(); }

float Distance(const TA3f& A, const TA3f& B) { return std::sqrt(DistSqVec3(A, B)); }

// The world position of a point of a part's node frame.
TA3f PointOf(const TMotilePart& P, const TA3f& Local) { return TetraPoint(P.CrPoint, [&] {
        TA4f W;
        CalcTetraCoords(W, Local, P.IDPoint);
        return W;
    }()); }

bool Finite(const TMotilePart& P) {
    for (const TA3f& X : P.CrPoint)
        if (!std::isfinite(X[0] + X[1] + X[2])) return false;
    return true;
}

}  // namespace

// The weapons a body holds after each sequence of takes: a weapon taken for hand 0 while one is held
// becomes the first weapon (index 0) and moves the other to index 1; a weapon for hand 1 joins as
// the second. Either way the body wields two weapons (19) with the two-weapon set.
TEST(MotileEquip, ASecondWeaponForHand0BecomesTheFirst) {
    struct TCase {
        const char* What;
        int32_t SecondHand;
        bool NewFirst;
        uint32_t WieldType;
        const char* Set;
        int32_t HandEquipSet;
    };
    const std::vector<TCase> Cases = {
        {"the second for hand 0", 0, true, WT_TwoWeapons, "2W Light", 6},
        {"the second for hand 1", 1, false, WT_TwoWeapons, "2W Light", 6},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        TMotilePart& First = S.Item(Sword);
        TMotilePart& Second = S.Item(Sword);
        ASSERT_TRUE(S.Wield(First, 0));
        EXPECT_EQ(S.B->Weapon, &First);
        ASSERT_TRUE(S.Wield(Second, C.SecondHand));
        EXPECT_EQ(S.B->Weapons, 2);
        EXPECT_EQ(S.B->WeaponA[0], C.NewFirst ? &Second : &First);
        EXPECT_EQ(S.B->WeaponA[1], C.NewFirst ? &First : &Second);
        EXPECT_EQ(S.B->Weapon, S.B->WeaponA[0]);
        EXPECT_EQ(SelectAnimSet2(*S.B), std::string(C.Set));
        EXPECT_EQ(S.B->WieldType, C.WieldType);
        EXPECT_EQ(S.B->Motor.HandEquipSet, C.HandEquipSet);
        // A third weapon is refused, and nothing changes.
        TMotilePart& Third = S.Item(Sword);
        EXPECT_FALSE(AddWeapon(*S.B, Third, 0));
        EXPECT_EQ(S.B->Weapons, 2);
    }
}

// A weapon the item database holds no weapon block for is still taken, its block all zeros (copying
// from the empty block once handed memcpy a null source).
TEST(MotileEquip, AWeaponWithoutAWeaponBlockIsTakenWithABlockOfZeros) {
    TEquipScene S;
    ASSERT_NE(S.B, nullptr);
    TItemModel Unknown = Sword;
    Unknown.UID = 4242;   // not in the database
    TMotilePart& W = S.Item(Unknown);
    W.ItemBlock.fill(0xCD);
    ASSERT_TRUE(AddWeapon(*S.B, W, 0));
    EXPECT_EQ(S.B->Weapon, &W);
    EXPECT_TRUE(std::all_of(W.ItemBlock.begin(), W.ItemBlock.end(), [](uint8_t B) { return B == 0; }));
}

// The grips of the two rows that have them, in the order a fight takes them. Two-handed: grip 0
// releases all three grip links, grip 3 engages only the third, grip 2 only the shoulder link, any
// other only the other hand's; its anchor keeps rest distance 4. Polearm: grips 1 and 3 hold the
// anchor steady at 15 and engage the other hand; other grips close the anchor in, and grip 2 the
// shoulder link too. An engaged link starts at the distance its anchors have and closes in.
TEST(MotileEquip, GripsEngageOnlyTheirLinks) {
    enum { Absent = -1, Released = 0, Engaged = 1, Steady = 2 };
    struct TStep {
        int32_t Grip;
        std::array<int32_t, 4> Links;   // links 0 to 3
        float AnchorDst;                // link 0's rest distance when it is not closing in
    };
    struct TCase {
        const char* What;
        const TItemModel* Model;
        uint32_t Wield;
        int32_t Holding, Other;         // the holding and the gripping hand
        std::vector<TStep> Steps;
    };
    const std::vector<TCase> Cases = {
        {"two-handed", &GreatSword, WT_TwoHanded, 0, 1,
         {{3, {Steady, Released, Released, Engaged}, 4},
          {2, {Steady, Released, Engaged, Released}, 4},
          {1, {Steady, Engaged, Released, Released}, 4},
          {0, {Steady, Released, Released, Released}, 4},
          {5, {Steady, Engaged, Released, Released}, 4}}},
        {"polearm", &Spear, WT_Polearm, 1, 0,
         {{1, {Steady, Engaged, Released, Absent}, 15},
          {0, {Engaged, Released, Released, Absent}, 0},
          {2, {Engaged, Released, Engaged, Absent}, 0},
          {3, {Steady, Engaged, Released, Absent}, 15}}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        TMotilePart& W = S.Item(*C.Model);
        ASSERT_TRUE(S.Wield(W, 0));
        EXPECT_EQ(S.B->WieldType, C.Wield);
        EXPECT_EQ(W.ParentRB, S.B->Hand[size_t(C.Holding)]);
        EXPECT_EQ(S.B->HandEqp[size_t(C.Holding)], &W);
        EXPECT_EQ(S.B->HandEqp[size_t(C.Other)], &W) << "the other hand grips it too";
        EXPECT_EQ(W.Link[size_t(S.B->WpnGrpLnk[1])].RBody, S.B->Hand[size_t(C.Other)]);
        EXPECT_EQ(W.Link[size_t(S.B->WpnGrpLnk[2])].RBody, S.B->Shoulder[size_t(C.Holding)]);
        EXPECT_EQ(W.Link[size_t(S.B->WpnGrpLnk[0])].RBody, S.B->Hand[size_t(C.Holding)]) << "the last anchor";
        for (const TStep& T : C.Steps) {
            SCOPED_TRACE(::testing::Message() << "grip " << T.Grip);
            S.B->Motor.ChangingGrip = false;
            SetWeaponGrip(*S.B, T.Grip);
            EXPECT_EQ(S.B->CurWpnGrip, T.Grip);
            EXPECT_TRUE(S.B->Motor.ChangingGrip) << "a new grip is being taken";
            for (int32_t K = 0; K < 4; ++K) {
                SCOPED_TRACE(::testing::Message() << "link " << K);
                const int32_t At = S.B->WpnGrpLnk[size_t(K)];
                if (T.Links[size_t(K)] == Absent) {
                    EXPECT_EQ(At, -1);
                    continue;
                }
                ASSERT_GE(At, 0);
                const TRBLink& L = W.Link[size_t(At)];
                EXPECT_EQ((L.Flags & LF_Disabled) != 0, T.Links[size_t(K)] == Released);
                if (T.Links[size_t(K)] == Released) continue;
                EXPECT_EQ((L.Flags & LF_Changing) != 0, T.Links[size_t(K)] == Engaged);
                const float Apart = Distance(TetraPoint(W.CrPoint, L.LCs), TetraPoint(L.RBody->CrPoint, L.RCs));
                if (T.Links[size_t(K)] == Engaged) {
                    EXPECT_NEAR(L.Dst, Apart, 1e-3f);
                } else if (K == 0) {
                    EXPECT_FLOAT_EQ(L.Dst, T.AnchorDst);
                }
            }
            // The same grip again changes nothing.
            S.B->Motor.ChangingGrip = false;
            SetWeaponGrip(*S.B, T.Grip);
            EXPECT_FALSE(S.B->Motor.ChangingGrip);
        }
    }
}

// Grip link 1 engaged at rest distance 16, closed in by the body's own root step: 1.0025 less after
// the first step, less each later step, and fully gripped (distance 0, no longer closing, the body
// no longer changing its grip) on the 30th step.
TEST(MotileEquip, AGripLinkEngagedAt16IsGrippedAfter30Steps) {
    TEquipScene S;
    ASSERT_NE(S.B, nullptr);
    TMotilePart& W = S.Item(GreatSword);
    ASSERT_TRUE(S.Wield(W, 0));
    SetWeaponGrip(*S.B, 1);
    TRBLink& L = W.Link[size_t(S.B->WpnGrpLnk[1])];
    ASSERT_TRUE(L.Flags & LF_Changing);
    L.Dst = 16;
    float Last = 16;
    for (int32_t Step = 1; Step <= 30; ++Step) {
        SCOPED_TRACE(::testing::Message() << "step " << Step);
        S.W.Step();
        ASSERT_EQ(S.B->CurWpnGrip, 1) << "the grip stays";
        if (Step == 1) { EXPECT_NEAR(L.Dst, 16 - 1.0025f, 1e-5f); }
        if (Step < 30) {
            EXPECT_GT(L.Dst, 0);
            EXPECT_LT(Last - L.Dst, Step == 1 ? 1.0026f : 1.0025f) << "each step takes less";
            EXPECT_TRUE(L.Flags & LF_Changing);
            EXPECT_TRUE(S.B->Motor.ChangingGrip);
        } else {
            EXPECT_EQ(L.Dst, 0);
            EXPECT_FALSE(L.Flags & LF_Changing);
            EXPECT_FALSE(S.B->Motor.ChangingGrip);
        }
        Last = L.Dst;
    }
    EXPECT_TRUE(Finite(W));
}

// A held weapon rides in its hand while the body stands: its joint keeps its origin on the hand's
// pivot, it collides with nothing of its own body, and it is a weapon and a weapon target; its
// values are the sword's.
TEST(MotileEquip, AHeldSwordStaysInTheHandOnTheRealSimulation) {
    TEquipScene S;
    ASSERT_NE(S.B, nullptr);
    TMotilePart& W = S.Item(Sword);
    ASSERT_TRUE(S.Wield(W, 0));
    EXPECT_EQ(W.CObj->Parent, S.B->Hand[0]->CObj) << "the node hangs below the hand's";
    EXPECT_EQ(W.RootRB, S.B);
    EXPECT_EQ(W.Motile, S.B);
    EXPECT_EQ(W.ColBits, AllColBits);
    EXPECT_EQ(W.PCFlags & (PCF_Weapon | PCF_WeaponTarget), PCF_Weapon | PCF_WeaponTarget);
    ASSERT_TRUE(W.WepVal);
    EXPECT_NEAR(W.WepVal->WepLen, 88, 1e-4f);
    EXPECT_NEAR(S.B->AtckRng, 70 + 88 - 10, 1e-3f);
    EXPECT_EQ(S.B->CanParry, true);
    EXPECT_EQ(S.B->Motor.UseParry, true);
    EXPECT_EQ(W.CObj->MetaData, W.ItemBlock.data());
    EXPECT_EQ(W.ItemBlock[WB_Weight], 45);
    for (int32_t Step = 0; Step < 160; ++Step) {
        S.W.Step();
        ASSERT_TRUE(Finite(W)) << "step " << Step;
        const TA3f Grip = PointOf(W, {0, 0, 0});
        const TA3f Pivot = PointOf(*S.B->Hand[0], W.Pivot);
        ASSERT_LT(Distance(Grip, Pivot), 3.0f) << "step " << Step;
    }
    EXPECT_GT(PointOf(W, {0, 88, 0})[1], 20) << "the blade is not on the floor";
}

// An ogre holds its weapon at the row's ogre place, unscaled; any other body at the row's place times
// its scale.
TEST(MotileEquip, AnOgresWeaponSitsAtItsOwnPlaceUnscaled) {
    struct TCase {
        const char* What;
        uint32_t Race;
        float Scale;
        TA3f Expected;
    };
    const std::vector<TCase> Cases = {
        {"a person at scale 1", 0, 1, {-11, -0.5f, 6}},
        {"a person at scale 1.2", 0, 1.2f, {-13.2f, -0.6f, 7.2f}},
        {"an ogre at scale 1.2", RaceOgre, 1.2f, {-27.5f, -7, 9}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S(C.Race, C.Scale);
        ASSERT_NE(S.B, nullptr);
        TMotilePart& W = S.Item(Sword);
        ASSERT_TRUE(S.Wield(W, 0));
        for (int K = 0; K < 3; ++K) {
            EXPECT_NEAR(W.CObj->LclMat[3][size_t(K)], C.Expected[size_t(K)], 1e-4f);
            EXPECT_NEAR(W.Pivot[size_t(K)], C.Expected[size_t(K)], 1e-4f);
        }
        EXPECT_EQ(SelectAnimSet2(*S.B), std::string(C.Race == RaceOgre ? "Ogre" : "1H Light"));
    }
}

// The animation set each hand content picks, with its hand-equipment code and wield type, and the
// body's sequence set when the module's set has that name (the sample set has "1H Light",
// "1H Shield", "1H & Torch", "Torch" and "Default"; any other name keeps the set it had).
TEST(MotileEquip, TheAnimationSetFollowsWhatTheHandsHold) {
    struct TCase {
        const char* What;
        uint32_t Race, Skills;
        std::vector<std::pair<const TItemModel*, int32_t>> Weapons;
        const TItemModel* Shield;
        const TItemModel* Torch;
        bool Unarmed;
        const char* Set;
        int32_t HandEquipSet;
        uint32_t WieldType;
        bool SampleHasIt;
    };
    const std::vector<TCase> Cases = {
        {"nothing", 0, 0, {}, nullptr, nullptr, false, "1H Light", 1, 0, true},
        {"a sword", 0, 0, {{&Sword, 0}}, nullptr, nullptr, false, "1H Light", 1, WT_OneHanded, true},
        {"a sword and a shield", 0, 0, {{&Sword, 0}}, &Shield, nullptr, false, "1H Shield", 3, 0, true},
        {"a shield with the first shield skill", 0, SK_ShieldC1, {{&Sword, 0}}, &Shield, nullptr, false, "Shield C1", 3, 0, false},
        {"a shield with the second shield skill", 0, SK_ShieldC2 | SK_ShieldC1, {}, &Shield, nullptr, false, "Shield C2", 3, 0, false},
        {"a sword and a torch", 0, 0, {{&Sword, 0}}, nullptr, &Torch, false, "1H & Torch", 4, 0, true},
        {"a torch wielded as a weapon", 0, 0, {{&Torch, 0}}, nullptr, nullptr, false, "Torch", 1, WT_OneHanded, true},
        {"two swords", 0, 0, {{&Sword, 0}, {&Sword, 1}}, nullptr, nullptr, false, "2W Light", 6, WT_TwoWeapons, false},
        {"a heavy two-handed sword", 0, 0, {{&GreatSword, 0}}, nullptr, nullptr, false, "2H Heavy", 2, WT_TwoHanded, true},
        {"a spear", 0, 0, {{&Spear, 0}}, nullptr, nullptr, false, "PA Heavy", 2, WT_Polearm, false},
        {"fists", 0, 0, {}, nullptr, nullptr, true, "Default", 5, WT_Fists, true},
        {"claws", RaceClawed, 0, {}, nullptr, nullptr, true, "Herath Ogre", 5, WT_Claws, false},
        {"an ogre with a sword", RaceOgre, 0, {{&Sword, 0}}, nullptr, nullptr, false, "Ogre", 1, 0, false},
        {"a golem boss", RaceGolemBoss, 0, {}, nullptr, nullptr, false, "Golem Boss", 2, 0, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S(C.Race);
        ASSERT_NE(S.B, nullptr);
        S.B->Traits.SkillDat = C.Skills;
        for (auto [M, Hand] : C.Weapons) { ASSERT_TRUE(S.Wield(S.Item(*M), Hand)); }
        if (C.Shield) { ASSERT_TRUE(AcquireShield(*S.B, S.Item(*C.Shield), 1)); }
        if (C.Torch) { ASSERT_TRUE(AcquireTorch(*S.B, S.Item(*C.Torch), 1)); }
        if (C.Unarmed) ConfigureUnarmed(*S.B);
        const std::string Before = SetName(*S.B);
        EXPECT_EQ(SelectAnimSet2(*S.B), std::string(C.Set));
        EXPECT_EQ(S.B->Motor.HandEquipSet, C.HandEquipSet);
        EXPECT_EQ(S.B->WieldType, C.WieldType);
        EXPECT_FLOAT_EQ(S.B->UpBalance, 0.08f);
        EXPECT_EQ(SetName(*S.B), C.SampleHasIt ? std::string(C.Set) : Before);
    }
}

// Unarmed bodies strike with their hands: both hands are the weapons with the built-in blocks' values,
// their inverse mass from their original mass (half for fists, a quarter for giant claws); claws cannot
// parry. Taking a weapon leaves unarmed mode and gives the hands back their mass.
TEST(MotileEquip, UnarmedHandsAreTheWeaponsUntilAWeaponIsTaken) {
    struct TCase {
        const char* What;
        uint32_t Race;
        uint32_t Wield;
        bool Claws;
        float MassShare;
    };
    const std::vector<TCase> Cases = {{"fists", 0, WT_Fists, false, 0.5f}, {"claws", RaceClawed, WT_Claws, true, 0.25f}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S(C.Race);
        ASSERT_NE(S.B, nullptr);
        ConfigureUnarmed(*S.B);
        EXPECT_EQ(S.B->Weapons, 2);
        EXPECT_EQ(S.B->GiantClaw, C.Claws);
        EXPECT_EQ(S.B->CanParry, !C.Claws);
        EXPECT_EQ(S.B->Motor.UseParry, !C.Claws);
        EXPECT_EQ(S.B->WieldType, C.Wield);
        EXPECT_NEAR(S.B->AtckRng, 100, 1e-3f);
        for (size_t I = 0; I < 2; ++I) {
            PMotilePart H = S.B->Hand[I];
            EXPECT_EQ(S.B->WeaponA[I], H);
            ASSERT_TRUE(H->WepVal);
            EXPECT_EQ(H->WepVal->WieldType(), C.Wield);
            EXPECT_TRUE(H->PCFlags & PCF_Weapon);
            EXPECT_NEAR(H->IMass, H->OrgMass * C.MassShare, 1e-6f);
            EXPECT_EQ(H->CObj->MetaData, C.Claws ? ClawsWeaponBlock.data() : FistsWeaponBlock.data());
        }
        // Held weapons' collision bits are not touched in unarmed mode.
        const uint32_t HandBits = S.B->Hand[0]->ColBits;
        SetWeaponColBits(*S.B, 0);
        EXPECT_EQ(S.B->Hand[0]->ColBits, HandBits);
        for (int32_t Step = 0; Step < 20; ++Step) S.W.Step();
        TMotilePart& W = S.Item(Sword);
        ASSERT_TRUE(S.Wield(W, 0));
        EXPECT_EQ(S.B->Weapons, 1);
        EXPECT_EQ(S.B->WeaponA[0], &W);
        EXPECT_EQ(S.B->WeaponA[1], nullptr);
        for (PMotilePart H : S.B->Hand) {
            EXPECT_FALSE(H->PCFlags & PCF_Weapon);
            EXPECT_FLOAT_EQ(H->IMass, H->OrgMass);
            EXPECT_EQ(H->CObj->MetaData, nullptr);
        }
    }
}

// Unequipping removes exactly the parry link the weapon added to its hand, whatever was added to the
// hand after it: a link another unit added later survives, and with two weapons in the hand the one
// still held keeps its own parry link as the hand's. (Dropping "the hand's last link" took the later
// link instead and left the old parry link behind.)
TEST(MotileEquip, UnequipRemovesTheParryLinkItAddedAndNoOther) {
    struct TCase {
        const char* What;
        bool SecondWeapon;   // a second weapon taken into hand 0 after the first
        bool LaterLink;      // a link another unit adds to the hand after the weapons
    };
    const std::vector<TCase> Cases = {{"a link added after the weapon", false, true},
                                      {"a second weapon in the same hand", true, false},
                                      {"both", true, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        PMotilePart Hand = S.B->Hand[0];
        const size_t Bare = Hand->Link.size();
        TMotilePart& First = S.Item(Sword);
        ASSERT_TRUE(S.Wield(First, 0));
        ASSERT_EQ(Hand->Link.size(), Bare + 1);
        const int32_t FirstLink = Hand->IKLink;
        ASSERT_EQ(FirstLink, int32_t(Bare));
        EXPECT_EQ(Hand->Link[size_t(FirstLink)].RNode, WorldSector);
        EXPECT_EQ(Hand->Link[size_t(FirstLink)].Flags, EquipNodeLinkOff);
        TMotilePart* Second = nullptr;
        if (C.SecondWeapon) {
            Second = &S.Item(Sword);
            ASSERT_TRUE(S.Wield(*Second, 0));
        }
        if (C.LaterLink) {
            ASSERT_TRUE(Hand->AddLink(Hand->ParentRB, nullptr, {1, 2, 3}, 0.5f, 0, {0, 0, 0}));
            Hand->Link.back().Fric = 123;   // marks it
        }
        const size_t Held = Hand->Link.size();
        for (int32_t Step = 0; Step < 5; ++Step) S.W.Step();
        UnequipWeapon(*S.B, First, 0);
        ASSERT_EQ(Hand->Link.size(), Held - 1);
        size_t ParryLinks = 0, Marked = 0;
        for (const TRBLink& L : Hand->Link) {
            if (L.RNode == WorldSector) ++ParryLinks;
            if (L.Fric == 123) ++Marked;
        }
        EXPECT_EQ(ParryLinks, C.SecondWeapon ? 1u : 0u);
        EXPECT_EQ(Marked, C.LaterLink ? 1u : 0u) << "the later link survives";
        if (C.SecondWeapon) {
            ASSERT_GE(Hand->IKLink, 0);
            EXPECT_EQ(Hand->IKLink, Second->ParryHandLink);
            EXPECT_EQ(Hand->Link[size_t(Hand->IKLink)].RNode, WorldSector);
            EXPECT_EQ(S.B->WeaponA[0], Second);
        } else {
            EXPECT_EQ(Hand->IKLink, -1);
        }
        EXPECT_EQ(Hand->Link.size(), Hand->AnimPose.size()) << "the hand's pose springs keep their targets";
        for (int32_t Step = 0; Step < 40; ++Step) {
            S.W.Step();
            ASSERT_TRUE(Finite(*Hand));
        }
    }
}

// Each item given back becomes a body of its own in its sector: no links, its own root, its mass and
// flags as before, and it falls to the floor. Giving back a shield picks the set again; giving back a
// torch does not.
TEST(MotileEquip, AnItemGivenBackIsABodyOfItsOwnInItsSector) {
    struct TCase {
        const char* What;
        const TItemModel* Model;
        int32_t Kind;   // 0 weapon, 1 shield, 2 torch
        int32_t Hand;
        bool Reselects;
    };
    const std::vector<TCase> Cases = {{"a sword", &Sword, 0, 0, false},
                                      {"a single sword taken into hand 1", &Sword, 0, 1, false},
                                      {"a shield", &Shield, 1, 1, true},
                                      {"a torch", &Torch, 2, 1, false}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        TMotilePart& I = S.Item(*C.Model);
        T3DNode* Sector = I.CObj->Parent;
        if (C.Kind == 0) { ASSERT_TRUE(S.Wield(I, C.Hand)); }
        if (C.Kind == 1) { ASSERT_TRUE(AcquireShield(*S.B, I, C.Hand)); }
        if (C.Kind == 2) { ASSERT_TRUE(AcquireTorch(*S.B, I, C.Hand)); }
        EXPECT_NE(I.CObj->Parent, Sector);
        EXPECT_EQ(I.RootRB, S.B);
        EXPECT_GE(I.IKLink, 0) << "its parry target link";
        for (int32_t Step = 0; Step < 40; ++Step) S.W.Step();
        ASSERT_TRUE(Finite(I));
        const uint32_t SetBefore = S.B->Motor.HandEquipSet;
        S.B->Motor.HandEquipSet = 99;
        if (C.Kind == 0) UnequipWeapon(*S.B, I, C.Hand);
        if (C.Kind == 1) UnequipShield(*S.B);
        if (C.Kind == 2) UnequipTorch(*S.B);
        EXPECT_EQ(S.B->Motor.HandEquipSet, C.Reselects ? 1 : 99) << "held before: " << SetBefore;
        EXPECT_EQ(I.CObj->Parent, Sector);
        EXPECT_EQ(I.RootRB, &I);
        EXPECT_EQ(I.ParentRB, &I);
        EXPECT_TRUE(I.Link.empty());
        EXPECT_EQ(I.IKLink, -1);
        EXPECT_EQ(I.Motile, nullptr);
        EXPECT_FALSE(I.HierarchyLock);
        EXPECT_FLOAT_EQ(I.IMass, I.OrgMass) << "the mass it had when it was taken";
        EXPECT_FALSE(I.PCFlags & (PCF_Weapon | PCF_HeldItem));
        for (PMotilePart H : S.B->HandEqp) EXPECT_NE(H, &I);
        EXPECT_EQ(S.B->Shield, nullptr);
        EXPECT_EQ(S.B->Torch, nullptr);
        EXPECT_EQ(S.B->Weapons, 0);
        EXPECT_EQ(S.B->WeaponA[0], nullptr);
        EXPECT_EQ(S.B->WeaponA[1], nullptr);
        EXPECT_EQ(S.B->Weapon, nullptr);
        const float Was = PointOf(I, C.Model->At)[1];
        for (int32_t Step = 0; Step < 240; ++Step) S.W.Step();
        ASSERT_TRUE(Finite(I));
        EXPECT_LT(PointOf(I, C.Model->At)[1], Was - 10) << "it fell";
        EXPECT_GT(PointOf(I, C.Model->At)[1], -10) << "onto the floor";
    }
}

// A shield's speed and defences from its values and the body's shield skills.
TEST(MotileEquip, AShieldsSpeedAndDefencesFollowItsValuesAndSkills) {
    struct TCase {
        const char* What;
        uint32_t Skills;
        float Spd, DmgDef, StaDef;
    };
    // The round shield: weight 0.4, defence 0.6.
    const std::vector<TCase> Cases = {
        {"no skill", 0, 0.5f + 1.5f * 0.6f * 0.6f, 0.7f, 0.7f},
        {"light shield skill", SK_ShieldLight, 0.5f + 1.5f * 0.8f * 0.8f, 0.7f, 0.7f},
        {"stamina shield skill", SK_ShieldStamina, 0.5f + 1.5f * 0.6f * 0.6f, 0.7f, 0.7f / 1.5f},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        S.B->Traits.SkillDat = C.Skills;
        TMotilePart& Sh = S.Item(Shield);
        ASSERT_TRUE(AcquireShield(*S.B, Sh, 1));
        EXPECT_NEAR(S.B->ShieldSpd, C.Spd, 1e-5f);
        EXPECT_NEAR(S.B->ShldDmgDef, C.DmgDef, 1e-5f);
        EXPECT_NEAR(S.B->ShldStaDef, C.StaDef, 1e-5f);
        EXPECT_EQ(Sh.CObj->Parent, S.B->Hand[1]->ParentRB->CObj) << "it hangs on the forearm";
        EXPECT_EQ(Sh.ColBits, AllColBits);
        for (int32_t Step = 0; Step < 80; ++Step) {
            S.W.Step();
            ASSERT_TRUE(Finite(Sh));
        }
        // The wrist stays at the shield's pivot.
        const TA3f Wrist = PointOf(*static_cast<PMotilePart>(S.B->Hand[1]->ParentRB), Sh.Pivot);
        EXPECT_LT(Distance(PointOf(Sh, {0, 0, 0}), Wrist), 3.0f);
    }
}

// After the body is placed anew its items are put back in its hands: the sword's grip on the hand's
// pivot, at rest. Rebuilding the links leaves one set: the hand keeps one parry link, the sword the
// same number of links, and the grip it had.
TEST(MotileEquip, PlacementPutsTheItemsBackAndRebuildingTheLinksKeepsOneSet) {
    TEquipScene S;
    ASSERT_NE(S.B, nullptr);
    TMotilePart& W = S.Item(GreatSword);
    ASSERT_TRUE(S.Wield(W, 0));
    SetWeaponGrip(*S.B, 2);
    for (int32_t Step = 0; Step < 10; ++Step) S.W.Step();
    TA4x3f Place = IdentityMat4x3;
    Place[3] = {300, 0, 200};
    ASSERT_TRUE(PlaceMotileBody(*S.B, Place));
    ResetEquipTransforms(*S.B);
    PMotilePart Hand = S.B->Hand[0];
    EXPECT_LT(Distance(PointOf(W, {0, 0, 0}), PointOf(*Hand, W.Pivot)), 1e-2f);
    EXPECT_EQ(W.CrPoint, W.PrPoint) << "at rest";
    EXPECT_GT(W.CrPoint[0][0], 200) << "it went with the body";
    const size_t Links = W.Link.size(), HandLinks = Hand->Link.size();
    UpdateEquipLinks(*S.B);
    EXPECT_EQ(W.Link.size(), Links);
    EXPECT_EQ(Hand->Link.size(), HandLinks);
    EXPECT_EQ(S.B->CurWpnGrip, 2);
    EXPECT_FALSE(W.Link[size_t(S.B->WpnGrpLnk[2])].Flags & LF_Disabled);
    EXPECT_EQ(Hand->Link[size_t(Hand->IKLink)].RNode, WorldSector);
    for (int32_t Step = 0; Step < 40; ++Step) {
        S.W.Step();
        ASSERT_TRUE(Finite(W));
    }
    // The front end's view places a loose node the same way, by the row, and answers false.
    T3DNode View;
    EXPECT_FALSE(SetWeaponTransform(*S.B, View, WT_OneHanded));
    TA3f Expected;
    TransformVec3(Expected, {-11, -0.5f, 6}, Hand->OutMat);
    EXPECT_LT(Distance(View.WrlMat[3], Expected), 1e-3f);
}

// A body that dies lets go of what it holds: a torch and every weapon fall and lie in the sector as
// bodies of their own, each weapon's OnDropped told once and remembered in WeaponD; an unarmed
// body's hands are no weapons and stay.
TEST(MotileEquip, ADyingBodyDropsItsWeaponsAndTorchButKeepsItsHands) {
    static int32_t Told = 0;
    const auto Tell = [](PMotilePart) { ++Told; };
    struct TCase {
        const char* What;
        bool Sword, SecondSword, Torch;
        int32_t Dropped;
    };
    const TCase Cases[] = {{"a sword", true, false, false, 1},
                           {"two swords", true, true, false, 2},
                           {"a sword and a torch", true, false, true, 1},
                           {"unarmed", false, false, false, 0}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        std::vector<TMotilePart*> Held;
        if (C.Sword) {
            TMotilePart& W = S.Item(Sword);
            ASSERT_TRUE(S.Wield(W, 0));
            Held.push_back(&W);
        } else {
            ConfigureUnarmed(B);
            ASSERT_EQ(B.WeaponA[0], B.Hand[0]);
        }
        if (C.SecondSword) {
            TMotilePart& W = S.Item(Sword);
            ASSERT_TRUE(S.Wield(W, 1));
            Held.push_back(&W);
        }
        TMotilePart* T = nullptr;
        if (C.Torch) {
            T = &S.Item(Torch);
            ASSERT_TRUE(AcquireTorch(B, *T, 1));
        }
        for (TMotilePart* W : Held) W->OnDropped = Tell;
        for (int32_t Step = 0; Step < 20; ++Step) S.W.Step();
        Told = 0;
        // The root step's own way to death.
        Hooks(B).Die(B);
        EXPECT_TRUE(B.MStatus & MS_Dying);
        EXPECT_EQ(Told, C.Dropped);
        EXPECT_EQ(B.Weapons, 0);
        EXPECT_EQ(B.Weapon, nullptr);
        EXPECT_EQ(B.Torch, nullptr);
        for (PMotilePart H : B.HandEqp) EXPECT_EQ(H, nullptr);
        int32_t Remembered = 0;
        for (PMotilePart D : B.WeaponD) {
            if (!D) continue;
            ++Remembered;
            EXPECT_NE(D, B.Hand[0]);
            EXPECT_NE(D, B.Hand[1]);
        }
        EXPECT_EQ(Remembered, C.Dropped);
        for (TMotilePart* W : Held) {
            EXPECT_EQ(W->RootRB, W) << "a body of its own";
            EXPECT_EQ(W->Motile, nullptr);
            EXPECT_TRUE(W == B.WeaponD[0] || W == B.WeaponD[1]);
        }
        if (T) {
            EXPECT_EQ(T->RootRB, T);
        }
        for (int32_t Step = 0; Step < 40; ++Step) S.W.Step();
        for (TMotilePart* W : Held) EXPECT_TRUE(Finite(*W));
    }
}

namespace {

// Distance from the centre of a hand to the grip (origin) of the item it holds.
float GripGap(const TMotilePart& Hand, const TMotilePart& Item) {
    const TA3f H = Hand.CObj->WrlMat[3], G = Item.CObj->WrlMat[3];
    TA3f D;
    SubVec3To(D, G, H);
    return LengthVec3(D);
}

}  // namespace

// A body that died holding its weapons and is put back together takes them up again, each into the
// hand it held it in, and keeps them as it is stepped on. A weapon taken out of the level while the
// body lay apart is left alone: the body is whole again with empty hands (AddressSanitizer watches
// the freed weapon's memory).
TEST(MotileEquip, ARevivedBodyGripsTheWeaponsItDroppedAgain) {
    struct TCase {
        const char* What;
        int32_t Swords;
        bool TakenOut;
    };
    const TCase Cases[] = {{"a sword", 1, false}, {"two swords", 2, false}, {"a sword taken out of the level", 1, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TEquipScene S;
        ASSERT_NE(S.B, nullptr);
        TMotileDynamics& B = *S.B;
        std::vector<TMotilePart*> Held;
        for (int32_t H = 0; H < C.Swords; ++H) {
            TMotilePart& W = S.Item(Sword);
            ASSERT_TRUE(S.Wield(W, H));
            Held.push_back(&W);
        }
        for (int32_t Step = 0; Step < 20; ++Step) S.W.Step();
        Hooks(B).Die(B);
        ASSERT_EQ(B.Weapons, 0);
        MakeDead(B);
        ExplodeBody(B);
        if (C.TakenOut) {
            // As the frame does: the removal is handed to the simulation, which lets go of the
            // sword, and then the sword is freed.
            S.W.Scene.RemoveNode(Held[0]->CObj, RM_DeleteWhenFree);
            bool Done = true;
            S.W.Scene.Validate(Done);
            for (int32_t Step = 0; Step < 3; ++Step) S.W.Step();
            S.W.Scene.Validate(Done);
            ASSERT_EQ(S.W.Scene.DelNodes(), 0) << "the sword is freed";
        }
        bool Whole = false;
        int32_t Steps = 0;
        while (!Whole && Steps < 3000) {
            S.W.Step();
            Whole = ReviveBody(B);
            ++Steps;
        }
        ASSERT_TRUE(Whole);
        if (C.TakenOut) {
            EXPECT_EQ(B.Weapons, 0);
            EXPECT_EQ(B.WeaponA[0], nullptr);
            for (PMotilePart H : B.HandEqp) EXPECT_EQ(H, nullptr);
            for (int32_t Step = 0; Step < 20; ++Step) S.W.Step();
            continue;
        }
        EXPECT_EQ(B.Weapons, C.Swords);
        for (size_t H = 0; H < Held.size(); ++H) {
            SCOPED_TRACE(H);
            TMotilePart& W = *Held[H];
            EXPECT_TRUE(&W == B.WeaponA[0] || &W == B.WeaponA[1]);
            EXPECT_EQ(B.HandEqp[H], &W) << "in the hand it was held in";
            EXPECT_EQ(W.Motile, &B);
            EXPECT_EQ(W.RootRB, &B) << "part of the body's tree again";
        }
        EXPECT_EQ(B.Weapon, Held[0]);
        // Stepped on, the swords stay in the hands.
        for (int32_t Step = 0; Step < 40; ++Step) S.W.Step();
        for (size_t H = 0; H < Held.size(); ++H) {
            EXPECT_TRUE(Finite(*Held[H]));
            ASSERT_NE(B.Hand[H], nullptr);
            EXPECT_LT(GripGap(*B.Hand[H], *Held[H]), 25.0f) << "hand " << H;
        }
    }
}
