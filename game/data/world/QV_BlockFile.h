// The block file a save is written in: one file holding many named entries, each replaceable on
// its own. A small index at offset 0 names every entry's position and size; entry data starts on
// 8,192-byte boundaries, so rewriting one entry moves no other.
//
// File layout (little-endian):
//   0        u32 FormatID = BlockFileID
//   4        i32 IndexSiz = n, entry 0 included (1 .. BlockFileMaxEntries)
//   8        n x 24-byte TDataEntry {u32 Pos, u32 Siz, 16-byte key}; entry 0 = {0, 12, zero key}
//   k x 8192 the data of the entries, in ascending Pos order of the index
//
// Never losing a save. A store never overwrites bytes the current index points at: new data goes
// to free space (a gap or the end of the file) and is flushed first. The new index is then written,
// with a checksum, as a journal record at the end of the file and flushed; only then is it written
// over the index at offset 0 and flushed. Opening a file whose last bytes are a sound journal record
// takes the index from the record (and puts it back at offset 0), so a write cut anywhere leaves
// either the old index or the new one, each pointing at complete data. A file the store did not
// write (missing, short or foreign) is left as it is until the first store, which replaces it whole
// through a temporary file, so such files keep exactly the layout above.
//
// Every read and write is checked; failures are reported (kind 4, "IO Error", naming the file) and
// returned. Stores past BlockFileMaxEntries entries are refused: the index must end before the
// first data block.
//
// Threads: main thread only; one store per file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/names/LM_Names.h"

class TMemoryBlock;

constexpr uint32_t BlockFileID = 0xDA7AEA02;
constexpr uint32_t BlockFileAlign = 8192;
constexpr int32_t BlockFileMaxEntries = 341;   // 8 + 24 x 341 = 8192, entry 0 included
constexpr uint32_t BlockFileHeaderSize = 8;

// One index entry, in memory and on disk.
struct TDataEntry {
    uint32_t Pos = 0;   // offset of the entry's data
    uint32_t Siz = 0;   // its length in bytes
    CStr StrID{};       // the key, compared as all 16 bytes
};
static_assert(sizeof(TDataEntry) == 24, "the index entry is a file record");

struct TBlockFileHeader {
    uint32_t FormatID = 0;
    int32_t IndexSiz = 0;
};
static_assert(sizeof(TBlockFileHeader) == BlockFileHeaderSize, "the header is a file record");

// The journal record written at the end of the file before the index at offset 0: the index area
// as it is to be written (8,192 bytes), then a 32-byte trailer {u64 magic, u64 record position,
// u32 checksum of the index area, u32 IndexSiz, u64 zero}.
constexpr uint64_t BlockJournalMagic = 0x4C4E524A4B4C424CULL;   // "LBLKJRNL"
constexpr uint32_t BlockJournalTrailer = 32;
constexpr uint32_t BlockJournalSize = BlockFileAlign + BlockJournalTrailer;

// -- Reading an index -----------------------------------------------------------------------------

// What the first bytes of a file hold.
enum class TBlockIndexKind {
    Blank,     // 8 bytes or fewer: a new file
    Foreign,   // not a block file
    Damaged,   // a block file whose index cannot be trusted (Problem says why)
    Valid,
};

// Reads the header and index from the first bytes of a file of FileSize bytes (Head holds at
// least min(FileSize, 8192) of them). Valid: Index holds n entries, entry 0 at Pos 0 with a size of
// 1..8192, the others at or after 8192 in ascending order, none overlapping the next and none
// reaching past 4 GiB. Data lying past the end of the file is not refused here (a read of that
// entry fails).
TBlockIndexKind ReadBlockIndex(std::span<const uint8_t> Head, uint64_t FileSize, std::vector<TDataEntry>& Index,
                               std::string& Problem);
// The index of a journal record read from the last BlockJournalSize bytes of a file of FileSize
// bytes; false when those bytes are not a sound record (torn, stale position, bad checksum or an
// index that ReadBlockIndex refuses).
bool ReadBlockJournal(std::span<const uint8_t> Tail, uint64_t FileSize, std::vector<TDataEntry>& Index);
// The index area as written at offset 0 (and in journal records): header, entries, zero padding to
// 8,192 bytes.
std::vector<uint8_t> BlockIndexImage(const std::vector<TDataEntry>& Index);
// A journal record of Index meant for position At.
std::vector<uint8_t> BlockJournalRecord(const std::vector<TDataEntry>& Index, uint64_t At);

// -- The file layer -------------------------------------------------------------------------------

