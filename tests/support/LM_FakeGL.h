// A recording OpenGL table for the logic tests of the units that drive GL (geometry, programs,
// shaders, frame buffers, context start, the GL error checks): every entry they call appends one
// line to FakeGL::Log, formatted by FakeGL::Call so that tests can write the lines they expect.
// Buffer objects keep real bytes, so mapping, copying and drawing from them can be checked;
// DrawElements logs the indices it would read (inline, or from the bound index buffer). An ARB
// program whose text contains "BROKEN" is refused the way a driver refuses one: error position at
// that word, an error string, and GL_INVALID_OPERATION queued. GetError answers from the Errors
// queue; Driver holds what the string and memory queries answer; buffers, programs and frame-buffer
// objects are all named from NextName; LoadMatrixf keeps its matrix in LoadedMatrix. Lookup finds a
// fake by its GL name, as a loader does. Main thread only.
#pragma once

#include "support/LM_CatchSink.h"
#include "core/gl/LM_OpenGL.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace FakeGL {

inline std::vector<std::string> Log;

struct TBuffer {
    std::vector<uint8_t> Data;
    bool Mapped = false;
};
inline std::map<GLuint, TBuffer> Buffers;          // live buffer objects
inline std::map<GLenum, GLuint> BufferBinding;     // target -> name
inline GLuint NextName = 1;
inline bool MapFails = false;                      // MapBufferARB returns nullptr
inline GLint ErrorPosition = -1;
inline std::string ErrorString;
inline std::deque<GLenum> Errors;                  // GetError answers the front, then drops it
inline GLenum FramebufferStatus = 0;               // CheckFramebufferStatusEXT's answer
inline GLfloat LoadedMatrix[16] = {};              // the last LoadMatrixf
inline int MatrixLoads = 0;                        // LoadMatrixf calls since Install
inline std::map<GLuint, std::string> Programs;     // live programs and their text

struct TDriver {
    std::string Vendor, Renderer, Version, Extensions;
    GLint NVXKB = 0;      // GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX
    GLint ATIKB[4] = {};  // GL_TEXTURE_FREE_MEMORY_ATI
};
inline TDriver Driver;

