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
#include "game/data/characters/QV_Character.h"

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

// A list of carried items as the player entry's and the roster's chunks store them: a u32 count,
// then per item its UID, its state and its place (two 16-bit halves of one u32).
inline void AppendCharItems(std::vector<uint8_t>& Out, const std::vector<TCharItem>& Items) {
    AppendLE32(Out, uint32_t(Items.size()));
    for (const TCharItem& I : Items) {
        AppendLE32(Out, I.ItmUID);
        AppendLE32(Out, I.ItmState);
        AppendLE32(Out, uint32_t(uint16_t(I.ItmPos[0])) | uint32_t(uint16_t(I.ItmPos[1])) << 16);
    }
}
// False (Items untouched, the count in N for the message) when the bytes left cannot hold the count.
inline bool ReadCharItems(TByteCursor& In, std::vector<TCharItem>& Items, uint32_t& N) {
    if (!In.Count(N, sizeof(TCharItem))) return false;
    Items.assign(N, {});
    for (TCharItem& I : Items) {
        uint32_t XY = 0;
        In.U32(I.ItmUID);
        In.U32(I.ItmState);
        In.U32(XY);
        I.ItmPos[0] = int16_t(uint16_t(XY));
        I.ItmPos[1] = int16_t(uint16_t(XY >> 16));
    }
    return true;
}
