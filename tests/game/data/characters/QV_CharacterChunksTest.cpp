// Level content with placed characters read through the game's loader: each character's record
// comes through the character record's reader, its placement after it; a damaged record leaves
// that character out, reported, and the rest of the level loads.
#include "game/data/characters/QV_CharacterChunks.h"

#include <gtest/gtest.h>

#include "core/data/LM_MemoryBlock.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/content/LM_Import_LMC2.h"
#include "support/LM_CatchSink.h"

namespace {

// Fills a field of several kinds (name, seed, held item, skill, carried item) over the defaults,
// so that comparing whole records after a load shows a loss in any of them.
TQVCharacter Guard(const char* Name, uint32_t Seed) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr(Name);
    C.RNGSeed = Seed;
    C.HandEq[0] = {0x80000004, 0x100};
    // 6000 points span two bands of 5000, the second holding the remaining 1000, so two techniques
    // go with them.
    C.Skill[3] = {6000, {2, 1, 0, 0, 0, 0}};
    C.Inventory.AddItem(0x80000007, 0);
    return C;
}

// A content block holding only a characters chunk: each character's record bytes, then its placement.
std::vector<uint8_t> Level(const std::vector<std::pair<std::vector<uint8_t>, TCharacterParams>>& Characters) {
    TLMCExporter X;
    X.WriteWord(LMC_Magic);
    X.WriteWord(LMC_Version3);
    X.StartChunk(CID_Characters);
    X.WriteDWord(uint32_t(Characters.size()));
    for (const auto& [Record, Params] : Characters) {
        X.StartChunk(CID_Character);
        // The record goes in as raw bytes and the placement follows directly, so a reader finds
        // the placement only by consuming exactly the record's length.
        X.Write(Record.data(), uint32_t(Record.size()));
        X.WriteCharacterParams(Params);
        X.EndChunk();
    }
    X.EndChunk();
    return {X.Memory(), X.Memory() + X.Size()};
}

std::vector<uint8_t> Bytes(const TQVCharacter& C) {
    std::vector<uint8_t> B;
    C.WriteData(B);
    return B;
}

class CharacterChunksTest : public TCatchSinkTest {
protected:
    // Expects the load as a whole to succeed, even when a character in it is damaged. The block is
    // a view of Content, not a copy, hence the const_cast.
    size_t Load(const std::vector<uint8_t>& Content, TScene& Scene) {
        std::vector<OwnedNode> Nodes;
        TMemoryBlock Block = TMemoryBlock::View(const_cast<uint8_t*>(Content.data()), uint32_t(Content.size()));
        EXPECT_TRUE(LoadLMCBlock(Block, Scene, Nodes, "Cellar.lmc"));
        return Nodes.size();
    }
};

TEST_F(CharacterChunksTest, PlacedCharactersAreReadThroughTheRecordsReader) {
    TCharacterParams A, B;
    A.Pos = {1, 2, 3};
    A.Dir = 0.5f;
    A.HasRelation = true;
    A.Trust = 0.25f;
    B.Pos = {-4, 0, 9};
    B.MaxStam = 80;
    const TQVCharacter First = Guard("Aud", 11), Second = Guard("Bjorn", 22);
    const std::vector<uint8_t> Content = Level({{Bytes(First), A}, {Bytes(Second), B}});

    {   // without the module nobody reads character records: the chunk is skipped whole
        TScene Scene;
        EXPECT_EQ(Load(Content, Scene), 0u);
        EXPECT_TRUE(PlacedCharactersOf(Scene).List.empty());
    }
    // Readers are registered before the load and removed after it, because the skipped-chunk case
    // above needs a process in which no reader is registered.
    InitialiseCharacterChunks();
    TScene Scene;
    EXPECT_EQ(Load(Content, Scene), 0u) << "bodies are made when the game spawns the characters";
    FinaliseCharacterChunks();
    const auto& List = PlacedCharactersOf(Scene).List;
    ASSERT_EQ(List.size(), 2u);
    EXPECT_TRUE(List[0].Record == First);
    EXPECT_TRUE(List[1].Record == Second);
    EXPECT_EQ(List[0].Params.Pos, A.Pos);
    EXPECT_EQ(List[0].Params.Dir, 0.5f);
    EXPECT_TRUE(List[0].Params.HasRelation);
    EXPECT_EQ(List[0].Params.Trust, 0.25f);
    EXPECT_EQ(List[1].Params.Pos, B.Pos);
    EXPECT_EQ(List[1].Params.MaxStam, 80.0f);
    EXPECT_TRUE(Caught.empty());
}

TEST_F(CharacterChunksTest, ADamagedRecordLeavesThatCharacterOut) {
    std::vector<uint8_t> Damaged = Bytes(Guard("Aud", 11));
    // The sum comes to byte 132. Setting the count's low byte to 0xFF and, three bytes on, its
    // high byte to 0x0F makes it at least 0x0F0000FF, about 251 million items, far more than the
    // record's bytes could hold. A size change in any field ahead of the count moves this offset.
    Damaged[8 + 16 + 16 + 8 + 20 + 4 + 16 + 4 + 4 + 4 + 32] = 0xFF;   // the worn-item count
    Damaged[8 + 16 + 16 + 8 + 20 + 4 + 16 + 4 + 4 + 4 + 32 + 3] = 0x0F;
    TCharacterParams P;
    P.Pos = {5, 5, 5};
    // The intact character comes second, so finding it shows that loading resumes at the next
    // character's chunk after a failure.
    const std::vector<uint8_t> Content = Level({{Damaged, P}, {Bytes(Guard("Bjorn", 22)), P}});
    InitialiseCharacterChunks();
    TScene Scene;
    Load(Content, Scene);
    FinaliseCharacterChunks();
    const auto& List = PlacedCharactersOf(Scene).List;
    ASSERT_EQ(List.size(), 1u);
    EXPECT_EQ(CStrToPChar(List[0].Record.Name), "Bjorn");
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Caption, "Character record");
    // rfind with position 0 matches only at the start of the text. The damaged character is the
    // first in the list, so the report counts from 1.
    EXPECT_EQ(Caught[0].Text.rfind("Cellar.lmc: character 1: Equips", 0), 0u) << Caught[0].Text;
}

}  // namespace