// -- Formatting ------------------------------------------------------------------------------------
inline std::string Arg(const std::string& S) { return S; }
inline std::string Arg(const char* S) { return S; }
inline std::string Arg(float F) {
    char B[32];
    std::snprintf(B, sizeof B, "%g", double(F));
    return B;
}
inline std::string Arg(const void* P) {
    char B[32];
    std::snprintf(B, sizeof B, "@%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P)));
    return B;
}
template <class T>
    requires std::is_integral_v<T>
std::string Arg(T V) {
    char B[32];
    if constexpr (std::is_signed_v<T>)
        std::snprintf(B, sizeof B, "%lld", static_cast<long long>(V));
    else
        std::snprintf(B, sizeof B, "0x%llX", static_cast<unsigned long long>(V));
    return B;
}
template <class T>
    requires std::is_enum_v<T>
std::string Arg(T V) {
    return Arg(uint32_t(V));
}
inline std::string Floats(const GLfloat* V, int N) {
    std::string S = "[";
    for (int I = 0; I < N; ++I) S += (I ? " " : "") + Arg(V[I]);
    return S + "]";
}

// "Name(a, b, c)"
template <class... TArgs>
std::string Call(const char* Name, const TArgs&... Args) {
    std::string S = std::string(Name) + "(";
    bool First = true;
    ((S += (First ? "" : ", ") + Arg(Args), First = false), ...);
    return S + ")";
}

template <class... TArgs>
void Record(const char* Name, const TArgs&... Args) {
    Log.push_back(Call(Name, Args...));
}

inline TBuffer* Bound(GLenum Target) {
    auto B = BufferBinding.find(Target);
    if (B == BufferBinding.end() || B->second == 0) return nullptr;
    auto It = Buffers.find(B->second);
    return It == Buffers.end() ? nullptr : &It->second;
}

// -- Entries ---------------------------------------------------------------------------------------
inline GLenum GetError() {
    if (Errors.empty()) return GL_NO_ERROR;
    const GLenum E = Errors.front();
    Errors.pop_front();
    return E;
}
inline const GLubyte* GetString(GLenum Name) {
    const std::string* S = Name == GL_PROGRAM_ERROR_STRING_ARB ? &ErrorString
                           : Name == GL_VENDOR                 ? &Driver.Vendor
                           : Name == GL_RENDERER               ? &Driver.Renderer
                           : Name == GL_VERSION                ? &Driver.Version
                           : Name == GL_EXTENSIONS             ? &Driver.Extensions
                                                               : nullptr;
    return reinterpret_cast<const GLubyte*>(S ? S->c_str() : "");
}
inline void GetIntegerv(GLenum Name, GLint* V) {
    // The ATI query writes four values; under the address checker a one-value buffer fails here.
    if (Name == GL_TEXTURE_FREE_MEMORY_ATI)
        std::memcpy(V, Driver.ATIKB, sizeof Driver.ATIKB);
    else
        *V = Name == GL_PROGRAM_ERROR_POSITION_ARB               ? ErrorPosition
             : Name == GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX ? Driver.NVXKB
                                                               : 0;
}
inline void PixelStorei(GLenum N, GLint V) { Record("PixelStorei", N, V); }
inline void LightModeli(GLenum N, GLint V) { Record("LightModeli", N, V); }
inline void LightModelfv(GLenum N, const GLfloat* V) { Record("LightModelfv", N, V ? int64_t(V[0] * 1000) : 0); }
inline void Hint(GLenum T, GLenum M) { Record("Hint", T, M); }
inline void Enable(GLenum Cap) { Record("Enable", Cap); }
inline void Disable(GLenum Cap) { Record("Disable", Cap); }
inline void EnableClientState(GLenum A) { Record("EnableClientState", A); }
inline void DisableClientState(GLenum A) { Record("DisableClientState", A); }
inline void ClientActiveTexture(GLenum U) { Record("ClientActiveTexture", U); }
inline void ActiveTexture(GLenum U) { Record("ActiveTexture", U); }
inline void BindTexture(GLenum T, GLuint N) { Record("BindTexture", T, N); }
inline void TexEnvi(GLenum T, GLenum N, GLint P) { Record("TexEnvi", T, N, P); }
inline void TexParameterf(GLenum T, GLenum N, GLfloat P) { Record("TexParameterf", T, N, P); }
inline void TexParameteri(GLenum T, GLenum N, GLint P) { Record("TexParameteri", T, N, P); }

inline void GenBuffers(GLsizei N, GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) {
        Names[I] = NextName++;
        Buffers[Names[I]];
    }
    Record("GenBuffers", N);
}
inline void BindBuffer(GLenum T, GLuint N) {
    BufferBinding[T] = N;
    Record("BindBuffer", T, N);
}
inline void DeleteBuffers(GLsizei N, const GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) {
        Buffers.erase(Names[I]);
        for (auto& [T, B] : BufferBinding)
            if (B == Names[I]) B = 0;
        Record("DeleteBuffers", Names[I]);
    }
}
inline void BufferData(GLenum T, GLsizeiptr Size, const void* Data, GLenum Usage) {
    if (TBuffer* B = Bound(T)) {
        B->Data.assign(size_t(Size), 0xCD);   // undefined contents, made visible
        if (Data) std::memcpy(B->Data.data(), Data, size_t(Size));
    }
    Record("BufferData", T, int64_t(Size), Usage);
}
inline void* MapBuffer(GLenum T, GLenum Access) {
    Record("MapBuffer", T, Access);
    TBuffer* B = Bound(T);
    if (MapFails || !B || B->Mapped || B->Data.empty()) return nullptr;
    B->Mapped = true;
    return B->Data.data();
}
inline GLboolean UnmapBuffer(GLenum T) {
    Record("UnmapBuffer", T);
    TBuffer* B = Bound(T);
    if (!B || !B->Mapped) return GL_FALSE;
    B->Mapped = false;
    return GL_TRUE;
}
inline void CopyBufferSubData(GLenum R, GLenum W, GLintptr RO, GLintptr WO, GLsizeiptr Size) {
    Record("CopyBufferSubData", R, W, int64_t(RO), int64_t(WO), int64_t(Size));
    TBuffer *From = Bound(R), *To = Bound(W);
    if (From && To) std::memcpy(To->Data.data() + WO, From->Data.data() + RO, size_t(Size));
}

inline void GenPrograms(GLsizei N, GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) Programs[Names[I] = NextName++];
    Record("GenPrograms", N);
}
inline void BindProgram(GLenum T, GLuint N) { Record("BindProgram", T, N); }
inline void ProgramString(GLenum T, GLenum F, GLsizei Len, const void* Text) {
    const std::string S(static_cast<const char*>(Text), size_t(Len));
    Record("ProgramString", T, F, Len);
    const size_t At = S.find("BROKEN");
    ErrorPosition = At == std::string::npos ? -1 : GLint(At);
    ErrorString = At == std::string::npos ? "" : "line 2, char 1: error: unexpected token";
    if (At != std::string::npos) Errors.push_back(0x0502);   // GL_INVALID_OPERATION
}
inline void DeletePrograms(GLsizei N, const GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) {
        Programs.erase(Names[I]);
        Record("DeletePrograms", Names[I]);
    }
}

