// Bytes in memory and where they come from. Every reader of the engine first reads a file or a
// package entry whole into a memory block, then parses it through a stream; every writer builds its
// output in a stream and writes it whole. This unit owns:
//   - TMemoryBlock, memory with an ownership kind, and ResizeMemBlock, the one way to grow or free it;
//   - TDataStream, a little-endian cursor over one block; reads are bounds-checked;
//   - TDataSource, the record that names a file, a texture-library entry or an executable resource;
//   - the directory table FilePaths (handles in TDataSource.SrcHndl) and TSharedFilePaths, the
//     reference-counted search lists;
//   - whole-file reading and atomic writing, executable resources, folder creation;
//   - the file-name helpers and TFileFormatList, readers by file extension (FileFormats).
//
// Threads: a TDataStream or TMemoryBlock belongs to one thread at a time. FilePaths, the resource
// registry and a TSharedFilePaths lock themselves; any thread may read files through them (texture
// loading runs on other threads). FileFormats is filled during module start on the main thread and
// only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/LM_Names.h"

// -- Memory blocks ------------------------------------------------------------------------------

// Kinds: Flags & MB_KindMask.
inline constexpr uint32_t MB_Heap = 0;             // std::malloc memory reserved exactly to Size
inline constexpr uint32_t MB_Global = 1;           // std::malloc memory reserved in MB_GlobalStep steps
inline constexpr uint32_t MB_Resource = 50;        // an executable resource: read-only; only resize to 0
inline constexpr uint32_t MB_View = 56;            // a borrowed view; never freed through the block
inline constexpr uint32_t MB_KindMask = 0x3F;
inline constexpr uint32_t MB_NotOwned = 0x10;      // set in kinds 50 and 56: the holder does not own it
inline constexpr uint32_t MB_StreamOwned = 0x100;  // on kind 0: heap memory a TDataStream made and frees
inline constexpr uint32_t MB_GlobalStep = 8192;

// A plain record, copied by value; copying never copies the memory. Kinds 0 and 1 hold memory from
// std::malloc, so whoever takes the memory over frees it with std::free (or ResizeMemBlock to 0).
// For kind 50, MemSize holds the resource's handle (its registry index + 1), not a size.
struct TMemoryBlock {
    uint8_t* Memory = nullptr;
    uint32_t Size = 0;      // bytes in use
    uint32_t MemSize = 0;   // bytes reserved
    uint32_t Flags = 0;
};

// Per kind: 0 exact size (0 frees); 1 steps of 8192 (0 frees); 50 only 0 (drops the resource);
// 56 the view is dropped, then a size above 0 makes a kind-0 copy of the first bytes. Any other
// kind, or an allocation failure: false and the block is unchanged.
bool ResizeMemBlock(TMemoryBlock& Block, uint32_t NewSize);
// Target resized to Source.Size (by Target's kind), then the bytes copied.
bool CopyMemBlock(const TMemoryBlock& Source, TMemoryBlock& Target);
inline uint32_t MemBlockKind(const TMemoryBlock& Block) { return Block.Flags & MB_KindMask; }

// -- Streams ------------------------------------------------------------------------------------

// A little-endian, unaligned cursor over one memory block; the base of the content reader and
// writer and of the settings-chunk stream.
//
// Reads never leave the block: a read that would pass Size copies nothing, zero-fills what it was
// to fill (numbers read as 0, texts stay unchanged), leaves the position where it was and sets the
// stream's read error, which stays set until ClearReadError or AssignMemBlock. A parser may thus
// read a whole record and check ReadFailed once. Writes grow the block (a heap block that the
// stream writes grows ahead in doubling steps; Size is always exactly the bytes written).
// A write to a resource block (kind 50, read-only) is refused: it returns 0 and stores nothing.
class TDataStream {
public:
    TDataStream();                    // an empty block of kind 0 | MB_StreamOwned
    virtual ~TDataStream();           // frees the block only when Flags is exactly MB_StreamOwned
    TDataStream(const TDataStream&) = delete;
    TDataStream& operator=(const TDataStream&) = delete;

    // -- The block --
    // The embedded block: read Size, hand it to WriteMemBlockFile, or take the memory over (then
    // assign an empty block or clear Flags so the destructor leaves it alone).
    TMemoryBlock* GetMemBlock() { return &Mem; }
    const TMemoryBlock* GetMemBlock() const { return &Mem; }
    // Copies the record (nullptr: an empty block, Flags 0), position 0, read error cleared.
    // Ownership follows the copied Flags: only MB_StreamOwned makes the stream free it. What the
    // stream held before is never freed here (assigning nullptr is how a caller that took the
    // memory over detaches it).
    void AssignMemBlock(const TMemoryBlock* Block);
    // ResizeMemBlock on the embedded block; the position offset is kept.
    bool SetSize(uint32_t NewSize);
    uint32_t Size() const { return Mem.Size; }
    const uint8_t* Memory() const { return Mem.Memory; }

