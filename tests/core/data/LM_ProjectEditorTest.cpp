// The project file, the user folder and the libraries the project opens.
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"
#include "platform/LP_Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/LM_CatchSink.h"
#include "support/LM_TempDir.h"
#include "support/TestSupport.h"
#include "tools/LMT_PackageWriter.h"

namespace fs = std::filesystem;

namespace {

// Serialises Desc into a memory stream and copies the written bytes out, so that tests can
// compare, cut or patch a project file without touching the disk.
std::vector<uint8_t> ProjectBytes(const TProjectDesc& Desc) {
    TDataStream S;
    WriteProjectDesc(S, Desc);
    return {S.Memory(), S.Memory() + S.Size()};
}

// Gives each field a value, with an empty ResPath and two entries in each list. The truncation
// cases rely on these exact lengths, so changing a string here moves their offsets.
TProjectDesc SampleDesc() {
    TProjectDesc D;
    D.Flags = 7;
    D.Name = StrToCStr("Kelmora");
    D.RootPath = "C:\\Games\\Old";
    D.ResPath = "";
    D.ObjLib = {"Objects", "Data\\More"};
    D.TexLib = {"Textures", "Extra"};
    D.MatLib = {"materials", "Sub\\Stone"};
    return D;
}

// Parses Bytes through a view, without writing them to disk. The return value says whether the
// read was Ok, Result gives the exact outcome, and Problem, when given, receives the explanation.
bool ReadBytes(const std::vector<uint8_t>& Bytes, TProjectDesc& Desc, TProjectRead& Result,
               std::string* Problem = nullptr) {
    TDataStream S;
    // View takes a pointer to non-const, hence the cast; the stream is just read from here. Bytes
    // belongs to the caller and outlives S.
    S.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    Result = ReadProjectDesc(S, Desc, Problem);
    return Result == TProjectRead::Ok;
}

TEST(ProjectFileTest, RoundTripsEveryField) {
    // The empty description covers zero lengths and zero counts, the sample one covers filled
    // strings and lists.
    for (bool Empty : {true, false}) {
        TProjectDesc In = Empty ? TProjectDesc{} : SampleDesc();
        TProjectDesc Out;
        TProjectRead R;
        ASSERT_TRUE(ReadBytes(ProjectBytes(In), Out, R)) << "empty " << Empty;
        EXPECT_EQ(Out.Flags, In.Flags);
        EXPECT_EQ(Out.Name, In.Name);
        EXPECT_EQ(Out.RootPath, In.RootPath);
        EXPECT_EQ(Out.ResPath, In.ResPath);
        EXPECT_EQ(Out.ObjLib, In.ObjLib);
        EXPECT_EQ(Out.TexLib, In.TexLib);
        EXPECT_EQ(Out.MatLib, In.MatLib);
    }
}

TEST(ProjectFileTest, LayoutIsExact) {
    TProjectDesc D;
    D.Name = StrToCStr("Kelmora");
    D.TexLib = {"Tx"};
    std::vector<uint8_t> B = ProjectBytes(D);
    // Numbers are little-endian, so the magic 0xAFDFBD10 starts with 0x10. Flags follow at 4, and
    // Name takes 16 zero-padded bytes from 8. The lengths of RootPath and ResPath sit at 24 and
    // 28, the ObjLib count at 32 and the TexLib count (1) at 36. The entry's length (2) is at 40,
    // "Tx" at 44 and the MatLib count at 46, which makes 50 bytes.
    std::vector<uint8_t> Want = {0x10, 0xBD, 0xDF, 0xAF, 0, 0, 0, 0, 'K', 'e', 'l', 'm', 'o', 'r', 'a', 0,
                                 0,    0,    0,    0,    0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                                 0,    0,    0,    0,    1, 0, 0, 0, 2,   0,   0,   0,   'T', 'x', 0,   0,
                                 0,    0};
    EXPECT_EQ(B, Want);
}

TEST(ProjectFileTest, RefusesBadOrShortFilesSayingWhereAndWhy) {
    // SampleDesc: magic at 0, Flags at 4, Name at 8, RootPath at 24 (12 bytes), ResPath at 40 (empty),
    // the ObjLib count at 44, ..., and the last MatLib entry ("Sub\\Stone", 9 bytes) at the end.
    std::vector<uint8_t> Good = ProjectBytes(SampleDesc());
    // Each case cuts or alters the good file at a known field. Problem is matched as a part of the
    // message, so a case can leave out numbers that depend on the file's total size. A file too
    // short for the magic counts as BadMagic, while a cut after it counts as Truncated.
    struct { const char* Name; std::vector<uint8_t> Bytes; TProjectRead Want; const char* Problem; } Cases[] = {
        {"BadMagic", {1, 2, 3, 4, 0, 0, 0, 0}, TProjectRead::BadMagic, "the magic at offset 0 is 0x04030201, not 0xAFDFBD10"},
        {"Empty", {}, TProjectRead::BadMagic, "the file ends inside the magic at offset 0"},
        {"CutInFlags", {Good.begin(), Good.begin() + 6}, TProjectRead::Truncated, "the file ends inside Flags at offset 4"},
        {"CutInName", {Good.begin(), Good.begin() + 12}, TProjectRead::Truncated, "the file ends inside Name at offset 8"},
        {"CutInRootPathLength", {Good.begin(), Good.begin() + 26}, TProjectRead::Truncated,
         "the file ends inside the length of RootPath at offset 24"},
        {"RootPathTooLong", Good, TProjectRead::Truncated, "RootPath at offset 24 claims 256 bytes, but only "},
        {"CutInLists", {Good.begin(), Good.end() - 3}, TProjectRead::Truncated, "claims 9 bytes, but only 6 follow"},
    };
    // Little-endian bytes 0, 1 turn the length of 12 into 256, more than the rest of the file
    // holds. The index 5 is the position of RootPathTooLong, so a case inserted before it must
    // move this index too.
    Cases[5].Bytes[24] = 0;   // RootPath's length: 0x100
    Cases[5].Bytes[25] = 1;
    for (auto& C : Cases) {
        TProjectDesc Out;
        TProjectRead R;
        std::string Problem;
        ReadBytes(C.Bytes, Out, R, &Problem);
        EXPECT_EQ(int(R), int(C.Want)) << C.Name;
        EXPECT_NE(Problem.find(C.Problem), std::string::npos) << C.Name << ": " << Problem;
    }
    std::string Problem;
    TProjectDesc Out;
    TProjectRead R;
    ReadBytes({Good.begin(), Good.end() - 3}, Out, R, &Problem);
    // List entries are counted from 1 in messages: "Sub\\Stone" is the second and last MatLib
    // entry. Requiring position 0 checks that the message opens with the field's name.
    EXPECT_EQ(Problem.rfind("MatLib entry 2 at offset ", 0), 0u) << Problem;
    // A list count far beyond the file must be refused, not reserved.
    std::vector<uint8_t> Lying = ProjectBytes(TProjectDesc{});
    // An empty project takes 44 bytes and ends with three 4-byte counts, so size - 12 is offset
    // 32, the ObjLib count. Setting its lowest byte to 0xFF and its highest to 0x7F gives
    // 0x7F0000FF, or 2130706687. The 8 bytes left are the other two counts.
    Lying[Lying.size() - 12] = 0xFF;
    Lying[Lying.size() - 9] = 0x7F;
    EXPECT_FALSE(ReadBytes(Lying, Out, R, &Problem));
    EXPECT_EQ(int(R), int(TProjectRead::Truncated));
    EXPECT_EQ(Problem, "the ObjLib count at offset 32 is 2130706687, more than the 8 bytes left can hold");
}

TEST(ProjectFileTest, ProjectNames) {
    // An empty name is valid here, as it means that the file gives none. Separators, a colon, a
    // leading dot, two dots in a row and a control character are refused, since the name becomes a
    // folder name.
    struct { const char* Name; bool Valid; } Cases[] = {
        {"Kelmora", true}, {"My Game 2", true}, {"", true},   {"..", false},      {"a/b", false},
        {"a\\b", false},   {".hidden", false},  {"x..y", false}, {"C:", false}, {"tab\there", false},
    };
    for (auto C : Cases) EXPECT_EQ(IsValidProjectName(C.Name), C.Valid) << C.Name;
}

TEST(ProjectFileTest, AbsolutePath) {
    TProjectManager PM;
    // The root is joined as it stands, so it has to end with a slash.
    PM.FRootPath = "/opt/kelmora/";
    // A path with a colon anywhere or a leading slash is returned unchanged; others get the root
    // put in front. Backslashes are kept as they are.
    struct { const char* In; const char* Want; } Cases[] = {
        {"C:\\Data\\x", "C:\\Data\\x"}, {"odd:name", "odd:name"}, {"Data\\x", "/opt/kelmora/Data\\x"},
        {"Resource", "/opt/kelmora/Resource"}, {"/srv/data", "/srv/data"},
    };
    for (auto C : Cases) EXPECT_EQ(PM.AbsolutePath(C.In), C.Want) << C.In;
}

TEST(ProjectFileTest, ProjectFileSitsBesideTheExecutable) {
    EXPECT_EQ(ProjectFilePath("/opt/kelmora/kelmora"), "/opt/kelmora/kelmora.lmp");
    // The dot in the folder "k.v2" must not be taken for the start of an extension; just one in
    // the file name itself, such as ".exe", is replaced.
    EXPECT_EQ(ProjectFilePath("/opt/k.v2/kelmora"), "/opt/k.v2/kelmora.lmp");
    EXPECT_EQ(ProjectFilePath("/opt/kelmora/Kelmora.exe"), "/opt/kelmora/Kelmora.lmp");
}

// -- Opening a project ---------------------------------------------------------------------------

class OpenProjectTest : public TCatchSinkTest {
protected:
    // Builds a private install folder and home folder, and points the program's global state and
    // environment at them, so that OpenProject reads and writes inside the temporary folder.
    void SetUp() override {
        Root = Temp.Folder();
        fs::create_directories(Root / "bin");
        fs::create_directories(Root / "home");
        MainState().ExePath = (Root / "bin" / "kelmora").string();
        MainState().ExeDir = (Root / "bin").string() + "/";
        // Differs from the executable's name "kelmora" in its capital letter, which lets the tests
        // tell which of the two named the user folder.
        MainState().AppTitle = "Kelmora";
        const char* Old = std::getenv("XDG_DATA_HOME");
        // Copied at once, because the pointer from getenv may not survive the setenv below. An
        // unset and an empty variable are both saved as an empty string, and TearDown unsets the
        // variable for either.
        SavedXdg = Old ? Old : "";
        // Neither "deep" nor "share" exists yet, so opening a project has to create several levels
        // of folders.
        setenv("XDG_DATA_HOME", (Root / "home" / "deep" / "share").c_str(), 1);
        TCatchSinkTest::SetUp();
    }
    void TearDown() override {
        // The opened project lives in globals shared by the tests, so it is closed first, while
        // the main state it was opened with is still set.
        CloseProject();
        TCatchSinkTest::TearDown();
        ResetMainState();
        if (SavedXdg.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", SavedXdg.c_str(), 1);
    }
    // The caught messages as "Caption|Text".
    std::vector<std::string> Reports() const {
        std::vector<std::string> R;
        for (const TCaught& C : Caught) R.push_back(C.Caption + "|" + C.Text);
        return R;
    }
    std::string Share() const { return (Root / "home" / "deep" / "share").string() + "/"; }
    // Puts the file where OpenProject looks for it: beside ExePath, with the extension .lmp. A
    // failed ASSERT in here ends just this helper, not the test that called it.
    void WriteProject(const TProjectDesc& D) {
        std::vector<uint8_t> B = ProjectBytes(D);
        ASSERT_TRUE(PlatWriteFileAtomic((Root / "bin" / "kelmora.lmp").string(), B.data(), B.size()));
    }
    void WritePackage(const std::string& Name, TPackageWriter& W) { ASSERT_TRUE(W.Save((Root / "bin" / Name).string())); }

    TTempDir Temp{"lm_project"};
    fs::path Root;
    std::string SavedXdg;
};

TEST_F(OpenProjectTest, OpensPackagesAndCreatesTheUserFolder) {
    TProjectDesc D;
    D.Name = StrToCStr("Kelmora");
    D.ObjLib = {"Objects"};
    D.TexLib = {"Textures", "Missing"};
    // Material libraries are looked up as entries of the resource package, not as files of their
    // own. "Sub\\Materials" has to find the entry "materials", so the folder part is dropped and
    // the case of the letters does not matter.
    D.MatLib = {"Sub\\Materials", "absent"};
    WriteProject(D);
    TPackageWriter Mats;
    ASSERT_TRUE(Mats.AddEntry("stone", {1, 2, 3}));
    TPackageWriter Res;
    // A package nested in a package: the entry's bytes are the complete image of Mats, whose
    // single entry "stone" is what MatLib[0] counts below.
    ASSERT_TRUE(Res.AddEntry("materials", Mats.Build()));
    WritePackage("Resource.lpk", Res);
    TPackageWriter Empty;
    WritePackage("Objects.lpk", Empty);
    WritePackage("Textures.lpk", Empty);

    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectState().ProjectName, "Kelmora");
    EXPECT_EQ(ProjectState().UserDir, (Root / "home" / "deep" / "share" / "Kelmora").string() + "/");
    EXPECT_TRUE(fs::is_directory(ProjectState().UserDir)) << "every missing level is created";
    ASSERT_TRUE(ResourcePackage);
    EXPECT_EQ(ResourcePackage->Entriesn(), 1);
    ASSERT_EQ(ProjectManager->ObjLib.size(), 1u);
    ASSERT_EQ(TextureLibraries.size(), 2u) << "a missing package is still listed";
    // Libraries keep the order of the project file, so index 1 is "Missing", which stands as an
    // empty package.
    EXPECT_EQ(TextureLibraries[1]->Entriesn(), 0);
    ASSERT_EQ(ProjectManager->MatLib.size(), 2u);
    EXPECT_EQ(ProjectManager->MatLib[0]->Entriesn(), 1) << "loaded from the resource package's entry";
    EXPECT_EQ(ProjectManager->MatLib[1]->Entriesn(), 0) << "absent from the resource package: empty";
    // The project leaves ResPath empty, and the executable's folder takes its place.
    EXPECT_EQ(ProjectManager->FResPath, MainState().ExeDir);
}

TEST_F(OpenProjectTest, ADamagedMaterialLibraryNamesItsPackageEntry) {
    TProjectDesc D;
    D.Name = StrToCStr("Kelmora");
    D.MatLib = {"Sub\\Materials"};
    WriteProject(D);
    TPackageWriter Res;
    // Nine bytes are enough to hold a magic, so the entry fails on its value: 1, 2, 3, 4 read as
    // little-endian give 0x04030201.
    ASSERT_TRUE(Res.AddEntry("materials", {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    WritePackage("Resource.lpk", Res);
    // A damaged library does not stop the project from opening; it stays in the list with no
    // entries, and the report names both the package file and the entry inside it.
    ASSERT_TRUE(OpenProject());
    ASSERT_EQ(ProjectManager->MatLib.size(), 1u);
    EXPECT_EQ(ProjectManager->MatLib[0]->Entriesn(), 0);
    const std::vector<std::string> R = Reports();
    const std::string Want = "Data Package|Invalid Package format " + (Root / "bin" / "Resource.lpk").string() +
                             " entry materials: the magic at offset 0 is 0x04030201, not 0xAFBF0C01.";
    EXPECT_NE(std::find(R.begin(), R.end(), Want), R.end()) << ::testing::PrintToString(R);
}

TEST_F(OpenProjectTest, BadMagicReportsAndOpensOnlyTheResourcePackage) {
    std::vector<uint8_t> Bad = {0, 0, 0, 0, 1, 2, 3};
    ASSERT_TRUE(PlatWriteFileAtomic((Root / "bin" / "kelmora.lmp").string(), Bad.data(), Bad.size()));
    TPackageWriter Empty;
    WritePackage("Resource.lpk", Empty);
    // A project file that cannot be read is reported, yet opening still succeeds, with the
    // application's title as the name and no object or texture libraries.
    ASSERT_TRUE(OpenProject());
    const std::vector<std::string> R = Reports();
    const std::string Want = "Data error|Invalid project data: " + (Root / "bin" / "kelmora.lmp").string() +
                             ": the magic at offset 0 is 0x00000000, not 0xAFDFBD10.";
    EXPECT_NE(std::find(R.begin(), R.end(), Want), R.end()) << ::testing::PrintToString(R);
    EXPECT_EQ(ProjectState().ProjectName, "Kelmora") << "no name in the file: the application's name";
    EXPECT_TRUE(ProjectManager->ObjLib.empty());
    EXPECT_TRUE(TextureLibraries.empty());
}

TEST_F(OpenProjectTest, UnsafeNameCannotMoveTheUserFolder) {
    TProjectDesc D;
    // Appended to the share folder home/deep/share, this name would climb two levels and end at
    // home/escape, the path checked below. Its 12 characters fit the 16-byte name field, so the
    // refusal is about its content, not its length.
    D.Name = StrToCStr("../../escape");
    WriteProject(D);
    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectState().ProjectName, "Kelmora");
    EXPECT_EQ(ProjectState().UserDir, Share() + "Kelmora/");
    EXPECT_FALSE(fs::exists(Root / "home" / "escape"));
    const std::vector<std::string> R = Reports();
    EXPECT_NE(std::find(R.begin(), R.end(), "Data error|Invalid project name: ../../escape"), R.end());
}

TEST_F(OpenProjectTest, MissingProjectFileIsQuiet) {
    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectState().ProjectName, "Kelmora");
    // Just the complaints about the project file are ruled out; other messages may be present.
    for (const std::string& R : Reports()) EXPECT_EQ(R.find("Invalid project"), std::string::npos) << R;
}

// Whatever is wrong with the project file, the user folder is the application's (not the
// executable's, which would split the player's settings over two folders), and the log says which
// folder and why.
TEST_F(OpenProjectTest, WithoutAUsableNameTheUserFolderIsTheApplications) {
    // Serialises to a well-formed file with an empty name field, so that case differs from
    // "Missing", where no file is written at all.
    TProjectDesc Nameless;
    TProjectDesc Unsafe;
    Unsafe.Name = StrToCStr("../x");
    const std::string Lmp = (Root / "bin" / "kelmora.lmp").string();
    const struct {
        const char* Name;
        std::vector<uint8_t> File;   // empty: no project file
        const char* Why;
    } Cases[] = {
        {"Missing", {}, "there is no project file "},
        {"Damaged", {1, 2, 3, 4, 5}, " is damaged"},
        {"Nameless", ProjectBytes(Nameless), "gives no name"},
        {"Unsafe", ProjectBytes(Unsafe), "the project file's name is not usable"},
    };
    for (const auto& C : Cases) {
        // Each case needs a closed project, an empty message list and no file left from the case
        // before; otherwise an earlier log line could satisfy the check.
        CloseProject();
        ClearCaught();
        fs::remove(Lmp);
        if (!C.File.empty()) {
            ASSERT_TRUE(PlatWriteFileAtomic(Lmp, C.File.data(), C.File.size()));
        }
        ASSERT_TRUE(OpenProject()) << C.Name;
        EXPECT_EQ(ProjectState().UserDir, Share() + "Kelmora/") << C.Name;
        // This would be the folder named after the executable. It differs from the right one just
        // in case, so the check depends on a file system that tells "kelmora" from "Kelmora".
        EXPECT_FALSE(fs::exists(Share() + "kelmora")) << C.Name;
        const std::string Line = "Kelmora|User folder " + Share() + "Kelmora, named with the application's name, since ";
        bool Logged = false;
        for (const std::string& R : Reports())
            Logged = Logged || (R.rfind(Line, 0) == 0 && R.find(C.Why) != std::string::npos);
        EXPECT_TRUE(Logged) << C.Name << ": " << ::testing::PrintToString(Reports());
    }
    // A name from the file is logged as such.
    CloseProject();
    ClearCaught();
    // The sample's name equals the application's title, so the folder is the same as in the cases
    // above and the wording of the log alone shows where the name came from. None of the sample's
    // libraries exist on disk, and opening succeeds all the same.
    WriteProject(SampleDesc());
    ASSERT_TRUE(OpenProject());
    const std::vector<std::string> R = Reports();
    EXPECT_NE(std::find(R.begin(), R.end(),
                        "Kelmora|User folder " + Share() + "Kelmora, named with the project's name from its file."),
              R.end())
        << ::testing::PrintToString(R);
}

}  // namespace
