// TDataStream, a little-endian, unaligned cursor over one memory block: the base of the content
// reader and writer and of the settings-chunk stream. This unit owns:
//   - the block a stream reads or writes (its own, or one lent to it as a view);
//   - bounds-checked reads of numbers, 16-byte names and length-prefixed strings;
//   - writes that grow the block.
//
// Threads: a TDataStream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/LM_MemoryBlock.h"
#include "core/names/LM_Names.h"

// Reads never leave the block: a read that would pass Size copies nothing, zero-fills what it was
// to fill (numbers read as 0, texts stay unchanged), leaves the position where it was and sets the
// stream's read error, which stays set until ClearReadError or AssignMemBlock. A parser may thus
// read a whole record and check ReadFailed once. Writes grow the block (a heap block grows ahead in
// doubling steps; Size is always exactly the bytes written). A write to a resource block
// (read-only) is refused: it returns 0 and stores nothing.
class TDataStream {
public:
    TDataStream() = default;          // an empty heap block of its own
    virtual ~TDataStream() = default;
    TDataStream(const TDataStream&) = delete;
    TDataStream& operator=(const TDataStream&) = delete;

    // -- The block --
    // The block: read its Size, or hand it to WriteMemBlockFile.
    const TMemoryBlock& GetMemBlock() const { return Mem; }
    // The stream works on Block from now on (what it owned before is freed): position 0, read error
    // cleared. Pass an owned block to hand it over, or Block.Borrow() to lend one the caller keeps.
    void AssignMemBlock(TMemoryBlock Block);
    // Takes the block out (the stream is left an empty heap block at position 0).
    TMemoryBlock TakeMemBlock();
    // Resize on the block; the position offset is kept.
    bool SetSize(uint32_t NewSize) { return Mem.Resize(NewSize); }
    uint32_t Size() const { return Mem.Size(); }
    const uint8_t* Memory() const { return Mem.Memory(); }

    // -- Position --
    // Any value is accepted; reads beyond Size fail, a write beyond Size zero-fills the gap.
    uint32_t GetStreamPos() const { return Pos; }
    void SetStreamPos(uint32_t NewPos) { Pos = NewPos; }
    // Bytes between the position and Size (0 when the position is beyond Size).
    uint32_t Remaining() const { return Pos < Mem.Size() ? Mem.Size() - Pos : 0; }

    // -- Reading --
    uint32_t Read(void* Buffer, uint32_t Count);   // Count, or 0 when refused
    uint32_t ReadDWord();
    uint16_t ReadWord();
    uint8_t ReadByte();
    float ReadFloat();
    bool ReadCStr(CStr& Name);                      // 16 bytes
    // A 32-bit length L, then L bytes. L = 0 leaves S as it was. A length that passes the end is
    // refused as a whole: S unchanged, position unchanged, false.
    bool ReadString(std::string& S);
    bool ReadFailed() const { return ReadError; }
    void ClearReadError() { ReadError = false; }

    // -- Writing --
    // Store at the position and advance; Size grows to the position when it passes Size. Writing
    // inside the used bytes overwrites them.
    uint32_t Write(const void* Buffer, uint32_t Count);   // Count, or 0 when refused
    void WriteDWord(uint32_t V);
    void WriteWord(uint16_t V);
    void WriteByte(uint8_t V);
    void WriteFloat(float V);
    void WriteCStr(const CStr& Name);
    void WriteString(std::string_view S);   // 32-bit length, then the bytes; no terminator
    void WriteLine(std::string_view S);     // the bytes, then CR LF

protected:
    // Makes room for Count bytes at the position; false when the block cannot grow.
    bool Reserve(uint32_t Count);
    // True when Count bytes can be read at the position; otherwise sets the read error.
    bool CanRead(uint32_t Count);

    TMemoryBlock Mem;
    uint32_t Pos = 0;
    bool ReadError = false;
};
