// objdbprint over an image the database's writer made, an older image, and images the reader
// refuses.
#include "tools/LMT_ObjDBTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/LM_TempDir.h"

namespace {

// Writes a database image to a temporary file, runs RunObjDBPrint on it and compares the exit code
// and both streams. Each test starts from SampleObjectDBImage and changes single bytes of it, so
// the expected text and the patched offsets depend on that sample's layout.
class ObjDBPrint : public ::testing::Test {
protected:
    int Print(const std::vector<uint8_t>& Bytes) {
        Path = Temp.File("objdb.ldb");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        Out.str("");
        Err.str("");
        return RunObjDBPrint({Path}, Out, Err);
    }
    TTempDir Temp{"lm_objdb_tools"};
    std::string Path;
    std::ostringstream Out, Err;
};

TEST_F(ObjDBPrint, PrintsEntriesAndTheirBlocks) {
    ASSERT_EQ(Print(SampleObjectDBImage()), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    // The sizes add up: UID 1 has 32 + 52 = 84 bytes, UID 2 starts at 84, and 84 + 32 gives the
    // 116 of the first line. UID 1's class combines the bits of its two blocks; UID 5 has no
    // blocks and takes no data.
    EXPECT_EQ(Out.str(),
              "tag DBAC0D06 (current), 3 entries, data 116 bytes\n"
              "UID 1  class 10004000  pos 0  size 84\n"
              "  block 10000000  size 32\n"
              "  block 00004000  size 52\n"
              "UID 2  class 10000000  pos 84  size 32\n"
              "  block 10000000  size 32\n"
              "UID 5  class 00000000  pos 0  size 0\n");
}

TEST_F(ObjDBPrint, RefusedImagesExitWithTheReadersMessage) {
    std::vector<uint8_t> Good = SampleObjectDBImage();
    std::vector<uint8_t> Overlap = Good;
    // Skips the 8-byte head and UID 1's 16-byte row, then 8 bytes into UID 2's row to its
    // position. That was 84, which fits in the low byte, so one zero is enough.
    Overlap[8 + 16 + 8] = 0;   // UID 2 placed over UID 1
    std::vector<uint8_t> Short(Good.begin(), Good.end() - 1);
    for (const auto& Bad : {Overlap, Short, std::vector<uint8_t>{1, 2, 3}}) {
        EXPECT_EQ(Print(Bad), 1);
        EXPECT_EQ(Out.str(), "");
        EXPECT_NE(Err.str().find("Property database: Invalid database format " + Path), std::string::npos) << Err.str();
    }
    // Called directly, so Err still holds the previous refusal; the next check looks for a
    // different message.
    EXPECT_EQ(RunObjDBPrint({Temp.File("none.ldb")}, Out, Err), 1);
    EXPECT_NE(Err.str().find("Unable to open database"), std::string::npos);
    EXPECT_EQ(RunObjDBPrint({}, Out, Err), 2);
}

TEST_F(ObjDBPrint, OlderImagesAreShownAsStored) {
    std::vector<uint8_t> Old = SampleObjectDBImage();
    // The tag is stored low byte first, so changing byte 0 turns DBAC0D06 into DBAC0D05.
    Old[0] = 0x05;
    ASSERT_EQ(Print(Old), 0) << Err.str();
    EXPECT_NE(Out.str().find("tag DBAC0D05 (older, converted on loading)"), std::string::npos);
    EXPECT_NE(Out.str().find("  block 00004000  size 52\n"), std::string::npos);
}

}  // namespace
