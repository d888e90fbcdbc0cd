// Whole files: a file a data source names read whole into a memory block, a block written whole
// (atomically) as a file, and folder creation.
//
// Threads: any thread (the folder tables lock themselves; a block belongs to its caller).
#pragma once

#include <string_view>

#include "core/data/LM_DataSource.h"
#include "core/data/LM_FilePaths.h"
#include "core/data/LM_MemoryBlock.h"

// Reads the file a source names (kinds 0 and 5) whole into Block (resized by its kind: an empty
// default block becomes the file's bytes, owned). A name composed with a folder (SrcHndl != 0, or
// any kind-0 name) must be a safe data name. A file that cannot be opened fails quietly; a failed
// read reports kind 3 "File IO".
bool ReadDataSourceFile(const TDataSource& Src, TMemoryBlock& Block);
// The name is looked for in List's folders, last to first; the first that exists is read (and
// ends the search even when its read fails). True only when a file was read.
bool ReadSearchPathFile(const TDataSource& Src, TMemoryBlock& Block, const TSharedFilePaths& List);
// Block's Size bytes become the whole file (written atomically). An empty block gives an empty file.
bool WriteMemBlockFile(std::string_view FileName, const TMemoryBlock& Block);
// Creates each folder level of Path in order; existing levels are harmless. Always true.
bool CreateDirectoryPath(std::string_view Path);
