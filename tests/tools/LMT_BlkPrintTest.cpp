// blkprint over a file the store wrote, the same file with its offset-0 index torn, and files it
// refuses.
#include "tools/LMT_SaveTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/LM_TempDir.h"

namespace {

// Each test hands raw bytes to Print, which puts them in one file, runs the tool on it and leaves
// the exit code, Out and Err for the test to check.
class BlkPrint : public ::testing::Test {
protected:
    // The temporary stream closes at the end of its statement, so the bytes are on disk before the
    // tool opens the file. Both outputs are emptied first, so a test can call this repeatedly and
    // compare whole texts.
    int Print(const std::vector<uint8_t>& Bytes) {
        std::ofstream(Path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        Out.str("");
        Err.str("");
        return RunBlkPrint({Path}, Out, Err);
    }
    TTempDir Temp{"lm_blk_tools"};
    // Built from Temp, so it must stay declared after it.
    std::string Path = Temp.File("print.lsv");
    std::ostringstream Out, Err;
};

TEST_F(BlkPrint, PrintsHeaderJournalAndEntries) {
    std::vector<uint8_t> File = SampleBlockFile(Temp.File("sample.lsv"));
    ASSERT_FALSE(File.empty());
    // #playerdata (300 bytes) at 8192, #worldobjdb (9000) at 16384, #playerdata again (200) into
    // free space behind them; the journal record after that.
    ASSERT_EQ(Print(File), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    // The rewritten #playerdata is listed last, and its 300-byte version is gone. Position 32768
    // is the first multiple of 8192 past 16384 + 9000 = 25384; the journal record follows at 32768
    // + 200 = 32968.
    EXPECT_EQ(Out.str(),
              "format DA7AEA02, file 41192 bytes\n"
              "journal record at 32968, the same as the index at offset 0\n"
              "index 3 entries (entry 0 included, at most 341)\n"
              "0  pos 0  size 12  key \"\"\n"
              "1  pos 16384  size 9000  key \"#worldobjdb\"\n"
              "2  pos 32768  size 200  key \"#playerdata\"\n");

    // Starts at byte 8 to spare the format and the entry count, so the file is still recognised
    // and only the entries are spoilt.
    for (size_t I = 8; I < 80; ++I) File[I] = 0xEE;   // offset 0 torn
    ASSERT_EQ(Print(File), 0) << Err.str();
    EXPECT_NE(Out.str().find("differs from offset 0: a store was cut short, opening takes the journal's index\n"), std::string::npos) << Out.str();
    EXPECT_NE(Out.str().find("2  pos 32768  size 200  key \"#playerdata\"\n"), std::string::npos) << Out.str();
}

TEST_F(BlkPrint, RefusesWhatIsNotABlockFile) {
    struct TCase {
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    // The second and third cases have nine bytes, enough to get past the length check. Numbers are
    // little-endian: 0x56, 0x01 is 342, one more than fits.
    const TCase Cases[] = {
        {{1, 2, 3}, "3 bytes, too short for a block file"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0}, "not a block file (format 46464952)"},
        {{0x02, 0xEA, 0x7A, 0xDA, 0x56, 0x01, 0, 0, 0}, "damaged index: its index claims 342 entries (1 to 341 fit)"},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(Print(Case.Bytes), 1);
        EXPECT_EQ(Out.str(), "");
        EXPECT_EQ(Err.str(), Path + ": " + Case.Message + "\n");
    }
    Out.str("");
    Err.str("");
    // A missing argument gives 2, a file that cannot be read gives 1.
    EXPECT_EQ(RunBlkPrint({}, Out, Err), 2);
    EXPECT_EQ(RunBlkPrint({Temp.File("missing.lsv")}, Out, Err), 1);
}

}  // namespace
