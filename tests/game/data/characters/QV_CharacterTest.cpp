// The character record's stream: the current layout round trip (with and without loadouts, with a
// chunk of another kind), the older layouts built by hand byte for byte, the default character,
// personality bytes, and damaged records refused naming the field with the character unchanged.
#include "game/data/characters/QV_Character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/LM_CatchSink.h"

namespace {

// Little-endian bytes, written field by field as the older game wrote them.
struct TBytes {
    std::vector<uint8_t> B;
    TBytes& U32(uint32_t V) { for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I))); return *this; }
    TBytes& U16(uint16_t V) { B.push_back(uint8_t(V)); B.push_back(uint8_t(V >> 8)); return *this; }
    TBytes& U8(uint8_t V) { B.push_back(V); return *this; }
    TBytes& F(float V) { uint32_t U; std::memcpy(&U, &V, 4); return U32(U); }
    TBytes& Name(const char* S) { CStr N = StrToCStr(S); B.insert(B.end(), N.begin(), N.end()); return *this; }
};

TQVCharacter Sample(int Loadouts) {
    TQVCharacter C;
    C.Name = StrToCStr("Berit");
    C.SurName = StrToCStr("Haldsdottir");
    C.Physique[0] = 0.25f; C.Physique[1] = 0.75f;
    C.Height = -0.5f; C.Age = 0.3f;
    C.SkinCol[0] = 0x1234; C.SkinCol[1] = 0xBEEF;
    C.HairStl = 3;
    C.HairCol[0] = 10; C.HairCol[1] = 20; C.HairCol[2] = 30;
    C.FaceStyle0 = 2; C.FaceStyle1 = 5;
    C.Voice = StrToCStr("HF07");
    C.VoicePitch = 1.1f;
    C.Profession = 0x01000001;
    C.Faction = 4;
    C.HandEq[0] = {0x80000011, 0x100};
    C.HandEq2[1] = {0x40000002, 0x10};
    C.Equip = {{8, 0}, {0x80000020, 0x00030000}};
    C.Decomp = 0.125f;
    C.Health[0] = 0x8000;
    C.CmbSkill = 2.5f;
    C.UndeadVoice = -1;
    C.Trustfulness = -100; C.Bravery = 155; C.Friendliness = 0; C.Neuroticism = 42;
    C.RNGSeed = 0xCAFEF00D;
    C.Experience = 1234;
    C.Skill[0] = {7000, {3, 5, 0, 0, 0, 0}};
    C.Skill[4] = {24000, {1, 2, 3, 4, 5, 0}};
    C.Skill[6] = {100, {}};   // points without a technique: not stored
    C.Inventory.AddItem(0x80000030, 7);
    C.Inventory.AddItem(12, 0);
    for (int L = 0; L < Loadouts; ++L) {
        TCharacterLoadout Lo;
        Lo.Flags = uint32_t(L + 1);
        Lo.HandEq[0] = {0x80000011, 0x100};
        Lo.Equip.assign(size_t(L + 1), {9, uint32_t(L)});
        C.Loadout.push_back(Lo);
    }
    return C;
}

// What reading gives back for Sample: the skill without a technique is not stored.
TQVCharacter AsRead(TQVCharacter C) {
    C.Skill[6] = {};
    return C;
}

class CharacterTest : public TCatchSinkTest {};

