// The project, settings and sample-data tools, run through their entry functions.
#include "tools/LMT_ProjectTools.h"

#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/data/LM_StoreSettings.h"
#include "platform/LP_Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/LM_TempDir.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Calls the tools in-process through their entry functions, so a test can check the exit code, the
// normal output and the error text separately, with files kept in the fixture's own temporary
// folder.
class ToolsTest : public ::testing::Test {
protected:
    // Both streams are emptied first, so after each call Out and Err hold only what that tool
    // wrote, even when a test runs several.
    int Run(int (*Tool)(const std::vector<std::string>&, std::ostream&, std::ostream&), std::vector<std::string> Args) {
        Out.str("");
        Err.str("");
        return Tool(Args, Out, Err);
    }
    std::string P(const char* Name) const { return Temp.File(Name); }
    TTempDir Temp{"lm_tools"};
    // Initialised from Temp, so it must stay declared after it: members are built in declaration
    // order.
    const fs::path Dir = Temp.Folder();
    std::ostringstream Out, Err;
};

TEST_F(ToolsTest, ProjectWrittenThenPrinted) {
    ASSERT_EQ(Run(RunLmpWrite, {P("k.lmp"), "--name", "Kelmora", "--flags", "3", "--tex", "Textures", "--tex", "More",
                                "--mat", "materials"}),
              0)
        << Err.str();
    ASSERT_EQ(Run(RunLmpPrint, {P("k.lmp")}), 0) << Err.str();
    // The repeated --tex values keep their order, and paths that were not given still print as
    // empty lines.
    EXPECT_EQ(Out.str(),
              "Flags: 3\nName: Kelmora\nRootPath: \nResPath: \nObjLib: 0\nTexLib: 2\n  Textures\n  More\nMatLib: 1\n"
              "  materials\n");
}

TEST_F(ToolsTest, RefusedInputsAndUsage) {
    std::vector<uint8_t> Junk = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(PlatWriteFileAtomic(P("junk"), Junk.data(), Junk.size()));
    // Exit code 1 goes with a file that is missing or does not parse, 2 with arguments that are
    // refused.
    EXPECT_EQ(Run(RunLmpPrint, {P("junk")}), 1);
    EXPECT_NE(Err.str().find("Invalid project data"), std::string::npos);
    EXPECT_EQ(Run(RunSetPrint, {P("junk")}), 1) << "a chunk with ID 0x04030201 and size 0x08070605 passes the file";
    EXPECT_NE(Err.str().find("Set file integrity check failed"), std::string::npos);
    EXPECT_EQ(Run(RunLmpPrint, {P("missing")}), 1);
    EXPECT_EQ(Run(RunLmpWrite, {P("x.lmp"), "--name", "../up"}), 2);
    // The refused name must leave no file behind.
    EXPECT_FALSE(fs::exists(Dir / "x.lmp"));
    EXPECT_EQ(Run(RunLmpWrite, {}), 2);
    EXPECT_EQ(Run(RunMkData, {}), 2);
}

TEST_F(ToolsTest, SettingsPrintedOneLinePerChunk) {
    TSettingsTree Tree;
    // The two IDs form a path: the second chunk is nested in the first.
    ASSERT_TRUE(Tree.Store({0x6440A401, 0x6440CB01}, std::vector<uint8_t>{0xAB, 0xCD}));
    ASSERT_TRUE(Tree.Store({0x6431EA02}, std::vector<uint8_t>{1, 0, 0, 0}));
    ASSERT_TRUE(PlatWriteFileAtomic(P("k.set"), Tree.Bytes().data(), Tree.Bytes().size()));
    ASSERT_EQ(Run(RunSetPrint, {P("k.set")}), 0) << Err.str();
    // Sizes include an 8-byte chunk header: 2 data bytes give 10, the parent holding that chunk 8
    // + 10 = 18, and 4 data bytes give 12.
    EXPECT_EQ(Out.str(), "6440A401 18\n6440A401,6440CB01 10 abcd\n6431EA02 12 01000000\n");
}

TEST_F(ToolsTest, SampleDataOpensWithTheEngineReaders) {
    ASSERT_EQ(Run(RunMkData, {Dir.string()}), 0) << Err.str();
    for (const char* Name : {"Resource", "Textures", "Library", "Objects", "Characters", "CharExt", "Apparel", "Sound"}) {
        TPackageLibrary Lib;
        Lib.SetSource((Dir / (std::string(Name) + ".lpk")).string());
        EXPECT_TRUE(Lib.Update()) << Name;
    }
    ASSERT_EQ(Run(RunLmpPrint, {P("kelmora.lmp")}), 0);
    EXPECT_NE(Out.str().find("Name: Kelmora"), std::string::npos);
}

}  // namespace
