// The project file, the user folder and the libraries the project opens.
#include "core/program/LM_Main.h"
#include "core/data/LM_ProjectEditor.h"
#include "platform/LP_Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/TestSupport.h"
#include "tools/LMT_PackageWriter.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ProjectBytes(const TProjectDesc& Desc) {
    TDataStream S;
    WriteProjectDesc(S, Desc);
    return {S.Memory(), S.Memory() + S.Size()};
}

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

bool ReadBytes(const std::vector<uint8_t>& Bytes, TProjectDesc& Desc, TProjectRead& Result) {
    TDataStream S;
    S.AssignMemBlock(TMemoryBlock::View(const_cast<uint8_t*>(Bytes.data()), uint32_t(Bytes.size())));
    Result = ReadProjectDesc(S, Desc);
    return Result == TProjectRead::Ok;
}

TEST(ProjectFileTest, RoundTripsEveryField) {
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
    std::vector<uint8_t> Want = {0x10, 0xBD, 0xDF, 0xAF, 0, 0, 0, 0, 'K', 'e', 'l', 'm', 'o', 'r', 'a', 0,
                                 0,    0,    0,    0,    0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                                 0,    0,    0,    0,    1, 0, 0, 0, 2,   0,   0,   0,   'T', 'x', 0,   0,
                                 0,    0};
    EXPECT_EQ(B, Want);
}

TEST(ProjectFileTest, RefusesBadOrShortFiles) {
    std::vector<uint8_t> Good = ProjectBytes(SampleDesc());
    struct { const char* Name; std::vector<uint8_t> Bytes; TProjectRead Want; } Cases[] = {
        {"BadMagic", {1, 2, 3, 4, 0, 0, 0, 0}, TProjectRead::BadMagic},
        {"Empty", {}, TProjectRead::BadMagic},
        {"CutInName", {Good.begin(), Good.begin() + 12}, TProjectRead::Truncated},
        {"CutInLists", {Good.begin(), Good.end() - 3}, TProjectRead::Truncated},
    };
    for (auto& C : Cases) {
        TProjectDesc Out;
        TProjectRead R;
        ReadBytes(C.Bytes, Out, R);
        EXPECT_EQ(int(R), int(C.Want)) << C.Name;
    }
    // A list count far beyond the file must be refused, not reserved.
    std::vector<uint8_t> Lying = ProjectBytes(TProjectDesc{});
    Lying[Lying.size() - 12] = 0xFF;
    Lying[Lying.size() - 9] = 0x7F;
    TProjectDesc Out;
    TProjectRead R;
    EXPECT_FALSE(ReadBytes(Lying, Out, R));
    EXPECT_EQ(int(R), int(TProjectRead::Truncated));
}

TEST(ProjectFileTest, ProjectNames) {
    struct { const char* Name; bool Valid; } Cases[] = {
        {"Kelmora", true}, {"My Game 2", true}, {"", true},   {"..", false},      {"a/b", false},
        {"a\\b", false},   {".hidden", false},  {"x..y", false}, {"C:", false}, {"tab\there", false},
    };
    for (auto C : Cases) EXPECT_EQ(IsValidProjectName(C.Name), C.Valid) << C.Name;
}

TEST(ProjectFileTest, AbsolutePath) {
    TProjectManager PM;
    PM.FRootPath = "/opt/kelmora/";
    struct { const char* In; const char* Want; } Cases[] = {
        {"C:\\Data\\x", "C:\\Data\\x"}, {"odd:name", "odd:name"}, {"Data\\x", "/opt/kelmora/Data\\x"},
        {"Resource", "/opt/kelmora/Resource"}, {"/srv/data", "/srv/data"},
    };
    for (auto C : Cases) EXPECT_EQ(PM.AbsolutePath(C.In), C.Want) << C.In;
}

TEST(ProjectFileTest, ProjectFileSitsBesideTheExecutable) {
    EXPECT_EQ(ProjectFilePath("/opt/kelmora/kelmora"), "/opt/kelmora/kelmora.lmp");
    EXPECT_EQ(ProjectFilePath("/opt/k.v2/kelmora"), "/opt/k.v2/kelmora.lmp");
    EXPECT_EQ(ProjectFilePath("/opt/kelmora/Kelmora.exe"), "/opt/kelmora/Kelmora.lmp");
}

// -- Opening a project ---------------------------------------------------------------------------

std::vector<std::string> Reports;
void Record(uint32_t, const std::string& Caption, const std::string& Text) { Reports.push_back(Caption + "|" + Text); }

class OpenProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = fs::temp_directory_path() / ("lm_project_" + std::to_string(getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root / "bin");
        fs::create_directories(Root / "home");
        SavedExePath = ExePath;
        SavedExeDir = ExeDir;
        ExePath = (Root / "bin" / "kelmora").string();
        ExeDir = (Root / "bin").string() + "/";
        const char* Old = std::getenv("XDG_DATA_HOME");
        SavedXdg = Old ? Old : "";
        setenv("XDG_DATA_HOME", (Root / "home" / "deep" / "share").c_str(), 1);
        Reports.clear();
        MessageSink = Record;
    }
    void TearDown() override {
        CloseProject();
        MessageSink = nullptr;
        ExePath = SavedExePath;
        ExeDir = SavedExeDir;
        if (SavedXdg.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", SavedXdg.c_str(), 1);
        fs::remove_all(Root);
    }
    void WriteProject(const TProjectDesc& D) {
        std::vector<uint8_t> B = ProjectBytes(D);
        ASSERT_TRUE(PlatWriteFileAtomic((Root / "bin" / "kelmora.lmp").string(), B.data(), B.size()));
    }
    void WritePackage(const std::string& Name, TPackageWriter& W) { ASSERT_TRUE(W.Save((Root / "bin" / Name).string())); }

    fs::path Root;
    std::string SavedExePath, SavedExeDir, SavedXdg;
};

TEST_F(OpenProjectTest, OpensPackagesAndCreatesTheUserFolder) {
    TProjectDesc D;
    D.Name = StrToCStr("Kelmora");
    D.ObjLib = {"Objects"};
    D.TexLib = {"Textures", "Missing"};
    D.MatLib = {"Sub\\Materials", "absent"};
    WriteProject(D);
    TPackageWriter Mats;
    ASSERT_TRUE(Mats.AddEntry("stone", {1, 2, 3}));
    TPackageWriter Res;
    ASSERT_TRUE(Res.AddEntry("materials", Mats.Build()));
    WritePackage("Resource.lpk", Res);
    TPackageWriter Empty;
    WritePackage("Objects.lpk", Empty);
    WritePackage("Textures.lpk", Empty);

    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectName, "Kelmora");
    EXPECT_EQ(UserDir, (Root / "home" / "deep" / "share" / "Kelmora").string() + "/");
    EXPECT_TRUE(fs::is_directory(UserDir)) << "every missing level is created";
    ASSERT_TRUE(ResourcePackage);
    EXPECT_EQ(ResourcePackage->Entriesn(), 1);
    ASSERT_EQ(ProjectManager->ObjLib.size(), 1u);
    ASSERT_EQ(TextureLibraries.size(), 2u) << "a missing package is still listed";
    EXPECT_EQ(TextureLibraries[1]->Entriesn(), 0);
    ASSERT_EQ(ProjectManager->MatLib.size(), 2u);
    EXPECT_EQ(ProjectManager->MatLib[0]->Entriesn(), 1) << "loaded from the resource package's entry";
    EXPECT_EQ(ProjectManager->MatLib[1]->Entriesn(), 0) << "absent from the resource package: empty";
    EXPECT_EQ(ProjectManager->FResPath, ExeDir);
}

TEST_F(OpenProjectTest, BadMagicReportsAndOpensOnlyTheResourcePackage) {
    std::vector<uint8_t> Bad = {0, 0, 0, 0, 1, 2, 3};
    ASSERT_TRUE(PlatWriteFileAtomic((Root / "bin" / "kelmora.lmp").string(), Bad.data(), Bad.size()));
    TPackageWriter Empty;
    WritePackage("Resource.lpk", Empty);
    ASSERT_TRUE(OpenProject());
    EXPECT_NE(std::find(Reports.begin(), Reports.end(), "Data error|Invalid project data"), Reports.end());
    EXPECT_EQ(ProjectName, "kelmora") << "no name in the file: the executable's name";
    EXPECT_TRUE(ProjectManager->ObjLib.empty());
    EXPECT_TRUE(TextureLibraries.empty());
}

TEST_F(OpenProjectTest, UnsafeNameCannotMoveTheUserFolder) {
    TProjectDesc D;
    D.Name = StrToCStr("../../escape");
    WriteProject(D);
    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectName, "kelmora");
    EXPECT_EQ(UserDir, (Root / "home" / "deep" / "share" / "kelmora").string() + "/");
    EXPECT_FALSE(fs::exists(Root / "home" / "escape"));
    EXPECT_NE(std::find(Reports.begin(), Reports.end(), "Data error|Invalid project name: ../../escape"), Reports.end());
}

TEST_F(OpenProjectTest, MissingProjectFileIsQuiet) {
    ASSERT_TRUE(OpenProject());
    EXPECT_EQ(ProjectName, "kelmora");
    for (const std::string& R : Reports) EXPECT_EQ(R.find("Invalid project"), std::string::npos) << R;
}

}  // namespace
