// Package files and string libraries: where all shipped data lives.
//
// A package (.lpk) is a directory of 32-byte rows sorted by name, followed by the entries' bytes:
//   offset 0  4  magic 0xAFBF0C01
//          4  4  D, the directory size in bytes (32 per row)
//          8  D  rows {Name: 16-byte lower-case CStr, Pos, Size, FFmt, Flags}
//      8 + D     data area; an entry's bytes lie at 8 + D + Pos, Size bytes long
// TPackageLibrary keeps the file open and reads one entry at a time (any thread);
// TMemBlockLibrary holds the whole package in memory, hands out views and can be edited.
// Every row is checked against the file when the package is loaded: a package whose directory or
// rows point outside it is refused with a message, so a damaged file never reads out of bounds.
//
// A string library is a store of reference-counted texts addressed by 1-based handles:
//   offset 0  4  magic 0xAFBF0C02
//          4  4  T = (N + 1) * 16
//          8  16N  rows {reserved 0, RefCount, Pos, Size}; then one zero row readers ignore
//      8 + T     data area; released texts' bytes may remain in it
// N = 0 is written as the 8-byte header alone.
//
// Messages go to the sink with kind MK_Error: the system's phrase, the file name, then what was wrong
// and where ("Unable to read package Data/x.lpk: the directory size at offset 4 is ...").
// Threads: directories are built on the main thread before use and read without locks afterwards;
// TPackageLibrary::GetEntryData may then be called from any thread. TMemBlockLibrary and
// TStringLibrary belong to one thread at a time.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/LM_DataStream.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"

inline constexpr uint32_t PackageMagic = 0xAFBF0C01;
inline constexpr uint32_t StringLibMagic = 0xAFBF0C02;
inline constexpr uint32_t DataLibEntrySize = 32;     // bytes per package directory row
inline constexpr uint32_t StringLibEntrySize = 16;   // bytes per string-library row

// -- Package directories -------------------------------------------------------------------------

struct TDataLibEntry {
    CStr Name{};          // lower-case, zero-padded
    uint32_t Pos = 0;     // from the start of the data area
    uint32_t Size = 0;
    uint32_t FFmt = 0;    // index in the reading side's format list (FileFormats for textures)
    uint32_t Flags = 0;   // carried, not interpreted here
};

// Reads a package's header and directory. Head holds the package's first HeadCount bytes (at
// least 8 + D of them, or the package counts as truncated); PackageSize is the whole package's
// length. Checks the magic, that D is a multiple of 32 and lies within the package, and that every
// row lies within the data area; rows that are not in order are sorted. Nothing is read beyond
// Head[HeadCount - 1]. On a refusal Problem (when given) says what was wrong at which offset.
enum class TPackageError { None, Truncated, BadFormat };
TPackageError ParsePackageDirectory(const uint8_t* Head, uint64_t HeadCount, uint64_t PackageSize,
                                    std::vector<TDataLibEntry>& Entries, uint32_t& DirSize,
                                    std::string* Problem = nullptr);

// -- Data libraries ----------------------------------------------------------------------------

// The sorted directory with binary search. Made empty, then SetSource and Update.
class TDataLibrary {
public:
    virtual ~TDataLibrary() = default;

    // Index of the row whose 16 bytes equal Name (callers lower-case first); -1 when none.
    virtual int32_t GetEntry(const CStr& Name) const;
    // The entry's bytes into Block (how depends on the library); false for a bad index.
    virtual bool GetEntryData(int32_t Index, TMemoryBlock& Block) = 0;
    virtual void RemoveEntry(int32_t Index);
    // GetEntry, then GetEntryData; false when the name is absent.
    virtual bool GetEntryData_N(const CStr& Name, TMemoryBlock& Block);
    virtual void SetSource(std::string_view Name) { Source = Name; }
    // (Re)reads the directory from Source; false (reported) when refused.
    virtual bool Update() = 0;

    // Lower-cases Name and inserts a zeroed row in sorted place: true and its index in Handle.
    // An existing name: false and that row's index in Handle.
    bool AddEntry(const CStr& Name, int32_t& Handle);
    // Moves a row to a new name, keeping Pos, Size, FFmt and Flags; returns its new index. A name
    // another row already has is refused (reported): -1, nothing changes.
    int32_t RenameEntry(int32_t Index, const CStr& NewName);