    // -- Position --
    // Any value is accepted; reads beyond Size fail, a write beyond Size zero-fills the gap.
    uint32_t GetStreamPos() const { return Pos; }
    void SetStreamPos(uint32_t NewPos) { Pos = NewPos; }
    // Bytes between the position and Size (0 when the position is beyond Size).
    uint32_t Remaining() const { return Pos < Mem.Size ? Mem.Size - Pos : 0; }

    // -- Reading --
    uint32_t Read(void* Buffer, uint32_t Count);   // Count, or 0 when refused
    uint32_t ReadDWord();
    uint16_t ReadWord();
    uint8_t ReadByte();
    float ReadFloat();
    bool ReadCStr(CStr& Name);                      // 16 bytes
    // A 32-bit length L, then L bytes. L = 0 leaves S as it was. A length that passes the end is
    // refused as a whole: S unchanged, position unchanged, false.
    bool ReadString(std::string& S);
    bool ReadFailed() const { return ReadError; }
    void ClearReadError() { ReadError = false; }

    // -- Writing --
    // Store at the position and advance; Size grows to the position when it passes Size. Writing
    // inside the used bytes overwrites them.
    uint32_t Write(const void* Buffer, uint32_t Count);   // Count, or 0 when refused
    void WriteDWord(uint32_t V);
    void WriteWord(uint16_t V);
    void WriteByte(uint8_t V);
    void WriteFloat(float V);
    void WriteCStr(const CStr& Name);
    void WriteString(std::string_view S);   // 32-bit length, then the bytes; no terminator
    void WriteLine(std::string_view S);     // the bytes, then CR LF

protected:
    // Makes room for Count bytes at the position; false when the block cannot grow.
    bool Reserve(uint32_t Count);
    // True when Count bytes can be read at the position; otherwise sets the read error.
    bool CanRead(uint32_t Count);

    TMemoryBlock Mem;
    uint32_t Pos = 0;
    bool ReadError = false;
};

// -- Data sources -------------------------------------------------------------------------------

// SrcType bits 0-3: the name kind.
inline constexpr uint32_t DS_NameCStr = 0;     // the 16-byte Name
inline constexpr uint32_t DS_NameBuffer = 1;   // Size bytes at DatPtr
inline constexpr uint32_t DS_NamePath = 5;     // a path or file name of Len bytes at Str
inline constexpr uint32_t DS_NameMask = 0x0F;
inline constexpr uint32_t DS_OwnsMemory = 0x01;  // kinds 1 and 5: FreeDataSource frees DatPtr/Str
// SrcType bits 4-7: the location.
inline constexpr uint32_t DS_File = 0x10;         // a file, decoded through FileFormats by extension
inline constexpr uint32_t DS_TextureLibs = 0x20;  // the project's texture libraries
inline constexpr uint32_t DS_Resource = 0x40;     // an executable resource named by the name
inline constexpr uint32_t DS_LocationMask = 0xF0;

// Where data comes from. Kinds 1 and 5 share Size/Len and DatPtr/Str (the same cells under two
// names, as in the stored engine records). Pointer cells are pointer-sized.
struct TDataSource {
    uint32_t SrcType = 0;
    uint32_t SrcHndl = 0;   // 1-based FilePaths handle; 0 = the remembered current folder
    CStr Name{};            // kind 0
    union {
        uint32_t Size;      // kind 1
        uint32_t Len = 0;   // kind 5
    };
    union {
        void* DatPtr;       // kind 1
        char* Str = nullptr;  // kind 5, not zero-terminated
    };
};

// Builders. A path source owns a std::malloc copy of the text; free it with FreeDataSource.
TDataSource MakeNameSource(const CStr& Name, uint32_t Location, uint32_t SrcHndl = 0);
TDataSource MakePathSource(std::string_view Path, uint32_t Location, uint32_t SrcHndl = 0);
// When SrcType bit 0 is set: frees DatPtr and zeroes DatPtr, Size and SrcType.
void FreeDataSource(TDataSource& Src);

// Kind 0: Name up to its first zero; kind 5: the Str text; otherwise "".
std::string GetDataSourceName(const TDataSource& Src);
// The file name without folder or extension, at most 16 bytes (a longer one fills all 16 with no
// terminator), zero-padded. Kind 0: Name cut at its last dot (a dot at offset 0 does not count);
// kind 5: the text after the last separator up to its last dot. Other kinds leave Name unchanged.
void GetDataSourceBaseName(const TDataSource& Src, CStr& Name);
// The full path the source names: a kind-5 text holding a separator after its first character as
// it is; otherwise the folder of SrcHndl (0: current folder; beyond the table: none) + the name.
std::string GetDataSourcePath(const TDataSource& Src);

// -- File-name helpers --------------------------------------------------------------------------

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

// -- The remembered current folder ---------------------------------------------------------------

// Where SrcHndl 0 and relative names are read from. Starts as ExeDir (once known); "" means the
// process's working folder. ChangeCurrentDir sets it. Any thread.
std::string GetCurrentDataDir();
void SetCurrentDataDir(std::string Dir);

