/*
 * Reads and writes the binary project description and turns it into an open project: a user
 * folder, a resource folder and a set of package libraries. OpenProject drives it all: it parses
 * the file beside the executable, chooses a usable name, makes the user folder, then opens the
 * packages relative to the executable's folder. The parsing helpers return an empty string for
 * success and a description of the fault otherwise, which ends up in the error message. Faults in
 * the file or in a package are reported and start-up goes on; only a user folder that cannot be
 * made stops it.
 */
#include "core/data/LM_ProjectEditor.h"

#include "core/data/LM_DataFiles.h"
#include "core/state/LM_ProgramState.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

#include <cstdio>

std::unique_ptr<TProjectManager> ProjectManager;
// Built on first use rather than at compile time: the record holds strings, which not every
// compiler here can construct as a constant.
TProjectState& ProjectState() {
    static TProjectState Rec;
    return Rec;
}
// Assigns into the same record, so references obtained earlier from ProjectState() stay valid and
// see the start-up values.
void ResetProjectState() { ProjectState() = TProjectState{}; }
std::unique_ptr<TPackageLibrary> ResourcePackage;
std::vector<std::unique_ptr<TPackageLibrary>> TextureLibraries;

namespace {

std::string At(uint32_t Pos) { return " at offset " + std::to_string(Pos); }

// Reads one string field (a 32-bit length, then the bytes); "" when read, else what was wrong.
std::string ReadStringField(TDataStream& Stream, std::string& S, const std::string& Field) {
    const uint32_t Pos = Stream.GetStreamPos();
    if (Stream.Remaining() < 4) {
        Stream.ReadDWord();   // fails: the stream keeps the read error
        return "the file ends inside the length of " + Field + At(Pos);
    }
    const uint32_t Len = Stream.ReadDWord();
    const uint32_t Left = Stream.Remaining();
    // The length was read ahead only so that the message can quote it. ReadString reads the length
    // itself, so the stream goes back to the start of the field.
    Stream.SetStreamPos(Pos);
    if (!Stream.ReadString(S) || Stream.ReadFailed())
        return Field + At(Pos) + " claims " + std::to_string(Len) + " bytes, but only " + std::to_string(Left) +
               " follow";
    return "";
}

std::string ReadStringList(TDataStream& Stream, std::vector<std::string>& List, const char* Field) {
    const uint32_t Pos = Stream.GetStreamPos();
    uint32_t Count = Stream.ReadDWord();
    if (Stream.ReadFailed()) return "the file ends inside the " + std::string(Field) + " count" + At(Pos);
    // Every string takes at least its 4-byte length: a count beyond that is a lie, not a reason to
    // reserve gigabytes.
    if (Count > Stream.Remaining() / 4)
        return "the " + std::string(Field) + " count" + At(Pos) + " is " + std::to_string(Count) + ", more than the " +
               std::to_string(Stream.Remaining()) + " bytes left can hold";
    // The old content goes only after the count has been accepted. With 10 bytes left, a count of
    // 2 gets here and 3 does not. A fault in a later entry leaves the entries before it in the
    // list.
    List.clear();
    for (uint32_t I = 0; I < Count; ++I) {
        std::string S;
        const std::string Problem = ReadStringField(Stream, S, std::string(Field) + " entry " + std::to_string(I + 1));
        if (!Problem.empty()) return Problem;
        List.push_back(std::move(S));
    }
    return "";
}

void WriteStringList(TDataStream& Stream, const std::vector<std::string>& List) {
    Stream.WriteDWord(uint32_t(List.size()));
    for (const std::string& S : List) Stream.WriteString(S);
}

std::string BaseNameOf(std::string_view Path) {
    size_t Slash = Path.find_last_of("/\\");
    std::string_view Name = Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
    size_t Dot = Name.find_last_of('.');
    // Only the last extension is cut: "/opt/game.v2.exe" gives "game.v2". A dot in first place is
    // part of the name, so ".game" stays whole.
    if (Dot != std::string_view::npos && Dot > 0) Name = Name.substr(0, Dot);
    return std::string(Name);
}

// The result is not null even when the package could not be opened, so OpenProject can use
// ResourcePackage without a check.
std::unique_ptr<TPackageLibrary> OpenPackage(const std::string& Path) {
    auto Lib = std::make_unique<TPackageLibrary>();
    Lib->SetSource(Path);
    Lib->Update();  // a missing or refused package reports itself and stays listed, empty
    return Lib;
}

// The name from the file, or the application's own name when the file gives none or an unusable
// one: the player's folder stays the one every start uses, whatever the executable is called.
// NoName says why the file gave no name; Why gets which name was taken and why, for the log.
std::string ChooseProjectName(const TProjectDesc& Desc, std::string NoName, std::string& Why) {
    std::string Name = CStrToPChar(Desc.Name);
    // IsValidProjectName accepts the empty name, so emptiness is tested separately here and for
    // AppTitle below; an empty name would make the user data directory itself the user folder.
    if (!Name.empty() && IsValidProjectName(Name)) {
        Why = "the project's name from its file";
        return Name;
    }
    if (!Name.empty()) {
        ReportMessage(MK_Error, "Data error", "Invalid project name: " + Name);
        NoName = "the project file's name is not usable";
    }
    if (!MainState().AppTitle.empty() && IsValidProjectName(MainState().AppTitle)) {
        Why = "the application's name, since " + NoName;
        return MainState().AppTitle;
    }
    Why = "the executable's name, since " + NoName + " and the application's is not usable";
    return BaseNameOf(MainState().ExePath);
}

}  // namespace