inline void VertexAttribPointer(GLuint I, GLint S, GLenum T, GLboolean N, GLsizei St, const void* P) {
    Record("VertexAttribPointer", I, S, T, N, St, P);
}
inline void EnableVertexAttribArray(GLuint I) { Record("EnableVertexAttribArray", I); }
inline void DisableVertexAttribArray(GLuint I) { Record("DisableVertexAttribArray", I); }
inline void VertexPointer(GLint S, GLenum T, GLsizei St, const void* P) { Record("VertexPointer", S, T, St, P); }
inline void NormalPointer(GLenum T, GLsizei St, const void* P) { Record("NormalPointer", T, St, P); }
inline void ColorPointer(GLint S, GLenum T, GLsizei St, const void* P) { Record("ColorPointer", S, T, St, P); }
inline void TexCoordPointer(GLint S, GLenum T, GLsizei St, const void* P) { Record("TexCoordPointer", S, T, St, P); }

// Logs "DrawElements(mode, count, type, [i0 i1 ...])" with the indices read where the driver
// would read them.
inline void DrawElements(GLenum Mode, GLsizei Count, GLenum Type, const void* Indices) {
    const size_t Size = Type == GL_UNSIGNED_BYTE ? 1 : Type == GL_UNSIGNED_SHORT ? 2 : 4;
    const uint8_t* P = static_cast<const uint8_t*>(Indices);
    if (TBuffer* B = Bound(GL_ELEMENT_ARRAY_BUFFER_ARB)) {
        const size_t Offset = reinterpret_cast<uintptr_t>(Indices);
        P = Offset + Count * Size <= B->Data.size() ? B->Data.data() + Offset : nullptr;
    }
    std::string List = "[";
    for (GLsizei I = 0; P && I < Count; ++I) {
        uint32_t V = 0;
        std::memcpy(&V, P + I * Size, Size);
        List += (I ? " " : "") + std::to_string(V);
    }
    Record("DrawElements", Mode, Count, Type, P ? List + "]" : std::string("out of buffer"));
}
inline void Color4ubv(const GLubyte* V) { Record("Color4ubv", V[0], V[1], V[2], V[3]); }
inline void Color4fv(const GLfloat* V) { Record("Color4fv", Floats(V, 4)); }
inline void Materialfv(GLenum F, GLenum N, const GLfloat* V) { Record("Materialfv", F, N, Floats(V, 4)); }
inline void Materialf(GLenum F, GLenum N, GLfloat V) { Record("Materialf", F, N, V); }
inline void BlendFunc(GLenum S, GLenum D) { Record("BlendFunc", S, D); }
inline void BlendEquation(GLenum M) { Record("BlendEquation", M); }

inline void Viewport(GLint X, GLint Y, GLsizei W, GLsizei H) { Record("Viewport", X, Y, W, H); }
inline void Scissor(GLint X, GLint Y, GLsizei W, GLsizei H) { Record("Scissor", X, Y, W, H); }
inline void LoadMatrixf(const GLfloat* M) {
    std::memcpy(LoadedMatrix, M, sizeof LoadedMatrix);
    ++MatrixLoads;
    Record("LoadMatrixf", Floats(M, 16));
}

inline void GenFramebuffers(GLsizei N, GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) Names[I] = NextName++;
    Record("GenFramebuffers", N);
}
inline void BindFramebuffer(GLenum T, GLuint N) { Record("BindFramebuffer", T, N); }
inline void DeleteFramebuffers(GLsizei N, const GLuint* Names) {
    for (GLsizei I = 0; I < N; ++I) Record("DeleteFramebuffers", Names[I]);
}
inline GLenum CheckFramebufferStatus(GLenum T) {
    Record("CheckFramebufferStatus", T);
    return FramebufferStatus;
}

