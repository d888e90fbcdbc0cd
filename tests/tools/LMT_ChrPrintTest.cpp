// chrprint over a record the character writer made, at an offset, and records it refuses.
#include "tools/LMT_SaveTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "game/data/characters/QV_Character.h"
#include "support/LM_TempDir.h"

namespace {

// The tests build a character in memory, serialise it with WriteData and check what the tool
// prints for those bytes, or how it refuses them.
class ChrPrint : public ::testing::Test {
protected:
    // Extra holds the arguments after the path: {"2"} runs the tool with the path and then the
    // offset 2.
    int Print(const std::vector<uint8_t>& Bytes, std::vector<std::string> Extra = {}) {
        std::ofstream(Path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        Out.str("");
        Err.str("");
        Extra.insert(Extra.begin(), Path);
        return RunChrPrint(Extra, Out, Err);
    }
    TTempDir Temp{"lm_chr_tools"};
    std::string Path = Temp.File("hero.chr");
    std::ostringstream Out, Err;
};

TEST_F(ChrPrint, PrintsLayoutFieldsSkillsInventoryAndLoadouts) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    C.Name = StrToCStr("Berit");
    C.Skill[2] = {7000, {3, 5, 0, 0, 0, 0}};
    C.Inventory.AddItem(0x80000005, 1);
    TCharacterLoadout L;
    L.Flags = 1;
    L.Equip = {{8, 0}};
    C.Loadout = {L};
    std::vector<uint8_t> Bytes = {0xAA, 0xBB};   // something in front: read at offset 2
    // WriteData appends, so the two bytes in front stay and the record runs from 2 to the end of
    // the vector.
    C.WriteData(Bytes);
    ASSERT_EQ(Print(Bytes, {"2"}), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    const std::string Text = Out.str();
    // Each fragment is looked for on its own, so neither their order nor the text between them is
    // checked. The layout line stops before its end offset, which depends on the record's length
    // and is checked after the loop.
    for (const char* Line : {"layout current, bytes 2 to " , "name \"Berit\" \"\"  voice \"HM01\" pitch 1\n",
                             "worn 1: 00000008/00000000\n", "skill 2  points 7000  techniques 3 5 0 0 0 0\n",
                             "inventory 1\n  80000005 state 00000001 at 40,4\n",
                             "loadouts 1\n  flags 00000001  hands 00000000/00000000 00000000/00000000  worn 00000008/00000000\n"})
        EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\nin:\n" << Text;
    EXPECT_NE(Text.find("bytes 2 to " + std::to_string(Bytes.size()) + "\n"), std::string::npos) << Text;
}

TEST_F(ChrPrint, RefusesDamagedRecordsAndBadArguments) {
    TQVCharacter C;
    std::vector<uint8_t> Bytes;
    C.WriteData(Bytes);
    // Cuts the record short; the refusal must name the file and the offset, 0 when none is given,
    // and print nothing to Out.
    Bytes.resize(40);
    EXPECT_EQ(Print(Bytes), 1);
    EXPECT_EQ(Out.str(), "");
    EXPECT_NE(Err.str().find("Character record: " + Path + " at 0: record size"), std::string::npos) << Err.str();
    // The file still holds the cut record, which alone gives 1, so 2 shows that the bad offset is
    // refused before the record is judged.
    EXPECT_EQ(Print(Bytes, {"x1"}), 2);
    Out.str("");
    Err.str("");
    EXPECT_EQ(RunChrPrint({}, Out, Err), 2);
    EXPECT_EQ(RunChrPrint({Temp.File("missing.chr")}, Out, Err), 1);
}

}  // namespace
