// The shadow filter: how many lookups a shadow takes at the frame's quality and a shader's sample
// quality (in supersampled frames, per pass), and the rotated sample offsets the generated programs
// read from program.env[22 + k]. Main thread only.
#pragma once

#include "core/maths/LM_Vectors.h"
#include "render/assembler/LM_PrgState.h"

#include <array>
#include <cstdint>
#include <vector>

class TShadowFilter : public virtual TPrgState, public TPrgParams {
public:
    // Once per frame: the quality (1-6; 0 and below give 1, above 6 gives 6) and the softening
    // radius; the next SetShadowSamples uploads its pattern whatever it was before.
    void SetShadowFilter(int32_t Quality, float Soften);
    // The sample count for a shader's sample quality Q (0-3) at the frame's quality (and
    // supersample mode): into ShdState bits 24-27, and the offsets into program.env[22 + k] when
    // the count changed.
    void SetShadowSamples(int32_t Q);

    int32_t ShadowQuality = 1;
    float SdwSoften = 0;
    // Multi-pass supersampling of the current view: mode 0 (off) or 1-4, and the pass drawn.
    int32_t MSRenderMode = 0, MSPass = 0;
};

// -- Shadow sample patterns -------------------------------------------------------------------------
// {samples, first point} of each sample set, and the quality table: row = frame quality 1-6
// (row 0 unused), column = the shader's sample quality 0-3, value = sample-set index.
struct TSampleSet {
    int32_t Samples, First;
};
extern const std::array<TSampleSet, 8> ShadowSampleSets;
extern const std::array<std::array<int32_t, 4>, 7> ShadowQualitySets;
// The 123 points of the sample sets, spread over the unit ball; point 0 is the centre.
const std::array<TA3f, 123>& ShadowSamplePoints();
// The points of supersample mode M (1-4): 10 P points for P = 2, 3, 4, 8 passes.
const std::vector<TA3f>& SupersampleShadowPoints(int32_t M);
