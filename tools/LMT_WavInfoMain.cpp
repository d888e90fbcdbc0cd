// wavinfo: prints what the engine's WAV reader makes of each file: OpenAL format, rate, channels,
// bits, sample frames, duration and loop flag. Exit status 1 when any file cannot be read or the
// reader refuses it (its message goes to the error stream).
//   wavinfo file.wav...
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "audio/LMA_WavReader.h"
#include "core/base/LM_MessageText.h"
#include "tools/LMT_ToolSupport.h"

namespace {

const char* FormatName(uint32_t Format) {
    switch (Format) {
    case WF_Mono8: return "mono 8-bit";
    case WF_Mono16: return "mono 16-bit";
    case WF_Stereo8: return "stereo 8-bit";
    case WF_Stereo16: return "stereo 16-bit";
    default: return "unknown";
    }
}

bool PrintInfo(const std::string& Path) {
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(Path, Bytes)) {
        std::cerr << "wavinfo: " << Path << ": cannot be read\n";
        return false;
    }
    TWavInfo Wav;
    if (!ReadWAV(Bytes, Path, Wav)) return false;
    const std::string Format = DollarHex(Wav.Format, 4);
    const uint32_t Size = uint32_t(Wav.Samples.size());
    std::cout << Path << '\n'
              << "  format     " << Format << " (" << FormatName(Wav.Format) << ")\n"
              << "  rate       " << Wav.Frequency << " Hz\n"
              << "  channels   " << Wav.Channels << '\n'
              << "  bits       " << Wav.Bits << '\n'
              << "  frames     " << Size / WavFrameBytes(Wav.Format) << '\n'
              << "  duration   " << WavDurationMs(Size, Wav.Format, Wav.Frequency) << " ms\n"
              << "  loop       " << (Wav.Loop ? "yes" : "no") << '\n';
    return true;
}

}  // namespace

int main(int Argc, char** Argv) {
    if (Argc < 2) {
        std::cerr << "usage: wavinfo file.wav...\n";
        return 2;
    }
    TSinkToStream Sink(std::cerr);
    bool Ok = true;
    for (int I = 1; I < Argc; ++I) Ok &= PrintInfo(Argv[I]);
    return Ok ? 0 : 1;
}
