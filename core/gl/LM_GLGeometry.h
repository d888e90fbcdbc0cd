// GL geometry: one vertex store with a separate array per attribute, and a primitive list of
// batches of indexed primitives; used by meshes, effects, sky, terrain roofs and cloth. Also the
// cached client-array switches that Render draws with. Main thread only, with the context current.
//
// Two storage paths, chosen when the store is allocated and fixed until FreeData:
//
// * Buffer objects (GLCaps.HasVBO and a usage other than 0, such as GL_STATIC_DRAW_ARB or
//   DynamicVBOUsage). The vertices live in a vertex-buffer object (VBOName != 0).
//   AllocVertexMem maps it write-only and points VrtxMem and the stream bases into the mapping;
//   FinaliseVertexMem unmaps it, turns the bases into byte offsets in the buffer (in pointer form,
//   as gl*Pointer expects with the buffer bound) and clears VrtxMem. To write later, MapVertexMem
//   and StreamAddress(Base, Mapped), then UnMapVertexMem. The primitive list may keep its indices
//   in an index-buffer object (AllocPrimitiveMem with UseBuffer) and then holds byte offsets.
//
// * Client arrays (no buffer objects, or usage 0, e.g. DynamicVBOUsage 0 for geometry rewritten
//   every frame). The vertices live in memory the geometry owns (VBOName = 0, VrtxMem its start);
//   the stream bases stay addresses for the life of the store, MapVertexMem returns nullptr and
//   StreamAddress(Base, nullptr) is Base. Indices are always inline in the primitive list.
//
// Render draws both with the same calls: array "pointers" are offsets with the buffer bound, or
// addresses with buffer 0 bound. Indices may be 1, 2 or 4 bytes (GL_UNSIGNED_BYTE, _SHORT, _INT).
//
// Typical use by a mesh:
//     G.VBFormat = VF_Normal | VF_TexCoord0;
//     G.AllocVertexMem(N, GL_STATIC_DRAW_ARB);             // fill G.VrtxBase, G.NrmlBase, G.TCrdBase[0]
//     G.FinaliseVertexMem();
//     G.AllocPrimitiveMem(1, Tris, 3 * Tris, 2, true);
//     G.AddModePrimitives(GL_TRIANGLES, Tris);
//     for (...) { uint16_t* I = static_cast<uint16_t*>(G.AddPrimitives(3)); ... }
//     G.FinalisePrimitiveMem();
#pragma once

#include "core/gl/LM_OpenGL.h"

#include <array>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// -- Vertex format (VBFormat; the same bits in a shader's ShdrVBFrmt) --------------------------------
// Position (3 floats) is always present. Byte and float colours exclude each other.
enum : uint32_t {
    VF_Normal = 0x02,      // 3 floats
    VF_Colour = 0x04,      // 4 bytes RGBA
    VF_Tangent = 0x08,     // 4 floats, vertex attribute 6
    VF_TexCoord0 = 0x10,   // 2 floats
    VF_TexCoord1 = 0x20,   // 2 floats
    VF_Delta = 0x40,       // 3 floats, morph offset, vertex attribute 7
    VF_ColourF = 0x80,     // 4 floats RGBA
};
inline constexpr GLuint TangentAttrib = 6, DeltaAttrib = 7;

// Bytes per vertex of a format, position included; VF_Normal | VF_TexCoord0 gives 32.
int32_t VertexSizeOf(uint32_t Format);

// -- Client-array word (SetClientArrays; a shader's ShdrVBFrmt) ------------------------------------
// Bits 8-9 and 10-11 pick the texture-coordinate set drawn on units 0 and 1: 0 none, 1-3 the
// TCrdBase entry 0-2 (only sets 0 and 1 are ever filled).
enum : uint32_t {
    CA_Normals = 0x02,
    CA_Colours = 0x04,
    CA_Tangents = 0x08,
    CA_Deltas = 0x40,
    CA_TexUnit0Mask = 0x300,
    CA_TexUnit1Mask = 0xC00,
};
inline uint32_t ClientTexSet(uint32_t Word, int32_t Unit) { return (Word >> (8 + 2 * Unit)) & 3; }

// -- Primitive list --------------------------------------------------------------------------------
// Little-endian 32-bit words, read and written bytewise (1- and 2-byte inline indices leave the
// later words unaligned):
//   header:        index-buffer name (-1 = indices inline), index size (1, 2 or 4), batch count
//   per batch:     GL primitive mode, primitive count
//   per primitive: index count, then the indices (inline) or their byte offset in the index buffer
inline constexpr int32_t PrimListHeaderSize = 12;

