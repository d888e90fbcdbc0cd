#include "core/data/LM_ProjectEditor.h"

#include "core/data/LM_DataFiles.h"
#include "core/program/LM_Main.h"
#include "core/program/LM_MessageSink.h"
#include "platform/LP_System.h"

std::unique_ptr<TProjectManager> ProjectManager;
std::string UserDir;
std::string ProjectName;
std::unique_ptr<TPackageLibrary> ResourcePackage;
std::vector<std::unique_ptr<TPackageLibrary>> TextureLibraries;

namespace {

bool ReadStringList(TDataStream& Stream, std::vector<std::string>& List) {
    uint32_t Count = Stream.ReadDWord();
    if (Stream.ReadFailed()) return false;
    // Every string takes at least its 4-byte length: a count beyond that is a lie, not a reason to
    // reserve gigabytes.
    if (Count > Stream.Remaining() / 4) return false;
    List.clear();
    for (uint32_t I = 0; I < Count; ++I) {
        std::string S;
        if (!Stream.ReadString(S) || Stream.ReadFailed()) return false;
        List.push_back(std::move(S));
    }
    return true;
}

void WriteStringList(TDataStream& Stream, const std::vector<std::string>& List) {
    Stream.WriteDWord(uint32_t(List.size()));
    for (const std::string& S : List) Stream.WriteString(S);
}

std::string BaseNameOf(std::string_view Path) {
    size_t Slash = Path.find_last_of("/\\");
    std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    size_t Dot = Name.find_last_of('.');
    if (Dot != std::string_view::npos && Dot > 0) Name = Name.substr(0, Dot);
    return std::string(Name);
}

std::unique_ptr<TPackageLibrary> OpenPackage(const std::string& Path) {
    auto Lib = std::make_unique<TPackageLibrary>();
    Lib->SetSource(Path);
    Lib->Update();  // a missing or refused package reports itself and stays listed, empty
    return Lib;
}

// The name from the file, or the executable's name when the file gives none or an unusable one.
std::string ChooseProjectName(const TProjectDesc& Desc) {
    std::string Name = CStrToPChar(Desc.Name);
    if (!Name.empty() && IsValidProjectName(Name)) return Name;
    if (!Name.empty()) ReportMessage(MK_Error, "Data error", "Invalid project name: " + Name);
    return BaseNameOf(ExePath);
}

}  // namespace

TProjectRead ReadProjectDesc(TDataStream& Stream, TProjectDesc& Desc) {
    if (Stream.ReadDWord() != ProjectMagic || Stream.ReadFailed()) return TProjectRead::BadMagic;
    Desc.Flags = Stream.ReadDWord();
    Stream.ReadCStr(Desc.Name);
    Stream.ReadString(Desc.RootPath);
    Stream.ReadString(Desc.ResPath);
    if (Stream.ReadFailed()) return TProjectRead::Truncated;
    if (!ReadStringList(Stream, Desc.ObjLib) || !ReadStringList(Stream, Desc.TexLib) ||
        !ReadStringList(Stream, Desc.MatLib))
        return TProjectRead::Truncated;
    return TProjectRead::Ok;
}

void WriteProjectDesc(TDataStream& Stream, const TProjectDesc& Desc) {
    Stream.WriteDWord(ProjectMagic);
    Stream.WriteDWord(Desc.Flags);
    Stream.WriteCStr(Desc.Name);
    Stream.WriteString(Desc.RootPath);
    Stream.WriteString(Desc.ResPath);
    WriteStringList(Stream, Desc.ObjLib);
    WriteStringList(Stream, Desc.TexLib);
    WriteStringList(Stream, Desc.MatLib);
}

bool IsValidProjectName(std::string_view Name) {
    if (Name.empty()) return true;
    if (Name.front() == '.' || Name.find("..") != std::string_view::npos) return false;
    for (unsigned char C : Name)
        if (C < 0x20 || C == 0x7F || C == '/' || C == '\\' || C == ':') return false;
    return true;
}

std::string TProjectManager::AbsolutePath(std::string_view Path) const {
    if (Path.find(':') != std::string_view::npos) return std::string(Path);
    if (!Path.empty() && (Path.front() == '/' || Path.front() == '\\')) return std::string(Path);
    return FRootPath + std::string(Path);
}

std::string ProjectFilePath(std::string_view Exe) {
    size_t Slash = Exe.find_last_of('/');
    size_t Dot = Exe.find_last_of('.');
    if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
        return std::string(Exe) + ".lmp";
    return std::string(Exe.substr(0, Dot)) + ".lmp";
}

bool OpenProject() {
    if (!ProjectManager) ProjectManager = std::make_unique<TProjectManager>();
    TProjectManager& PM = *ProjectManager;

    TMemoryBlock Block;
    TDataSource Src = MakePathSource(ProjectFilePath(ExePath), DS_File);
    bool Read = ReadDataSourceFile(Src, Block);
    if (Read) {
        TDataStream Stream;
        Stream.AssignMemBlock(std::move(Block));
        TProjectDesc Desc;
        switch (ReadProjectDesc(Stream, Desc)) {
            case TProjectRead::Ok: PM.Desc = std::move(Desc); break;
            case TProjectRead::BadMagic: ReportMessage(MK_Error, "Data error", "Invalid project data"); break;
            case TProjectRead::Truncated:
                ReportMessage(MK_Error, "Data error", "Invalid project data");
                PM.Desc = TProjectDesc{};
                PM.Desc.Name = Desc.Name;  // the name was read whole; the lists were not
                break;
        }
    }

    ProjectName = ChooseProjectName(PM.Desc);
    std::string Folder = PlatUserDataDir() + "/" + ProjectName;
    if (!PlatMakeDirs(Folder)) {
        ReportMessage(MK_Critical, "Critical failure", "Could not create the user folder " + Folder + ".");
        return false;
    }
    UserDir = Folder + "/";

    PM.FRootPath = ExeDir;
    if (PM.FRootPath.empty() || (PM.FRootPath.back() != '/' && PM.FRootPath.back() != '\\')) PM.FRootPath += '/';
    PM.FResPath = PM.Desc.ResPath.size() < 3 ? ExeDir : PM.AbsolutePath(PM.Desc.ResPath);

    ResourcePackage = OpenPackage(PM.AbsolutePath("Resource") + ".lpk");
    for (const std::string& Lib : PM.Desc.ObjLib) PM.ObjLib.push_back(OpenPackage(PM.AbsolutePath(Lib) + ".lpk"));
    for (const std::string& Lib : PM.Desc.TexLib)
        TextureLibraries.push_back(OpenPackage(PM.AbsolutePath(Lib) + ".lpk"));
    for (const std::string& Lib : PM.Desc.MatLib) {
        size_t Slash = Lib.find_last_of("/\\");
        CStr Name{};
        LowerCaseCStr(Name, StrToCStr(Slash == std::string::npos ? Lib : Lib.substr(Slash + 1)));
        auto MatLib = std::make_unique<TMemBlockLibrary>();
        TMemoryBlock Data;
        if (ResourcePackage->GetEntryData_N(Name, Data)) MatLib->LoadMem(Data);
        PM.MatLib.push_back(std::move(MatLib));
    }
    return true;
}

void CloseProject() {
    ProjectManager.reset();
    TextureLibraries.clear();
    ResourcePackage.reset();
}
