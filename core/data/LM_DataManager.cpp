/*
 * Loads packages and string libraries from files or memory, checks them, and serves their entries.
 * Loading parses into local rows first; a library takes them over when every check has passed.
 * Package rows are kept sorted by name, because lookup, insertion and renaming rely on binary
 * search. TPackageLibrary keeps its file open and reads an entry's bytes on request under a shared
 * lock, while TMemBlockLibrary and TStringLibrary hold the whole data area in memory and edit it
 * through ReplaceRowBytes. Package entries are addressed by an index that shifts when rows come
 * and go; string entries by a reference-counted, 1-based handle.
 */
#include "core/data/LM_DataManager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"
#include "platform/LP_Files.h"
#include "platform/LP_System.h"

#include <cstdio>

namespace {

const char* const PackageCaption = "Data Package";

// Assembles the value byte by byte, so P needs no alignment and the host's byte order does not
// matter: the bytes 10 01 00 00 (hex) give 0x110, which is 272.
uint32_t GetU32LE(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// The sort order of a directory. It must stay the same CompareCStr order that GetEntry and
// AddEntry search by, or their binary searches miss rows.
bool NameLess(const TDataLibEntry& A, const TDataLibEntry& B) { return CompareCStr(A.Name, B.Name) < 0; }

// The system's phrase and the file, then what was wrong and where.
void ReportPackage(const char* Phrase, const std::string& Source, const std::string& Problem,
                   const char* Caption = PackageCaption) {
    ReportMessage(MK_Error, Caption, Phrase + Source + ": " + Problem + ".");
}

// Truncated stands for a file that is too short and also for a read that failed, hence the "Unable
// to read" wording for both.
void ReportPackageError(TPackageError Error, const std::string& Source, const std::string& Problem) {
    ReportPackage(Error == TPackageError::Truncated ? "Unable to read package " : "Invalid Package format ",
                  Source, Problem);
}

std::string Hex32(uint32_t V) { return "0x" + HexText(V, 8); }

// Sets Problem (when asked for) and passes Error on.
TPackageError Fault(TPackageError Error, std::string* Problem, std::string Text) {
    if (Problem) *Problem = std::move(Text);
    return Error;
}

std::string TooShortForHeader(uint64_t Count) {
    return "the file is " + std::to_string(Count) + " bytes long, too short for the 8-byte header";
}
std::string WrongMagic(uint32_t Magic, uint32_t Want) {
    return "the magic at offset 0 is " + Hex32(Magic) + ", not " + Hex32(Want);
}

// Replaces the bytes of Rows[Index] in Data by Count bytes at Src, the way both the package held
// in memory and the string library do it: the same length in place; otherwise the old bytes are cut
// out (rows behind them move down) and the new ones appended. Bytes another row shares (an alias)
// are never cut or overwritten: the row gets a fresh copy at the end instead.
template <class TRow>
bool ReplaceRowBytes(std::vector<uint8_t>& Data, std::vector<TRow>& Rows, size_t Index,
                     const uint8_t* Src, uint32_t Count) {
    const std::vector<uint8_t> New(Src, Src + Count);   // Src may point into Data
    TRow& Row = Rows[Index];
    // Held in 64 bits so that P + S cannot wrap when both 32-bit fields are large.
    const uint64_t P = Row.Pos, S = Row.Size;
    const bool Inside = P + S <= Data.size();
    bool Shared = false;
    // Two rows share bytes when their half-open ranges overlap: 0..10 and 5..12 do, 0..10 and
    // 10..15 do not. Empty rows own no bytes and are left out on both sides.
    for (size_t I = 0; I < Rows.size() && S > 0; ++I)
        if (I != Index && Rows[I].Size > 0 && Rows[I].Pos < P + S && uint64_t(Rows[I].Pos) + Rows[I].Size > P)
            Shared = true;
    if (Count == S && Inside && !Shared) {
        if (Count > 0) std::memcpy(Data.data() + P, New.data(), Count);
        return true;
    }
    // When the old bytes are shared or lie outside Data they stay where they are, and the row
    // simply points to its new copy.
    const bool Cut = S > 0 && Inside && !Shared;
    // Positions are 32-bit, so the resulting size must fit too. The test comes before the first
    // change, so a refusal leaves Data and Rows as they were.
    if (Data.size() - (Cut ? S : 0) + Count > std::numeric_limits<uint32_t>::max()) return false;
    if (Cut) {
        // Example with rows A 0+4, B 4+6 and C 10+5 (position + size), B getting 8 bytes: bytes 4
        // to 9 go, C moves to 4, and B is appended at 9, which makes 17 bytes in all.
        Data.erase(Data.begin() + std::ptrdiff_t(P), Data.begin() + std::ptrdiff_t(P + S));
        // Only empty rows can start inside the cut (others would share it): they move to its start.
        for (TRow& Other : Rows)
            if (Other.Pos >= P + S) Other.Pos -= uint32_t(S);
            else if (Other.Pos > P) Other.Pos = uint32_t(P);
    }
    // Must follow the cut, since the new position is the end of the shortened data. With Count 0
    // the row becomes an empty one at that end.
    Row.Pos = uint32_t(Data.size());
    Row.Size = Count;
    Data.insert(Data.end(), New.begin(), New.end());
    return true;
}

// Open and read failures are told apart because ReadPackageFile words them differently and uses
// the caller's caption for the second alone.
enum class TReadResult { Ok, OpenFailed, ReadFailed };

// Reads a whole file into Bytes; Problem says why not.
TReadResult ReadFileBytes(const std::string& FileName, std::vector<uint8_t>& Bytes, std::string& Problem) {
    const int Fd = PlatOpenRead(FileName);
    if (Fd < 0) {
        Problem = PlatLastErrorText();
        return TReadResult::OpenFailed;
    }
    uint64_t Size = 0;
    bool Ok = PlatFileSize(Fd, Size);
    if (!Ok) Problem = "its size cannot be read (" + PlatLastErrorText() + ")";
    else if (Size > std::numeric_limits<uint32_t>::max()) Problem = "it is larger than 4 GiB";
    // The size must fit 32 bits because the row positions and sizes into these bytes are 32-bit.
    Ok = Ok && Size <= std::numeric_limits<uint32_t>::max();
    if (Ok) {
        Bytes.resize(size_t(Size));
        // An empty file succeeds without a read; whoever parses the bytes then rejects it as too
        // short for the header.
        Ok = Size == 0 || PlatReadAt(Fd, Bytes.data(), size_t(Size), 0);
        if (!Ok) Problem = "reading its " + std::to_string(Size) + " bytes failed (" + PlatLastErrorText() + ")";
    }
    PlatClose(Fd);
    return Ok ? TReadResult::Ok : TReadResult::ReadFailed;
}

// Reads a whole package file for a library held in memory; when it cannot, reports why (a failed
// read under the caller's caption) and returns false.
bool ReadPackageFile(const std::string& Source, std::vector<uint8_t>& Bytes, const char* ReadCaption) {
    std::string Problem;
    const TReadResult Read = ReadFileBytes(Source, Bytes, Problem);
    if (Read == TReadResult::Ok) return true;
    if (Read == TReadResult::OpenFailed) ReportPackage("Unable to open package ", Source, Problem);
    else ReportPackage("Unable to read package ", Source, Problem, ReadCaption);
    return false;
}

// Reads and checks the header and directory of an open package file.
TPackageError ReadPackageHead(int Fd, uint64_t FileSize, std::vector<TDataLibEntry>& Entries,
                              uint32_t& DirSize, std::string& Problem) {
    uint8_t Header[8];
    if (FileSize < 8) return Fault(TPackageError::Truncated, &Problem, TooShortForHeader(FileSize));
    if (!PlatReadAt(Fd, Header, 8, 0))
        return Fault(TPackageError::Truncated, &Problem, "reading the header failed (" + PlatLastErrorText() + ")");
    // The sum is made in 64 bits: a directory size close to 4 GiB would otherwise wrap to a small
    // number and pass the check against the file size.
    const uint64_t HeadSize = 8 + uint64_t(GetU32LE(Header + 4));
    if (GetU32LE(Header) != PackageMagic)
        return Fault(TPackageError::BadFormat, &Problem, WrongMagic(GetU32LE(Header), PackageMagic));
    if (HeadSize > FileSize)
        return Fault(TPackageError::Truncated, &Problem,
                     "the directory size at offset 4 is " + std::to_string(HeadSize - 8) + " bytes, past the end of the " +
                         std::to_string(FileSize) + "-byte file");
    // Allocated after HeadSize was checked against the file, so a wrong size field cannot ask for
    // more memory than the file is long. The 8 header bytes are read again because
    // ParsePackageDirectory expects them in front of the rows.
    std::vector<uint8_t> Head(static_cast<size_t>(HeadSize));
    if (!PlatReadAt(Fd, Head.data(), Head.size(), 0))
        return Fault(TPackageError::Truncated, &Problem, "reading the directory failed (" + PlatLastErrorText() + ")");
    return ParsePackageDirectory(Head.data(), Head.size(), FileSize, Entries, DirSize, &Problem);
}

}  // namespace

// -- Package directories -------------------------------------------------------------------------

TPackageError ParsePackageDirectory(const uint8_t* Head, uint64_t HeadCount, uint64_t PackageSize,
                                    std::vector<TDataLibEntry>& Entries, uint32_t& DirSize, std::string* Problem) {
    // HeadCount is how many bytes are at Head, PackageSize how long the whole package is. A
    // package left on disk passes its header and directory alone; one in memory passes the same
    // count for both.
    if (HeadCount < 8) return Fault(TPackageError::Truncated, Problem, TooShortForHeader(HeadCount));
    // Together with the directory check below this gives 8 + D <= HeadCount <= PackageSize, so the
    // subtraction for DataSize cannot go below zero.
    if (PackageSize < HeadCount)
        return Fault(TPackageError::Truncated, Problem,
                     "the package is " + std::to_string(PackageSize) + " bytes long, shorter than its " +
                         std::to_string(HeadCount) + "-byte head");
    if (GetU32LE(Head) != PackageMagic) return Fault(TPackageError::BadFormat, Problem, WrongMagic(GetU32LE(Head), PackageMagic));
    const uint32_t D = GetU32LE(Head + 4);
    if (D % DataLibEntrySize != 0)
        return Fault(TPackageError::BadFormat, Problem,
                     "the directory size at offset 4 is " + std::to_string(D) + " bytes, not a whole number of " +
                         std::to_string(DataLibEntrySize) + "-byte rows");
    if (8 + uint64_t(D) > HeadCount)
        return Fault(TPackageError::Truncated, Problem,
                     "the directory size at offset 4 is " + std::to_string(D) + " bytes, past the end of the " +
                         std::to_string(HeadCount) + "-byte file");
    // Row positions count from the end of the directory, not from the start of the package, so
    // they are checked against the data area alone.
    const uint64_t DataSize = PackageSize - 8 - D;
    std::vector<TDataLibEntry> Rows(D / DataLibEntrySize);
    for (size_t I = 0; I < Rows.size(); ++I) {
        const uint8_t* P = Head + 8 + I * DataLibEntrySize;
        TDataLibEntry& Row = Rows[I];
        std::memcpy(Row.Name.data(), P, CStrSize);
        Row.Pos = GetU32LE(P + 16);
        Row.Size = GetU32LE(P + 20);
        Row.FFmt = GetU32LE(P + 24);
        Row.Flags = GetU32LE(P + 28);
        // Added in 64 bits to avoid a wrap. With a data area of 100 bytes, position 90 and size 10
        // just fit, while size 11 is refused. One bad row rejects the whole package.
        if (uint64_t(Row.Pos) + Row.Size > DataSize)
            return Fault(TPackageError::BadFormat, Problem,
                         "the row of \"" + CStrToPChar(Row.Name) + "\" at offset " + std::to_string(8 + I * DataLibEntrySize) +
                             " (position " + std::to_string(Row.Pos) + ", size " + std::to_string(Row.Size) +
                             ") passes the end of the " + std::to_string(DataSize) + "-byte data area");
    }
    // Lookups are binary searches: a directory out of order would hide entries, never more.
    if (!std::is_sorted(Rows.begin(), Rows.end(), NameLess)) std::stable_sort(Rows.begin(), Rows.end(), NameLess);
    // The outputs are set here and nowhere earlier, so a caller's Entries and DirSize are
    // untouched after an error.
    Entries = std::move(Rows);
    DirSize = D;
    return TPackageError::None;
}

// -- Data libraries ----------------------------------------------------------------------------

int32_t TDataLibrary::GetEntry(const CStr& Name) const {
    // Name is compared as given, whereas AddEntry and RenameEntry lower-case theirs first. In an
    // empty library Hi starts at -1, the loop is skipped and the result is -1.
    int32_t Lo = 0, Hi = Entriesn() - 1;
    while (Lo <= Hi) {
        const int32_t Mid = Lo + (Hi - Lo) / 2;
        const int C = CompareCStr(Entry[size_t(Mid)].Name, Name);
        if (C == 0) return Mid;
        if (C < 0) Lo = Mid + 1;
        else Hi = Mid - 1;
    }
    return -1;
}

// Rows behind the removed one move down by one, so indexes obtained earlier for them no longer
// fit.
void TDataLibrary::RemoveEntry(int32_t Index) {
    if (ValidIndex(Index)) Entry.erase(Entry.begin() + Index);
}

bool TDataLibrary::GetEntryData_N(const CStr& Name, TMemoryBlock& Block) {
    const int32_t Index = GetEntry(Name);
    return Index >= 0 && GetEntryData(Index, Block);
}

// Returns true for a new row and false when the name exists; Handle receives the row's index in
// both cases.
bool TDataLibrary::AddEntry(const CStr& Name, int32_t& Handle) {
    CStr Lower;
    LowerCaseCStr16(Lower, Name);
    int32_t Lo = 0, Hi = Entriesn() - 1;
    while (Lo <= Hi) {
        const int32_t Mid = Lo + (Hi - Lo) / 2;
        const int C = CompareCStr(Entry[size_t(Mid)].Name, Lower);
        if (C == 0) {
            Handle = Mid;
            return false;
        }
        if (C < 0) Lo = Mid + 1;
        else Hi = Mid - 1;
    }
    // When the search ends without a match, Lo is the place that keeps the order. Adding "d" to a,
    // c, e: c is smaller, so Lo = 2; e is larger, so Hi = 1; the row goes in at 2 and e moves to
    // 3.
    TDataLibEntry Row;
    Row.Name = Lower;
    Entry.insert(Entry.begin() + Lo, Row);
    Handle = Lo;
    return true;
}

int32_t TDataLibrary::RenameEntry(int32_t Index, const CStr& NewName) {
    if (!ValidIndex(Index)) return -1;
    CStr Lower;
    LowerCaseCStr16(Lower, NewName);
    const int32_t Existing = GetEntry(Lower);
    // The new name equals the present one once lower-cased, so there is nothing to move.
    if (Existing == Index) return Index;
    if (Existing >= 0) {
        ReportMessage(MK_Error, PackageCaption,
                      "Entry name already in use: " + CStrToPChar(Lower) + " in " + Source);
        return -1;
    }
    // Only the row moves: the entry's bytes stay where they are (so not the virtual RemoveEntry,
    // which would drop them from a library held in memory).
    const TDataLibEntry Saved = Entry[size_t(Index)];
    // The row is taken out before the new place is searched, so the returned index already allows
    // for the gap. Renaming "a" to "cc" in a, b, c, d leaves b, c, d and inserts at 2.
    Entry.erase(Entry.begin() + Index);
    int32_t Handle = -1;
    // GetEntry found no such name above, so this inserts a row; the saved fields are then copied
    // into it.
    AddEntry(Lower, Handle);
    TDataLibEntry& Row = Entry[size_t(Handle)];
    Row.Pos = Saved.Pos;
    Row.Size = Saved.Size;
    Row.FFmt = Saved.FFmt;
    Row.Flags = Saved.Flags;
    return Handle;
}

// -- TPackageLibrary ------------------------------------------------------------------------------

TPackageLibrary::~TPackageLibrary() { Close(); }

bool TPackageLibrary::Update() {
    // The exclusive lock waits for running GetEntryData reads, so the handle is not closed beneath
    // them. The old state is dropped first: a failed update leaves the library closed and without
    // entries.
    std::unique_lock Lock(FileMtx);
    PlatClose(FileHandle);
    FileHandle = -1;
    Entry.clear();
    DataPos = 0;

    const int Fd = PlatOpenRead(Source);
    if (Fd < 0) {
        ReportPackage("Unable to open package ", Source, PlatLastErrorText());
        return false;
    }
    uint64_t FileSize = 0;
    std::vector<TDataLibEntry> Rows;
    uint32_t DirSize = 0;
    std::string Problem;
    // Preset so that a failing PlatFileSize is reported as a package that cannot be read.
    TPackageError Error = TPackageError::Truncated;
    if (PlatFileSize(Fd, FileSize)) Error = ReadPackageHead(Fd, FileSize, Rows, DirSize, Problem);
    else Problem = "its size cannot be read (" + PlatLastErrorText() + ")";
    if (Error != TPackageError::None) {
        PlatClose(Fd);
        ReportPackageError(Error, Source, Problem);
        return false;
    }
    Entry = std::move(Rows);
    // File offset of the data area; GetEntryData adds a row's Pos to it. With a 96-byte directory
    // it is 104, and a row at position 10 is read from offset 114.
    DataPos = 8 + DirSize;
    // The handle stays open for later entry reads, until Close or the next Update.
    FileHandle = Fd;
    return true;
}

bool TPackageLibrary::GetEntryData(int32_t Index, TMemoryBlock& Block) {
    if (!ValidIndex(Index)) return false;
    const TDataLibEntry& Row = Entry[size_t(Index)];
    // Shared, so several threads can read entries at once; each read passes its own file offset.
    // Update and Close take the lock exclusively.
    std::shared_lock Lock(FileMtx);
    // Block is resized before the read, so its former contents are gone even if the read then
    // fails. An entry of size 0 gives an empty block and true, unlike in TMemBlockLibrary.
    if (FileHandle < 0 || !Block.Resize(Row.Size)) return false;
    return Row.Size == 0 || PlatReadAt(FileHandle, Block.Memory(), Row.Size, uint64_t(DataPos) + Row.Pos);
}

// The directory is kept: names can still be looked up, but GetEntryData returns false until Update
// opens the file again.
void TPackageLibrary::Close() {
    std::unique_lock Lock(FileMtx);
    PlatClose(FileHandle);
    FileHandle = -1;
}

bool TPackageLibrary::IsOpen() const {
    std::shared_lock Lock(FileMtx);
    return FileHandle >= 0;
}

// -- TMemBlockLibrary -----------------------------------------------------------------------------

bool TMemBlockLibrary::Update() {
    std::vector<uint8_t> Bytes;
    if (!ReadPackageFile(Source, Bytes, PackageCaption)) {
        // A file that cannot be read empties the library, just as LoadBytes does for a file that
        // cannot be parsed.
        Entry.clear();
        DataMem.clear();
        return false;
    }
    return LoadBytes(Bytes.data(), Bytes.size(), true);
}

bool TMemBlockLibrary::LoadMem(const TMemoryBlock& Block) {
    // Refuses a block that claims bytes but has no memory. An empty block passes on and is
    // reported as too short for the header.
    if (Block.Size() > 0 && !Block.Memory()) return false;
    return LoadBytes(Block.Memory(), Block.Size(), false);
}

// FromFile decides what a failure leaves behind: a bad file empties the library, a bad memory
// block leaves the former entries and data in place.
bool TMemBlockLibrary::LoadBytes(const uint8_t* Bytes, uint64_t Count, bool FromFile) {
    std::vector<TDataLibEntry> Rows;
    uint32_t DirSize = 0;
    std::string Problem;
    const TPackageError Error = ParsePackageDirectory(Bytes, Count, Count, Rows, DirSize, &Problem);
    if (Error != TPackageError::None) {
        if (FromFile) {
            Entry.clear();
            DataMem.clear();
        }
        ReportPackageError(Error, Source, Problem);
        return false;
    }
    Entry = std::move(Rows);
    // DirSize is a whole number of rows, so this means no rows at all; bytes behind the header
    // could not be reached through any entry and are dropped.
    if (DirSize < DataLibEntrySize) DataMem.clear();
    else DataMem.assign(Bytes + 8 + DirSize, Bytes + Count);
    return true;
}

bool TMemBlockLibrary::GetEntryData(int32_t Index, TMemoryBlock& Block) {
    if (!ValidIndex(Index)) return false;
    const TDataLibEntry& Row = Entry[size_t(Index)];
    // An empty entry counts as having no data: the result is false and Block keeps what it had.
    if (Row.Size == 0 || uint64_t(Row.Pos) + Row.Size > DataMem.size()) return false;
    // Block borrows the bytes inside DataMem; nothing is copied. The view holds until DataMem
    // changes, so do not keep it across SetEntryData, RemoveEntry or a new load.
    Block = TMemoryBlock::View(DataMem.data() + Row.Pos, Row.Size);
    return true;
}

bool TMemBlockLibrary::SetEntryData(int32_t Index, const TMemoryBlock& Block) {
    if (!ValidIndex(Index) || (Block.Size() > 0 && !Block.Memory())) return false;
    // Block may be a view of this library's own data, because ReplaceRowBytes copies the new bytes
    // before it moves any.
    return ReplaceRowBytes(DataMem, Entry, size_t(Index), Block.Memory(), Block.Size());
}

void TMemBlockLibrary::RemoveEntry(int32_t Index) {
    if (!ValidIndex(Index)) return;
    // Storing an empty block first cuts the entry's bytes out and corrects the positions of the
    // other rows; this needs the row still in place. Bytes that another row shares remain.
    SetEntryData(Index, TMemoryBlock{});
    TDataLibrary::RemoveEntry(Index);
}

// -- TStringLibrary ------------------------------------------------------------------------------

int32_t TStringLibrary::AddEntry() {
    // A row without references is reused before the list grows. Handles are index + 1, which
    // leaves 0 free to mean no entry.
    for (int32_t I = std::max(FirstEmpty, 0); I < Entries(); ++I)
        if (Entry[size_t(I)].RefCount == 0) {
            Entry[size_t(I)].RefCount = 1;
            return I + 1;
        }
    TStringLibEntry Row;
    Row.RefCount = 1;
    Entry.push_back(Row);
    return Entries();
}

bool TStringLibrary::IncEntryReferece(int32_t Handle) {
    if (!ValidHandle(Handle)) return false;
    ++Entry[size_t(Handle - 1)].RefCount;
    return true;
}

void TStringLibrary::ReleaseEntry(int32_t& Handle) {
    // The row is reset but not erased, since erasing would shift the handles of the rows behind
    // it. Its text bytes stay in DataMem; a text set later for the same row is appended.
    if (ValidHandle(Handle)) {
        TStringLibEntry& Row = Entry[size_t(Handle - 1)];
        if (Row.RefCount > 0 && --Row.RefCount == 0) {
            Row = TStringLibEntry{};
            FirstEmpty = std::max(FirstEmpty, Handle - 1);
        }
    }
    // The caller's variable is cleared in every case, also when other references remain or the
    // handle was not valid.
    Handle = 0;
}

bool TStringLibrary::GetEntryData(int32_t Handle, std::string& Text) const {
    if (!ValidHandle(Handle)) return false;
    const TStringLibEntry& Row = Entry[size_t(Handle - 1)];
    // An entry without text clears Text and returns false; a bad handle or a range outside DataMem
    // returns false with Text unchanged.
    if (Row.Size == 0) {
        Text.clear();
        return false;
    }
    if (uint64_t(Row.Pos) + Row.Size > DataMem.size()) return false;
    Text.assign(reinterpret_cast<const char*>(DataMem.data()) + Row.Pos, Row.Size);
    return true;
}

bool TStringLibrary::SetEntryData(int32_t Handle, std::string_view Text) {
    // Setting an empty text gives up one reference instead of storing anything, and the result is
    // false even when that worked. ReleaseEntry zeroes the variable it is given, hence the copy.
    if (Text.empty()) {
        int32_t Copy = Handle;
        ReleaseEntry(Copy);
        return false;
    }
    if (!ValidHandle(Handle) || Text.size() > std::numeric_limits<uint32_t>::max()) return false;
    return ReplaceRowBytes(DataMem, Entry, size_t(Handle - 1), reinterpret_cast<const uint8_t*>(Text.data()),
                           uint32_t(Text.size()));
}

bool TStringLibrary::Update() {
    std::vector<uint8_t> Bytes;
    if (!ReadPackageFile(Source, Bytes, "Data package")) {   // the string library's own caption
        Entry.clear();
        DataMem.clear();
        return false;
    }
    return LoadBytes(Bytes.data(), Bytes.size(), true);
}

bool TStringLibrary::LoadMem(const TMemoryBlock& Block) {
    if (Block.Size() > 0 && !Block.Memory()) return false;
    // A failed load returns here with the former rows, data and FirstEmpty all intact.
    if (!LoadBytes(Block.Memory(), Block.Size(), false)) return false;
    FirstEmpty = 0;
    return true;
}

bool TStringLibrary::LoadBytes(const uint8_t* Bytes, uint64_t Count, bool FromFile) {
    enum { Ok, Truncated, BadFormat } Result = Ok;
    std::string Problem;
    std::vector<TStringLibEntry> Rows;
    // Starts at the end of the input, so the data area is empty unless a table with entries is
    // found.
    uint64_t DataStart = Count;
    if (Count < 8) {
        Result = Truncated;
        Problem = TooShortForHeader(Count);
    } else if (GetU32LE(Bytes) != StringLibMagic) {
        Result = BadFormat;
        Problem = WrongMagic(GetU32LE(Bytes), StringLibMagic);
    } else {
        const uint32_t T = GetU32LE(Bytes + 4);
        // T counts one row more than there are entries, for the zero row that SaveToStream puts
        // behind them. With 16-byte rows, T = 64 means 3 entries and data from offset 72. The
        // guard keeps a T smaller than one row from wrapping below zero.
        const uint32_t N = T >= StringLibEntrySize ? T / StringLibEntrySize - 1 : 0;
        const std::string TableAt = "the table size at offset 4 is " + std::to_string(T) + " bytes";
        if (T % StringLibEntrySize != 0) {
            Result = BadFormat;
            Problem = TableAt + ", not a whole number of " + std::to_string(StringLibEntrySize) + "-byte rows";
        } else if (N > 0 && 8 + uint64_t(T) > Count) {   // N = 0 is the 8-byte header alone: nothing behind it is read
            Result = Truncated;
            Problem = TableAt + ", past the end of the " + std::to_string(Count) + "-byte file";
        } else if (N > 0) {
            DataStart = 8 + uint64_t(T);
        }
        Rows.resize(Result == Ok ? N : 0);
    }
    const uint64_t DataSize = Count - DataStart;
    for (size_t I = 0; I < Rows.size() && Result == Ok; ++I) {
        const uint8_t* P = Bytes + 8 + I * StringLibEntrySize;
        // The four fields are filled by position, so the member order of TStringLibEntry must
        // match the order SaveToStream writes: reserved, RefCount, Pos, Size.
        Rows[I] = {GetU32LE(P), GetU32LE(P + 4), GetU32LE(P + 8), GetU32LE(P + 12)};
        // Positions count from the start of the data area; the 64-bit sum cannot wrap.
        if (uint64_t(Rows[I].Pos) + Rows[I].Size > DataSize) {
            Result = BadFormat;
            Problem = "row " + std::to_string(I + 1) + " at offset " + std::to_string(8 + I * StringLibEntrySize) +
                      " (position " + std::to_string(Rows[I].Pos) + ", size " + std::to_string(Rows[I].Size) +
                      ") passes the end of the " + std::to_string(DataSize) + "-byte data area";
        }
    }
    if (Result != Ok) {
        // A bad memory block is reported under its own caption and leaves the library as it was; a
        // bad file clears it.
        if (!FromFile) {
            ReportMessage(MK_Error, "String Library", "Invalid library format " + Source + ": " + Problem + ".");
            return false;
        }
        Clear();
        if (Result == Truncated) ReportPackage("Unable to read package ", Source, Problem, "Data package");
        else ReportPackage("Invalid Package format ", Source, Problem);
        return false;
    }
    Entry = std::move(Rows);
    DataMem.assign(Bytes + DataStart, Bytes + Count);
    return true;
}

bool TStringLibrary::SaveToStream(TDataStream& Stream) const {
    Stream.WriteDWord(StringLibMagic);
    // The size includes the closing zero row: 2 entries with 16-byte rows give 48, from which
    // LoadBytes gets 48 / 16 - 1 = 2.
    Stream.WriteDWord(uint32_t(Entries() + 1) * StringLibEntrySize);
    // An empty library is its 8-byte header alone. The size field still says one row, which
    // LoadBytes accepts because it reads nothing behind the header when there are no entries.
    if (Entries() == 0) return true;
    // Rows without references are written too, so each handle names the same row after loading.
    for (const TStringLibEntry& Row : Entry) {
        Stream.WriteDWord(Row.reserved);
        Stream.WriteDWord(Row.RefCount);
        Stream.WriteDWord(Row.Pos);
        Stream.WriteDWord(Row.Size);
    }
    const uint8_t Zero[StringLibEntrySize] = {};
    // LoadBytes skips this row when it works out where the data starts; without it every text
    // position would be off by one row.
    Stream.Write(Zero, StringLibEntrySize);
    Stream.Write(DataMem.data(), uint32_t(DataMem.size()));
    return true;
}

// Handles given out before no longer refer to their texts after this.
void TStringLibrary::Clear() {
    Entry.clear();
    FirstEmpty = 0;
    DataMem.clear();
}
