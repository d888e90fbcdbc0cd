// Files held in memory, for the fuzzers of the save file and the save games: the block file's file
// layer (the one the store and the save routines use for every file access) over a map of paths,
// so a harness runs the production code as the game does, without a disk.
//
// Files are sparse: only the 4 KB pages written so far are held, and the holes read as zeros, so
// an index that points far into a file costs no memory for the bytes in between. A write or a
// replacement that would make a file larger than SizeLimit is refused, as a full disk refuses it.
// A handle keeps the file it opened when the name is replaced or removed, as a POSIX handle does.
// Paths are compared exactly; a folder is the text up to the last "/".
//
// Threads: one thread (a harness runs one input at a time).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/data/world/QV_BlockFile.h"

class TMemoryFiles final : public TBlockFileIO {
public:
    uint64_t SizeLimit = 64u << 20;

    // Every file and handle gone.
    void Clear() {
        Files.clear();
        Handles.clear();
    }
    // Path's whole content, made or replaced.
    bool Put(const std::string& Path, std::span<const uint8_t> Bytes) { return ReplaceWhole(Path, Bytes); }

    int Open(const std::string& Path, bool Create) override {
        auto It = Files.find(Path);
        if (It == Files.end()) {
            if (!Create) return -1;
            It = Files.emplace(Path, std::make_shared<TFile>()).first;
        }
        for (size_t H = 0; H < Handles.size(); ++H)
            if (!Handles[H]) {
                Handles[H] = It->second;
                return int(H);
            }
        Handles.push_back(It->second);
        return int(Handles.size() - 1);
    }
    void Close(int Fd) override {
        if (Of(Fd)) Handles[size_t(Fd)].reset();
    }
    bool Size(int Fd, uint64_t& Size) override {
        const TFile* F = Of(Fd);
        if (!F) return false;
        Size = F->Size;
        return true;
    }
    bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) override {
        const TFile* F = Of(Fd);
        if (!F || Offset > F->Size || Count > F->Size - Offset) return false;
        Read(*F, static_cast<uint8_t*>(Buf), Count, Offset);
        return true;
    }
    bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) override {
        TFile* F = Of(Fd);
        if (!F || Offset > SizeLimit || Count > SizeLimit - Offset) return false;
        Write(*F, static_cast<const uint8_t*>(Buf), Count, Offset);
        return true;
    }
    bool Sync(int Fd) override { return Of(Fd) != nullptr; }
    bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) override {
        if (Bytes.size() > SizeLimit) return false;
        auto F = std::make_shared<TFile>();
        Write(*F, Bytes.data(), Bytes.size(), 0);
        Files[Path] = std::move(F);
        return true;
    }
    bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) override {
        const auto It = Files.find(Path);
        if (It == Files.end()) return false;
        Bytes.resize(size_t(It->second->Size));
        Read(*It->second, Bytes.data(), Bytes.size(), 0);
        return true;
    }
    bool Remove(const std::string& Path) override {
        Files.erase(Path);
        return true;
    }
    bool IsFile(const std::string& Path) override { return Files.count(Path) != 0; }
    bool CanRead(const std::string& Path) override { return IsFile(Path); }
    std::vector<std::string> FileNames(const std::string& Folder) override {
        std::vector<std::string> Names;   // the map keeps them sorted
        for (const auto& [Path, F] : Files)
            if (Path.size() > Folder.size() && Path.compare(0, Folder.size(), Folder) == 0 &&
                Path.find('/', Folder.size()) == std::string::npos)
                Names.push_back(Path.substr(Folder.size()));
        return Names;
    }

private:
    static constexpr uint64_t PageSize = 4096;
    struct TFile {
        uint64_t Size = 0;
        std::unordered_map<uint64_t, std::array<uint8_t, PageSize>> Pages;   // by page number
    };

    TFile* Of(int Fd) const { return Fd >= 0 && size_t(Fd) < Handles.size() ? Handles[size_t(Fd)].get() : nullptr; }

    static void Read(const TFile& F, uint8_t* Out, size_t Count, uint64_t Offset) {
        while (Count > 0) {
            const uint64_t In = Offset % PageSize;
            const size_t Take = size_t(std::min<uint64_t>(Count, PageSize - In));
            const auto It = F.Pages.find(Offset / PageSize);
            if (It == F.Pages.end()) std::memset(Out, 0, Take);
            else std::memcpy(Out, It->second.data() + In, Take);
            Out += Take;
            Offset += Take;
            Count -= Take;
        }
    }
    static void Write(TFile& F, const uint8_t* In, size_t Count, uint64_t Offset) {
        F.Size = std::max(F.Size, Offset + Count);
        while (Count > 0) {
            const uint64_t At = Offset % PageSize;
            const size_t Take = size_t(std::min<uint64_t>(Count, PageSize - At));
            std::memcpy(F.Pages[Offset / PageSize].data() + At, In, Take);   // a new page starts zeroed
            In += Take;
            Offset += Take;
            Count -= Take;
        }
    }

    std::map<std::string, std::shared_ptr<TFile>> Files;
    std::vector<std::shared_ptr<TFile>> Handles;   // by handle; null once closed
};
