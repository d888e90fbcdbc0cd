// Texts that name files: extensions, and whether a name that came from data may become part of a
// path. Names use either separator ("\" as stored by the engine's data, "/" as on the host).
//
// Threads: plain functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/names/LM_Names.h"

inline bool IsPathSeparator(char C) { return C == '\\' || C == '/'; }
// "/x", "\x" or a drive letter ("C:...").
bool IsAbsolutePath(std::string_view Path);

// Ext zero-filled, then the characters after the last dot found at offsets 1..size-1 (at most 16).
void ExtractExtCStr(std::string_view Text, CStr& Ext);
// Name with its extension replaced by Ext (without dot), or "." + Ext appended when it has none.
// Dots in folder names are left alone.
std::string ReplaceFileExt(std::string_view Name, const CStr& Ext);
// Target = Source with Ext (which carries its own dot, e.g. ".lva") written from Source's last dot
// (offsets 1-15), or from the end of its text when it has none; the rest zero-filled.
void ChangeCStrExt(const CStr& Source, const CStr& Ext, CStr& Target);
// A name that came from data and is about to become part of a path: true unless it is empty,
// absolute ("/x", "\x", "C:..."), or has a ".." part. Separators inside are allowed.
bool IsSafeDataName(std::string_view Name);
