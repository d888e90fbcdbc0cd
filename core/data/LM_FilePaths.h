// The folders data is read from. This unit owns:
//   - the remembered current folder (where SrcHndl 0 and relative names are read from);
//   - the directory table FilePaths (1-based handles, held in TDataSource.SrcHndl);
//   - TSharedFilePaths, the reference-counted search lists.
//
// Threads: the current folder, FilePaths and every TSharedFilePaths lock themselves; any thread
// may read files through them (texture loading runs on other threads).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// -- The remembered current folder ---------------------------------------------------------------

// Starts as ExeDir (once known); "" means the process's working folder. ChangeCurrentDir sets it.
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
