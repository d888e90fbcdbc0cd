// A checked cursor over the bytes of a save entry's chunk: every read says whether its bytes were
// there, and a count read from the file is checked against the bytes left before anything is sized
// by it, so a cut or lying chunk ends the read instead of allocating or reading past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/data/LM_LittleEndian.h"

struct TByteCursor {
    std::span<const uint8_t> Bytes;
    size_t Pos = 0;

    size_t Left() const { return Pos < Bytes.size() ? Bytes.size() - Pos : 0; }
    bool U32(uint32_t& V) {
        if (Left() < 4) return false;
        V = GetLE32(Bytes.data() + Pos);
        Pos += 4;
        return true;
    }
    bool I32(int32_t& V) {
        uint32_t U = 0;
        if (!U32(U)) return false;
        V = int32_t(U);
        return true;
    }
    bool F32(float& V) {
        uint32_t U = 0;
        if (!U32(U)) return false;
        std::memcpy(&V, &U, 4);
        return true;
    }
    bool Take(size_t N, std::span<const uint8_t>& Out) {
        if (Left() < N) return false;
        Out = Bytes.subspan(Pos, N);
        Pos += N;
        return true;
    }
    // A u32 count of items of at least ItemSize bytes each: false when the bytes left cannot hold
    // that many (the count is still returned, for the message).
    bool Count(uint32_t& N, size_t ItemSize) { return U32(N) && uint64_t(N) * ItemSize <= Left(); }
    // A string stored as a u32 byte length and its bytes, no terminator.
    bool String(std::string& S) {
        uint32_t N = 0;
        std::span<const uint8_t> B;
        if (!U32(N) || !Take(N, B)) return false;
        S.assign(reinterpret_cast<const char*>(B.data()), B.size());
        return true;
    }
};

inline void AppendF32(std::vector<uint8_t>& Out, float F) {
    uint32_t V;
    std::memcpy(&V, &F, 4);
    AppendLE32(Out, V);
}
inline void AppendString(std::vector<uint8_t>& Out, const std::string& S) {
    AppendLE32(Out, uint32_t(S.size()));
    Out.insert(Out.end(), S.begin(), S.end());
}
// A chunk {u32 id, u32 payload size} whose size is patched by EndStateChunk.
inline size_t StartStateChunk(std::vector<uint8_t>& Out, uint32_t Id) {
    AppendLE32(Out, Id);
    AppendLE32(Out, 0);
    return Out.size();
}
inline void EndStateChunk(std::vector<uint8_t>& Out, size_t PayloadAt) {
    PutLE32(Out.data() + PayloadAt - 4, uint32_t(Out.size() - PayloadAt));
}
