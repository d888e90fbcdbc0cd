// The platform's files with one refused call put in, for the block file and the save games: call
// number FailAt among the calls that change the disk (opening, writing, flushing, replacing a
// whole file) reports a failure once; every other call goes through. With Landed the failing call
// does its work first and then reports the failure (a flush whose error comes after the data
// reached the disk, a write whose error comes late); without, it does nothing. Unlike a crash,
// reading goes on working, as it does in a game that hit one bad write. RefuseRemove refuses every
// deletion (the file stays).
#pragma once

#include <string>
#include <vector>

#include "game/data/world/QV_BlockFile.h"

class TFailingFileIO final : public TBlockFileIO {
public:
    int FailAt = -1;
    bool Landed = false;
    int Calls = 0;        // calls that change the disk, so far
    bool Failed = false;  // the refused call came
    bool RefuseRemove = false;

    int Open(const std::string& Path, bool Create) override { return Refuse() ? -1 : Real().Open(Path, Create); }
    void Close(int Fd) override { Real().Close(Fd); }
    bool Size(int Fd, uint64_t& Size) override { return Real().Size(Fd, Size); }
    bool ReadAt(int Fd, void* Buf, size_t Count, uint64_t Offset) override { return Real().ReadAt(Fd, Buf, Count, Offset); }
    bool WriteAt(int Fd, const void* Buf, size_t Count, uint64_t Offset) override {
        if (!Refuse()) return Real().WriteAt(Fd, Buf, Count, Offset);
        if (Landed) Real().WriteAt(Fd, Buf, Count, Offset);
        return false;
    }
    bool Sync(int Fd) override {
        if (!Refuse()) return Real().Sync(Fd);
        if (Landed) Real().Sync(Fd);
        return false;
    }
    bool ReplaceWhole(const std::string& Path, std::span<const uint8_t> Bytes) override {
        if (!Refuse()) return Real().ReplaceWhole(Path, Bytes);
        if (Landed) Real().ReplaceWhole(Path, Bytes);
        return false;
    }
    bool ReadWhole(const std::string& Path, std::vector<uint8_t>& Bytes) override { return Real().ReadWhole(Path, Bytes); }
    bool Remove(const std::string& Path) override { return !RefuseRemove && Real().Remove(Path); }
    bool IsFile(const std::string& Path) override { return Real().IsFile(Path); }
    bool CanRead(const std::string& Path) override { return Real().CanRead(Path); }
    std::vector<std::string> FileNames(const std::string& Folder) override { return Real().FileNames(Folder); }

private:
    static TBlockFileIO& Real() { return PlatformBlockFileIO(); }
    bool Refuse() {
        if (Calls++ != FailAt) return false;
        Failed = true;
        return true;
    }
};
