/*
 * Builds package and string library images in memory, then hands them to an atomic file write.
 * AddEntry stores the bytes in Blobs and a row in Entries that refers to them by index; AddAlias
 * adds another row with the same index. Both go through CheckName, which keeps the keys lower-case
 * and unique. Build sorts a copy of the rows, places each blob once and emits header, directory
 * and data. String libraries take another path: TStringLibrary produces their bytes.
 */
#include "tools/LMT_PackageWriter.h"

#include <algorithm>
#include <limits>

#include "core/data/LM_DataStream.h"
#include "core/data/LM_DataManager.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"

namespace {

const char* const WriterCaption = "Package Writer";

void PutU32LE(std::vector<uint8_t>& Out, uint32_t V) {
    // The multiplication binds before the shift, so the low byte goes first: 0x110 is written as
    // 10 01 00 00 (hex).
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}

}  // namespace

// -- Packages ---------------------------------------------------------------------------------

int32_t TPackageWriter::Find(const CStr& Name) const {
    // Compares whole keys exactly, so callers must pass a name already lower-cased.
    for (size_t I = 0; I < Entries.size(); ++I)
        if (Entries[I].Name == Name) return int32_t(I);
    return -1;
}

bool TPackageWriter::CheckName(std::string_view Name, CStr& Out) const {
    std::string Why;
    if (Name.empty()) Why = "empty entry name";
    else if (Name.size() > size_t(CStrSize)) Why = "entry name longer than 16 bytes: " + std::string(Name);
    else if (Name.find('\0') != std::string_view::npos) Why = "entry name holds a zero byte";
    if (Why.empty()) {
        // Out is filled only after the length and zero-byte tests pass. The duplicate search uses
        // the lower-cased key, so ABC is refused when abc is present.
        LowerCaseCStr16(Out, StrToCStr(Name));
        if (Find(Out) >= 0) Why = "entry name used twice: " + CStrToPChar(Out);
    }
    if (Why.empty()) return true;
    ReportMessage(MK_Error, WriterCaption, "Refused " + Why);
    return false;
}

bool TPackageWriter::AddEntry(std::string_view Name, std::vector<uint8_t> Bytes, uint32_t FFmt, uint32_t Flags) {
    CStr Key;
    if (!CheckName(Name, Key)) return false;
    if (Bytes.size() > std::numeric_limits<uint32_t>::max()) {
        ReportMessage(MK_Error, WriterCaption, "Refused entry larger than 4 GiB: " + std::string(Name));
        return false;
    }
    // The blob goes in first, so its index is size() - 1 when the row is made.
    Blobs.push_back(std::move(Bytes));
    Entries.push_back({Key, FFmt, Flags, int32_t(Blobs.size() - 1)});
    return true;
}

bool TPackageWriter::AddAlias(std::string_view Name, std::string_view ExistingName, uint32_t FFmt,
                              uint32_t Flags) {
    CStr Existing;
    LowerCaseCStr16(Existing, StrToCStr(ExistingName));
    // A name over 16 bytes cannot belong to any entry, so it is ruled out by length, whatever key
    // it converted to.
    const int32_t Target = ExistingName.size() <= size_t(CStrSize) ? Find(Existing) : -1;
    if (Target < 0) {
        ReportMessage(MK_Error, WriterCaption, "Refused alias of a missing entry: " + std::string(ExistingName));
        return false;
    }
    CStr Key;
    if (!CheckName(Name, Key)) return false;
    // Shares the blob index, not the bytes. An alias of an alias therefore ends at the same blob.
    Entries.push_back({Key, FFmt, Flags, Entries[size_t(Target)].Blob});
    return true;
}

std::vector<uint8_t> TPackageWriter::Build() const {
    std::vector<TPending> Sorted = Entries;
    std::sort(Sorted.begin(), Sorted.end(),
              [](const TPending& A, const TPending& B) { return CompareCStr(A.Name, B.Name) < 0; });

    // Data in directory order; an aliased blob is stored once, where its first name needs it.
    std::vector<uint64_t> BlobPos(Blobs.size(), std::numeric_limits<uint64_t>::max());
    std::vector<int32_t> Order;
    uint64_t DataSize = 0;
    // The maximum value marks a blob not yet placed. With a (10 bytes), b as alias of a, and c (5
    // bytes), a and b get position 0, c gets 10, and DataSize ends at 15.
    for (const TPending& E : Sorted)
        if (BlobPos[size_t(E.Blob)] == std::numeric_limits<uint64_t>::max()) {
            BlobPos[size_t(E.Blob)] = DataSize;
            DataSize += Blobs[size_t(E.Blob)].size();
            Order.push_back(E.Blob);
        }
    const uint64_t DirSize = uint64_t(Sorted.size()) * DataLibEntrySize;
    // The sums are 64-bit so that this test sees an overflow before the casts to uint32_t below
    // could cut it off.
    if (DataSize > std::numeric_limits<uint32_t>::max() || DirSize > std::numeric_limits<uint32_t>::max()) {
        ReportMessage(MK_Error, WriterCaption, "Refused package larger than 4 GiB");
        return {};
    }

    std::vector<uint8_t> Out;
    Out.reserve(size_t(8 + DirSize + DataSize));
    PutU32LE(Out, PackageMagic);
    PutU32LE(Out, uint32_t(DirSize));
    for (const TPending& E : Sorted) {
        Out.insert(Out.end(), E.Name.begin(), E.Name.end());
        // Relative to the start of the data, not of the file. The fields written per row must add
        // up to DataLibEntrySize, on which DirSize relies.
        PutU32LE(Out, uint32_t(BlobPos[size_t(E.Blob)]));
        PutU32LE(Out, uint32_t(Blobs[size_t(E.Blob)].size()));
        PutU32LE(Out, E.FFmt);
        PutU32LE(Out, E.Flags);
    }
    // Must follow the order in which positions were given out.
    for (int32_t Blob : Order) Out.insert(Out.end(), Blobs[size_t(Blob)].begin(), Blobs[size_t(Blob)].end());
    return Out;
}

bool TPackageWriter::Save(std::string_view Path) const {
    const std::vector<uint8_t> Bytes = Build();
    // A finished image has at least its 8-byte header, so empty can only mean that Build refused.
    if (Bytes.empty()) return false;
    return PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size());
}

// -- String libraries --------------------------------------------------------------------------

std::vector<uint8_t> BuildStringLibrary(const std::vector<std::string>& Texts) {
    TStringLibrary Lib;
    for (const std::string& Text : Texts) {
        // A row is added even for an empty text, which keeps later handles in step: in {a, empty,
        // c}, c has handle 3.
        const int32_t Handle = Lib.AddEntry();
        if (!Text.empty()) Lib.SetEntryData(Handle, Text);   // an empty text would release the row
    }
    TDataStream Stream;
    Lib.SaveToStream(Stream);
    return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

bool SaveStringLibrary(std::string_view Path, const std::vector<std::string>& Texts) {
    const std::vector<uint8_t> Bytes = BuildStringLibrary(Texts);
    return PlatWriteFileAtomic(Path, Bytes.data(), Bytes.size());
}