TProjectRead ReadProjectDesc(TDataStream& Stream, TProjectDesc& Desc, std::string* Problem) {
    // Stores the text if the caller asked for it and passes the result through, so each fault can
    // be returned in one statement.
    const auto Fault = [Problem](TProjectRead Result, std::string Text) {
        if (Problem) *Problem = std::move(Text);
        return Result;
    };
    const uint32_t MagicPos = Stream.GetStreamPos();
    const uint32_t Magic = Stream.ReadDWord();
    if (Stream.ReadFailed())
        return Fault(TProjectRead::BadMagic, "the file ends inside the magic" + At(MagicPos));
    if (Magic != ProjectMagic) {
        return Fault(TProjectRead::BadMagic,
                     "the magic" + At(MagicPos) + " is 0x" + HexText(Magic, 8) + ", not 0x" + HexText(ProjectMagic, 8));
    }
    // Pos is taken before each read, so the message gives the offset where the field starts and
    // not where the stream gave up.
    uint32_t Pos = Stream.GetStreamPos();
    Desc.Flags = Stream.ReadDWord();
    if (Stream.ReadFailed()) return Fault(TProjectRead::Truncated, "the file ends inside Flags" + At(Pos));
    Pos = Stream.GetStreamPos();
    Stream.ReadCStr(Desc.Name);
    if (Stream.ReadFailed()) return Fault(TProjectRead::Truncated, "the file ends inside Name" + At(Pos));
    // Field by field, stopping at the first fault: what follows a bad field is not read.
    std::string Text = ReadStringField(Stream, Desc.RootPath, "RootPath");
    // Text stays empty while no field has failed, and the first fault makes the remaining tests
    // skip their reads. A list count too large for the rest of the file also ends up as Truncated.
    if (Text.empty()) Text = ReadStringField(Stream, Desc.ResPath, "ResPath");
    if (Text.empty()) Text = ReadStringList(Stream, Desc.ObjLib, "ObjLib");
    if (Text.empty()) Text = ReadStringList(Stream, Desc.TexLib, "TexLib");
    if (Text.empty()) Text = ReadStringList(Stream, Desc.MatLib, "MatLib");
    return Text.empty() ? TProjectRead::Ok : Fault(TProjectRead::Truncated, std::move(Text));
}

// The order and width of these writes must match the reads in ReadProjectDesc; a field changed in
// one has to change in the other.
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
    // The bytes are taken as unsigned because plain char may be signed: 0xC3, the start of many
    // UTF-8 letters, would then be negative and be refused as a control character.
    for (unsigned char C : Name)
        if (C < 0x20 || C == 0x7F || C == '/' || C == '\\' || C == ':') return false;
    return true;
}

std::string TProjectManager::AbsolutePath(std::string_view Path) const {
    if (Path.find(':') != std::string_view::npos) return std::string(Path);
    if (!Path.empty() && (Path.front() == '/' || Path.front() == '\\')) return std::string(Path);
    // Relies on FRootPath already ending in a separator: "Data/Maps" under "/opt/game/" gives
    // "/opt/game/Data/Maps".
    return FRootPath + std::string(Path);
}

std::string ProjectFilePath(std::string_view Exe) {
    size_t Slash = Exe.find_last_of('/');
    size_t Dot = Exe.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/opt/app.d/game" becomes
    // "/opt/app.d/game.lmp", while "/opt/game.exe" becomes "/opt/game.lmp".
    if (Dot == std::string_view::npos || (Slash != std::string_view::npos && Dot < Slash))
        return std::string(Exe) + ".lmp";
    return std::string(Exe.substr(0, Dot)) + ".lmp";
}

