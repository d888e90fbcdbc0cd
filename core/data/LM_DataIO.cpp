/*
 * Moves bytes between files, executable resources and typed streams, with the memory block as the
 * common carrier. ResizeMemBlock applies the rule of each block kind, and streams grow through it
 * or through Reserve's own growth step. A data source yields a name text, which the file readers
 * check and join to a folder, while LoadResourceBlock looks it up among the registered tables. The
 * folder tables, the current folder and the resource tables are guarded by mutexes; streams,
 * blocks and the format list take no lock, so threads must not share them unguarded.
 */
#include "core/data/LM_DataIO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/program/LM_Main.h"
#include "core/program/LM_MessageSink.h"
#include "core/names/LM_Utils.h"
#include "platform/LP_Files.h"

TFileFormatList FileFormats;

// -- Memory blocks ------------------------------------------------------------------------------

namespace {

// The result of realloc goes to a local first, so a failed call leaves the old block whole.
bool ResizeHeap(TMemoryBlock& Block, uint32_t NewSize) {
    if (NewSize == 0) {
        std::free(Block.Memory);
        Block.Memory = nullptr;
        Block.Size = Block.MemSize = 0;
        return true;
    }
    void* P = std::realloc(Block.Memory, NewSize);
    if (!P) return false;
    Block.Memory = static_cast<uint8_t*>(P);
    Block.Size = Block.MemSize = NewSize;
    return true;
}

bool ResizeGlobal(TMemoryBlock& Block, uint32_t NewSize) {
    if (NewSize == 0) {
        if (Block.MemSize > 0) std::free(Block.Memory);
        Block.Memory = nullptr;
        Block.Size = Block.MemSize = 0;
        return true;
    }
    // Rounded up to whole steps in 64 bits, so a size near 4 GiB cannot wrap; one byte over a
    // multiple takes a whole further step.
    const uint64_t Rounded = (uint64_t(NewSize) + MB_GlobalStep - 1) / MB_GlobalStep * MB_GlobalStep;
    if (Rounded > std::numeric_limits<uint32_t>::max()) return false;
    if (Block.MemSize == 0 || Rounded != Block.MemSize) {
        void* P = std::realloc(Block.MemSize == 0 ? nullptr : Block.Memory, size_t(Rounded));
        if (!P) return false;
        Block.Memory = static_cast<uint8_t*>(P);
        Block.MemSize = uint32_t(Rounded);
    }
    Block.Size = NewSize;
    return true;
}

// The viewed memory is borrowed, so it is neither resized nor freed: a non-zero size moves the
// block to a heap copy of its own. Resizing a 10-byte view to 16 keeps the 10 bytes and leaves the
// last 6 unset.
bool ResizeView(TMemoryBlock& Block, uint32_t NewSize) {
    uint8_t* Copy = nullptr;
    if (NewSize > 0) {
        Copy = static_cast<uint8_t*>(std::malloc(NewSize));
        if (!Copy) return false;
        const uint32_t Keep = std::min(Block.Size, NewSize);
        if (Keep > 0 && Block.Memory) std::memcpy(Copy, Block.Memory, Keep);
        Block.Flags = MB_Heap;
    }
    Block.Memory = Copy;
    Block.Size = Block.MemSize = NewSize;
    return true;
}

}  // namespace

// On false the block is unchanged, whatever its kind. On success Memory may have moved, and bytes
// gained by growing are not cleared.
bool ResizeMemBlock(TMemoryBlock& Block, uint32_t NewSize) {
    switch (MemBlockKind(Block)) {
    case MB_Heap: return ResizeHeap(Block, NewSize);
    case MB_Global: return ResizeGlobal(Block, NewSize);
    case MB_Resource:
        // Resources are static data of the executable: dropping one only forgets it.
        if (NewSize != 0) return false;
        Block.Memory = nullptr;
        Block.Size = Block.MemSize = 0;
        return true;
    case MB_View: return ResizeView(Block, NewSize);
    default: return false;
    }
}

bool CopyMemBlock(const TMemoryBlock& Source, TMemoryBlock& Target) {
    if (!ResizeMemBlock(Target, Source.Size)) return false;
    if (Source.Size > 0) std::memmove(Target.Memory, Source.Memory, Source.Size);
    return true;
}