// Fills GL with the fakes and forgets every object and line.
inline void Install() {
    Log.clear();
    Buffers.clear();
    BufferBinding.clear();
    Programs.clear();
    Driver = TDriver{};
    NextName = 1;
    MapFails = false;
    ErrorPosition = -1;
    ErrorString.clear();
    Errors.clear();
    FramebufferStatus = 0;
    std::memset(LoadedMatrix, 0, sizeof LoadedMatrix);
    MatrixLoads = 0;
    GL = TGLProcs{};
    GL.GetError = GetError;
    GL.GetString = GetString;
    GL.GetIntegerv = GetIntegerv;
    GL.PixelStorei = PixelStorei;
    GL.LightModeli = LightModeli;
    GL.LightModelfv = LightModelfv;
    GL.Hint = Hint;
    GL.Enable = Enable;
    GL.Disable = Disable;
    GL.EnableClientState = EnableClientState;
    GL.DisableClientState = DisableClientState;
    GL.ClientActiveTexture = ClientActiveTexture;
    GL.ActiveTexture = ActiveTexture;
    GL.BindTexture = BindTexture;
    GL.TexEnvi = TexEnvi;
    GL.TexParameterf = TexParameterf;
    GL.TexParameteri = TexParameteri;
    GL.GenBuffersARB = GenBuffers;
    GL.BindBufferARB = BindBuffer;
    GL.DeleteBuffersARB = DeleteBuffers;
    GL.BufferDataARB = BufferData;
    GL.MapBufferARB = MapBuffer;
    GL.UnmapBufferARB = UnmapBuffer;
    GL.CopyBufferSubData = CopyBufferSubData;
    GL.GenProgramsARB = GenPrograms;
    GL.BindProgramARB = BindProgram;
    GL.ProgramStringARB = ProgramString;
    GL.DeleteProgramsARB = DeletePrograms;
    GL.VertexAttribPointerARB = VertexAttribPointer;
    GL.EnableVertexAttribArrayARB = EnableVertexAttribArray;
    GL.DisableVertexAttribArrayARB = DisableVertexAttribArray;
    GL.VertexPointer = VertexPointer;
    GL.NormalPointer = NormalPointer;
    GL.ColorPointer = ColorPointer;
    GL.TexCoordPointer = TexCoordPointer;
    GL.DrawElements = DrawElements;
    GL.Color4ubv = Color4ubv;
    GL.Color4fv = Color4fv;
    GL.Materialfv = Materialfv;
    GL.Materialf = Materialf;
    GL.BlendFunc = BlendFunc;
    GL.BlendEquation = BlendEquation;
    GL.Viewport = Viewport;
    GL.Scissor = Scissor;
    GL.LoadMatrixf = LoadMatrixf;
    GL.GenFramebuffersEXT = GenFramebuffers;
    GL.BindFramebufferEXT = BindFramebuffer;
    GL.DeleteFramebuffersEXT = DeleteFramebuffers;
    GL.CheckFramebufferStatusEXT = CheckFramebufferStatus;
}

// The fake for the driver query or fixed-state entry Name ("glEnable"), as a platform lookup
// answers it, or nullptr for every other name (glGetError included: it logs nothing, so a test
// that must see every call can keep it out of reach).
inline void* Lookup(const char* Name) {
    struct TEntry {
        const char* Name;
        void* Proc;
    };
    static const TEntry Entries[] = {
        {"glGetString", reinterpret_cast<void*>(GetString)},
        {"glGetIntegerv", reinterpret_cast<void*>(GetIntegerv)},
        {"glPixelStorei", reinterpret_cast<void*>(PixelStorei)},
        {"glLightModeli", reinterpret_cast<void*>(LightModeli)},
        {"glLightModelfv", reinterpret_cast<void*>(LightModelfv)},
        {"glHint", reinterpret_cast<void*>(Hint)},
        {"glEnable", reinterpret_cast<void*>(Enable)},
        {"glDisable", reinterpret_cast<void*>(Disable)},
        {"glEnableClientState", reinterpret_cast<void*>(EnableClientState)},
        {"glDisableClientState", reinterpret_cast<void*>(DisableClientState)},
    };
    for (const TEntry& E : Entries)
        if (std::strcmp(Name, E.Name) == 0) return E.Proc;
    return nullptr;
}

// The lines logged since the last call, and the log emptied.
inline std::vector<std::string> Take() {
    std::vector<std::string> L;
    L.swap(Log);
    return L;
}

}  // namespace FakeGL

// The fixture of the logic tests on the recording table: a fresh table and caught messages for
// each test; the table cleared and the earlier sink back after it.
class TFakeGLTest : public TCatchSinkTest {
protected:
    void SetUp() override {
        FakeGL::Install();
        TCatchSinkTest::SetUp();
    }
    void TearDown() override {
        TCatchSinkTest::TearDown();
        ClearGLProcs();
    }
};
