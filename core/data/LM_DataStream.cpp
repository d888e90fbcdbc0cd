/*
 * Reads and writes binary values at a cursor, Pos, in one memory block held by the stream. Reads
 * pass CanRead, which checks bounds and sets ReadError; later good reads do not clear it, so a
 * caller can read several fields and test once. Writes pass Reserve, which makes room and raises
 * Mem.Used before the bytes are copied. Integers and floats are stored low byte first.
 */
#include "core/data/LM_DataStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

void TDataStream::AssignMemBlock(TMemoryBlock Block) {
    Mem = std::move(Block);
    Pos = 0;
    ReadError = false;
}

TMemoryBlock TDataStream::TakeMemBlock() {
    TMemoryBlock Taken = std::move(Mem);
    Mem = TMemoryBlock();
    Pos = 0;
    ReadError = false;
    return Taken;
}

bool TDataStream::CanRead(uint32_t Count) {
    // Testing Pos first keeps the subtraction from wrapping: with size 10 and Pos 12 it would
    // yield a huge remainder.
    if (Pos <= Mem.Size() && Count <= Mem.Size() - Pos) return true;
    ReadError = true;
    return false;
}

uint32_t TDataStream::Read(void* Buffer, uint32_t Count) {
    if (Count == 0) return 0;
    if (!CanRead(Count)) {
        // A read is all or nothing: with 3 bytes left, ReadDWord returns 0 and Pos stays put.
        std::memset(Buffer, 0, Count);
        return 0;
    }
    std::memcpy(Buffer, Mem.Memory() + Pos, Count);
    Pos += Count;
    return Count;
}

uint32_t TDataStream::ReadDWord() {
    uint8_t B[4];
    Read(B, 4);
    return uint32_t(B[0]) | uint32_t(B[1]) << 8 | uint32_t(B[2]) << 16 | uint32_t(B[3]) << 24;
}

uint16_t TDataStream::ReadWord() {
    uint8_t B[2];
    Read(B, 2);
    return uint16_t(B[0] | B[1] << 8);
}

uint8_t TDataStream::ReadByte() {
    uint8_t B;
    Read(&B, 1);
    return B;
}

float TDataStream::ReadFloat() {
    const uint32_t Bits = ReadDWord();
    float F;
    std::memcpy(&F, &Bits, 4);
    return F;
}

bool TDataStream::ReadCStr(CStr& Name) { return Read(Name.data(), CStrSize) == CStrSize; }

bool TDataStream::ReadString(std::string& S) {
    const uint32_t Start = Pos;
    if (!CanRead(4)) return false;
    const uint32_t Len = ReadDWord();
    // A zero length counts as success and leaves S as it was.
    if (Len == 0) return true;
    if (!CanRead(Len)) {
        // Steps back over the length, so a failed call leaves the cursor where it began.
        Pos = Start;
        return false;
    }
    S.assign(reinterpret_cast<const char*>(Mem.Memory() + Pos), Len);
    Pos += Len;
    return true;
}

bool TDataStream::Reserve(uint32_t Count) {
    // Summed in 64 bits, since 4294967290 + 10 would wrap to 4 in 32.
    const uint64_t End = uint64_t(Pos) + Count;
    if (End > std::numeric_limits<uint32_t>::max()) return false;
    if (Mem.Kind() == MB_Resource) return false;
    const uint32_t OldSize = Mem.Used;
    if (End > Mem.Reserved) {
        if (Mem.Kind() == MB_Heap) {
            // Grow ahead so a long series of small writes does not copy the block every time.
            const uint64_t Ahead = std::max<uint64_t>({End, uint64_t(Mem.Reserved) * 2, 256});
            const uint32_t Cap = uint32_t(std::min<uint64_t>(Ahead, std::numeric_limits<uint32_t>::max()));
            void* P = std::realloc(Mem.Bytes, Cap);
            // A failed realloc leaves the old block valid, so Mem is changed only after this test.
            if (!P) return false;
            Mem.Bytes = static_cast<uint8_t*>(P);
            Mem.Reserved = Cap;
        } else if (!Mem.Resize(uint32_t(End))) {
            return false;
        }
    }
    // Zeroes the gap when the cursor is past the end: old size 10 and Pos 16 clear bytes 10 to 15.
    if (Pos > OldSize) std::memset(Mem.Bytes + OldSize, 0, Pos - OldSize);
    // Used only rises here, so overwriting in the middle never shortens the data.
    if (End > Mem.Used) Mem.Used = uint32_t(End);
    return true;
}

uint32_t TDataStream::Write(const void* Buffer, uint32_t Count) {
    if (Count == 0 || !Reserve(Count)) return 0;
    std::memcpy(Mem.Memory() + Pos, Buffer, Count);
    Pos += Count;
    return Count;
}

void TDataStream::WriteDWord(uint32_t V) {
    const uint8_t B[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
    Write(B, 4);
}

void TDataStream::WriteWord(uint16_t V) {
    const uint8_t B[2] = {uint8_t(V), uint8_t(V >> 8)};
    Write(B, 2);
}

void TDataStream::WriteByte(uint8_t V) { Write(&V, 1); }

void TDataStream::WriteFloat(float V) {
    uint32_t Bits;
    std::memcpy(&Bits, &V, 4);
    WriteDWord(Bits);
}

void TDataStream::WriteCStr(const CStr& Name) { Write(Name.data(), CStrSize); }

void TDataStream::WriteString(std::string_view S) {
    // "abc" takes 7 bytes, a four-byte length and the text, as ReadString expects.
    WriteDWord(uint32_t(S.size()));
    Write(S.data(), uint32_t(S.size()));
}

void TDataStream::WriteLine(std::string_view S) {
    Write(S.data(), uint32_t(S.size()));
    Write("\r\n", 2);
}
