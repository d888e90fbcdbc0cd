// Weapon and shield values read from item blocks: the bytes of a block and the values they give, the
// values a wielder's size and encumbrance change, the body-wide pass over its weapons, and blocks
// that are missing or too short.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "characters/body/QV_WeaponValues.h"
#include "characters/support/QV_ItemBlocks.h"
#include "support/LM_CatchSink.h"

namespace {

// A weapon block of 44 bytes with the given bytes set (offset, value).
std::vector<uint8_t> Block(std::initializer_list<std::pair<size_t, uint8_t>> Bytes) {
    std::vector<uint8_t> B(WeaponBlockSize, 0);
    for (auto [At, V] : Bytes) B[At] = V;
    return B;
}

// The unarmed hands' built-in blocks, byte for byte.
const std::vector<uint8_t> FistsBlock = Block({{18, 52}, {21, 100}, {22, 210}, {28, 80}, {29, 100}, {31, 8}});
const std::vector<uint8_t> ClawsBlock = Block({{18, 53}, {21, 100}, {22, 200}, {24, 60}, {26, 40}, {28, 50}, {29, 100}, {31, 7}});

// A part standing for an item whose node's local bounds are centre Cnt, half extents Ext.
struct TItemPart {
    TItemPart(const TA3f& Cnt, const TA3f& Ext, float OrgMass = 1) {
        Node.LCnt = Cnt;
        Node.CBExt = Ext;
        Part.CObj = &Node;
        Part.OrgMass = OrgMass;
    }
    ~TItemPart() { Part.CObj = nullptr; }
    T3DNode Node;
    TMotilePart Part;
};
// The sword's model runs from the grip at the origin to its tip at y 88.
const TA3f SwordCnt{0, 38, 0}, SwordExt{8, 50, 1.5f};
// A hand reaches 9 along -x.
const TA3f HandCnt{-4, 0, 0}, HandExt{5, 2, 3};

}  // namespace

// Each row: a block and the part's bounds, and what InitWeaponVals makes of them (at size 1, no
// encumbrance).
TEST(WeaponValues, TheBytesOfABlockGiveTheWeaponsValues) {
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        TA3f Cnt, Ext;
        uint32_t Wield;
        float Wght, Blnc, Sls, Crs, Prc, Thr, Slp, Trn, Impct, WepLen, SwngGain, SwngPtch;
    };
    const std::vector<TCase> Cases = {
        {"the sample sword", Block({{20, 45}, {21, 60}, {22, 127}, {24, 60}, {25, 10}, {27, 50}, {28, 65}}), SwordCnt, SwordExt,
         0, 0.45f, 0.6f, 0.349684f, 0.0997631f, 0, 0.307786f, 0.65f, 0.69375f, 0.52f, 88, 1.207477f, 1.06875f},
        {"a sweet spot below 0.15 becomes 0.7", Block({{28, 10}}), SwordCnt, SwordExt,
         0, 0, 0, 0, 0, 0, 0, 0.7f, 0.675f, -0.57f, 88, 1.207477f, 0.9f},
        {"a sweet spot of exactly 0.15 stays", Block({{28, 15}}), SwordCnt, SwordExt,
         0, 0, 0, 0, 0, 0, 0, 0.15f, 0.675f, -0.57f, 88, 1.207477f, 0.9f},
        {"a sweet spot above 0.99 becomes 0.99", Block({{28, 100}}), SwordCnt, SwordExt,
         0, 0, 0, 0, 0, 0, 0, 0.99f, 0.675f, -0.57f, 88, 1.207477f, 0.9f},
        {"damage 100 gives 0.5, 0 gives exactly 0", Block({{24, 100}, {25, 0}, {26, 100}, {27, 0}, {28, 50}}), SwordCnt, SwordExt,
         0, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0.675f, -0.57f, 88, 1.207477f, 0.9f},
        {"a balance above 1 drops the balance term of the impact; a bias of 100 takes 0.27",
         Block({{18, 1}, {20, 80}, {21, 150}, {22, 100}, {24, 100}, {28, 10}}), {0, 100, 0}, {3, 150, 3},
         1, 0.8f, 1.5f, 0.5f, 0, 0, 0, 0.7f, 0.7625f, 0.15f, 250, 0, 0},
        {"fists reach along x; their bias of 210 adds 0.83", FistsBlock, HandCnt, HandExt,
         52, 0, 1, 0, 0, 0, 0, 0.8f, 0.8f, 0.93f, 9, 1.472753f, 2.008333f},
        {"claws", ClawsBlock, HandCnt, HandExt,
         53, 0, 1, 0.349684f, 0, 0.263276f, 0, 0.5f, 0.8f, 0.83f, 9, 1.472753f, 2.008333f},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TItemPart P(C.Cnt, C.Ext);
        ASSERT_TRUE(InitWeaponVals(P.Part, C.Bytes));
        ASSERT_TRUE(P.Part.WepVal);
        const TWeaponVals& V = *P.Part.WepVal;
        EXPECT_EQ(V.Flags, WV_Created | C.Wield);
        EXPECT_NEAR(V.Wght, C.Wght, 1e-5f);
        EXPECT_NEAR(V.Blnc, C.Blnc, 1e-5f);
        EXPECT_NEAR(V.Sls, C.Sls, 1e-5f);
        EXPECT_NEAR(V.Crs, C.Crs, 1e-5f);
        EXPECT_NEAR(V.Prc, C.Prc, 1e-5f);
        EXPECT_NEAR(V.Thr, C.Thr, 1e-5f);
        EXPECT_NEAR(V.Slp, C.Slp, 1e-6f);
        EXPECT_NEAR(V.Trn, C.Trn, 1e-5f);
        EXPECT_NEAR(V.Impct, C.Impct, 1e-5f);
        EXPECT_NEAR(V.WepLen, C.WepLen, 1e-4f);
        EXPECT_NEAR(V.SwngGain, C.SwngGain, 1e-5f);
        EXPECT_NEAR(V.SwngPtch, C.SwngPtch, 1e-5f);
    }
}

