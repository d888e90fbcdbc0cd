// Helpers shared by the skinning unit's implementation files (LM_Skinning*.cpp); not for other units.
#pragma once

#include "core/maths/LM_Matrices.h"

namespace SkinLocal {

// General inverse of an affine transform (skins and parts may be scaled); non-finite entries when
// it has none.
inline TA4x3f InvertAffine(const TA4x3f& M) {
    TA4x4f F, I;
    InvertMat4x4(I, Mat4x3ToMat4x4(F, M));
    TA4x3f R;
    for (size_t Row = 0; Row < 4; ++Row)
        for (size_t C = 0; C < 3; ++C) R[Row][C] = I[Row][C];
    return R;
}

}  // namespace SkinLocal
