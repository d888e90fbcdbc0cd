/*
 * Walks the chunks of a WAV entry once, front to back, and fills a TWavInfo whose sample span
 * points into the caller's bytes, so those bytes must outlive it. The format chunk is checked
 * first and fixes the frame size by which the data chunk is then trimmed, so a format has to come
 * before its samples. Each refusal sends one message and returns false. The frame-size table also
 * serves the duration calculation.
 */
#include "audio/LMA_WavReader.h"

#include <string>

#include "core/base/LM_MessageSink.h"

namespace {

uint16_t GetU16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
uint32_t GetU32(const uint8_t* P) {
    // Each byte is widened before its shift: a plain int shifted left by 24 could reach the sign
    // bit.
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
bool IsId(const uint8_t* P, const char* Id) {
    return P[0] == uint8_t(Id[0]) && P[1] == uint8_t(Id[1]) && P[2] == uint8_t(Id[2]) && P[3] == uint8_t(Id[3]);
}

void Report(std::string_view Name, const std::string& Problem) {
    ReportMessage(MK_Error, "Audio", std::string(Name) + ": " + Problem);
}

constexpr uint16_t TagPCM = 1;
constexpr uint16_t TagExtensible = 0xFFFE;

// The "fmt " chunk. False (reported) when the sound cannot be played; otherwise Wav's format set.
bool ReadFormat(const uint8_t* P, uint32_t Size, std::string_view Name, TWavInfo& Wav) {
    if (Size < 16) {
        Report(Name, "the format chunk is " + std::to_string(Size) + " bytes long, shorter than 16");
        return false;
    }
    uint16_t Tag = GetU16(P);
    // An extensible header names the real format in the first word of its sub-format GUID.
    if (Tag == TagExtensible && Size >= 40) Tag = GetU16(P + 24);
    // An extensible header shorter than 40 bytes keeps its own tag and is refused here as 65534.
    if (Tag != TagPCM) {
        Report(Name, "format tag " + std::to_string(Tag) + " is not PCM");
        return false;
    }
    const uint16_t Channels = GetU16(P + 2);
    const uint32_t Rate = GetU32(P + 4);
    const uint16_t Bits = GetU16(P + 14);
    if (Channels == 0 || Channels > 2) {
        Report(Name, std::to_string(Channels) + " channels (only 1 or 2 can be played)");
        return false;
    }
    if (Rate == 0) {
        Report(Name, "a sample rate of 0");
        return false;
    }
    if (Bits != 8 && Bits != 16) {
        Report(Name, std::to_string(Bits) + " bits per sample (only 8 or 16 can be played)");
        return false;
    }
    // Written only after every check has passed, so a refused chunk leaves Wav's format fields as
    // they were.
    Wav.Channels = Channels;
    Wav.Bits = Bits;
    Wav.Frequency = Rate;
    Wav.Format = Channels == 1 ? (Bits == 8 ? WF_Mono8 : WF_Mono16) : (Bits == 8 ? WF_Stereo8 : WF_Stereo16);
    return true;
}

}  // namespace

uint32_t WavFrameBytes(uint32_t Format) {
    switch (Format) {
    case WF_Mono8: return 1;
    case WF_Mono16:
    case WF_Stereo8: return 2;
    case WF_Stereo16: return 4;
    default: return 0;
    }
}

int32_t WavDurationMs(uint32_t Size, uint32_t Format, uint32_t Frequency) {
    const uint32_t Frame = WavFrameBytes(Format);
    if (Frame == 0 || Frequency == 0) return 0;
    // Working in double keeps the product with 1000 from overflowing 32 bits. For example, 22050
    // bytes of WF_Mono16 at 22050 give 500.5, cut to 500 ms.
    return int32_t(double(Size) / Frequency / Frame * 1000.0 + 0.5);
}

bool ReadWAV(std::span<const uint8_t> Bytes, std::string_view Name, TWavInfo& Wav) {
    Wav = TWavInfo{};
    if (Bytes.size() < 12) {
        Report(Name, "only " + std::to_string(Bytes.size()) + " bytes, too short for a WAV file");
        return false;
    }
    const uint8_t* const Begin = Bytes.data();
    const uint64_t End = Bytes.size();
    // What the RIFF header says is left after "WAVE", counted in even chunk sizes as written.
    int64_t Remaining = int64_t((uint64_t(GetU32(Begin + 4)) + 1) & ~uint64_t(1)) - 4;
    uint64_t Pos = 12;
    bool HaveFormat = false, HaveData = false;

    // Two limits apply: the size the header declares and the bytes really present. Remaining is
    // signed because a chunk's step may take it below zero.
    while (Remaining > 0 && Pos + 8 <= End) {
        const uint8_t* Head = Begin + Pos;
        const uint32_t Size = GetU32(Head + 4);
        // Cannot wrap, since the loop condition has just shown that Pos + 8 is within End.
        const uint64_t Avail = End - (Pos + 8);   // bytes of this chunk that the entry really holds
        const uint8_t* Data = Head + 8;
        if (IsId(Head, "fmt ")) {
            if (Size > Avail) {
                Report(Name, "the format chunk runs past the end of the entry");
                return false;
            }
            // A second "fmt " after the samples were taken would relabel them: the first one holds.
            if (!HaveData) {
                if (!ReadFormat(Data, Size, Name, Wav)) return false;
                HaveFormat = true;
            }
        } else if (IsId(Head, "data")) {
            // Samples met before a format are skipped for good, and such a file ends up refused
            // for having no data chunk.
            if (HaveFormat && !HaveData) {
                uint64_t Count = Size;
                if (Count > Avail) {
                    Report(Name, "the data chunk declares " + std::to_string(Size) + " bytes but only " +
                                     std::to_string(Avail) + " follow; the rest is cut off");
                    Count = Avail;
                }
                // HaveFormat guarantees a nonzero divisor here. With WF_Stereo16, 10 bytes become
                // 8.
                Count -= Count % WavFrameBytes(Wav.Format);   // OpenAL takes whole frames only
                Wav.Samples = std::span<const uint8_t>(Data, size_t(Count));
                HaveData = true;
            }
        } else if (IsId(Head, "smpl")) {
            // The loop count fills bytes 28 to 31, hence the 32 bytes asked of both the declared
            // and the real size.
            if (Size >= 32 && Avail >= 32) Wav.Loop = GetU32(Data + 28) != 0;
        }
        // Summed in 64 bits so that a huge declared size cannot wrap and send Pos backwards. A
        // Size of 5 steps 14: header, data and pad byte.
        const uint64_t Step = 8 + uint64_t(Size) + (Size & 1);
        Pos += Step;
        Remaining -= int64_t(Step);
    }

    if (!HaveFormat) {
        Report(Name, "no format chunk");
        return false;
    }
    if (Wav.Samples.empty()) {
        Report(Name, HaveData ? "the data chunk holds no whole sample" : "no data chunk");
        // An empty span can still carry a pointer into the entry; this clears it.
        Wav.Samples = {};
        return false;
    }
    return true;
}