TEST_F(CharacterTest, CurrentLayoutRoundTrips) {
    for (int Loadouts : {0, 2}) {
        SCOPED_TRACE(Loadouts);
        const TQVCharacter C = Sample(Loadouts);
        std::vector<uint8_t> Bytes;
        C.WriteData(Bytes);
        const uint32_t R = Bytes[4] | Bytes[5] << 8 | Bytes[6] << 16 | uint32_t(Bytes[7]) << 24;
        EXPECT_EQ(R, Bytes.size() - 8) << "R covers everything after itself";
        if (Loadouts == 0) {
            // Items 3 to 23 exactly: names 32, physique and looks 28, face styles 4, voice and pitch 20,
            // profession and faction 8, hand sets 32, 2 worn items 4 + 16, item 16 16, personality 4,
            // seed, experience, zero and S 16, skills 7 + 10 (n = 2 and n = 5), inventory 4 + 24.
            EXPECT_EQ(R, 32u + 28 + 4 + 20 + 8 + 32 + 20 + 16 + 4 + 16 + 17 + 28);
        }
        TQVCharacter Back;
        size_t Pos = 0;
        ASSERT_TRUE(Back.ReadData(Bytes, Pos, "test"));
        EXPECT_EQ(Pos, Bytes.size());
        EXPECT_TRUE(Back == AsRead(C));
        EXPECT_EQ(Back.Loadout.size(), size_t(Loadouts));
        EXPECT_EQ(Back.Skill[0].TecDat, (std::array<uint8_t, 6>{3, 5, 0, 0, 0, 0}));
        EXPECT_EQ(Back.Trustfulness, -100.0f);
        EXPECT_EQ(Back.Bravery, 155.0f);

        // A chunk of another kind before R's end is skipped; what follows the record is not read.
        std::vector<uint8_t> WithChunk = Bytes;
        TBytes Other;
        Other.U32(0x00C0FFEE).U32(6).U32(0xFFFFFFFF).U16(0xFFFF);
        WithChunk.insert(WithChunk.end(), Other.B.begin(), Other.B.end());
        const uint32_t R2 = R + uint32_t(Other.B.size());
        std::memcpy(WithChunk.data() + 4, &R2, 4);
        WithChunk.push_back(0x77);   // the next record's first byte
        TQVCharacter Back2;
        Pos = 0;
        ASSERT_TRUE(Back2.ReadData(WithChunk, Pos, "test"));
        EXPECT_EQ(Pos, WithChunk.size() - 1);
        EXPECT_TRUE(Back2 == AsRead(C));

        TQVCharacter Copy;
        C.CopyTo(Copy);
        EXPECT_TRUE(Copy == AsRead(C));
    }
    EXPECT_TRUE(Caught.empty());
}

// The older layouts, as the game wrote them: no size field, surname, face styles or loadouts.
TEST_F(CharacterTest, OlderLayoutsReadAsWritten) {
    auto Body = [](TBytes& B) {
        B.Name("Olaf").F(0.5f).F(0.5f).F(0.1f).F(0.2f).U16(0x8000).U16(0x8001).U32(2).U8(1).U8(2).U8(3).U8(0)
            .Name("HM03").F(1.0f).U32(0x100).U32(7);
    };
    auto Tail = [](TBytes& B) {
        B.F(0.0f).U16(0xFFFF).U16(0xFFFF).F(1.5f).U32(0).U8(100).U8(110).U8(90).U8(255).U32(99).U32(500).U32(0);
    };
    auto Inventory = [](TBytes& B) { B.U32(1).U32(0x80000005).U32(3).U16(40).U16(4); };

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Layout;
        std::vector<TGameItemRef> Hands, Equip;
        std::array<TSkillDat, 7> Skills;
    };
    std::array<TSkillDat, 7> Skills{};
    Skills[2] = {7000, {4, 6, 0, 0, 0, 0}};
    Skills[5] = {12000, {1, 1, 2, 0, 0, 0}};

    TBytes V2;
    V2.U32(0xCDAC02);
    Body(V2);
    V2.U32(0x80000011).U32(0x100).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(1).U32(8).U32(0);
    Tail(V2);
    V2.U32(2).U16(2).U16(7000).U8(2).U8(4).U8(6).U16(5).U16(12000).U8(3).U8(1).U8(1).U8(2);
    Inventory(V2);

    TBytes V1;   // technique bytes: ceil(7000 / 5000) = 2 and ceil(12000 / 5000) = 3, no count byte
    V1.U32(0xCDAC01);
    Body(V1);
    V1.U32(0x80000011).U32(0x100).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(1).U32(8).U32(0);
    Tail(V1);
    V1.U32(2).U16(2).U16(7000).U8(4).U8(6).U16(5).U16(12000).U8(1).U8(1).U8(2);
    Inventory(V1);

    TBytes V0;   // no tag at all: hands and worn items as bare UIDs
    Body(V0);
    V0.U32(0x80000011).U32(0).U32(2).U32(8).U32(9);
    Tail(V0);
    V0.U32(2).U16(2).U16(7000).U8(4).U8(6).U16(5).U16(12000).U8(1).U8(1).U8(2);
    Inventory(V0);

    const TCase Cases[] = {
        {"layout 2", V2.B, 2, {{0x80000011, 0x100}, {0, 0}}, {{8, 0}}, Skills},
        {"layout 1", V1.B, 1, {{0x80000011, 0x100}, {0, 0}}, {{8, 0}}, Skills},
        {"layout 0", V0.B, -1, {{0x80000011, 0}, {0, 0}}, {{8, 0}, {9, 0}}, Skills},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(TQVCharacter::Layout(Case.Bytes, 0), Case.Layout);
        if (Case.Layout < 0) continue;   // without a tag the reader gives the default character (below)
        TQVCharacter C = Sample(1);
        size_t Pos = 0;
        ASSERT_TRUE(C.ReadData(Case.Bytes, Pos, "test"));
        EXPECT_EQ(Pos, Case.Bytes.size()) << "aligned for what follows";
        EXPECT_EQ(CStrToPChar(C.Name), "Olaf");
        EXPECT_EQ(C.SurName, CStr{});
        EXPECT_EQ(C.SkinCol[1], 0x8001);
        EXPECT_EQ(C.HairCol[2], 3);
        EXPECT_EQ(CStrToPChar(C.Voice), "HM03");
        EXPECT_EQ(C.Profession, 0x100u);
        EXPECT_EQ(C.HandEq[0], Case.Hands[0]);
        EXPECT_EQ(C.HandEq[1], Case.Hands[1]);
        EXPECT_EQ(C.Equip, Case.Equip);
        EXPECT_EQ(C.Trustfulness, 0.0f);
        EXPECT_EQ(C.Bravery, 10.0f);
        EXPECT_EQ(C.Friendliness, -10.0f);
        EXPECT_EQ(C.Neuroticism, 155.0f);
        EXPECT_EQ(C.Experience, 500u);
        EXPECT_TRUE(C.Skill == Case.Skills);
        ASSERT_EQ(C.Inventory.CItem.size(), 1u);
        EXPECT_EQ(C.Inventory.CItem[0], (TCharItem{0x80000005, 3, {40, 4}}));
        EXPECT_TRUE(C.Loadout.empty());
    }

    // A tag of $CDAC00 reads layout 0 from the tag's own position (its bytes begin the name).
    TBytes V0Tagged;
    V0Tagged.U32(0xCDAC00).U32(0).U32(0).U32(0);   // the 16-byte name
    V0Tagged.F(0.5f).F(0.5f).F(0.1f).F(0.2f).U16(0x8000).U16(0x8001).U32(2).U8(1).U8(2).U8(3).U8(0).Name("HM03").F(1.0f).U32(0).U32(0);
    V0Tagged.U32(0).U32(0).U32(0);
    Tail(V0Tagged);
    V0Tagged.U32(0).U32(0);
    TQVCharacter C;
    size_t Pos = 0;
    ASSERT_TRUE(C.ReadData(V0Tagged.B, Pos, "test"));
    EXPECT_EQ(Pos, V0Tagged.B.size());
    EXPECT_EQ(CStrToPChar(C.Voice), "HM03");
    EXPECT_TRUE(Caught.empty());
}

