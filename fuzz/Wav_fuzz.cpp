// Feeds bytes to the WAV reader as a sound-package entry. Whatever it accepts must be whole sample
// frames of a format OpenAL knows, lying inside the bytes given; every sample is read, so a span
// that points past the entry shows up as an overread.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/LMA_WavReader.h"
#include "core/base/LM_MessageSink.h"

namespace {

void Quiet(uint32_t, const std::string&, const std::string&) {}

// Set up once, before the first input: libFuzzer's own start-up hook, not a static
// initialiser, which could run before the engine's own globals are constructed.
void StartUp() {
    MessageSink = Quiet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::vector<uint8_t> Bytes(Data, Data + Size);   // exactly sized, so overreads are caught
    TWavInfo Wav;
    if (!ReadWAV(Bytes, "fuzz", Wav)) return 0;
    const uint32_t Frame = WavFrameBytes(Wav.Format);
    if (Frame == 0 || Wav.Samples.empty() || Wav.Samples.size() % Frame != 0) std::abort();
    if (Wav.Samples.data() < Bytes.data() || Wav.Samples.data() + Wav.Samples.size() > Bytes.data() + Bytes.size())
        std::abort();
    if (Wav.Frequency == 0 || (Wav.Channels != 1 && Wav.Channels != 2)) std::abort();
    uint32_t Sum = 0;
    for (uint8_t B : Wav.Samples) Sum += B;
    return int(Sum & 0);
}