// The store's access to files: the platform's by default; tests put a layer in between that cuts
// writes short to show a crash at any point leaves a readable file.
class TBlockFileIO {
public:
    virtual ~TBlockFileIO() = default;
    virtual int Open(const std::string& Path, bool Create) = 0;   // a handle >= 0, or -1
    virtual void Close(int Fd) = 0;
    virtual bool Size(int Fd, uint64_t& Size) = 0;
    virtual bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) = 0;          // exactly Count
    virtual bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) = 0;   // exactly Count
    virtual bool Sync(int Fd) = 0;
    // The whole content of Path replaced at once (temporary file, flush, rename).
    virtual bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) = 0;
    virtual bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) = 0;
    virtual bool Remove(const std::string& Path) = 0;
};
TBlockFileIO& PlatformBlockFileIO();

// -- The store ------------------------------------------------------------------------------------

class TLargeDataManager {
public:
    explicit TLargeDataManager(TBlockFileIO& IO = PlatformBlockFileIO()) : IO(IO) {}
    ~TLargeDataManager() { CloseFile(); }
    TLargeDataManager(const TLargeDataManager&) = delete;
    TLargeDataManager& operator=(const TLargeDataManager&) = delete;

    // Closes any open file and opens FileName, creating it when missing; writes nothing unless the
    // file ends in a journal record whose index differs from offset 0 (a store cut short), which is
    // put back. False (reported) when the file cannot be opened or its index is damaged: the store
    // stays closed, so nothing overwrites a file it cannot read.
    bool OpenFile();
    void CloseFile();
    // Closes the file, blanks the index and deletes the file.
    bool ClearFile();
    // The index becomes entry 0 alone; an open file is committed that way.
    bool InitialiseBlank();

    bool DataExists(const CStr& Key) const;
    // Block resized to the entry's size and filled; false (reported when the read failed) when the
    // key is absent, the file is closed or the data cannot be read whole.
    bool GetData(const CStr& Key, TMemoryBlock& Block);
    bool GetData(const CStr& Key, std::vector<uint8_t>& Bytes);
    // Stores Bytes under Key (creating, replacing or moving the entry), opening the file first when
    // closed. False (reported) when the store could not be made; the file then still holds the
    // previous contents.
    bool SetData(const CStr& Key, const TMemoryBlock& Block);
    bool SetData(const CStr& Key, std::span<const uint8_t> Bytes);
    // Removes the entry; its data stays in the file as free space. True when absent already.
    bool RemoveData(const CStr& Key);
    // Stores several entries under one commit of the index: a cut anywhere leaves the file with
    // every one of them old or every one of them new, never a mix. Keys must differ. False
    // (reported) when the store could not be made; the file then still holds the previous contents.
    struct TEntryWrite {
        CStr Key{};
        std::span<const uint8_t> Bytes;
    };
    bool SetDataSet(std::span<const TEntryWrite> Writes);
    // Where data of Size bytes can go without touching other data: the index after the last gap
    // strictly larger than Size, or Blocks (the end).
    int32_t FindSpace(uint32_t Size) const;

    // Whole-file copies through a temporary file: FileName to its ".lcp" copy, and the ".lcp" copy
    // back to FileName's ".lsv" name. False (reported) on failure; the target is then unchanged.
    bool MakeCheckpoint();
    bool CopyCheckpoint();

    bool IsOpen() const { return Fd >= 0; }
    const std::vector<TDataEntry>& Index() const { return Block; }

    int32_t Blocks = 1;
    std::string FileName;
    TBlockFileHeader FileHeader;

private:
    int32_t Find(const CStr& Key) const;
    struct TPlacedData {
        uint64_t Pos = 0;
        std::span<const uint8_t> Bytes;
    };
    bool Commit(std::vector<TDataEntry> NewIndex, uint64_t DataPos, std::span<const uint8_t> Bytes);
    bool WriteWhole(std::vector<TDataEntry> NewIndex, uint64_t DataPos, std::span<const uint8_t> Bytes);
    bool CommitSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data);
    bool WriteWholeSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data);
    bool Fail(const std::string& What);
    bool ReadFailed(const CStr& Key);

    TBlockFileIO& IO;
    std::vector<TDataEntry> Block = {BlankEntry()};
    int Fd = -1;
    bool Fresh = true;            // the file holds no index of ours: the first store replaces it whole
    uint64_t FileSize = 0;

    static TDataEntry BlankEntry() { return TDataEntry{0, 12, {}}; }
};

// True when the file exists and can be opened for reading, whatever it holds (the save families
// pass their own format identifiers, which the file need not carry).
bool CheckSaveFile(const std::string& FileName, uint32_t FormatID);