// -- The directory table (FilePaths) -------------------------------------------------------------

struct TFilePath {
    std::string Path;       // always ends with a separator
    int32_t RefCount = 0;
    // Stores Text and appends "\" when its last character is not "\" or "/".
    void SetPath(std::string_view Text);
};

// Finds an entry whose stored text equals Path exactly (case-sensitive) and adds a reference, or
// appends a new one. The compare is made with Path as given, so callers pass folder texts that
// already end in a separator; one without never matches and adds a new entry every call.
uint32_t AddFilePath(std::string_view Path);
void ClearFilePaths();
// The stored text of a handle ("" for 0 or a handle beyond the table); its reference count.
std::string GetFilePath(uint32_t Handle);
int32_t GetFilePathRefCount(uint32_t Handle);
int32_t FilePathCount();

// -- Search lists -------------------------------------------------------------------------------

struct TSharedFilePath {
    std::string Path;       // ends with a separator
    int32_t RefCount = 0;   // below 1: a free slot
};

// A reference-counted list of search folders with 1-based handles; searched from the last entry
// down. Locks itself: any thread may add, remove or search.
class TSharedFilePaths {
public:
    // A separator is appended when missing. Same text: a reference more and its handle. Otherwise
    // the last free slot met, or a new slot. Returns index + 1.
    uint32_t Add(std::string_view Path);
    // Handles 1..Count: a reference less (never below 0); others: nothing. Texts stay until Clear.
    void Remove(uint32_t Handle);
    void Clear();
    int32_t Count() const;
    // Copies of the live entries' texts, last entry first: the search order.
    std::vector<std::string> SearchOrder() const;
    TSharedFilePath Entry(uint32_t Handle) const;   // a copy; empty for a bad handle

private:
    mutable std::mutex PathsMtx;   // guards FPath
    std::vector<TSharedFilePath> FPath;
};

// -- Files and resources ------------------------------------------------------------------------

// Reads the file a source names (kinds 0 and 5) whole into Block (made kind 0). A name composed
// with a folder (SrcHndl != 0, or any kind-0 name) must be a safe data name. A file that cannot be
// opened fails quietly; a failed read reports kind 3 "File IO".
bool ReadDataSourceFile(const TDataSource& Src, TMemoryBlock& Block);
// The name is looked for in List's folders, last to first; the first that exists is read (and
// ends the search even when its read fails). True only when a file was read.
bool ReadSearchPathFile(const TDataSource& Src, TMemoryBlock& Block, const TSharedFilePaths& List);
// Block's Size bytes become the whole file (written atomically). An empty block gives an empty file.
bool WriteMemBlockFile(std::string_view FileName, const TMemoryBlock& Block);
// Creates each folder level of Path in order; existing levels are harmless. Always true.
bool CreateDirectoryPath(std::string_view Path);

// Executable resources: byte arrays compiled into the program, registered before use (the build's
// generated table registers itself when the program starts). Names compare ignoring ASCII case.
struct TResourceEntry {
    const char* Name;        // e.g. "Lumarch06R_lmi": the file name with its dot as "_"
    const uint8_t* Data;
    uint32_t Size;
};
// The table must outlive every use (static data). Later tables are searched first.
void RegisterResourceTable(const TResourceEntry* Entries, size_t Count);
void UnregisterResourceTable(const TResourceEntry* Entries);   // tests
const TResourceEntry* FindResourceEntry(std::string_view Name);
// Kind 0 or 5 name; Block = {the resource's bytes, its size, its handle, kind 50}. False when the
// name is not registered or the name kind is another.
bool LoadResourceBlock(const TDataSource& Src, TMemoryBlock& Block);

// -- File formats by extension -------------------------------------------------------------------

// Called as ReadProc(address of the caller's image variable, block with the file's bytes): fills
// the image, releasing what it held; the caller frees the block afterwards. The image unit gives
// the contract of the image variable.
using TFormatReadProc = bool (*)(void* ImageVar, TMemoryBlock& Block);

struct TFileFormat {
    CStr Ext{};                      // without the dot
    TFormatReadProc ReadProc = nullptr;
    std::string Desc;
    int32_t BaseType = 0;
};

class TFileFormatList {
public:
    // Appends; an entry of BaseType above 0 stays behind newer plain formats (index 0 never moves).
    int32_t AddFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc);
    // Index of the first entry whose extension equals Ext ignoring ASCII case; -1 when none.
    int32_t FindFormat(const CStr& Ext) const;
    void Free();
    int32_t Count() const { return int32_t(Formats.size()); }

    std::vector<TFileFormat> Formats;
};
// nullptr for an index outside the list.
TFormatReadProc GetFileFormatReadProc(const TFileFormatList& List, int32_t Index);

// The engine's registry; entry 0 is the native image format, registered by the image unit.
extern TFileFormatList FileFormats;
