// Executable resources: byte arrays compiled into the program, registered before use (the build's
// generated table registers itself when the program starts), and read into memory blocks by name.
// Names compare ignoring ASCII case.
//
// Threads: the registry locks itself; any thread may register, find and load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/data/LM_DataSource.h"
#include "core/data/LM_MemoryBlock.h"

struct TResourceEntry {
    const char* Name;        // e.g. "Lumarch06R_lmi": the file name with its dot as "_"
    const uint8_t* Data;
    uint32_t Size;
};

// The table must outlive every use (static data). Later tables are searched first.
void RegisterResourceTable(const TResourceEntry* Entries, size_t Count);
void UnregisterResourceTable(const TResourceEntry* Entries);   // tests
const TResourceEntry* FindResourceEntry(std::string_view Name);
// Kind 0 or 5 name; Block = an MB_Resource block of the resource's bytes (MemSize its handle).
// False when the name is not registered or the name kind is another.
bool LoadResourceBlock(const TDataSource& Src, TMemoryBlock& Block);
