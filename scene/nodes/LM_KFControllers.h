// Key-frame controllers: turn a play time into a value by interpolating between keys and write it
// through an output pointer (usually the translation row of a node's LclMat). Nodes own their
// controllers; the scene plays the active ones once per frame. Also the quaternion interpolation
// the character body blends poses with.
// Main thread (the scene's animation step); QuatSlerp keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/maths/LM_Vectors.h"

// -- Play modes --------------------------------------------------------------------------------
enum : uint32_t {
    KFP_Forward = 1,    // play once forwards, stop at Length
    KFP_Backward = 2,   // play once backwards, stop at 0
    KFP_Loop = 3,       // wrap the time into 0..Length
    // any other value: play without end, the time passed through as it is
};

// -- Controller base ---------------------------------------------------------------------------
class TKFController {
public:
    virtual ~TKFController() = default;

    // Maps T (seconds since the animation started) by PlayBackMode, then interpolates there.
    // True while the animation still plays; false once a play-once mode has reached its end.
    bool Play(float T);

    virtual void Interpolate(float T) = 0;     // writes the value at T through Res
    virtual float GetDuration() const = 0;     // seconds from 0 to the last key

    TA3f* Res = nullptr;          // borrowed output; null = interpolate into nothing
    float Length = 0;             // play length in seconds
    uint32_t PlayBackMode = 0;    // KFP_...
};

// -- Three-component key frames ----------------------------------------------------------------
struct TLinear3fKF {
    float t = 0;   // key time in seconds
    TA3f v{};
};

// Straight lines between keys. Keys must be in ascending t (the content reader stores them so).
class TKFCLinear3f : public TKFController {
public:
    void Interpolate(float T) override;
    float GetDuration() const override;     // 0 without keys, else the last key's t

    int32_t nKF() const { return int32_t(KF.size()) - 1; }   // index of the last key; -1 = none

    std::vector<TLinear3fKF> KF;

protected:
    // The segment holding T: I with t(I) < T <= t(I + 1) and S in 0..1 along it. False when T lies
    // at or outside the first or last key (Out then holds that key's value) or there are no keys.
    bool FindSegment(float T, int32_t& I, float& S, TA3f& Out) const;
};

// Catmull-Rom (cubic Hermite) curve through the keys: the first segment starts with a zero
// tangent, the last ends with the tangent v(n) - v(n - 1).
class TKFCCatRom3f : public TKFCLinear3f {
public:
    void Interpolate(float T) override;
};

// -- Quaternions -------------------------------------------------------------------------------
// Spherical interpolation from Q0 (T = 0) to Q1 (T = 1) along the shorter arc (Q1 is negated when
// the two lie more than 90 degrees apart in 4D). Nearly equal inputs fall back to a straight blend.
// The result is not normalised. R may be Q0 or Q1.
TA4f& QuatSlerp(TA4f& R, const TA4f& Q0, const TA4f& Q1, float T);
