/*
 * Holds three kinds of folder text, each behind its own mutex: one current folder, a process-wide
 * table and search list objects. Adding a folder to the table or to a list gives a handle, index +
 * 1, so 0 can mean none. Table entries leave only when the whole table is cleared, while a list
 * slot whose count falls to 0 is skipped by searches and may be reused. Texts are returned as
 * copies, so callers need no lock to use them.
 */
#include "core/data/LM_FilePaths.h"

#include <algorithm>

#include "core/data/LM_FileNames.h"
#include "core/state/LM_ProgramState.h"

// -- The remembered current folder ---------------------------------------------------------------

namespace {
std::mutex CurrentDirMtx;   // guards CurrentDir and CurrentDirSet
std::string CurrentDir;
bool CurrentDirSet = false;
}  // namespace

std::string GetCurrentDataDir() {
    std::scoped_lock Lock(CurrentDirMtx);
    // The flag, not the text, tells whether a folder was set, because "" is itself a valid choice.
    return CurrentDirSet ? CurrentDir : MainState().ExeDir;
}

void SetCurrentDataDir(std::string Dir) {
    std::scoped_lock Lock(CurrentDirMtx);
    // An empty text stays empty: a "/" added to it would name the root folder.
    if (!Dir.empty() && !IsPathSeparator(Dir.back())) Dir += '/';
    CurrentDir = std::move(Dir);
    CurrentDirSet = true;
}

// -- The directory table (FilePaths) -------------------------------------------------------------

namespace {
std::mutex FilePathsMtx;   // guards FilePaths
std::vector<TFilePath> FilePaths;
}  // namespace

void TFilePath::SetPath(std::string_view Text) {
    Path = Text;
    if (Path.empty() || !IsPathSeparator(Path.back())) Path += '\\';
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
    if (Text.empty() || !IsPathSeparator(Text.back())) Text += '\\';
    std::scoped_lock Lock(PathsMtx);
    size_t Free = FPath.size();
    for (size_t I = 0; I < FPath.size(); ++I) {
        if (FPath[I].Path == Text) {
            // A freed slot keeps its text, so adding that folder again revives it under its old
            // handle with count 1.
            FPath[I].RefCount = std::max(FPath[I].RefCount, 0) + 1;
            return uint32_t(I + 1);
        }
        // The scan goes on past a free slot, since the same text may sit further down and must not
        // be entered twice.
        if (FPath[I].RefCount < 1) Free = I;
    }
    if (Free == FPath.size()) FPath.emplace_back();
    FPath[Free].Path = std::move(Text);
    FPath[Free].RefCount = 1;
    return uint32_t(Free + 1);
}

void TSharedFilePaths::Remove(uint32_t Handle) {
    std::scoped_lock Lock(PathsMtx);
    if (Handle < 1 || Handle > FPath.size()) return;
    // The slot stays in place so that other handles keep their meaning. With A = 1 and B = 2,
    // removing A and adding C gives C handle 1, and SearchOrder is B, C.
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
