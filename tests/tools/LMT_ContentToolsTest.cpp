// lmcprint over files the content writer made, and over files the reader refuses.
#include "tools/LMT_ContentTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scene/support/LM_BadContent.h"
#include "support/LM_TempDir.h"

namespace {

// Runs lmcprint in process on content held in memory and checks its exit code, standard output and
// error text. Each test hands bytes to Print, which goes through a real file because the tool
// takes paths, and then reads Out and Err. Those streams hold the latest Print only, so they must
// be checked before the next call. Accepted files give 0 and a chunk tree, refused ones 1 and a
// message.
class ContentTools : public ::testing::Test {
protected:
    int Print(const std::vector<uint8_t>& Bytes) {
        const std::string Path = Temp.File("c.lmc");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the tool reads it.
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        Out.str("");
        Err.str("");
        return RunLmcPrint({Path}, Out, Err);
    }
    TTempDir Temp{"lm_content_tools"};
    std::ostringstream Out, Err;
};

TEST_F(ContentTools, PrintsTheChunkTreeWithNodesAndMeshCounts) {
    const std::vector<std::vector<uint8_t>> Seeds = MakeContentSeeds();
    ASSERT_EQ(Seeds.size(), 2u);
    ASSERT_EQ(Print(Seeds[0]), 0) << Err.str();
    EXPECT_EQ(Err.str(), "");
    const std::string T = Out.str();
    // Each text is searched for on its own, so the order of the chunks is not held; leading spaces
    // set the least indentation.
    for (const char* Line : {"$3DED at 4, ", ": grid level\n", "$BA00 at ", ": materials\n", "  $BA01 at ",
                             ": mesh \"Box\", 2 streams, 8 vertices, 12 faces, 2 parts", ": camera \"Cam\"",
                             ": light \"Lamp\"", ": node \"Root\"", ": voxel light \"Glow\"", ", instance of \"Box\"",
                             "    $3DC0 at ", "      $3DC1 at ", "        $3DC2 at ", "        $3DC3 at ",
                             "    $3AC1 at ", "    $3D0CEC04 at ", "    $3DD0B001 at ", ": library instance \"Chest\"",
                             ": placement of object 77", ": child transforms", ": characters\n", "$ECADCA01 at ",
                             "\n8 nodes\n"})
        EXPECT_NE(T.find(Line), std::string::npos) << Line << "\n" << T;
    EXPECT_EQ(T.find("$3DD0B001 at 4"), std::string::npos);
    ASSERT_EQ(Print(Seeds[1]), 0) << Err.str();
    // Cutting at the first colon drops the chunk's id and offset, so only the text after them is
    // compared exactly.
    EXPECT_EQ(Out.str().substr(Out.str().find(':')), ": version $3D21, 4 bytes\n0 nodes\n");
    EXPECT_EQ(Err.str(), "");
}

TEST_F(ContentTools, RefusedFileExitsOneWithTheReadersMessage) {
    std::vector<uint8_t> Bytes = MakeContentSeeds()[0];
    Bytes.resize(Bytes.size() - 30);   // the last chunk now passes the end
    EXPECT_EQ(Print(Bytes), 1);
    EXPECT_EQ(Out.str(), "");
    EXPECT_NE(Err.str().find("Content Error: Error reading LMC.\n" + Temp.File("c.lmc") + ": chunk $0 at offset "),
              std::string::npos)
        << Err.str();
    // The bytes are still 30 short here, yet the message expected is the header's.
    Bytes[0] = 1;
    EXPECT_EQ(Print(Bytes), 1);
    EXPECT_NE(Err.str().find("Load LMC: Invalid LMC header."), std::string::npos) << Err.str();
    Out.str("");
    Err.str("");
    // No path at all is a usage error, 2, while a file that cannot be read gives 1.
    EXPECT_EQ(RunLmcPrint({}, Out, Err), 2);
    EXPECT_EQ(RunLmcPrint({Temp.File("none.lmc")}, Out, Err), 1);
}

TEST_F(ContentTools, FilesWithBadHandlesOrCutHeadersExitOne) {
    const std::vector<TBadContent> Files = BadContentFiles();
    // Without this count, an empty list would let the loop pass untested.
    ASSERT_EQ(Files.size(), 9u);
    for (const TBadContent& F : Files) {
        SCOPED_TRACE(F.Name);
        EXPECT_EQ(Print(F.Bytes), 1);
        EXPECT_EQ(Out.str(), "");
        EXPECT_NE(Err.str().find(Temp.File("c.lmc") + ": "), std::string::npos) << Err.str();
        EXPECT_NE(Err.str().find(F.Why), std::string::npos) << Err.str();
    }
    EXPECT_EQ(Print(GoodHandlesFile()), 0) << Err.str();
}

// The second nodes chunk starts a node table of its own: each chunk's nodes carry their own kind,
// name and master.
TEST_F(ContentTools, EachNodesChunkLabelsItsOwnNodes) {
    ASSERT_EQ(Print(TwoNodeChunksFile()), 0) << Err.str();
    std::vector<std::string> Labels;
    std::istringstream Lines(Out.str());
    // Exactly two spaces before $3D select one depth: a line indented by four has a space where
    // the $ must be.
    for (std::string Line; std::getline(Lines, Line);)
        if (Line.starts_with("  $3D") && Line.find(": ") != std::string::npos) Labels.push_back(Line.substr(Line.find(": ")));
    EXPECT_EQ(Labels, (std::vector<std::string>{": light \"Lamp\"", ": node \"Post\"", ": camera \"Cam\"",
                                                ": node \"Copy\", instance of \"Post\""}))
        << Out.str();
}

}  // namespace
