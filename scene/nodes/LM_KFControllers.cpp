// Key-frame controllers and quaternion interpolation.
#include "scene/nodes/LM_KFControllers.h"

#include <cmath>

#include "core/maths/LM_Math.h"

// ==================================================================================================
// Playing
// ==================================================================================================

bool TKFController::Play(float T) {
    // Stays true for any mode without a case below, so PlayBackMode 0 plays without end and T
    // reaches Interpolate unchanged.
    bool Playing = true;
    switch (PlayBackMode) {
    case KFP_Forward:
        // Reaching Length exactly already counts as the end. T is clamped rather than returned on,
        // so the last call still writes the end value.
        if (T >= Length) {
            T = Length;
            Playing = false;
        }
        break;
    case KFP_Backward:
        // Time is mirrored: with Length 2, T = 0.5 samples the keys at 1.5, and T = 2 or later
        // samples them at 0 and ends the play.
        T = Length - T;
        if (!(T > 0)) {
            T = 0;
            Playing = false;
        }
        break;
    case KFP_Loop:
        // A zero length would divide by zero and feed NaN into the node's matrices: hold the start.
        T = Length > 0 ? T - std::trunc(T / Length) * Length : 0;
        break;
    default:
        break;
    }
    Interpolate(T);
    return Playing;
}

// ==================================================================================================
// Key lookup
// ==================================================================================================

float TKFCLinear3f::GetDuration() const { return KF.empty() ? 0.0f : KF.back().t; }

// The two end tests come first because they bound the scan below: past them T lies strictly
// between the first and last key, so a following key exists. A single key is answered by one of
// these tests.
bool TKFCLinear3f::FindSegment(float T, int32_t& I, float& S, TA3f& Out) const {
    if (KF.empty()) return false;
    if (T <= KF.front().t) {
        Out = KF.front().v;
        return false;
    }
    if (T >= KF.back().t) {
        Out = KF.back().v;
        return false;
    }
    // Scans from the first key on each call, with no position remembered, so T may jump freely.
    // With keys at 0, 1 and 2, T = 1 stops at I = 0 with S = 1, not at I = 1 with S = 0.
    I = 0;
    while (T > KF[size_t(I) + 1].t) ++I;   // ends: T <= the last key's t
    const float Span = KF[size_t(I) + 1].t - KF[size_t(I)].t;
    S = Span > 0 ? (T - KF[size_t(I)].t) / Span : 1.0f;
    return true;
}

// ==================================================================================================
// Interpolation
// ==================================================================================================

void TKFCLinear3f::Interpolate(float T) {
    int32_t I = 0;
    float S = 0;
    TA3f V{};
    // When FindSegment returns false but keys exist, V already holds the first or last key's value
    // and is written as it is. Without keys the output keeps its old value.
    if (FindSegment(T, I, S, V)) LerpVec3To(V, KF[size_t(I)].v, KF[size_t(I) + 1].v, S);
    else if (KF.empty()) return;
    if (Res) *Res = V;
}

namespace {

// (B - A) x Span / Width, or zero when the keys give no width (repeated key times).
TA3f ScaledDiff(const TA3f& B, const TA3f& A, float Span, float Width) {
    // With key times 0, 1 and 3, the tangent at the middle key for the first segment is a third of
    // the outer keys' difference (Span 1, Width 3).
    TA3f D{};
    if (Width > 0) ScaleVec3(SubVec3To(D, B, A), Span / Width);
    return D;
}

}  // namespace

void TKFCCatRom3f::Interpolate(float T) {
    int32_t I = 0;
    float S = 0;
    TA3f V{};
    if (!FindSegment(T, I, S, V)) {
        if (!KF.empty() && Res) *Res = V;
        return;
    }
    const size_t K = size_t(I);
    const float Span = KF[K + 1].t - KF[K].t;
    // Tangents scaled to this segment's length so that neighbouring segments of unequal length
    // still meet smoothly.
    const TA3f M0 = K == 0 ? TA3f{} : ScaledDiff(KF[K + 1].v, KF[K - 1].v, Span, KF[K + 1].t - KF[K - 1].t);
    TA3f M1{};
    // The last segment has no key after its end, so the plain difference of its two keys serves as
    // the end tangent. It needs no scaling, as it already spans exactly this segment.
    if (K + 2 < KF.size()) M1 = ScaledDiff(KF[K + 2].v, KF[K].v, Span, KF[K + 2].t - KF[K].t);
    else SubVec3To(M1, KF[K + 1].v, KF[K].v);
    // Hermite weights: at S = 0 only H00 is 1 and at S = 1 only H01 is, so the curve passes
    // through both keys. At S = 0.5 they are 0.5, 0.5, 0.125 and -0.125.
    const float S2 = S * S, S3 = S2 * S;
    const float H00 = 2 * S3 - 3 * S2 + 1, H01 = 3 * S2 - 2 * S3;
    const float H10 = S3 - 2 * S2 + S, H11 = S3 - S2;
    for (int C = 0; C < 3; ++C)
        V[C] = KF[K].v[C] * H00 + KF[K + 1].v[C] * H01 + M0[C] * H10 + M1[C] * H11;
    if (Res) *Res = V;
}

// ==================================================================================================
// Quaternions
// ==================================================================================================

TA4f& QuatSlerp(TA4f& R, const TA4f& Q0, const TA4f& Q1, float T) {
    TA4f B = Q1;
    float D = DotVec4(Q0, B);
    // A quaternion and its negative stand for the same rotation, so flipping the copy changes only
    // the path taken. From here on D is not negative and the angle is at most 90 degrees.
    if (D < 0) {
        NegateVec4To(B, B);
        D = -D;
    }
    float W0 = 1 - T, W1 = T;
    // As D nears 1, SinA nears 0 and the division would break down, so the linear weights stay. At
    // 90 degrees and T = 0.5 both weights become about 0.707 instead of 0.5.
    if (1 - D > 1e-8f) {
        const float A = ArcCosF(MinF(D, 1.0f));
        const float SinA = SinF(A);
        W0 = SinF((1 - T) * A) / SinA;
        W1 = SinF(T * A) / SinA;
    }
    const TA4f A = Q0;
    for (int C = 0; C < 4; ++C) R[C] = W0 * A[C] + W1 * B[C];
    return R;
}
