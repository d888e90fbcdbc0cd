/*
 * Turns the name in a data source into a file path and moves whole files between disk and memory
 * blocks. Both readers fetch the name text, check it and compose a path, then end in
 * ReadWholeFile, which opens, sizes, reads and closes. No state is kept here: folders come from
 * the handle table, the current data folder or the caller's list.
 */
#include "core/data/LM_DataFiles.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/data/LM_FileNames.h"
#include "core/base/LM_MessageSink.h"
#include "platform/LP_Files.h"

namespace {

void ReportReadFailure(const std::string& FileName) {
    ReportMessage(3, "File IO", "Unable to read contents of file: " + FileName);
}

// Opens and reads FileName whole into Block. No message when it cannot be opened.
bool ReadWholeFile(const std::string& FileName, TMemoryBlock& Block) {
    const int Fd = PlatOpenRead(FileName);
    if (Fd < 0) return false;
    uint64_t Size = 0;
    // Block sizes are 32-bit, so a file of 4 GiB or more is refused before the cast could cut its
    // size down.
    bool Ok = PlatFileSize(Fd, Size) && Size <= std::numeric_limits<uint32_t>::max() &&
              Block.Resize(uint32_t(Size));
    if (Ok && Size > 0) Ok = PlatReadAt(Fd, Block.Memory(), size_t(Size), 0);
    PlatClose(Fd);
    if (!Ok) ReportReadFailure(FileName);
    return Ok;
}

// True means refused and already reported, so the caller only has to return false.
bool RefuseUnsafeName(const std::string& Name) {
    if (IsSafeDataName(Name)) return false;
    ReportMessage(3, "File IO", "Refused file name: " + Name);
    return true;
}

}  // namespace

bool ReadDataSourceFile(const TDataSource& Src, TMemoryBlock& Block) {
    std::string Name;
    if (!GetDataSourceText(Src, Name)) return false;
    const bool FromData = (Src.SrcType & DS_NameMask) == DS_NameCStr;
    std::string FileName;
    if (Src.SrcHndl != 0) {
        // Handles count from 1, so the count itself is the last valid one.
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
    if (!GetDataSourceText(Src, Name) || RefuseUnsafeName(Name)) return false;
    for (const std::string& Folder : List.SearchOrder()) {
        const std::string FileName = Folder + Name;
        if (PlatFindPath(FileName).empty()) continue;
        return ReadWholeFile(FileName, Block);
    }
    return false;
}

bool WriteMemBlockFile(std::string_view FileName, const TMemoryBlock& Block) {
    if (Block.Size() > 0 && !Block.Memory()) return false;
    return PlatWriteFileAtomic(FileName, Block.Memory(), Block.Size());
}

bool CreateDirectoryPath(std::string_view Path) {
    const std::string Native = PlatNativePath(Path);
    size_t Scan = 0;
    if (Native.size() >= 2 && Native[1] == ':') Scan = std::min<size_t>(3, Native.size());
    while (Scan < Native.size() && Native[Scan] == '/') ++Scan;   // the root exists
    // Parents are created before children: "C:/save/slot" starts at Scan 3, makes "C:/save" (Cut
    // 7), then the whole path (Cut 12).
    while (Scan < Native.size()) {
        size_t Cut = Native.find('/', Scan);
        if (Cut == Scan) break;   // a doubled separator ends the path
        if (Cut == std::string::npos) Cut = Native.size();
        PlatCreateDir(Native.substr(0, Cut));
        Scan = Cut + 1;
    }
    return true;
}
