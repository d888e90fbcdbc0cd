// One vertex stream of a geometry store as the driver holds it: the buffer mapped for reading and
// each vertex's first sizeof(T) bytes copied out (Size is the stream's element size when the store
// is not interleaved). A store kept in client memory maps to nothing: a failure, and zeros.
#pragma once

#include "core/gl/LM_GLGeometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

template <class T>
std::vector<T> ReadBackStream(TGLGeometry& S, uint8_t* Base, size_t Size) {
    std::vector<T> Out(size_t(S.VBCount));
    void* Mapped = S.MapVertexMem(GL_READ_ONLY_ARB);
    EXPECT_NE(Mapped, nullptr);
    if (!Mapped) return Out;
    const uint8_t* At = TGLGeometry::StreamAddress(Base, Mapped);
    const size_t Stride = S.VBStride ? size_t(S.VBStride) : Size;
    for (int32_t K = 0; K < S.VBCount; ++K) std::memcpy(&Out[size_t(K)], At + size_t(K) * Stride, sizeof(T));
    S.UnMapVertexMem();
    return Out;
}