// A weapon longer than the swing sound's 250 units keeps a silent, finite swing sound: the gain's
// root of a negative number was NaN, and the pitch went negative.
TEST(WeaponValues, AWeaponLongerThan250HasASilentFiniteSwingSound) {
    for (float Tip : {250.0f, 251.0f, 300.0f, 1000.0f}) {
        SCOPED_TRACE(Tip);
        TItemPart P({0, Tip / 2, 0}, {3, Tip / 2, 3});
        ASSERT_TRUE(InitWeaponVals(P.Part, Block({{20, 80}, {21, 40}})));
        const TWeaponVals& V = *P.Part.WepVal;
        EXPECT_FLOAT_EQ(V.WepLen, Tip);
        EXPECT_EQ(V.SwngGain, 0.0f);
        EXPECT_EQ(V.SwngPtch, 0.0f);
        EXPECT_FLOAT_EQ(V.AtkRng, 70 + Tip - 10);
    }
}

// Each row: a block, the wielder's size and encumbrance and the part's original mass, and the values
// UpdateWeaponVals gives.
TEST(WeaponValues, SizeAndEncumbranceChangeTheStrikeValuesAndTheMass) {
    const std::vector<uint8_t> Sword = Block({{20, 45}, {21, 60}, {22, 127}, {24, 60}, {28, 65}});
    const std::vector<uint8_t> TwoHanded = Block({{18, 1}, {20, 80}, {21, 150}, {22, 100}});
    struct TCase {
        const char* What;
        const std::vector<uint8_t>* Bytes;
        TA3f Cnt, Ext;
        float Scale, Size, Encumb, OrgMass;
        float Rcvr, ActBalnc;
        int32_t ActDelay;
        float ArmStr, Spd, BodySwng, AtkRng, IMass, RMass;
    };
    const float Unset = -1;   // the part's mass is left alone (unarmed)
    const std::vector<TCase> Cases = {
        {"the sword at size 1", &Sword, SwordCnt, SwordExt, 1, 1, 0, 1, 0.52f, 0.4f, 9, 0.544f, 1.1325f, 0.695f, 148, 3.825f, 3.06f},
        {"the sword, size 1.2, half encumbered", &Sword, SwordCnt, SwordExt, 1, 1.2f, 0.5f, 1, 0.77f, 0.425f, 9, 0.469f, 1.1325f, 0.705f, 162, 3.1875f, 2.125f},
        {"the sword on a big part swings without the body", &Sword, SwordCnt, SwordExt, 1.5f, 1, 0, 1, 0.52f, 0.4f, 9, 0.544f, 1.1325f, 0, 148, 3.825f, 3.06f},
        {"two-handed, heavier part", &TwoHanded, {0, 100, 0}, {3, 150, 3}, 1, 1, 0, 2, 0.42f, -0.5f, 3, 0.574f, 1.08f, 0.44f, 310, 5.15625f, 4.125f},
        {"fists are faster and pull with 0.5 / size", &FistsBlock, HandCnt, HandExt, 1, 1, 0, 1, 0.1f, 0, 0, 0.5f, 1.44f, 0.4f, 100, Unset, Unset},
        {"claws at size 1.5", &ClawsBlock, HandCnt, HandExt, 1, 1.5f, 0, 1, 0.1f, 0, 0, 0.333333f, 1.2f, 0.4f, 187.5f, Unset, Unset},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TItemPart P(C.Cnt, C.Ext, C.OrgMass);
        P.Part.Scale = C.Scale;
        P.Part.IMass = P.Part.RMass = Unset;
        ASSERT_TRUE(InitWeaponVals(P.Part, *C.Bytes));
        UpdateWeaponVals(P.Part, C.Size, C.Encumb);
        const TWeaponVals& V = *P.Part.WepVal;
        EXPECT_NEAR(V.Rcvr, C.Rcvr, 1e-5f);
        EXPECT_NEAR(V.ActBalnc, C.ActBalnc, 1e-5f);
        EXPECT_EQ(V.ActDelay, C.ActDelay);
        EXPECT_NEAR(V.ArmStr, C.ArmStr, 1e-5f);
        EXPECT_NEAR(V.Spd, C.Spd, 1e-5f);
        EXPECT_NEAR(V.BodySwng, C.BodySwng, 1e-5f);
        EXPECT_NEAR(V.AtkRng, C.AtkRng, 1e-4f);
        EXPECT_NEAR(P.Part.IMass, C.IMass, 1e-5f);
        EXPECT_NEAR(P.Part.RMass, C.RMass, 1e-5f);
    }
}

