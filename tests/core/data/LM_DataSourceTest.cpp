// Data sources: their names, base names and full paths.
#include "core/data/LM_DataSource.h"
#include "core/data/LM_FilePaths.h"

#include <gtest/gtest.h>

#include <string>

// -- Names --------------------------------------------------------------------------------------

TEST(DataNames, BaseNames) {
    // Each row pairs a source with the base name expected from it. The extension is cut at the
    // last dot only, a dot at the very start does not count, and a dot in a folder name is
    // ignored: "data.v2\wall01" gives "wall01".
    const struct {
        const char* Name;
        TDataSource Src;
        const char* Want;   // up to 16 characters
    } Cases[] = {
        {"CStrDropsExtension", MakeNameSource(StrToCStr("wall01.lmi"), DS_File), "wall01"},
        {"CStrDotAtStartKept", MakeNameSource(StrToCStr(".lmi"), DS_File), ".lmi"},
        {"CStrLastDotOnly", MakeNameSource(StrToCStr("a.b.c"), DS_File), "a.b"},
        {"PathDottedFolderPlainName", MakePathSource("data.v2\\wall01", DS_File), "wall01"},
        {"PathWithExtension", MakePathSource("data/tex/wall01.lmi", DS_File), "wall01"},
        {"PathLongNameCut", MakePathSource("x\\abcdefghijklmnopqrst.lmi", DS_File), "abcdefghijklmnop"},
        {"PathNoFolder", MakePathSource("plain", DS_File), "plain"},
    };
    for (const auto& C : Cases) {
        CStr Got;
        // The filler shows any character the call leaves unwritten, since the whole array is
        // compared and not just the letters of the name.
        Got.fill('#');
        GetDataSourceBaseName(C.Src, Got);
        EXPECT_EQ(Got, StrToCStr(C.Want)) << C.Name;
    }
    TDataSource Buffer;
    Buffer.SrcType = DS_NameBuffer;
    CStr Kept = StrToCStr("kept");
    GetDataSourceBaseName(Buffer, Kept);
    EXPECT_EQ(Kept, StrToCStr("kept")) << "other kinds leave the name alone";
}

TEST(DataNames, SourceNamesAndPaths) {
    ClearFilePaths();
    SetCurrentDataDir("/cur/");
    const uint32_t H = AddFilePath("/data/");
    // Sixteen letters fill the name completely, so reading it has to stop at the array's length
    // and not at a zero byte.
    TDataSource Named = MakeNameSource(StrToCStr("abcdefghijklmnop"), DS_File, H);
    EXPECT_EQ(GetDataSourceName(Named), "abcdefghijklmnop") << "16 characters, no terminator";
    EXPECT_EQ(GetDataSourcePath(Named), "/data/abcdefghijklmnop");
    // Handle 0 stands for the current folder, here "/cur/".
    Named.SrcHndl = 0;
    EXPECT_EQ(GetDataSourcePath(Named), "/cur/abcdefghijklmnop");
    Named.SrcHndl = H + 5;
    EXPECT_EQ(GetDataSourcePath(Named), "abcdefghijklmnop") << "a handle beyond the table gives no folder";

    // H is a valid handle, yet "/data/" is not put in front, because the text already holds a
    // separator.
    TDataSource Path = MakePathSource("sub\\x.lmi", DS_File, H);
    EXPECT_EQ(GetDataSourcePath(Path), "sub\\x.lmi") << "a path with a separator is taken as it is";
    Path = MakePathSource("x.lmi", DS_File, H);
    EXPECT_EQ(GetDataSourceName(Path), "x.lmi");
    EXPECT_EQ(GetDataSourcePath(Path), "/data/x.lmi");
    // The directory table and the current folder are shared by the whole program, so they are
    // emptied for the tests that follow.
    ClearFilePaths();
    SetCurrentDataDir("");
}