TEST_F(CharacterTest, ATagOutsideTheRangeGivesTheDefaultCharacter) {
    TBytes Name;
    Name.Name("Olaf");   // a layout-0 record's name where a tag would be
    TQVCharacter C;
    C.Experience = 77;
    C.Voice = StrToCStr("OM02");
    size_t Pos = 0;
    ASSERT_TRUE(C.ReadData(Name.B, Pos, "test"));
    EXPECT_EQ(Pos, 4u);
    EXPECT_EQ(CStrToPChar(C.Voice), "HM01");
    EXPECT_EQ(C.HairCol[0], 0x40);
    EXPECT_EQ(C.HairCol[1], 0x80);
    EXPECT_EQ(C.HairCol[2], 0x40);
    EXPECT_EQ(C.SkinCol[0], 0x8000);
    EXPECT_EQ(C.Physique[0], 0.5f);
    EXPECT_EQ(C.Equip, (std::vector<TGameItemRef>{{8, 0}}));
    EXPECT_EQ(C.Experience, 77u) << "other fields keep their values";
}

TEST(CharacterPersonality, BytesAreRoundedAndHeld) {
    const std::pair<float, uint8_t> Cases[] = {
        {-100.0f, 0}, {155.0f, 255}, {0.5f, 100}, {1.5f, 102}, {-0.5f, 100}, {2.4f, 102},
        {-250.0f, 0}, {400.0f, 255}, {NAN, 0}, {INFINITY, 255}, {-INFINITY, 0},
    };
    for (auto [Value, Byte] : Cases) EXPECT_EQ(PersonalityByte(Value), Byte) << Value;
}