// -- Streams ------------------------------------------------------------------------------------

TDataStream::TDataStream() { Mem.Flags = MB_StreamOwned; }

// Frees only a block still marked as the stream's own; one assigned with other flags stays its
// owner's to free.
TDataStream::~TDataStream() {
    if (Mem.Flags == MB_StreamOwned) ResizeMemBlock(Mem, 0);
}

// The flags come along with the block, so they also decide what the destructor does. Null gives an
// empty block.
void TDataStream::AssignMemBlock(const TMemoryBlock* Block) {
    Mem = Block ? *Block : TMemoryBlock{};
    Pos = 0;
    ReadError = false;
}

// Pos is not moved, so after shrinking it may lie past the end: reads then fail, and the next
// write fills the gap with zeros.
bool TDataStream::SetSize(uint32_t NewSize) { return ResizeMemBlock(Mem, NewSize); }

// Pos is tested first so the subtraction cannot wrap. At Size 10 and Pos 8 a Count of 2 passes and
// 3 fails. A failure sets ReadError, which later good reads do not clear.
bool TDataStream::CanRead(uint32_t Count) {
    if (Pos <= Mem.Size && Count <= Mem.Size - Pos) return true;
    ReadError = true;
    return false;
}

// All or nothing: a read that does not fit leaves Pos alone and zeroes Buffer, so the typed
// readers return 0 and not unset bytes. ReadError tells such a 0 from a stored one.
uint32_t TDataStream::Read(void* Buffer, uint32_t Count) {
    if (Count == 0) return 0;
    if (!CanRead(Count)) {
        std::memset(Buffer, 0, Count);
        return 0;
    }
    std::memcpy(Buffer, Mem.Memory + Pos, Count);
    Pos += Count;
    return Count;
}

