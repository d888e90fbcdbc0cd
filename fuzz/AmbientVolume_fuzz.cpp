// Feeds bytes to the occlusion volume reader as a level's ".lva" entry. The first three bytes pick
// the volume it is laid over (columns, rows, slices; small, so a box that fits is reachable); the
// rest is the entry. Whatever it accepts must have landed inside the volume as values 0 .. 1; what
// it refuses must leave the volume as it was and say why.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/LM_FuzzStart.h"
#include "render/shadows/LM_AmbientVolume.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return StartFuzzer({}); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 3) return 0;
    const int32_t W = Data[0] % 48, H = Data[1] % 48, D = Data[2] % 20;
    std::vector<uint8_t> Bytes(Data + 3, Data + Size);   // exactly sized, so overreads are caught
    const size_t Cells = size_t(W) * size_t(H) * size_t(D);
    std::vector<float> Occ(Cells, 2.0f);                 // 2: not written by the reader
    std::string Problem;
    if (!ReadAmbientOccVolume(std::span<const uint8_t>(Bytes), W, H, D, Occ, Problem)) {
        if (Problem.empty() || Occ.size() != Cells) std::abort();
        for (float V : Occ)
            if (V != 2.0f) std::abort();
        return 0;
    }
    if (Occ.size() != Cells || Cells == 0) std::abort();
    size_t Written = 0;
    for (float V : Occ) {
        if (V == 2.0f) continue;
        if (!(V >= 0.0f && V <= 1.0f)) std::abort();
        ++Written;
    }
    return int(Written & 0);
}