bool OpenProject() {
    // An existing manager is kept, and the library lists below are appended to, so CloseProject
    // has to run before a project is opened again.
    if (!ProjectManager) ProjectManager = std::make_unique<TProjectManager>();
    TProjectManager& PM = *ProjectManager;

    const std::string Path = ProjectFilePath(MainState().ExePath);
    std::string NoName = "the project file " + Path + " gives no name";
    TMemoryBlock Block;
    TDataSource Src = MakePathSource(Path, DS_File);
    bool Read = ReadDataSourceFile(Src, Block);
    if (Read) {
        TDataStream Stream;
        Stream.AssignMemBlock(std::move(Block));
        TProjectDesc Desc;
        std::string Problem;
        const TProjectRead Result = ReadProjectDesc(Stream, Desc, &Problem);
        if (Result != TProjectRead::Ok) {
            ReportMessage(MK_Error, "Data error", "Invalid project data: " + Path + ": " + Problem + ".");
            NoName = "the project file " + Path + " is damaged";
        }
        // Only a complete description is taken over. After a truncated one the lists are dropped,
        // so no library from a half-read list is opened; after a wrong magic PM.Desc stays as it
        // was.
        switch (Result) {
            case TProjectRead::Ok: PM.Desc = std::move(Desc); break;
            case TProjectRead::BadMagic: break;
            case TProjectRead::Truncated:
                PM.Desc = TProjectDesc{};
                PM.Desc.Name = Desc.Name;  // the name was read whole; the lists were not
                break;
        }
    } else if (PlatFileExists(Path)) {
        ReportMessage(MK_Error, "Data error", "Could not read the project file " + Path + ".");
        NoName = "the project file " + Path + " cannot be read";
    } else {
        // A file that does not exist is no error: the reason only reaches the log, through the
        // line about the user folder.
        NoName = "there is no project file " + Path;
    }

    std::string Why;
    ProjectState().ProjectName = ChooseProjectName(PM.Desc, NoName, Why);
    std::string Folder = PlatUserDataDir() + "/" + ProjectState().ProjectName;
    std::string NotMade;
    // On failure this returns before UserDir is set and before any package is opened.
    if (!PlatMakeDirs(Folder, &NotMade)) {
        ReportMessage(MK_Critical, "Critical failure", "Could not create the user folder " + Folder + ": " + NotMade + ".");
        return false;
    }
    ReportMessage(MK_LogOnly, MainState().AppTitle, "User folder " + Folder + ", named with " + Why + ".");
    ProjectState().UserDir = Folder + "/";

    // FRootPath has to be complete before the first AbsolutePath call, since the resource folder
    // and the package paths are built on it.
    PM.FRootPath = MainState().ExeDir;
    if (PM.FRootPath.empty() || (PM.FRootPath.back() != '/' && PM.FRootPath.back() != '\\')) PM.FRootPath += '/';
    // A ResPath of fewer than three characters counts as not given and the executable's folder is
    // used.
    PM.FResPath = PM.Desc.ResPath.size() < 3 ? MainState().ExeDir : PM.AbsolutePath(PM.Desc.ResPath);

    // Must be open before the MatLib loop, because material libraries are entries of this package
    // and not files of their own.
    ResourcePackage = OpenPackage(PM.AbsolutePath("Resource") + ".lpk");
    for (const std::string& Lib : PM.Desc.ObjLib) PM.ObjLib.push_back(OpenPackage(PM.AbsolutePath(Lib) + ".lpk"));
    for (const std::string& Lib : PM.Desc.TexLib)
        TextureLibraries.push_back(OpenPackage(PM.AbsolutePath(Lib) + ".lpk"));
    for (const std::string& Lib : PM.Desc.MatLib) {
        // The entry name is the last part of the listed path in lower case: "Materials/Stone" is
        // looked up as "stone".
        size_t Slash = Lib.find_last_of("/\\");
        CStr Name{};
        LowerCaseCStr(Name, StrToCStr(Slash == std::string::npos ? Lib : Lib.substr(Slash + 1)));
        auto MatLib = std::make_unique<TMemBlockLibrary>();
        // Named for messages: a refused library says which entry of which package it came from.
        MatLib->SetSource(ResourcePackage->Source + " entry " + CStrToPChar(Name));
        TMemoryBlock Data;
        if (ResourcePackage->GetEntryData_N(Name, Data)) MatLib->LoadMem(Data);
        // Added even when its entry was not found, so PM.MatLib has one library for each listed
        // name, in the same order.
        PM.MatLib.push_back(std::move(MatLib));
    }
    for (const std::string& Name : ProjectState().ApplicationPackages) {
        const std::string Package = PM.AbsolutePath(Name) + ".lpk";
        // Opened only to find out whether it can be, and closed again at once; the data is not
        // read here.
        const int Fd = PlatOpenRead(Package);
        if (Fd < 0)
            ReportMessage(MK_Error, "Data Package", "Unable to open package " + Package + ": " + PlatLastErrorText() + ".");
        else
            PlatClose(Fd);
    }
    return true;
}

// ProjectState is left alone, so the user folder and the project name can still be read after
// closing.
void CloseProject() {
    ProjectManager.reset();
    TextureLibraries.clear();
    ResourcePackage.reset();
}
