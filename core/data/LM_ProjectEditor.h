// The project: the small binary file next to the executable that names the project (and with it the
// user folder, the log, the settings and the ini file) and lists the data libraries to open.
// Opened once by start-up on the main thread; the globals below are read-only afterwards.
//
// Project file, little-endian, read whole:
//   0  4  magic 0xAFDFBD10
//   4  4  Flags, kept and not interpreted
//   8  16 Name (CStr)
//  24  .. RootPath, ResPath: strings (u32 length n, then n bytes); RootPath is kept, not used
//  ..  .. ObjLib, TexLib, MatLib: each a u32 count, then that many strings
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/LM_DataStream.h"
#include "core/data/LM_DataManager.h"
#include "core/names/LM_Names.h"

inline constexpr uint32_t ProjectMagic = 0xAFDFBD10;

struct TProjectDesc {
    uint32_t Flags = 0;
    CStr Name{};
    std::string RootPath, ResPath;
    std::vector<std::string> ObjLib, TexLib, MatLib;
};

// -- The file ------------------------------------------------------------------------------------
enum class TProjectRead { Ok, BadMagic, Truncated };
// Parses the format above from the stream's position. A wrong magic stops at once; a file that
// ends inside a field is refused. Desc keeps what was read before the fault, and Problem (when
// given) says which field was wrong at which offset.
TProjectRead ReadProjectDesc(TDataStream& Stream, TProjectDesc& Desc, std::string* Problem = nullptr);
// The exact bytes ReadProjectDesc accepts (the project tools write files with it).
void WriteProjectDesc(TDataStream& Stream, const TProjectDesc& Desc);

// A project name becomes a folder and file names: it must be a plain name. False for names with
// a path separator, "..", a control character or a leading dot; the empty name is valid here and
// handled by OpenProject.
bool IsValidProjectName(std::string_view Name);

// -- The open project ------------------------------------------------------------------------------
class TProjectManager {
public:
    // A path holding ':' anywhere, or starting with a separator, is returned as it is; any other
    // path is taken relative to the executable's folder.
    std::string AbsolutePath(std::string_view Path) const;

    std::string FRootPath;   // the executable's folder, with a trailing separator
    std::string FResPath;    // the resource folder
    TProjectDesc Desc;
    std::vector<std::unique_ptr<TPackageLibrary>> ObjLib;
    std::vector<std::unique_ptr<TMemBlockLibrary>> MatLib;
};

extern std::unique_ptr<TProjectManager> ProjectManager;
extern std::unique_ptr<TPackageLibrary> ResourcePackage;
extern std::vector<std::unique_ptr<TPackageLibrary>> TextureLibraries;  // the texture manager reads them

// The project's names, in one record: tests reset it with ResetProjectState(). Main thread.
struct TProjectState {
    std::string UserDir;        // the user folder, with a trailing separator
    std::string ProjectName;
    // Packages of the application's data set that the project file does not list (names without
    // extension, beside the project), named by the application before start-up. OpenProject reports
    // each one it cannot open, so a player who lacks several learns of every one at once, not only of
    // those something opens at start.
    std::vector<std::string> ApplicationPackages;
};
TProjectState& ProjectState();
void ResetProjectState();   // the start-up values (tests)

// The project file's path: the executable's path with its extension replaced by "lmp", or
// ".lmp" appended when it has none.
std::string ProjectFilePath(std::string_view ExePath);
// Reads the project file, fixes the user folder (created level by level) and opens the packages.
// A missing, damaged or nameless project file gives the application's own name (AppTitle) to the
// user folder, so the player's settings stay where every start finds them; the log says which
// folder is used and why. False only when the user folder cannot be created (start-up cannot go
// on without it).
bool OpenProject();
void CloseProject();   // frees the manager and every library it opened
