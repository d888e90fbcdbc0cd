/*
 * Chunks gather in one growing byte buffer, and the file header goes in front only when the
 * finished file is built, once the total length is known. The chunk calls return the writer, so
 * they can be strung together in file order. Building leaves the buffer as it was, so more chunks
 * can follow and a longer file be built. The tone functions feed the same path with computed
 * samples.
 */
#include "tools/LMT_WavWriter.h"

#include <cmath>

namespace {

void PutU16(std::vector<uint8_t>& Out, uint16_t V) {
    Out.push_back(uint8_t(V));
    Out.push_back(uint8_t(V >> 8));
}
void PutU32(std::vector<uint8_t>& Out, uint32_t V) {
    // Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> 8 * I));
}
void PutId(std::vector<uint8_t>& Out, const char (&Id)[5]) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(Id[I]));
}

}  // namespace

TWavWriter& TWavWriter::Chunk(const char Id[4], const std::vector<uint8_t>& Bytes, uint32_t DeclaredSize) {
    Body.insert(Body.end(), Id, Id + 4);
    PutU32(Body, DeclaredSize != ~0u ? DeclaredSize : uint32_t(Bytes.size()));
    Body.insert(Body.end(), Bytes.begin(), Bytes.end());
    // Padding follows the real length, even when DeclaredSize differs. The chunk's own size leaves
    // this byte out, but the RIFF size counts it through Body.
    if (Bytes.size() & 1) Body.push_back(0);   // the pad byte
    return *this;
}

TWavWriter& TWavWriter::Format(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t Tag, uint32_t Extra) {
    std::vector<uint8_t> F;
    // Bits round up to whole bytes: 12-bit stereo gives 2 * 2 = 4 bytes a frame.
    const uint16_t Align = uint16_t(Channels * ((Bits + 7) / 8));
    PutU16(F, Tag);
    PutU16(F, Channels);
    PutU32(F, Rate);
    PutU32(F, Rate * Align);
    PutU16(F, Align);
    PutU16(F, Bits);
    F.resize(F.size() + Extra, 0);
    return Chunk("fmt ", F);
}

TWavWriter& TWavWriter::Data(const std::vector<uint8_t>& Samples) { return Chunk("data", Samples); }

TWavWriter& TWavWriter::Smpl(uint32_t LoopCount) {
    std::vector<uint8_t> S(36, 0);
    S[28] = uint8_t(LoopCount);   // loop count (fewer than 256 loops in anything we write)
    if (LoopCount > 0) S.resize(60, 0);   // one loop record of 24 bytes: whole sound, endless
    return Chunk("smpl", S);
}

std::vector<uint8_t> TWavWriter::Build(uint32_t RiffSize) const {
    std::vector<uint8_t> Out;
    Out.reserve(12 + Body.size());
    PutId(Out, "RIFF");
    // The 4 is the "WAVE" id; the 8 bytes of "RIFF" and the size itself are not counted.
    PutU32(Out, RiffSize != ~0u ? RiffSize : uint32_t(4 + Body.size()));
    PutId(Out, "WAVE");
    Out.insert(Out.end(), Body.begin(), Body.end());
    return Out;
}

std::vector<uint8_t> MakeTone(float Hz, uint32_t Frames, uint32_t Rate, uint16_t Channels, uint16_t Bits,
                              float Amplitude) {
    std::vector<uint8_t> Out;
    Out.reserve(size_t(Frames) * Channels * (Bits / 8));
    for (uint32_t I = 0; I < Frames; ++I) {
        const double V = Amplitude * std::cos(2.0 * 3.141592653589793 * Hz * I / Rate);
        for (uint16_t C = 0; C < Channels; ++C) {
            // Amplitude must stay within 1, or the narrowing casts wrap. At 0.5 the first sample
            // is 191.5, stored as 192, or 16383.5, stored as 16384.
            if (Bits == 8) Out.push_back(uint8_t(std::lround(128.0 + 127.0 * V)));
            else PutU16(Out, uint16_t(int16_t(std::lround(32767.0 * V))));
        }
    }
    return Out;
}

std::vector<uint8_t> MakeToneWav(float Hz, uint32_t Frames, uint32_t Rate, uint16_t Channels, uint16_t Bits) {
    return TWavWriter().Format(Channels, Rate, Bits).Data(MakeTone(Hz, Frames, Rate, Channels, Bits)).Build();
}
