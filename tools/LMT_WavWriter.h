// A small writer of RIFF WAV files, for the sample sounds, the fuzz seeds and the test fixtures:
// chunks are written in the order added, so a test can put a "LIST" before "data", give "fmt " an
// extension, leave an odd-sized chunk with its pad byte, or write a chunk that lies about its size.
// No state beyond the writer: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TWavWriter {
public:
    // "fmt ": tag, channels, rate, byte rate and block align from channels x bits, bits; Extra
    // bytes after the 16 (an 18-byte chunk has Extra = 2: the extension size word, 0).
    TWavWriter& Format(uint16_t Channels, uint32_t Rate, uint16_t Bits, uint16_t Tag = 1, uint32_t Extra = 0);
    TWavWriter& Data(const std::vector<uint8_t>& Samples);
    TWavWriter& Smpl(uint32_t LoopCount);   // a 60-byte "smpl" chunk: one loop when LoopCount > 0
    // Any chunk; DeclaredSize stands in the header instead of the real size when not ~0u.
    TWavWriter& Chunk(const char Id[4], const std::vector<uint8_t>& Bytes, uint32_t DeclaredSize = ~0u);
    // The whole file; the RIFF size is the true one unless RiffSize is given.
    std::vector<uint8_t> Build(uint32_t RiffSize = ~0u) const;

private:
    std::vector<uint8_t> Body;   // the chunks after "WAVE"
};

// Samples of a sine tone as the given format stores them (8-bit unsigned, 16-bit signed; the same
// on every channel). It starts at its peak (a cosine), so the first sample is never silent.
std::vector<uint8_t> MakeTone(float Hz, uint32_t Frames, uint32_t Rate, uint16_t Channels, uint16_t Bits,
                              float Amplitude = 0.5f);
// A PCM file of one tone: Format then Data.
std::vector<uint8_t> MakeToneWav(float Hz, uint32_t Frames, uint32_t Rate, uint16_t Channels, uint16_t Bits);
