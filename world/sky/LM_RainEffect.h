// Rain: a box of falling line streaks that travels with the camera, 450 units in front of it.
// A fixed pool of 4096 streaks is made once; the strength only says how many of them move and are
// drawn. The streaks advance only while the rain is drawn (Render steps them by the frame clock).
// The effect also works out the rain sound's pitch and gain, which the weather hands to its source.
//
// Owned by the scene environment's weather, made when rain starts and freed when it stops.
// Threads: main thread only; Render with the context current.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gl/LM_OpenGL.h"
#include "core/maths/LM_Vectors.h"

class T3DView;

// One streak, read by GL as two 16-byte vertices (position, colour): head, then tail.
struct TRainVBEntry {
    TA3f Pos{};                        // head, in the box's frame
    TA4b ColP{};                       // head colour: grey 160, alpha 0
    TA3f Ptl{};                        // tail, in the box's frame
    TA4b ColT{};                       // tail colour: grey 160, alpha 255
};
static_assert(sizeof(TRainVBEntry) == 32);

class TRainEffect {
public:
    static constexpr int32_t MaxParticles = 4096;
    static constexpr float MaxStep = 30;     // the step length the streaks and the sound see at most

    TRainEffect();                     // 4096 streaks scattered through the box (view random); PCount 0
    ~TRainEffect();                    // its programs, while the context runs
    TRainEffect(const TRainEffect&) = delete;
    TRainEffect& operator=(const TRainEffect&) = delete;

    // Strength 0..1; PCount := 4096 x Strength to the nearest integer (within 0..4096).
    void SetStrength(float Value);
    // One step: the displacement D moves the first PCount streaks (a streak falling out of the box
    // comes back in at the top at a new x and z), the sound's values wander, and each tail is
    // drawn out along D by (8 x Strength + 8) (CamZY^4 + 0.2) / T, where T is the step length
    // capped at MaxStep and CamZY the y of the camera's z axis (streaks grow as it looks down).
    void Integrate(const TA3f& D, float T, float CamZY);
    // Places the box in front of a camera at CamPos looking along -CamZ and, when the frame clock
    // Now has passed LTime, steps by the time since: T = (0.4 x Strength + 0.25) x elapsed ms, D
    // = (0, -1.5 T, 0).
    void Advance(const TA3f& CamPos, const TA3f& CamZ, uint32_t Now);
    // One frame: Advance with the view's camera and the frame clock, then the streaks in two passes
    // (tilted 2 degrees one way and turned 170 degrees the other, so one box reads as a deep field),
    // coloured from the ambient light, brightened through the bloom when the view has one.
    void Render(T3DView& View);
    void BuildShadingProgs();          // the vertex and fragment programs (0 where refused)

    // The streaks drawn per pass: the first PCount vertices, PCount / 2 streaks.
    int32_t StreaksPerPass() const { return PCount / 2; }

    TA3f Cnt{};                        // the box's world centre this frame
    TA3f Ext{300, 300, 300};           // the box's half extents
    float Strength = 0;
    int32_t PCount = 0;                // streaks that move
    std::vector<TRainVBEntry> Prt;     // MaxParticles, made once
    TA3f CVel{};                       // the last step's displacement
    uint32_t LTime = 0;                // frame clock of the last step (0: none yet)
    GLuint VrtProg = 0, FrgProg = 0;
    bool ProgsBuilt = false;
    float SndPitch = 0, SndGain = 0;   // the rain sound, from the last step
    float SndGainOfs = 0;              // wanders slowly between about 0 and 1
};

// The streaks' colour and fade factor f for an ambient colour: f = 1 / (3 luma + 0.15); the
// colour is lerp(ambient, 0.1 grey, 0.25 f) times 0.6 x Strength + 0.3 (0.3 x Strength + 0.15
// while the game is paused). Returns (colour, f).
TA4f RainColour(const TA3f& Ambient, float Strength, bool Paused);
