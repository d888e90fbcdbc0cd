// Little-endian words in byte buffers: the file formats' explicit readers and writers, the same on
// any host.
#pragma once

#include <cstdint>
#include <vector>

inline uint16_t GetLE16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
inline uint32_t GetLE32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint64_t GetLE64(const uint8_t* P) { return uint64_t(GetLE32(P)) | uint64_t(GetLE32(P + 4)) << 32; }

inline void PutLE32(uint8_t* P, uint32_t V) {
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
    P[2] = uint8_t(V >> 16);
    P[3] = uint8_t(V >> 24);
}
inline void PutLE64(uint8_t* P, uint64_t V) {
    PutLE32(P, uint32_t(V));
    PutLE32(P + 4, uint32_t(V >> 32));
}
inline void AppendLE32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> (8 * I)));
}