// The sample items' blocks come from the object database through the installed lookup: a part bound
// to the sword takes the sword's values, the shield part its shield values; an unbound part, or any
// part with no lookup installed, has no block and gets no values.
TEST(WeaponValues, APartsItemBlockComesThroughTheInstalledLookup) {
    TItemPart Sword(SwordCnt, SwordExt), Shield({0, 0, 0}, {30, 1.5f, 30}), Loose(SwordCnt, SwordExt);
    {
        TItemBlocks Items;
        Items.Bind(Sword.Part, UID_Sword);
        Items.Bind(Shield.Part, UID_Shield);
        ASSERT_TRUE(InitWeaponVals(Sword.Part));
        EXPECT_NEAR(Sword.Part.WepVal->Wght, 0.45f, 1e-6f);
        EXPECT_NEAR(Sword.Part.WepVal->Slp, 0.65f, 1e-6f);
        EXPECT_NEAR(Sword.Part.WepVal->Thr, 0.307786f, 1e-5f);
        ASSERT_TRUE(InitShieldVals(Shield.Part));
        EXPECT_EQ(Shield.Part.ShldVal->Flags, WV_Created);
        EXPECT_NEAR(Shield.Part.ShldVal->Weight, 0.4f, 1e-6f);
        EXPECT_NEAR(Shield.Part.ShldVal->Defence, 0.6f, 1e-6f);
        EXPECT_NEAR(Shield.Part.ShldVal->Third, 0.2f, 1e-6f);
        // The shield has no weapon block and the sword no shield block.
        EXPECT_FALSE(InitWeaponVals(Shield.Part));
        EXPECT_FALSE(Shield.Part.WepVal);
        EXPECT_FALSE(InitShieldVals(Sword.Part));
        EXPECT_FALSE(InitWeaponVals(Loose.Part));
        EXPECT_FALSE(Loose.Part.WepVal);
    }
    EXPECT_FALSE(ItemBlockOf(Sword.Part, IB_Weapon).Found);
    TItemPart Again(SwordCnt, SwordExt);
    EXPECT_FALSE(InitWeaponVals(Again.Part));
}

// A block cut short is refused with a message naming the part, and a part's existing values are
// left as they were.
TEST(WeaponValues, AShortBlockIsRefusedNamingThePart) {
    TCatchSink Sink;
    TItemPart P(SwordCnt, SwordExt);
    P.Node.Name = StrToCStr("wpn_sword01");
    ASSERT_TRUE(InitWeaponVals(P.Part, Block({{20, 45}})));
    const std::vector<uint8_t> Short(WeaponBlockRead - 1, 200);
    EXPECT_FALSE(InitWeaponVals(P.Part, Short));
    EXPECT_NEAR(P.Part.WepVal->Wght, 0.45f, 1e-6f);
    const std::vector<uint8_t> ShortShield(ShieldBlockRead - 1, 200);
    EXPECT_FALSE(InitShieldVals(P.Part, ShortShield));
    EXPECT_FALSE(P.Part.ShldVal);
    ASSERT_EQ(Caught.size(), 2u);
    for (const TCaught& C : Caught) EXPECT_NE(C.Text.find("wpn_sword01"), std::string::npos) << C.Text;
    EXPECT_NE(Caught[0].Text.find("31 bytes"), std::string::npos) << Caught[0].Text;
}