// Damaged records: refused with the field named, the character and the position unchanged.
TEST_F(CharacterTest, DamagedRecordsAreRefusedAndChangeNothing) {
    std::vector<uint8_t> Good;
    Sample(1).WriteData(Good);
    auto At32 = [&](std::vector<uint8_t> B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); return B; };
    // Offsets in the current layout: Equips count at 140, the skill count at 192 (with 2 worn items).
    constexpr size_t EquipsAt = 8 + 16 + 16 + 8 + 20 + 4 + 16 + 4 + 4 + 4 + 32;
    constexpr size_t SkillsAt = EquipsAt + 4 + 16 + 16 + 4 + 4 + 4 + 4;
    ASSERT_EQ(Good[EquipsAt], 2);
    ASSERT_EQ(Good[SkillsAt], 2);

    TBytes V1Overflow;   // layout 1: 40000 points would be 8 technique bytes in a 6-byte list
    V1Overflow.U32(0xCDAC01).Name("x").F(0).F(0).F(0).F(0).U32(0).U32(0).U32(0).Name("HM01").F(1).U32(0).U32(0);
    for (int I = 0; I < 9; ++I) V1Overflow.U32(0);
    V1Overflow.F(0).U32(0).F(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    V1Overflow.U32(1).U16(3).U16(40000);
    for (int I = 0; I < 8; ++I) V1Overflow.U8(1);
    V1Overflow.U32(0);

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    std::vector<uint8_t> BadIndex = Good;
    BadIndex[SkillsAt + 4] = 7;   // the first skill entry's index
    const TCase Cases[] = {
        {"cut inside the name", std::vector<uint8_t>(Good.begin(), Good.begin() + 20), "record size"},
        {"record size past the data", At32(Good, 4, uint32_t(Good.size())), "record size"},
        {"worn items past the end", At32(Good, EquipsAt, 0x10000000), "Equips 268435456 needs 2147483648 bytes"},
        {"skills past the end", At32(Good, SkillsAt, 100000), "skill count 100000 needs"},
        {"a skill index past the table", BadIndex, "skill index 7 names no skill (0 to 6)"},
        {"layout 1 technique bytes overflowing", V1Overflow.B, "skill 3 lists 8 techniques, 6 fit"},
        {"loadouts past the chunk", At32(Good, Good.size() - 4 - 8 - 16 - 16 - 4 - 4, 50), "Loadouts 50 needs 2000 bytes"},
        {"cut inside the inventory", [&] {
             std::vector<uint8_t> B = Good;
             const uint32_t R = uint32_t(Good.size() - 8 - 60 - 8 - 5);
             std::memcpy(B.data() + 4, &R, 4);
             return B;
         }(), "inventory"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        ClearCaught();
        TQVCharacter C = Sample(2);
        const TQVCharacter Before = C;
        size_t Pos = 0;
        EXPECT_FALSE(C.ReadData(Case.Bytes, Pos, "Cellar.lmc: character 3"));
        EXPECT_EQ(Pos, 0u);
        EXPECT_TRUE(C == Before);
        ASSERT_EQ(Caught.size(), 1u);
        EXPECT_EQ(Caught[0].Kind, 4u);
        EXPECT_EQ(Caught[0].Caption, "Character record");
        EXPECT_EQ(Caught[0].Text.rfind("Cellar.lmc: character 3: ", 0), 0u) << Caught[0].Text;
        EXPECT_NE(Caught[0].Text.find(Case.Message), std::string::npos) << Caught[0].Text;
    }
}

// Tag $CDAC03 is the current layout, but its inventory states were kept unnormalised: reading one
// clears the stale bits and gives the hand items their inventory entries. The current tag is kept.
TEST_F(CharacterTest, TheTagBeforeTheCurrentOneIsNormalisedOnReading) {
    TQVCharacter C;
    C.HandEq = {{{23, 0x100}, {23, 0x100}}};
    C.HandEq2[0] = {31, 0};
    C.Inventory.AddItem(23, 0x00400110);
    C.Inventory.AddItem(80, 0x80000100);   // no longer in a hand
    std::vector<uint8_t> Bytes;
    C.WriteData(Bytes);
    for (uint8_t Tag : {0x03, 0x04}) {
        SCOPED_TRACE(int(Tag));
        Bytes[0] = Tag;
        TQVCharacter Back;
        size_t Pos = 0;
        ASSERT_TRUE(Back.ReadData(Bytes, Pos, "test"));
        TQVItemContainer Want;
        if (Tag == 0x03) {
            Want.AddItem(23, 0x00400100);
            Want.AddItem(80, 0);
            Want.AddItem(23, 0x100);   // both hands hold the sword
            Want.AddItem(31, 0);
        } else {
            Want = C.Inventory;
        }
        EXPECT_EQ(Back.Inventory.CItem, Want.CItem);
        EXPECT_EQ(Back.HandEq, C.HandEq);
    }
    EXPECT_TRUE(Caught.empty());
}

}  // namespace