// Assembled low byte first whatever the machine's byte order: bytes 78 56 34 12 give 0x12345678.
uint32_t TDataStream::ReadDWord() {
    uint8_t B[4];
    Read(B, 4);
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

uint16_t TDataStream::ReadWord() {
    uint8_t B[2];
    Read(B, 2);
    return uint16_t(B[0] | B[1] << 8);
}

uint8_t TDataStream::ReadByte() {
    uint8_t B;
    Read(&B, 1);
    return B;
}

float TDataStream::ReadFloat() {
    const uint32_t Bits = ReadDWord();
    float F;
    std::memcpy(&F, &Bits, 4);
    return F;
}

bool TDataStream::ReadCStr(CStr& Name) { return Read(Name.data(), CStrSize) == CStrSize; }

bool TDataStream::ReadString(std::string& S) {
    const uint32_t Start = Pos;
    if (!CanRead(4)) return false;
    const uint32_t Len = ReadDWord();
    if (Len == 0) return true;
    // The length is tested before any text is allocated. When it exceeds the rest, Pos returns to
    // before the prefix and S keeps its old value.
    if (!CanRead(Len)) {
        Pos = Start;
        return false;
    }
    S.assign(reinterpret_cast<const char*>(Mem.Memory + Pos), Len);
    Pos += Len;
    return true;
}

bool TDataStream::Reserve(uint32_t Count) {
    const uint64_t End = uint64_t(Pos) + Count;
    if (End > std::numeric_limits<uint32_t>::max()) return false;
    const uint32_t Kind = MemBlockKind(Mem);
    // Must come before the capacity test: a resource block's MemSize holds its handle, not a
    // capacity.
    if (Kind == MB_Resource) return false;
    // Taken now because ResizeMemBlock sets Size to End, while the zero fill below needs to know
    // where the old bytes stopped.
    const uint32_t OldSize = Mem.Size;
    if (End > Mem.MemSize) {
        if (Kind == MB_Heap) {
            // Grow ahead so a long series of small writes does not copy the block every time.
            const uint64_t Ahead = std::max<uint64_t>({End, uint64_t(Mem.MemSize) * 2, 256});
            // An empty block starts with 256 bytes; a write ending at 257 then doubles it to 512.
            // Only the capacity grows here.
            const uint32_t Cap = uint32_t(std::min<uint64_t>(Ahead, std::numeric_limits<uint32_t>::max()));
            void* P = std::realloc(Mem.Memory, Cap);
            if (!P) return false;
            Mem.Memory = static_cast<uint8_t*>(P);
            Mem.MemSize = Cap;
        } else if (!ResizeMemBlock(Mem, uint32_t(End))) {
            return false;
        }
    }
    // A write past the end must not expose unset memory: with 10 bytes and Pos 14, a 4-byte write
    // zeroes bytes 10 to 13 and ends at Size 18.
    if (Pos > OldSize) std::memset(Mem.Memory + OldSize, 0, Pos - OldSize);
    if (End > Mem.Size) Mem.Size = uint32_t(End);
    return true;
}

// Returns Count or 0, never a part, and on 0 Pos has not moved. Buffer must not point into the
// stream's memory, which Reserve may move.
uint32_t TDataStream::Write(const void* Buffer, uint32_t Count) {
    if (Count == 0 || !Reserve(Count)) return 0;
    std::memcpy(Mem.Memory + Pos, Buffer, Count);
    Pos += Count;
    return Count;
}

void TDataStream::WriteDWord(uint32_t V) {
    const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    Write(B, 4);
}

void TDataStream::WriteWord(uint16_t V) {
    const uint8_t B[2] = {uint8_t(V), uint8_t(V >> 8)};
    Write(B, 2);
}

void TDataStream::WriteByte(uint8_t V) { Write(&V, 1); }

void TDataStream::WriteFloat(float V) {
    uint32_t Bits;
    std::memcpy(&Bits, &V, 4);
    WriteDWord(Bits);
}

void TDataStream::WriteCStr(const CStr& Name) { Write(Name.data(), CStrSize); }

// The layout ReadString expects: a 32-bit length, then the bytes without a terminator, so "abc"
// takes 7 bytes.
void TDataStream::WriteString(std::string_view S) {
    WriteDWord(uint32_t(S.size()));
    Write(S.data(), uint32_t(S.size()));
}

void TDataStream::WriteLine(std::string_view S) {
    Write(S.data(), uint32_t(S.size()));
    Write("\r\n", 2);
}

// -- Data sources -------------------------------------------------------------------------------

namespace {

bool IsSeparator(char C) { return C == '\\' || C == '/'; }

bool IsAbsolutePath(std::string_view Path) {
    if (!Path.empty() && IsSeparator(Path[0])) return true;
    return Path.size() >= 2 && Path[1] == ':';
}

// The source's name text: kind 0 the Name up to its first zero, kind 5 the Len bytes at Str.
bool SourceNameText(const TDataSource& Src, std::string& Name) {
    switch (Src.SrcType & DS_NameMask) {
    case DS_NameCStr: Name = CStrToPChar(Src.Name); return true;
    case DS_NamePath:
        if (!Src.Str && Src.Len > 0) return false;
        Name.assign(Src.Str ? Src.Str : "", Src.Len);
        return true;
    default: return false;
    }
}

}  // namespace

TDataSource MakeNameSource(const CStr& Name, uint32_t Location, uint32_t SrcHndl) {
    TDataSource Src;
    Src.SrcType = DS_NameCStr | Location;
    Src.SrcHndl = SrcHndl;
    Src.Name = Name;
    return Src;
}

TDataSource MakePathSource(std::string_view Path, uint32_t Location, uint32_t SrcHndl) {
    TDataSource Src;
    Src.SrcType = DS_NamePath | Location;
    Src.SrcHndl = SrcHndl;
    Src.Str = static_cast<char*>(std::malloc(Path.size() + 1));
    if (!Src.Str) return TDataSource{};
    std::memcpy(Src.Str, Path.data(), Path.size());
    Src.Str[Path.size()] = '\0';
    Src.Len = uint32_t(Path.size());
    return Src;
}

// A source without DS_OwnsMemory is left untouched. Clearing SrcType also clears that flag, so a
// second call does nothing.
void FreeDataSource(TDataSource& Src) {
    if (!(Src.SrcType & DS_OwnsMemory)) return;
    std::free(Src.DatPtr);
    Src.DatPtr = nullptr;
    Src.Size = 0;
    Src.SrcType = 0;
}

std::string GetDataSourceName(const TDataSource& Src) {
    std::string Name;
    return SourceNameText(Src, Name) ? Name : std::string();
}

void GetDataSourceBaseName(const TDataSource& Src, CStr& Name) {
    const uint32_t Kind = Src.SrcType & DS_NameMask;
    if (Kind == DS_NameCStr) {
        Name = Src.Name;
        const int Len = CStrLength(Name);
        // Stops before index 0, so a leading dot belongs to the name: "a.b.tga" becomes "a.b",
        // while ".cfg" stays whole.
        for (int I = Len - 1; I >= 1; --I)
            if (Name[I] == '.') {
                std::fill(Name.begin() + I, Name.end(), '\0');
                break;
            }
        return;
    }
    if (Kind != DS_NamePath) return;
    std::string Text;
    if (!SourceNameText(Src, Text)) return;
    size_t Start = 0;
    for (size_t I = Text.size(); I-- > 0;)
        if (IsSeparator(Text[I])) {
            Start = I + 1;
            break;
        }
    size_t End = Text.size();
    const size_t Dot = Text.find_last_of('.');
    // Only a dot inside the last part counts: "v1.2/readme" gives "readme", and "maps/town.v2.dat"
    // gives "town.v2".
    if (Dot != std::string::npos && Dot > Start) End = Dot;
    StrToCStr(std::string_view(Text).substr(Start, End - Start), Name);
}

std::string GetDataSourcePath(const TDataSource& Src) {
    std::string Name;
    SourceNameText(Src, Name);
    if ((Src.SrcType & DS_NameMask) == DS_NamePath && Name.size() > 1 &&
        Name.find_first_of("\\/", 1) != std::string::npos)
        return Name;
    const std::string Dir = Src.SrcHndl == 0 ? GetCurrentDataDir() : GetFilePath(Src.SrcHndl);
    return Dir + Name;
}

// -- File-name helpers --------------------------------------------------------------------------

void ExtractExtCStr(std::string_view Text, CStr& Ext) {
    Ext.fill('\0');
    for (size_t I = Text.size(); I-- > 1;)
        if (Text[I] == '.') {
            StrToCStr(Text.substr(I + 1), Ext);
            return;
        }
}

// The dot is added here, so Ext must come without one, as ExtractExtCStr delivers it.
std::string ReplaceFileExt(std::string_view Name, const CStr& Ext) {
    return ReplaceFileExt(Name, "." + CStrToPChar(Ext));
}

void ChangeCStrExt(const CStr& Source, const CStr& Ext, CStr& Target) {
    Target = Source;
    const int Len = CStrLength(Source);
    int At = Len;
    for (int I = Len - 1; I >= 1; --I)
        if (Source[I] == '.') {
            At = I;
            break;
        }
    CopyCStrAt(Target, Ext, At);   // a full 16-character name without a dot has no room: unchanged
}

// Judges the text alone, without touching the disk. Each part between separators is compared
// whole, so "a/../b" is refused while "a..b" passes.
bool IsSafeDataName(std::string_view Name) {
    if (Name.empty() || IsAbsolutePath(Name)) return false;
    if (Name.find('\0') != std::string_view::npos) return false;
    size_t Start = 0;
    while (Start <= Name.size()) {
        size_t End = Name.find_first_of("\\/", Start);
        if (End == std::string_view::npos) End = Name.size();
        if (Name.substr(Start, End - Start) == "..") return false;
        Start = End + 1;
    }
    return true;
}

// -- The remembered current folder ---------------------------------------------------------------

namespace {
std::mutex CurrentDirMtx;   // guards CurrentDir and CurrentDirSet
std::string CurrentDir;
bool CurrentDirSet = false;
}  // namespace

std::string GetCurrentDataDir() {
    std::scoped_lock Lock(CurrentDirMtx);
    return CurrentDirSet ? CurrentDir : ExeDir;
}

// The added separator lets readers append a name directly. An empty Dir stays empty and does not
// bring ExeDir back.
void SetCurrentDataDir(std::string Dir) {
    std::scoped_lock Lock(CurrentDirMtx);
    if (!Dir.empty() && !IsSeparator(Dir.back())) Dir += '/';
    CurrentDir = std::move(Dir);
    CurrentDirSet = true;
}

// -- The directory table (FilePaths) -------------------------------------------------------------

namespace {
std::mutex FilePathsMtx;   // guards FilePaths
std::vector<TFilePath> FilePaths;
}  // namespace

// Stored folders end in a separator, since the readers join folder and name by plain
// concatenation.
void TFilePath::SetPath(std::string_view Text) {
    Path = Text;
    if (Path.empty() || !IsSeparator(Path.back())) Path += '\\';
}

uint32_t AddFilePath(std::string_view Path) {
    std::scoped_lock Lock(FilePathsMtx);
    for (size_t I = 0; I < FilePaths.size(); ++I)
        if (FilePaths[I].Path == Path) {
            ++FilePaths[I].RefCount;
            return uint32_t(I + 1);
        }
    TFilePath Entry;
    Entry.SetPath(Path);
    Entry.RefCount = 1;
    FilePaths.push_back(std::move(Entry));
    // A handle is the index plus one, which leaves 0 in SrcHndl to mean the current data folder.
    return uint32_t(FilePaths.size());
}

void ClearFilePaths() {
    std::scoped_lock Lock(FilePathsMtx);
    FilePaths.clear();
}

std::string GetFilePath(uint32_t Handle) {
    std::scoped_lock Lock(FilePathsMtx);
    return Handle >= 1 && Handle <= FilePaths.size() ? FilePaths[Handle - 1].Path : std::string();
}

int32_t GetFilePathRefCount(uint32_t Handle) {
    std::scoped_lock Lock(FilePathsMtx);
    return Handle >= 1 && Handle <= FilePaths.size() ? FilePaths[Handle - 1].RefCount : 0;
}

int32_t FilePathCount() {
    std::scoped_lock Lock(FilePathsMtx);
    return int32_t(FilePaths.size());
}

// -- Search lists -------------------------------------------------------------------------------

uint32_t TSharedFilePaths::Add(std::string_view Path) {
    std::string Text(Path);
    if (Text.empty() || !IsSeparator(Text.back())) Text += '\\';
    std::scoped_lock Lock(PathsMtx);
    size_t Free = FPath.size();
    for (size_t I = 0; I < FPath.size(); ++I) {
        if (FPath[I].Path == Text) {
            FPath[I].RefCount = std::max(FPath[I].RefCount, 0) + 1;
            return uint32_t(I + 1);
        }
        if (FPath[I].RefCount < 1) Free = I;
    }
    // A released slot is reused before the list grows: with counts 1, 0, 0 the last slot is taken
    // and the handle is 3.
    if (Free == FPath.size()) FPath.emplace_back();
    FPath[Free].Path = std::move(Text);
    FPath[Free].RefCount = 1;
    return uint32_t(Free + 1);
}

// The slot stays in the list at count 0, so the other handles keep their meaning; further calls do
// not push it lower.
void TSharedFilePaths::Remove(uint32_t Handle) {
    std::scoped_lock Lock(PathsMtx);
    if (Handle < 1 || Handle > FPath.size()) return;
    if (FPath[Handle - 1].RefCount > 0) --FPath[Handle - 1].RefCount;
}

void TSharedFilePaths::Clear() {
    std::scoped_lock Lock(PathsMtx);
    FPath.clear();
}

int32_t TSharedFilePaths::Count() const {
    std::scoped_lock Lock(PathsMtx);
    return int32_t(FPath.size());
}

// Later slots come first, so their files hide those of the same name in earlier ones; a reused
// slot keeps its old place in the order. Returning copies lets the caller search the disk without
// holding the lock.
std::vector<std::string> TSharedFilePaths::SearchOrder() const {
    std::scoped_lock Lock(PathsMtx);
    std::vector<std::string> Order;
    for (size_t I = FPath.size(); I-- > 0;)
        if (FPath[I].RefCount >= 1) Order.push_back(FPath[I].Path);
    return Order;
}

TSharedFilePath TSharedFilePaths::Entry(uint32_t Handle) const {
    std::scoped_lock Lock(PathsMtx);
    return Handle >= 1 && Handle <= FPath.size() ? FPath[Handle - 1] : TSharedFilePath{};
}

// -- Files --------------------------------------------------------------------------------------

namespace {

void ReportReadFailure(const std::string& FileName) {
    ReportMessage(3, "File IO", "Unable to read contents of file: " + FileName);
}

// Opens and reads FileName whole into Block (kind 0). No message when it cannot be opened.
bool ReadWholeFile(const std::string& FileName, TMemoryBlock& Block) {
    const int Fd = PlatOpenRead(FileName);
    if (Fd < 0) return false;
    uint64_t Size = 0;
    // A failed size query or an oversized file leaves Block as it was, but a read that fails
    // afterwards leaves it already resized, so only the result tells whether its bytes count.
    bool Ok = PlatFileSize(Fd, Size) && Size <= std::numeric_limits<uint32_t>::max() &&
              ResizeMemBlock(Block, uint32_t(Size));
    if (Ok && Size > 0) Ok = PlatReadAt(Fd, Block.Memory, size_t(Size), 0);
    PlatClose(Fd);
    if (!Ok) ReportReadFailure(FileName);
    return Ok;
}

bool RefuseUnsafeName(const std::string& Name) {
    if (IsSafeDataName(Name)) return false;
    ReportMessage(3, "File IO", "Refused file name: " + Name);
    return true;
}

}  // namespace

bool ReadDataSourceFile(const TDataSource& Src, TMemoryBlock& Block) {
    std::string Name;
    if (!SourceNameText(Src, Name)) return false;
    const bool FromData = (Src.SrcType & DS_NameMask) == DS_NameCStr;
    std::string FileName;
    if (Src.SrcHndl != 0) {
        // GetFilePath answers an unknown handle with an empty text, and the bare name would then
        // be looked up in the process's working folder.
        if (Src.SrcHndl > uint32_t(FilePathCount())) return false;
        if (RefuseUnsafeName(Name)) return false;
        FileName = GetFilePath(Src.SrcHndl) + Name;
    } else {
        // A 16-byte name comes from data; a path text is the caller's own and may be absolute.
        if (FromData && RefuseUnsafeName(Name)) return false;
        if (Name.empty()) return false;
        FileName = IsAbsolutePath(Name) ? Name : GetCurrentDataDir() + Name;
    }
    return ReadWholeFile(FileName, Block);
}

bool ReadSearchPathFile(const TDataSource& Src, TMemoryBlock& Block, const TSharedFilePaths& List) {
    std::string Name;
    if (!SourceNameText(Src, Name) || RefuseUnsafeName(Name)) return false;
    for (const std::string& Folder : List.SearchOrder()) {
        const std::string FileName = Folder + Name;
        if (PlatFindPath(FileName).empty()) continue;
        return ReadWholeFile(FileName, Block);
    }
    return false;
}

bool WriteMemBlockFile(std::string_view FileName, const TMemoryBlock& Block) {
    if (Block.Size > 0 && !Block.Memory) return false;
    return PlatWriteFileAtomic(FileName, Block.Memory, Block.Size);
}

bool CreateDirectoryPath(std::string_view Path) {
    const std::string Native = PlatNativePath(Path);
    size_t Scan = 0;
    if (Native.size() >= 2 && Native[1] == ':') Scan = std::min<size_t>(3, Native.size());
    while (Scan < Native.size() && Native[Scan] == '/') ++Scan;   // the root exists
    while (Scan < Native.size()) {
        size_t Cut = Native.find('/', Scan);
        if (Cut == Scan) break;   // a doubled separator ends the path
        if (Cut == std::string::npos) Cut = Native.size();
        PlatCreateDir(Native.substr(0, Cut));
        Scan = Cut + 1;
    }
    return true;
}

// -- Executable resources -----------------------------------------------------------------------

namespace {

// The entries are borrowed, not copied, so a table's array must live as long as it is registered.
struct TResourceTable {
    const TResourceEntry* Entries;
    size_t Count;
};

struct TResourceRegistry {
    std::mutex TablesMtx;   // guards Tables
    std::vector<TResourceTable> Tables;
};

// Built on first use: generated tables register themselves during static initialisation.
TResourceRegistry& Resources() {
    static TResourceRegistry Registry;
    return Registry;
}

// The entry and its registry-wide handle (1-based), or nullptr.
const TResourceEntry* FindResource(std::string_view Name, uint32_t& Handle) {
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    // The newest table is searched first, so a table registered later can replace an entry of the
    // same name.
    for (size_t T = R.Tables.size(); T-- > 0;) {
        const TResourceTable& Table = R.Tables[T];
        for (size_t I = 0; I < Table.Count; ++I)
            if (Table.Entries[I].Name && CompareAnsiNoCase(Table.Entries[I].Name, Name) == 0) {
                // Handles number the entries through all tables in order: after a first table of
                // 3, index 1 in the second gets 3 + 1 + 1 = 5. Unregistering an earlier table
                // shifts them.
                size_t Before = 0;
                for (size_t K = 0; K < T; ++K) Before += R.Tables[K].Count;
                Handle = uint32_t(Before + I + 1);
                return &Table.Entries[I];
            }
    }
    return nullptr;
}

}  // namespace

void RegisterResourceTable(const TResourceEntry* Entries, size_t Count) {
    if (!Entries || Count == 0) return;
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    R.Tables.push_back({Entries, Count});
}

// Matched by the address of the entries, so the pointer given at registration must be passed; a
// table registered twice goes completely.
void UnregisterResourceTable(const TResourceEntry* Entries) {
    TResourceRegistry& R = Resources();
    std::scoped_lock Lock(R.TablesMtx);
    std::erase_if(R.Tables, [Entries](const TResourceTable& T) { return T.Entries == Entries; });
}

const TResourceEntry* FindResourceEntry(std::string_view Name) {
    uint32_t Handle = 0;
    return FindResource(Name, Handle);
}

// Nothing is copied: Block points into the table's data, which has to outlive it. A miss leaves
// Block untouched.
bool LoadResourceBlock(const TDataSource& Src, TMemoryBlock& Block) {
    std::string Name;
    if (!SourceNameText(Src, Name)) return false;
    uint32_t Handle = 0;
    const TResourceEntry* Entry = FindResource(Name, Handle);
    if (!Entry) return false;
    // Read-only by kind: ResizeMemBlock and stream writes refuse to change kind-50 memory.
    Block.Memory = const_cast<uint8_t*>(Entry->Data);
    Block.Size = Entry->Size;
    Block.MemSize = Handle;
    Block.Flags = MB_Resource;
    return true;
}

// -- File formats by extension -------------------------------------------------------------------

int32_t TFileFormatList::AddFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc) {
    // The new row goes in front of the trailing rows with a BaseType above 0, each of which moves
    // up one index. With BaseTypes 0, 0, 5, 6 the last two move to 3 and 4 and the result is 2.
    // Row 0 never moves, and an empty list gives 0.
    Formats.emplace_back();
    int32_t I = int32_t(Formats.size()) - 2;
    while (I >= 1 && Formats[I].BaseType > 0) {
        Formats[I + 1] = Formats[I];
        --I;
    }
    Formats[I + 1] = TFileFormat{Ext, ReadProc, std::string(Desc), 0};
    return I + 1;
}

// Case is ignored and the first match wins, so the lower index hides a later row with the same
// extension. A result of -1 may go straight to GetFileFormatReadProc, which answers it with null.
int32_t TFileFormatList::FindFormat(const CStr& Ext) const {
    for (size_t I = 0; I < Formats.size(); ++I)
        if (CompareCStrNoCase(Formats[I].Ext, Ext) == 0) return int32_t(I);
    return -1;
}

void TFileFormatList::Free() { Formats.clear(); }

TFormatReadProc GetFileFormatReadProc(const TFileFormatList& List, int32_t Index) {
    return Index >= 0 && Index < List.Count() ? List.Formats[size_t(Index)].ReadProc : nullptr;
}