    int32_t Entriesn() const { return int32_t(Entry.size()); }
    bool ValidIndex(int32_t Index) const { return Index >= 0 && Index < Entriesn(); }

    std::vector<TDataLibEntry> Entry;   // always sorted by CompareCStr
    std::string Source;                 // the file name; also used in messages
};

// A package read entry by entry from its open file.
class TPackageLibrary : public TDataLibrary {
public:
    ~TPackageLibrary() override;   // closes the file
    // Closes an open file, opens Source and reads and checks its directory; keeps the file open.
    // Refused: no file, no rows.
    bool Update() override;
    // Block (resized by its kind: a default block becomes owned heap memory) receives the entry's
    // Size bytes; an entry of size 0 gives true and an empty block. Any thread.
    bool GetEntryData(int32_t Index, TMemoryBlock& Block) override;
    void Close();
    bool IsOpen() const;

    uint32_t DataPos = 0;   // file offset of the data area: 8 + D

private:
    mutable std::shared_mutex FileMtx;   // guards FileHandle: reads share it, Update/Close own it
    int FileHandle = -1;
};

// A package held in memory; GetEntryData hands out views that stay valid until the data changes.
class TMemBlockLibrary : public TDataLibrary {
public:
    // Reads Source whole. Refused: empty and false.
    bool Update() override;
    // The same from a block that holds a whole package (an entry of another package). Refused:
    // the library is left as it was.
    bool LoadMem(const TMemoryBlock& Block);
    // An MB_View of the entry's bytes; false for a size-0 entry or a bad index.
    bool GetEntryData(int32_t Index, TMemoryBlock& Block) override;
    // Replaces the entry's bytes: same length in place; otherwise the old bytes are cut out (later
    // entries move down) and the new ones appended at the end. Invalidates every view.
    bool SetEntryData(int32_t Index, const TMemoryBlock& Block);
    // Removes the bytes, then the row.
    void RemoveEntry(int32_t Index) override;

    uint32_t MemSize() const { return uint32_t(DataMem.size()); }
    const std::vector<uint8_t>& Data() const { return DataMem; }

private:
    bool LoadBytes(const uint8_t* Bytes, uint64_t Count, bool FromFile);
    std::vector<uint8_t> DataMem;   // the data area
};

// -- String libraries --------------------------------------------------------------------------

struct TStringLibEntry {
    uint32_t reserved = 0;
    uint32_t RefCount = 0;   // 0: free
    uint32_t Pos = 0;        // in the data area
    uint32_t Size = 0;       // bytes, no terminator
};

class TStringLibrary {
public:
    // A free row at or after FirstEmpty gets RefCount 1, else a new row is appended; its handle.
    int32_t AddEntry();
    // RefCount + 1; false for a bad handle.
    bool IncEntryReferece(int32_t Handle);
    // RefCount - 1 (a free row stays free); at 0 the row is zeroed and FirstEmpty raised to its
    // index when higher. Handle becomes 0 in every case.
    void ReleaseEntry(int32_t& Handle);
    // Handle 0 or bad: false, Text unchanged. Size 0: Text emptied, false. Else the text, true.
    bool GetEntryData(int32_t Handle, std::string& Text) const;
    // Empty text: releases the row (the caller's handle is not changed), false. Bad handle: false.
    // Else the bytes are replaced as in TMemBlockLibrary::SetEntryData; true.
    bool SetEntryData(int32_t Handle, std::string_view Text);

    void SetSource(std::string_view Name) { Source = Name; }
    // Reads Source. Refused (reported): empty library, false.
    bool Update();
    // From a block. Refused (reported): the library is left as it was. FirstEmpty becomes 0.
    bool LoadMem(const TMemoryBlock& Block);
    // Magic, T, then (when there are rows) the rows, one zero row and the data area.
    bool SaveToStream(TDataStream& Stream) const;
    // No rows, FirstEmpty 0, no data; memory stays reserved.
    void Clear();

    int32_t Entries() const { return int32_t(Entry.size()); }
    bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= Entries(); }
    uint32_t MemSize() const { return uint32_t(DataMem.size()); }

    std::vector<TStringLibEntry> Entry;
    int32_t FirstEmpty = 0;
    std::string Source;

private:
    bool LoadBytes(const uint8_t* Bytes, uint64_t Count, bool FromFile);
    std::vector<uint8_t> DataMem;
};