// A hit-sound index past the table names no set.
TEST(WeaponValues, AHitSoundIndexPastTheTableGivesNoSet) {
    TItemPart P(SwordCnt, SwordExt);
    ASSERT_TRUE(InitWeaponVals(P.Part, Block({{31, 8}})));
    EXPECT_NE(P.Part.HitSound, nullptr);
    ASSERT_TRUE(InitWeaponVals(P.Part, Block({{31, 9}})));
    EXPECT_EQ(P.Part.HitSound, nullptr);
}

// ProcessWeaponStats over a body's weapons: its attack range is the longest, its size and
// encumbrance reach every weapon, a big body's weapons swing without it, unarmed hands get their
// inverse mass from their original one, and quick fighters halve their delays.
TEST(WeaponValues, TheBodysPassOverItsWeaponsFollowsItsSizeRaceAndHands) {
    struct TCase {
        const char* What;
        float CharSize, Scale, Encumb;
        uint32_t Race;
        bool Unarmed, GiantClaw;
        float AtckRng;
        int32_t Delay0;
        float BodySwng0, HandIMass;
    };
    const std::vector<TCase> Cases = {
        {"two swords, size 1", 1, 1, 0, 0, false, false, 178, 9, 0.695f, 7},
        {"two swords, size 1.2, encumbered", 1.2f, 1, 0.5f, 0, false, false, 192, 9, 0.705f, 7},
        {"a big body", 1, 1.5f, 0, 0, false, false, 178, 9, 0, 7},
        {"a quick fighter halves the delays, half rounded up", 1, 1, 0, 16, false, false, 178, 5, 0.695f, 7},
        {"fists", 1, 1, 0, 0, true, false, 100, 0, 0.4f, 0.5f},
        {"giant claws", 1, 1, 0, 4, true, true, 100, 0, 0.4f, 0.25f},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        auto* Record = new TMotileCharacter;
        Record->Profession = C.Race << 8;
        TMotileDynamics Body;
        Body.SetCharacter(Record);
        Body.CharSize = C.CharSize;
        Body.Scale = C.Scale;
        Body.Motor.Encumb = C.Encumb;
        Body.GiantClaw = C.GiantClaw;
        TItemPart A(SwordCnt, SwordExt), B({0, 53, 0}, {3, 65, 3}), L(HandCnt, HandExt), R(HandCnt, HandExt);
        L.Part.IMass = R.Part.IMass = 7;
        L.Part.OrgMass = R.Part.OrgMass = 1;
        Body.Hand = {&L.Part, &R.Part};
        if (C.Unarmed) {
            ASSERT_TRUE(InitWeaponVals(L.Part, C.GiantClaw ? ClawsBlock : FistsBlock));
            ASSERT_TRUE(InitWeaponVals(R.Part, C.GiantClaw ? ClawsBlock : FistsBlock));
            Body.WeaponA = {&L.Part, &R.Part};
            Body.WieldType = C.GiantClaw ? WT_Claws : WT_Fists;
        } else {
            ASSERT_TRUE(InitWeaponVals(A.Part, Block({{20, 45}, {21, 60}})));
            ASSERT_TRUE(InitWeaponVals(B.Part, Block({{20, 45}, {21, 60}})));   // reaches 118, 30 further
            Body.WeaponA = {&A.Part, &B.Part};
        }
        Body.Weapons = 2;
        ProcessWeaponStats(Body);
        EXPECT_NEAR(Body.AtckRng, C.AtckRng, 1e-3f);
        EXPECT_EQ(Body.Weapon, Body.WeaponA[0]);
        EXPECT_EQ(Body.WeaponA[0]->WepVal->ActDelay, C.Delay0);
        EXPECT_EQ(Body.WeaponA[1]->WepVal->ActDelay, C.Delay0);
        EXPECT_NEAR(Body.WeaponA[0]->WepVal->BodySwng, C.BodySwng0, 1e-5f);
        EXPECT_NEAR(Body.WeaponA[1]->WepVal->BodySwng, C.BodySwng0, 1e-5f);
        EXPECT_NEAR(L.Part.IMass, C.HandIMass, 1e-5f);
        EXPECT_NEAR(R.Part.IMass, C.HandIMass, 1e-5f);
        Body.Hand = {};
    }
}