// Bytes of a list: 12 + 8 x batches + 8 x primitives in buffer form, 12 + 8 x batches + 4 x
// primitives + indices x index size inline. -1 for negative counts or an index size not 1, 2, 4.
int64_t PrimitiveListSize(int32_t Batches, int32_t Primitives, int32_t Indices, int32_t IndexSize, bool InBuffer);

// One primitive as the list holds it.
struct TPrimitiveView {
    GLenum Mode = 0;
    int32_t IndexCount = 0;
    int32_t IndexSize = 0;
    const uint8_t* Inline = nullptr;   // inline form: the first index; nullptr in buffer form
    uint32_t Offset = 0;               // buffer form: byte offset in the index buffer
};

inline uint32_t GetPrimWord(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline void PutPrimWord(uint8_t* P, uint32_t V) {
    for (int I = 0; I < 4; ++I) P[I] = uint8_t(V >> 8 * I);
}

// Calls Visit(const TPrimitiveView&) for every primitive in list order. False when the list is
// malformed (a count or an index size that runs past its end or makes no sense); the primitives
// before that point were visited. An empty list is a good list with nothing in it.
template <class TVisit>
bool ForEachPrimitive(std::span<const uint8_t> List, TVisit&& Visit) {
    if (List.empty()) return true;
    if (List.size() < size_t(PrimListHeaderSize)) return false;
    const uint8_t* P = List.data();
    const size_t Size = List.size();
    const bool InBuffer = int32_t(GetPrimWord(P)) >= 1;
    const uint32_t IndexSize = GetPrimWord(P + 4);
    if (IndexSize != 1 && IndexSize != 2 && IndexSize != 4) return false;
    const uint32_t Batches = GetPrimWord(P + 8);
    size_t Pos = PrimListHeaderSize;
    TPrimitiveView V;
    V.IndexSize = int32_t(IndexSize);
    for (uint32_t B = 0; B < Batches; ++B) {
        if (Size - Pos < 8) return false;
        V.Mode = GetPrimWord(P + Pos);
        const uint32_t Count = GetPrimWord(P + Pos + 4);
        Pos += 8;
        for (uint32_t I = 0; I < Count; ++I) {
            if (Size - Pos < 4) return false;
            const uint32_t N = GetPrimWord(P + Pos);
            if (N > uint32_t(INT32_MAX)) return false;
            V.IndexCount = int32_t(N);
            Pos += 4;
            if (InBuffer) {
                if (Size - Pos < 4) return false;
                V.Offset = GetPrimWord(P + Pos);
                Pos += 4;
            } else {
                const uint64_t Bytes = uint64_t(N) * IndexSize;
                if (Size - Pos < Bytes) return false;
                V.Inline = P + Pos;
                Pos += size_t(Bytes);
            }
            Visit(static_cast<const TPrimitiveView&>(V));
        }
    }
    return true;
}

// A primitive list and its index buffer. Shared by CopyTo targets, so the list (and the index
// buffer the driver reads) lives as long as any geometry draws from it.
struct TPrimitiveList {
    std::vector<uint8_t> Mem;     // zero-filled when allocated
    GLuint IndexBuffer = 0;       // 0: indices inline
    int64_t MaxIndex = -1;        // largest index written; known after FinalisePrimitiveMem
    TPrimitiveList() = default;
    TPrimitiveList(const TPrimitiveList&) = delete;
    TPrimitiveList& operator=(const TPrimitiveList&) = delete;
    ~TPrimitiveList();            // deletes IndexBuffer (unless the GL table is already gone)
};

// -- Geometry --------------------------------------------------------------------------------------
class TGLGeometry {
public:
    TGLGeometry();                // empty; DepthRender draws with Render
    virtual ~TGLGeometry();       // FreeData
    TGLGeometry(const TGLGeometry&) = delete;
    TGLGeometry& operator=(const TGLGeometry&) = delete;

    // -- Vertex store --
    // Sets VBCount and VertexSize from VBFormat, drops the old store, makes the new one (see the
    // two paths above; a buffer the driver will not map falls back to client memory) and points
    // the stream bases at the arrays, in the order texture set 1, set 0, colour, tangent, normal,
    // delta, position; absent attributes get nullptr. A negative count or a format with both colour
    // kinds is a programmer error: LM_ASSERT stops the program.
    void AllocVertexMem(int32_t Count, GLenum Usage);
    void FinaliseVertexMem();                  // buffer object: unmap, bases become offsets
    void* MapVertexMem(GLenum Access);         // the mapped start, or nullptr (client memory)
    void UnMapVertexMem();
    // Where a stream lies for writing: Mapped + offset after MapVertexMem of a buffer object,
    // else Base itself.
    static uint8_t* StreamAddress(uint8_t* Base, void* Mapped);
    size_t VertexBytes() const { return size_t(VertexSize) * size_t(VBCount); }

    // -- Primitive list (writing) --
    // Each geometry keeps its own write position, so several lists may be written at once.
    // UseBuffer asks for an index-buffer object (only with GLCaps.HasVBO; a buffer the driver will
    // not map falls back to inline indices). Negative counts, an index size other than 1, 2 or 4,
    // or counts that make the list larger than 2 GB are a programmer error: LM_ASSERT stops the
    // program.
    void AllocPrimitiveMem(int32_t Batches, int32_t Primitives, int32_t Indices, int32_t IndexSize, bool UseBuffer);
    void AddModePrimitives(GLenum Mode, int32_t Count);   // the next batch: Count primitives of Mode
    // The place for the next primitive's Indices indices (index size each). Writing past what
    // AllocPrimitiveMem announced, more primitives than the batch holds, or a batch started before
    // the last one is complete is a programmer error: LM_ASSERT stops the program.
    void* AddPrimitives(int32_t Indices);
    // Unmaps and unbinds the index buffer and records the largest index. Fewer batches or
    // primitives written than announced trips LM_ASSERT (after unmapping).
    void FinalisePrimitiveMem();
    std::span<const uint8_t> PrimMem() const;   // the list; empty when there is none

    // -- Drawing --
    // Draws every primitive with the client arrays selected by the current client-array word
    // (SetClientArrays). A geometry that lacks an array the word selects, or whose indices reach
    // past its vertices, is not drawn; that, and any error while drawing, is reported once per
    // geometry (caption "Error").
    void Render();
    void DrawGeom();     // the primitive list only: the array pointers are already set
    // Copies the vertices into Target with Usage (GPU-side when both ends are buffer objects and
    // GLCaps.HasCopyBuffer; usage 0 gives client memory), and lets Target draw this geometry's
    // primitive list (shared, not copied; Target's PrimMemSz stays 0). Nothing without vertices.
    void CopyTo(TGLGeometry& Target, GLenum Usage);
    // Deletes the buffer objects and frees the memory; reports "Error freeing OpenGL geometry."
    // when that fails.
    void FreeData();

    // -- Store --
    int32_t VBCount = 0;          // vertices
    int32_t VertexSize = 0;       // bytes per vertex, all arrays together
    int32_t VBStride = 0;         // 0: every array tightly packed on its own
    uint32_t VBFormat = 0;        // VF_ bits
    GLuint VBOName = 0;           // vertex-buffer object; 0 = client memory
    uint8_t* VrtxMem = nullptr;   // client memory, or the mapping while being filled
    int32_t PrimMemSz = 0;        // bytes of an owned primitive list; 0 = none, or borrowed
    std::shared_ptr<TPrimitiveList> PrimList;
    // Stream bases: addresses (client memory, or a buffer being filled), else byte offsets.
    std::array<uint8_t*, 3> TCrdBase{};   // texture-coordinate sets 0 and 1 (entry 2 unused)
    uint8_t* TngtBase = nullptr;
    uint8_t* ColrBase = nullptr;
    uint8_t* NrmlBase = nullptr;
    uint8_t* VDltBase = nullptr;
    uint8_t* VrtxBase = nullptr;

    void* Owner = nullptr;                // for the owner's use
    std::function<void()> DepthRender;    // draws in depth passes; Render by default

private:
    struct TPrimWriter {                  // the list being written
        bool Active = false;
        size_t Pos = 0;                   // next byte of the list
        uint8_t* MappedIndices = nullptr; // buffer form: the mapped index buffer
        size_t IndexPos = 0, IndexBytes = 0;
        int32_t BatchesLeft = 0, PrimsLeft = 0;
    };

    void DropVertexStore();
    void PlaceStreams(uint8_t* Start);
    bool ReadyToDraw();
    void DrawPrimitives();
    void ReportDrawFault(const std::string& Text);

    std::unique_ptr<uint8_t[]> ClientMem;
    TPrimWriter Writer;
    bool DrawFaultReported = false;
};

// -- Client arrays (cached) ------------------------------------------------------------------------
// The array switches follow the word; only the parts that change reach GL. Unit 1's texture
// coordinates switch the client unit to GL_TEXTURE0 + 1 and back.
void SetClientArrays(uint32_t Word);
uint32_t GetClientArrayFlags();
// The cached GL_COLOR_ARRAY switch (Render turns it off for a geometry without colours).
void SetColourArray(bool On);
bool ColourArrayEnabled();
// Back to a new context's state: every array off. For a new context and for tests.
void ResetClientArrayCache();
