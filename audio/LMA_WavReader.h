// The reader of the sound package's WAV entries: RIFF files of PCM samples, 8 or 16 bits, one or
// two channels, at any rate. It parses the entry's bytes in place and hands back where the samples
// lie, so OpenAL can copy them straight from the entry.
//
// Entry layout (little-endian): "RIFF", the RIFF size, "WAVE" (the three not checked), then
// chunks {4-byte id, 4-byte size, the data, one pad byte when the size is odd}. Understood:
//   "fmt "  format tag (1 = PCM; 0xFFFE extensible with a PCM sub-format), channels, rate, byte
//           rate, block align, bits per sample; at least 16 bytes
//   "data"  the samples; taken only after a PCM "fmt ", the first one only
//   "smpl"  the loop count at byte 28 of the chunk's data: a looped sound when it is not 0
// Every other chunk ("LIST", "fact", "cue ", ...) is skipped.
//
// A file that cannot give samples is refused with one message (kind MK_Error, caption "Audio",
// the entry's name first); a "data" chunk that runs past the end of the entry is cut to what is
// there, with a message. Nothing is ever read outside the bytes given.
// No state: any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// OpenAL's sample formats.
enum : uint32_t {
    WF_Mono8 = 0x1100,
    WF_Mono16 = 0x1101,
    WF_Stereo8 = 0x1102,
    WF_Stereo16 = 0x1103,
};

struct TWavInfo {
    uint32_t Format = WF_Mono16;
    uint32_t Frequency = 22050;        // samples per second per channel
    uint16_t Channels = 0;
    uint16_t Bits = 0;
    bool Loop = false;                 // a "smpl" chunk with a loop (the buffer cache ignores it)
    std::span<const uint8_t> Samples;  // borrowed from the entry's bytes; whole sample frames only
};

// True when Wav.Samples holds at least one sample frame. Name goes into the messages.
bool ReadWAV(std::span<const uint8_t> Bytes, std::string_view Name, TWavInfo& Wav);

// Bytes per sample frame of an OpenAL format: 1 mono 8-bit, 2 mono 16-bit or stereo 8-bit,
// 4 stereo 16-bit; 0 for another value.
uint32_t WavFrameBytes(uint32_t Format);
// Length in milliseconds of Size bytes of that format at that rate, rounded to the nearest.
int32_t WavDurationMs(uint32_t Size, uint32_t Format, uint32_t Frequency);
