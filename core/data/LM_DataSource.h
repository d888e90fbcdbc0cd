// TDataSource, the record that says where data comes from: a file, a texture-library entry or an
// executable resource, named by a 16-byte name or by a path text. This unit owns the record, its
// builders, and the name, base name and full path a source stands for.
//
// Threads: a TDataSource is a value; the folder lookups lock the folder tables (LM_FilePaths).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/names/LM_Names.h"

// SrcType bits 0-3: the name kind.
inline constexpr uint32_t DS_NameCStr = 0;     // the 16-byte Name
inline constexpr uint32_t DS_NameBuffer = 1;   // a name in a caller's buffer: not read by the engine
inline constexpr uint32_t DS_NamePath = 5;     // the text in Path
inline constexpr uint32_t DS_NameMask = 0x0F;
// SrcType bits 4-7: the location.
inline constexpr uint32_t DS_File = 0x10;         // a file, decoded through FileFormats by extension
inline constexpr uint32_t DS_TextureLibs = 0x20;  // the project's texture libraries
inline constexpr uint32_t DS_Resource = 0x40;     // an executable resource named by the name
inline constexpr uint32_t DS_LocationMask = 0xF0;

struct TDataSource {
    uint32_t SrcType = 0;
    uint32_t SrcHndl = 0;   // 1-based FilePaths handle; 0 = the remembered current folder
    CStr Name{};            // kind 0
    std::string Path;       // kind 5: a path or file name
};

TDataSource MakeNameSource(const CStr& Name, uint32_t Location, uint32_t SrcHndl = 0);
TDataSource MakePathSource(std::string_view Path, uint32_t Location, uint32_t SrcHndl = 0);

// The source's name text: kind 0 the Name up to its first zero, kind 5 the Path; false for other
// kinds (Text unchanged).
bool GetDataSourceText(const TDataSource& Src, std::string& Text);
// Kind 0: Name up to its first zero; kind 5: the Path text; otherwise "".
std::string GetDataSourceName(const TDataSource& Src);
// The file name without folder or extension, at most 16 bytes (a longer one fills all 16 with no
// terminator), zero-padded. Kind 0: Name cut at its last dot (a dot at offset 0 does not count);
// kind 5: the text after the last separator up to its last dot. Other kinds leave Name unchanged.
void GetDataSourceBaseName(const TDataSource& Src, CStr& Name);
// The full path the source names: a kind-5 text holding a separator after its first character as
// it is; otherwise the folder of SrcHndl (0: current folder; beyond the table: none) + the name.
std::string GetDataSourcePath(const TDataSource& Src);
