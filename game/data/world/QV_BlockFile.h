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
// returned. A write that fails once the journal record may have reached the disk does not make a
// store fail by itself: the store reads back which index a later opening takes and answers by
// that, so a caller never hears "not saved" of a save that is there. Stores past
// BlockFileMaxEntries entries are refused: the index must end before the first data block.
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
    bool operator==(const TDataEntry&) const = default;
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
// reaching past 4 GiB. Data lying past the end of the file is not refused here: the store leaves
// such entries out when it opens the file (LeaveOutEntriesPastEnd).
TBlockIndexKind ReadBlockIndex(std::span<const uint8_t> Head, uint64_t FileSize, std::vector<TDataEntry>& Index,
                               std::string& Problem);
// An index read from offset 0 may name data the file does not hold (a save edited by hand, a
// damaged disk). Such an entry cannot be read, and counting it would make the next store extend the
// file out to it and every checkpoint copy all of that. Entries with data ending past FileSize are
// removed (Lost); an empty entry (nothing to read) lying past the file's last block is kept, moved
// back to where the entry before it ends. Returns a line for each, for the report. The journal path
// needs none of this: a record lies behind everything its index names, or it is not taken.
struct TEntryPastEnd {
    std::string Text;
    bool Lost = false;
};
std::vector<TEntryPastEnd> LeaveOutEntriesPastEnd(std::vector<TDataEntry>& Index, uint64_t FileSize);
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

// Every file access of the store and of the save games that use it goes through this layer: the
// platform's files by default. Tests put a layer in between that cuts or fails writes, to show a
// crash or a refused write at any point leaves a readable file and a true answer; the fuzzers put
// files held in memory in its place, so they run the same code without touching a disk.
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
    virtual bool Remove(const std::string& Path) = 0;   // true when gone afterwards
    // -- Folders (the save games' slots) --
    virtual bool IsFile(const std::string& Path) = 0;    // a regular file
    virtual bool CanRead(const std::string& Path) = 0;   // it opens for reading
    // The names of the files (not folders) in Folder ("" = the working folder), sorted.
    virtual std::vector<std::string> FileNames(const std::string& Folder) = 0;
};
TBlockFileIO& PlatformBlockFileIO();

// -- The store ------------------------------------------------------------------------------------

class TLargeDataManager {
public:
    explicit TLargeDataManager(TBlockFileIO& IO = PlatformBlockFileIO()) : IO(&IO) {}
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
    // key is absent, the file is closed or the data cannot be read whole. An empty entry reads as
    // empty wherever its position lies: it has no bytes to be missing.
    bool GetData(const CStr& Key, TMemoryBlock& Block);
    bool GetData(const CStr& Key, std::vector<uint8_t>& Bytes);

    // -- Storing ---------------------------------------------------------------------------------
    // Every store below is one commit of the index. A cut anywhere leaves the file with the old
    // entries or the new ones, never a mix. The answer says what the disk holds: true once the
    // commit reached it (a write failing after that point is logged, the store taken as made);
    // false (reported) when the file holds the previous contents, or when the file cannot be read
    // back to tell. The file is opened first when closed.
    //
    // Stores Bytes under Key (creating, replacing or moving the entry).
    bool SetData(const CStr& Key, const TMemoryBlock& Block);
    bool SetData(const CStr& Key, std::span<const uint8_t> Bytes);
    // Removes the entry; its data stays in the file as free space. True when absent already.
    bool RemoveData(const CStr& Key);
    // Stores several entries and removes others under one commit. Keys must differ. A key stored
    // or removed replaces or removes every entry of that key (a file another program wrote may
    // repeat a key), so the one stored is the one every later lookup finds.
    struct TEntryWrite {
        CStr Key{};
        std::span<const uint8_t> Bytes;
    };
    bool SetDataSet(std::span<const TEntryWrite> Writes, std::span<const CStr> Removes = {});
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

    // Every later file access goes through IO (the store is closed first).
    void SetIO(TBlockFileIO& NewIO);

private:
    int32_t Find(const CStr& Key) const;
    struct TPlacedData {
        uint64_t Pos = 0;
        std::span<const uint8_t> Bytes;
    };
    // The index a later opening of the file takes, as OpenFile reads it.
    struct TDiskIndex {
        std::vector<TDataEntry> Index;
        bool Ours = false;     // from a journal record or offset 0; else the file is blank or foreign
        bool Repair = false;   // the journal record's index differs from offset 0
        uint64_t Size = 0;
        std::vector<TEntryPastEnd> LeftOut;   // entries of offset 0 past the file's end, for the report
    };
    bool ReadDiskIndex(int Handle, TDiskIndex& Out, std::string& Problem);
    bool CommitSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data);
    bool WriteWholeSet(std::vector<TDataEntry> NewIndex, std::span<const TPlacedData> Data);
    // After a failed call from the journal record on: true (logged) when the disk holds NewIndex.
    bool Settle(const std::string& What, const std::vector<TDataEntry>& NewIndex);
    bool Fail(const std::string& What);
    bool ReadFailed(const CStr& Key);

    TBlockFileIO* IO;             // borrowed: the layer outlives the store
    std::vector<TDataEntry> Block = {BlankEntry()};
    int Fd = -1;
    bool Fresh = true;            // the file holds no index of ours: the first store replaces it whole
    uint64_t FileSize = 0;

    static TDataEntry BlankEntry() { return TDataEntry{0, 12, {}}; }
};

// True when the file exists and can be opened for reading, whatever it holds (the save families
// pass their own format identifiers, which the file need not carry).
bool CheckSaveFile(const std::string& FileName, uint32_t FormatID, TBlockFileIO& IO = PlatformBlockFileIO());
