// GL geometry against a recording GL table: store layouts, the buffer-object and client-memory
// paths, primitive lists (inline and in an index buffer, 1-, 2- and 4-byte indices), drawing,
// copying, freeing, the refusals that keep a driver from reading through bad pointers, and the
// client-array cache.
#include "core/gl/LM_GLGeometry.h"

#include "support/LM_CatchSink.h"
#include "support/LM_FakeGL.h"
#include "core/gl/LM_GLContext.h"
#include "core/base/LM_MessageSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using FakeGL::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The context capabilities and the client-array cache belong to the process, not to one test, so
// both are reset before and after each test. Otherwise a HasVBO or an enabled array left by one
// test would change the exact call lists the next one expects.
class GLGeometryTest : public TFakeGLTest {
protected:
    void SetUp() override {
        TFakeGLTest::SetUp();
        // Capabilities start out value-initialised. A test that wants buffer objects sets HasVBO
        // itself, and must do so before it allocates a store or a primitive list.
        GLContextState().GLCaps = TGLCapabilities{};
        // The cache suppresses switches it believes are already made. With a stale entry for, say,
        // the colour array, a later SetClientArrays(CA_Colours) would log no EnableClientState.
        ResetClientArrayCache();
    }
    void TearDown() override {
        TFakeGLTest::TearDown();
        GLContextState().GLCaps = TGLCapabilities{};
        ResetClientArrayCache();
    }
    // Distance of an array from the start of its store. It needs a VrtxMem that is set: client
    // memory, or a buffer store not yet finalised, since finalising a buffer store sets VrtxMem to
    // null.
    static size_t At(const TGLGeometry& G, const uint8_t* Base) { return size_t(Base - G.VrtxMem); }
    // After a buffer store is finalised its base pointers hold byte offsets into the buffer rather
    // than addresses; the cast reads that number back. Such a pointer must not be dereferenced.
    static size_t Offset(const uint8_t* Base) { return reinterpret_cast<uintptr_t>(Base); }
};

// Fills every array of a client or still-mapped store with a pattern that differs per array
// and vertex, so a copy that mixes arrays up shows.
void FillStreams(TGLGeometry& G) {
    auto Fill = [&](uint8_t* Base, int32_t Width, uint8_t Tag) {
        if (!Base) return;
        for (int32_t I = 0; I < Width * G.VBCount; ++I) Base[I] = uint8_t(Tag + I);
    };
    Fill(G.TCrdBase[1], 8, 10);
    Fill(G.TCrdBase[0], 8, 30);
    // Colours take 4 bytes a vertex in byte form and 16 in float form. A format with no colours
    // also yields 16 here, which does no harm because ColrBase is then null.
    Fill(G.ColrBase, G.VBFormat & VF_Colour ? 4 : 16, 50);
    Fill(G.TngtBase, 16, 70);
    Fill(G.NrmlBase, 12, 90);
    Fill(G.VDltBase, 12, 110);
    Fill(G.VrtxBase, 12, 130);
}

// The bytes of every array, read through the geometry's own mapping or its client memory.
std::vector<std::vector<uint8_t>> ReadStreams(TGLGeometry& G) {
    // For client memory the mapping is null and StreamAddress hands back the base itself; for a
    // finalised buffer it adds the stored offset to the mapping. One reader therefore serves both
    // kinds of store, and results from either can be compared directly.
    void* Mapped = G.MapVertexMem(GL_READ_ONLY_ARB);
    std::vector<std::vector<uint8_t>> Out;
    // Presence comes from the format bits and not from a null base: in a finalised buffer the
    // first array has offset 0, which looks just like a null pointer.
    auto Read = [&](uint8_t* Base, int32_t Width, bool Present) {
        if (!Present) return;
        const uint8_t* P = TGLGeometry::StreamAddress(Base, Mapped);
        Out.emplace_back(P, P + size_t(Width) * size_t(G.VBCount));
    };
    Read(G.TCrdBase[1], 8, G.VBFormat & VF_TexCoord1);
    Read(G.TCrdBase[0], 8, G.VBFormat & VF_TexCoord0);
    Read(G.ColrBase, G.VBFormat & VF_Colour ? 4 : 16, G.VBFormat & (VF_Colour | VF_ColourF));
    Read(G.TngtBase, 16, G.VBFormat & VF_Tangent);
    Read(G.NrmlBase, 12, G.VBFormat & VF_Normal);
    Read(G.VDltBase, 12, G.VBFormat & VF_Delta);
    // Positions have no format bit; every store holds them, as its last array.
    Read(G.VrtxBase, 12, true);
    // Only a mapping that was really obtained is released. A buffer left mapped would fail the
    // later checks of its Mapped flag.
    if (Mapped) G.UnMapVertexMem();
    return Out;
}

// Writes one batch of triangles; indices I, I+1, I+2 for triangle I.
void WriteTriangles(TGLGeometry& G, int32_t Count, int32_t IndexSize, bool UseBuffer) {
    // The arguments are batches, primitives, indices, bytes per index, and whether to ask for an
    // index buffer. The first three are totals that the Add calls below have to meet exactly.
    G.AllocPrimitiveMem(1, Count, 3 * Count, IndexSize, UseBuffer);
    G.AddModePrimitives(GL_TRIANGLES, Count);
    for (int32_t T = 0; T < Count; ++T) {
        // AddPrimitives reserves room for three indices and returns where they go, either in the
        // list or in the mapped index buffer. The caller fills them in afterwards.
        uint8_t* P = static_cast<uint8_t*>(G.AddPrimitives(3));
        for (int32_t K = 0; K < 3; ++K) {
            const uint32_t V = uint32_t(T + K);
            // The copy takes the low IndexSize bytes of V and works at any address. Inline records
            // are not aligned: with 2-byte indices a triangle takes 4 + 6 = 10 bytes, so the next
            // one starts off a 4-byte boundary.
            std::memcpy(P + K * IndexSize, &V, size_t(IndexSize));   // little-endian host
        }
    }
    G.FinalisePrimitiveMem();
}

// Keeps just the draw calls, in their order, so a check on what was drawn does not depend on the
// binding and pointer calls around it.
std::vector<std::string> Draws(const std::vector<std::string>& Log) {
    std::vector<std::string> D;
    for (const std::string& L : Log)
        if (L.rfind("DrawElements", 0) == 0) D.push_back(L);
    return D;
}

// -- Layout ----------------------------------------------------------------------------------

TEST_F(GLGeometryTest, ArraysLieInTheFixedOrderWithTheirWidths) {
    struct TCase {
        const char* Name;
        uint32_t Format;
        int32_t Size;
        // Offsets / count: tex set 1, set 0, colour, tangent, normal, delta, position (-1 absent)
        int32_t Off[7];
    };
    // Formats are given as raw numbers, which pins the bit values as well as the layout. Size is
    // the sum of the widths present: for 0x7E, 8 + 8 + 4 + 16 + 12 + 12 + 12 = 72.
    const TCase Cases[] = {
        {"normals and texture set 0", 0x12, 32, {-1, 0, -1, -1, 8, -1, 20}},
        {"position only", 0, 12, {-1, -1, -1, -1, -1, -1, 0}},
        {"everything, byte colours", 0x7E, 72, {0, 8, 16, 20, 36, 48, 60}},
        {"float colours and deltas", 0xC0, 40, {-1, -1, 0, -1, -1, 16, 28}},
    };
    // Arrays follow one another whole instead of being interleaved, so an offset scales with the
    // vertex count. For format 0x12 and 5 vertices the normals start at 8 * 5 = 40 and the
    // positions at 20 * 5 = 100.
    const int32_t N = 5;
    for (const TCase& C : Cases) {
        TGLGeometry G;
        G.VBFormat = C.Format;
        G.AllocVertexMem(N, 0);
        EXPECT_EQ(VertexSizeOf(C.Format), C.Size) << C.Name;
        EXPECT_EQ(G.VertexSize, C.Size) << C.Name;
        const uint8_t* Bases[7] = {G.TCrdBase[1], G.TCrdBase[0], G.ColrBase, G.TngtBase,
                                   G.NrmlBase,    G.VDltBase,    G.VrtxBase};
        for (int I = 0; I < 7; ++I) {
            if (C.Off[I] < 0)
                EXPECT_EQ(Bases[I], nullptr) << C.Name << " array " << I;
            else
                EXPECT_EQ(At(G, Bases[I]), size_t(C.Off[I] * N)) << C.Name << " array " << I;
        }
    }
    EXPECT_THAT(FakeGL::Log, IsEmpty()) << "usage 0 never touches buffer objects";
}

// A bad store request is a programmer error: the program stops with a message naming it. Each
// request dies in a child process.
TEST_F(GLGeometryTest, RefusesBadStoreRequests) {
    // In this style the child process starts the test program afresh and runs up to the fatal
    // statement, so the parent's G is untouched by the request that dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TGLGeometry G;
    EXPECT_DEATH(G.AllocVertexMem(-1, 0), "negative vertex count");
    // Both colour forms would share the one ColrBase, which can have only one width, so the
    // combination is refused before any layout is made.
    G.VBFormat = VF_Colour | VF_ColourF;
    EXPECT_DEATH(G.AllocVertexMem(4, 0), "vertex format with both byte and float colours");
}

// -- The two storage paths -------------------------------------------------------------------

TEST_F(GLGeometryTest, BufferObjectIsFilledThroughTheMappingAndThenAddressedByOffsets) {
    GLContextState().GLCaps.HasVBO = true;
    TGLGeometry G;
    G.VBFormat = VF_Normal | VF_TexCoord0;
    G.AllocVertexMem(4, GL_STATIC_DRAW_ARB);
    // The size is 32 bytes a vertex (8 for the texture set, 12 for the normal, 12 for the
    // position) times 4, which is 128. The buffer is bound before it is sized and mapped because
    // those calls act on the bound target.
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("GenBuffers", 1), Call("BindBuffer", GL_ARRAY_BUFFER_ARB, 1u),
                                            Call("BufferData", GL_ARRAY_BUFFER_ARB, int64_t(128), GL_STATIC_DRAW_ARB),
                                            Call("MapBuffer", GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB)));
    ASSERT_EQ(G.VBOName, 1u);
    // The bases point straight into the buffer's own bytes while it is mapped, so FillStreams
    // needs no staging copy.
    EXPECT_EQ(G.VrtxMem, FakeGL::Buffers[1].Data.data());
    FillStreams(G);
    // Read while the store is still mapped from the allocation. This must add no GL calls, or the
    // exact list expected after finalising would not match.
    const auto Written = ReadStreams(G);

    G.FinaliseVertexMem();
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("BindBuffer", GL_ARRAY_BUFFER_ARB, 1u),
                                            Call("UnmapBuffer", GL_ARRAY_BUFFER_ARB)));
    // The mapped address dies with the unmapping, so VrtxMem is cleared and the bases turn into
    // offsets. With 4 vertices these are 0 for texture set 0, 8 * 4 = 32 for normals and 20 * 4 =
    // 80 for positions.
    EXPECT_EQ(G.VrtxMem, nullptr);
    EXPECT_EQ(Offset(G.TCrdBase[0]), 0u);
    EXPECT_EQ(Offset(G.NrmlBase), 8u * 4);
    EXPECT_EQ(Offset(G.VrtxBase), 20u * 4);
    EXPECT_EQ(ReadStreams(G), Written) << "a later mapping finds the bytes through the offsets";

    // Rewrite one position through a mapping.
    void* Mapped = G.MapVertexMem(GL_READ_WRITE_ARB);
    ASSERT_NE(Mapped, nullptr);
    // VrtxBase holds offset 80 here, so StreamAddress gives Mapped + 80 and byte 80 of the buffer
    // is the one that changes.
    TGLGeometry::StreamAddress(G.VrtxBase, Mapped)[0] = 0xEE;
    G.UnMapVertexMem();
    EXPECT_EQ(FakeGL::Buffers[1].Data[80], 0xEE);
    EXPECT_FALSE(FakeGL::Buffers[1].Mapped);
}

TEST_F(GLGeometryTest, ClientMemoryHasNoMappingAndKeepsItsAddresses) {
    // Client memory is reached in two ways: without buffer objects even though a usage is given,
    // and with them when the usage is 0.
    for (bool HasVBO : {false, true}) {
        GLContextState().GLCaps.HasVBO = HasVBO;   // with buffer objects, usage 0 still asks for client memory
        TGLGeometry G;
        G.VBFormat = VF_Normal;
        G.AllocVertexMem(3, HasVBO ? 0u : GLenum(GL_STATIC_DRAW_ARB));
        uint8_t* const Positions = G.VrtxBase;
        G.FinaliseVertexMem();
        EXPECT_EQ(G.VBOName, 0u);
        // Finalising must leave client addresses alone; they are what the pointer calls later
        // receive. Callers can tell the two kinds of store apart by VBOName, which stays 0 here.
        EXPECT_EQ(G.VrtxBase, Positions);
        EXPECT_EQ(G.MapVertexMem(GL_READ_WRITE_ARB), nullptr);
        EXPECT_EQ(TGLGeometry::StreamAddress(G.VrtxBase, nullptr), Positions);
        EXPECT_THAT(FakeGL::Take(), IsEmpty());
    }
}

TEST_F(GLGeometryTest, AStoreTheDriverWillNotMapFallsBackToClientMemory) {
    GLContextState().GLCaps.HasVBO = true;
    // Makes the mapping fail after the buffer has been created, which forces the allocation to
    // undo that work before it falls back.
    FakeGL::MapFails = true;
    TGLGeometry G;
    G.AllocVertexMem(4, GL_STATIC_DRAW_ARB);
    EXPECT_EQ(G.VBOName, 0u);
    ASSERT_NE(G.VrtxMem, nullptr);
    // Byte 47 is the last of the 4 * 12 = 48 bytes a store of positions needs.
    G.VrtxBase[47] = 1;   // writable, and ASan checks the size
    EXPECT_TRUE(FakeGL::Buffers.empty()) << "the refused buffer is deleted";

    G.AllocPrimitiveMem(1, 1, 3, 2, true);
    // The first word of a list names its index buffer, and all bits set means the indices follow
    // inline. The list asked for a buffer but its mapping was refused as well.
    EXPECT_EQ(int32_t(GetPrimWord(G.PrimMem().data())), -1) << "indices inline instead";
    // Header 12, batch 8, index count 4, then three 2-byte indices: 30 bytes in all.
    EXPECT_EQ(G.PrimMemSz, 12 + 8 + 4 + 6);
}

// -- Primitive lists -------------------------------------------------------------------------

TEST_F(GLGeometryTest, InlineListOfTwoTrianglesTakesFortyBytes) {
    TGLGeometry G;
    // One batch, two primitives and six 2-byte indices give 12 + 8 + 2 * (4 + 6) = 40 bytes.
    G.AllocPrimitiveMem(1, 2, 6, 2, false);
    G.AddModePrimitives(GL_TRIANGLES, 2);
    const uint16_t A[3] = {0, 1, 2}, B[3] = {2, 1, 3};
    std::memcpy(G.AddPrimitives(3), A, 6);
    std::memcpy(G.AddPrimitives(3), B, 6);
    G.FinalisePrimitiveMem();
    EXPECT_EQ(G.PrimMemSz, 40);
    // The header words are the inline mark, the index size and the batch count. A batch starts
    // with its mode (4 is GL_TRIANGLES) and primitive count; each primitive is an index count
    // followed directly by its indices, without padding.
    const std::vector<uint8_t> Want = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 1, 0, 0, 0,   // header
                                       4, 0, 0, 0, 2, 0, 0, 0,                           // batch
                                       3, 0, 0, 0, 0, 0, 1, 0, 2, 0,                     // primitive
                                       3, 0, 0, 0, 2, 0, 1, 0, 3, 0};
    EXPECT_EQ(std::vector<uint8_t>(G.PrimMem().begin(), G.PrimMem().end()), Want);
    // The indices arrive after AddPrimitives has returned, so the highest one can be known only
    // once they are written. Drawing relies on it to refuse indices beyond the vertices.
    EXPECT_EQ(G.PrimList->MaxIndex, 3);
}

TEST_F(GLGeometryTest, BufferListHoldsOffsetsIntoTheIndexBuffer) {
    GLContextState().GLCaps.HasVBO = true;
    TGLGeometry G;
    WriteTriangles(G, 2, 2, true);
    // In buffer form a primitive is always two words, an index count and a byte offset, whatever
    // the index size: 12 + 8 + 2 * 8 = 36.
    EXPECT_EQ(G.PrimMemSz, 12 + 8 + 16);
    const GLuint Ibo = G.PrimList->IndexBuffer;
    ASSERT_NE(Ibo, 0u);
    const auto L = G.PrimMem();
    EXPECT_EQ(GetPrimWord(L.data()), Ibo);
    // Header 12, batch 8 and the first index count 4 put the first offset at byte 24. The second
    // lies 8 bytes on, at 32, and holds 6, since three 2-byte indices come before it.
    EXPECT_EQ(GetPrimWord(L.data() + 24), 0u) << "first primitive's offset";
    EXPECT_EQ(GetPrimWord(L.data() + 32), 6u) << "second primitive's offset";
    EXPECT_EQ(FakeGL::Buffers[Ibo].Data, (std::vector<uint8_t>{0, 0, 1, 0, 2, 0, 1, 0, 2, 0, 3, 0}));
    EXPECT_FALSE(FakeGL::Buffers[Ibo].Mapped);
    // An index buffer left bound would make GL take the address of inline indices as an offset
    // into that buffer.
    EXPECT_EQ(FakeGL::BufferBinding[GL_ELEMENT_ARRAY_BUFFER_ARB], 0u) << "unbound after finalising";
}

// The contract meshes rely on: both paths, every index size, the same primitives drawn.
TEST_F(GLGeometryTest, BothPathsDrawTheSameIndicesForEveryIndexSize) {
    const struct {
        int32_t Size;
        GLenum Type;
    } Sizes[] = {{1, GL_UNSIGNED_BYTE}, {2, GL_UNSIGNED_SHORT}, {4, GL_UNSIGNED_INT}};
    for (const auto& S : Sizes) {
        std::vector<std::string> Seen[2];
        for (bool Buffers : {false, true}) {
            GLContextState().GLCaps.HasVBO = Buffers;
            TGLGeometry G;
            // Six vertices cover the highest index of three triangles, which is 4, so no draw is
            // refused for being out of range.
            G.AllocVertexMem(6, Buffers ? GLenum(GL_STATIC_DRAW_ARB) : 0u);
            G.FinaliseVertexMem();
            WriteTriangles(G, 3, S.Size, Buffers);
            EXPECT_EQ(G.PrimList->IndexBuffer != 0, Buffers);
            FakeGL::Take();
            G.Render();
            // The flag doubles as the index: 0 holds the draws from client memory, 1 those from
            // buffers. Earlier calls were dropped, so only what Render itself does is kept.
            Seen[Buffers] = Draws(FakeGL::Take());
        }
        // The log shows decoded index values and not pointers or offsets, which is what lets the
        // two paths be compared. The inline result is checked against fixed values first, so two
        // equally wrong paths cannot pass.
        EXPECT_THAT(Seen[0], ElementsAre(Call("DrawElements", GL_TRIANGLES, 3, S.Type, "[0 1 2]"),
                                         Call("DrawElements", GL_TRIANGLES, 3, S.Type, "[1 2 3]"),
                                         Call("DrawElements", GL_TRIANGLES, 3, S.Type, "[2 3 4]")))
            << "index size " << S.Size;
        EXPECT_EQ(Seen[1], Seen[0]) << "index size " << S.Size;
    }
    EXPECT_TRUE(Caught.empty());
}

// Two lists written at the same time (the writer used to be one module-wide state).
TEST_F(GLGeometryTest, ListsOfTwoGeometriesCanBeWrittenInterleaved) {
    GLContextState().GLCaps.HasVBO = true;
    TGLGeometry A, B;
    // The two lists differ in storage, index size and batch count, so a cursor or size shared
    // between the writers would show up in the result.
    A.AllocPrimitiveMem(1, 2, 6, 4, true);
    B.AllocPrimitiveMem(2, 2, 4, 1, false);
    A.AddModePrimitives(GL_TRIANGLES, 2);
    B.AddModePrimitives(GL_LINES, 1);
    const uint32_t A1[3] = {0, 1, 2}, A2[3] = {3, 4, 5};
    std::memcpy(A.AddPrimitives(3), A1, 12);
    const uint8_t B1[2] = {7, 8}, B2[2] = {9, 6};
    std::memcpy(B.AddPrimitives(2), B1, 2);
    // B may open its second batch now because the first announced one primitive and has it. That A
    // still has a batch open does not matter.
    B.AddModePrimitives(GL_POINTS, 1);
    std::memcpy(A.AddPrimitives(3), A2, 12);
    std::memcpy(B.AddPrimitives(2), B2, 2);
    // B is finalised first although A was begun first, so the lists need not be finished in the
    // order they were started.
    B.FinalisePrimitiveMem();
    A.FinalisePrimitiveMem();

    std::vector<std::string> Prims;
    // Gives mode, index count and position: the first index for an inline primitive, whose Inline
    // pointer is set, or a plus sign and the byte offset for one in an index buffer.
    auto Collect = [&](const TPrimitiveView& P) {
        Prims.push_back(std::to_string(P.Mode) + ":" + std::to_string(P.IndexCount) + "@" +
                        (P.Inline ? std::to_string(P.Inline[0]) : "+" + std::to_string(P.Offset)));
    };
    ASSERT_TRUE(ForEachPrimitive(A.PrimMem(), Collect));
    ASSERT_TRUE(ForEachPrimitive(B.PrimMem(), Collect));
    // A's second triangle starts at 3 * 4 = 12 bytes. B yields a line (mode 1) starting with index
    // 7 and a point primitive (mode 0) starting with 9.
    EXPECT_THAT(Prims, ElementsAre("4:3@+0", "4:3@+12", "1:2@7", "0:2@9"));
    EXPECT_EQ(B.PrimList->MaxIndex, 9);
    const std::vector<uint8_t>& Ibo = FakeGL::Buffers[A.PrimList->IndexBuffer].Data;
    ASSERT_EQ(Ibo.size(), 24u);
    // Byte 12 is the low byte of the fourth 4-byte index, which is 3; byte 20 is that of the
    // sixth, which is 5.
    EXPECT_EQ(Ibo[12], 3);
    EXPECT_EQ(Ibo[20], 5);
}

// Misuse of the writer is a programmer error: the program stops with a message naming it (in every
// build type), before anything is written past the list. Each misuse runs in a child process, so
// the writer here carries on as if it had not happened.
TEST_F(GLGeometryTest, WriterRefusesToRunPastWhatWasAnnounced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool Buffers : {false, true}) {
        GLContextState().GLCaps.HasVBO = Buffers;
        TGLGeometry G;
        EXPECT_DEATH(G.AddModePrimitives(GL_TRIANGLES, 1), "AddModePrimitives without AllocPrimitiveMem")
            << "before AllocPrimitiveMem";
        EXPECT_DEATH(G.AllocPrimitiveMem(1, 1, 3, 3, Buffers), "bad primitive list counts or index size") << "index size 3";
        EXPECT_DEATH(G.AllocPrimitiveMem(-1, 1, 3, 2, Buffers), "bad primitive list counts or index size") << "-1 batches";
        // The indices alone would take 600,000,000 * 4 = 2.4 billion bytes, past the 2,147,483,647
        // a signed 32-bit position can hold. The buffer form is left out because its list stores
        // only an offset per primitive.
        if (!Buffers)   // 600 million inline 4-byte indices: the list's 32-bit positions cannot reach them
            EXPECT_DEATH(G.AllocPrimitiveMem(1, 1, 600'000'000, 4, Buffers), "assertion failed: primitive list larger than 2 GB");

        // Announces one batch of two primitives and five indices. The steps below use this up
        // exactly, as 3 + 2, and probe each limit just before and after it is reached.
        G.AllocPrimitiveMem(1, 2, 5, 2, Buffers);
        EXPECT_DEATH(G.AddPrimitives(3), "more primitives than the batch holds") << "no batch yet";
        EXPECT_DEATH(G.AddModePrimitives(GL_TRIANGLES, -1), "negative primitive count");
        G.AddModePrimitives(GL_TRIANGLES, 2);
        EXPECT_DEATH(G.AddModePrimitives(GL_TRIANGLES, 1), "the previous batch is not complete") << "batch incomplete";
        EXPECT_DEATH(G.AddPrimitives(-1), "negative index count");
        G.AddPrimitives(3);
        // Three of five indices are used, so three more would make 6. The refusal has to come
        // before a pointer is handed out, since the caller writes through it unchecked.
        EXPECT_DEATH(G.AddPrimitives(3), "more indices than announced") << "6 indices of 5";
        G.AddPrimitives(2);
        // The counts bind even for requests that take no room: neither a primitive without indices
        // nor, below, a batch without primitives may go beyond what was announced.
        EXPECT_DEATH(G.AddPrimitives(0), "more primitives than the batch holds") << "a third primitive in a batch of 2";
        EXPECT_DEATH(G.AddModePrimitives(GL_POINTS, 0), "more batches than announced") << "a second batch of 1";
        G.FinalisePrimitiveMem();

        // The same geometry can begin a new list once the old one is finalised. This one stays
        // unfinished in the parent, because the finalising call dies in the child, so G is
        // destroyed with it open.
        G.AllocPrimitiveMem(2, 1, 3, 2, Buffers);
        G.AddModePrimitives(GL_TRIANGLES, 1);
        EXPECT_DEATH(G.FinalisePrimitiveMem(), "primitive list finalised with batches or primitives unwritten")
            << "a batch and a primitive unwritten";
    }
}

TEST_F(GLGeometryTest, MalformedListsAreRecognised) {
    // Builds a list from 32-bit words through PutPrimWord, the counterpart of the GetPrimWord used
    // elsewhere to read lists.
    auto Words = [](std::initializer_list<uint32_t> W) {
        std::vector<uint8_t> B(W.size() * 4);
        size_t I = 0;
        for (uint32_t V : W) PutPrimWord(&B[4 * I++], V);
        return B;
    };
    // Visited counts the primitives handed over before the fault was met: the walk checks as it
    // goes and does not undo earlier callbacks. With indices past the end, the first primitive
    // fits, while the second claims two 4-byte indices where one is left. The huge count guards
    // the bounds arithmetic: 24 + 0xFFFFFFF0 wraps to 8 in 32 bits and would look as if it fitted.
    const struct {
        const char* Name;
        std::vector<uint8_t> List;
        bool Good;
        int Visited;
    } Cases[] = {
        {"empty", {}, true, 0},
        {"short header", {1, 2, 3}, false, 0},
        {"index size 3", Words({0xFFFFFFFF, 3, 0}), false, 0},
        {"more batches than bytes", Words({0xFFFFFFFF, 4, 2, 4, 0}), false, 0},
        {"indices past the end", Words({0xFFFFFFFF, 4, 1, 4, 2, 1, 7, 2, 7}), false, 1},
        {"huge index count", Words({0xFFFFFFFF, 1, 1, 4, 1, 0xFFFFFFF0}), false, 0},
        {"buffer form", Words({5, 2, 1, 4, 2, 3, 0, 3, 6}), true, 2},
        {"buffer form cut short", Words({5, 2, 1, 4, 2, 3, 0, 3}), false, 1},
    };
    for (const auto& C : Cases) {
        int Visited = 0;
        EXPECT_EQ(ForEachPrimitive(C.List, [&](const TPrimitiveView&) { ++Visited; }), C.Good) << C.Name;
        EXPECT_EQ(Visited, C.Visited) << C.Name;
    }
}

// -- Drawing ---------------------------------------------------------------------------------

TEST_F(GLGeometryTest, RenderPointsTheSelectedArraysAndDraws) {
    GLContextState().GLCaps.HasVBO = true;
    TGLGeometry G;
    G.VBFormat = VF_Normal | VF_Colour | VF_Tangent | VF_TexCoord0 | VF_TexCoord1 | VF_Delta;
    G.AllocVertexMem(3, GL_STATIC_DRAW_ARB);
    G.FinaliseVertexMem();
    // The vertices are in a buffer but the indices are inline, so Render has to unbind the index
    // buffer before it draws.
    WriteTriangles(G, 1, 2, false);
    // From bit 8 on, each texture unit has two bits: 0 means off, 1 selects set 0 and 2 selects
    // set 1. So 0x100 puts set 0 on unit 0, and 0x800, which is 2 in unit 1's bits, puts set 1 on
    // unit 1.
    SetClientArrays(CA_Normals | CA_Colours | CA_Tangents | CA_Deltas | 0x100 | 0x800);
    FakeGL::Take();
    G.Render();
    const void* TexSet0 = G.TCrdBase[0];
    const void* TexSet1 = G.TCrdBase[1];
    // The vertex buffer is bound before any pointer call because GL records the current binding
    // with each pointer. Unit 1 is selected only for its own pointer and unit 0 is restored, the
    // state later calls count on. No enabling appears here: SetClientArrays did that, and its
    // calls were dropped from the log.
    EXPECT_THAT(
        FakeGL::Take(),
        ElementsAre(Call("BindBuffer", GL_ARRAY_BUFFER_ARB, G.VBOName),
                    Call("TexCoordPointer", 2, GL_FLOAT, 0, TexSet0),          // unit 0: set 0
                    Call("ClientActiveTexture", GL_TEXTURE0 + 1),
                    Call("TexCoordPointer", 2, GL_FLOAT, 0, TexSet1),          // unit 1: set 1
                    Call("ClientActiveTexture", GL_TEXTURE0),
                    Call("ColorPointer", 4, GL_UNSIGNED_BYTE, 0, static_cast<const void*>(G.ColrBase)),
                    Call("VertexAttribPointer", 6u, 4, GL_FLOAT, GLboolean(0), 0, static_cast<const void*>(G.TngtBase)),
                    Call("NormalPointer", GL_FLOAT, 0, static_cast<const void*>(G.NrmlBase)),
                    Call("VertexAttribPointer", 7u, 3, GL_FLOAT, GLboolean(0), 0, static_cast<const void*>(G.VDltBase)),
                    Call("VertexPointer", 3, GL_FLOAT, 0, static_cast<const void*>(G.VrtxBase)),
                    Call("BindBuffer", GL_ELEMENT_ARRAY_BUFFER_ARB, 0u),
                    Call("DrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, "[0 1 2]")));
    EXPECT_EQ(Offset(G.TCrdBase[1]), 0u) << "set 1 lies first: its offset is 0, yet it is drawn";
}

TEST_F(GLGeometryTest, ColoursComeFromTheStoreOrAreOpaqueWhite) {
    TGLGeometry Plain, Bytes, Floats;
    Bytes.VBFormat = VF_Colour;
    Floats.VBFormat = VF_ColourF;
    for (TGLGeometry* G : {&Plain, &Bytes, &Floats}) {
        G->AllocVertexMem(3, 0);
        WriteTriangles(*G, 1, 2, false);
    }
    SetClientArrays(CA_Colours);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("EnableClientState", GL_COLOR_ARRAY)));

    // Keeps the colour calls and the switches of the colour array. The latter do not contain the
    // word Color in the log, only their argument in hex, and 0x8076 is GL_COLOR_ARRAY.
    auto Colour = [](const std::vector<std::string>& Log) {
        std::vector<std::string> C;
        for (const std::string& L : Log)
            if (L.find("Color") != std::string::npos || L.find("(0x8076)") != std::string::npos) C.push_back(L);
        return C;
    };
    // With no colours in the store the array must go off, or GL would read through whatever
    // pointer was set last; the constant white takes its place.
    Plain.Render();
    EXPECT_THAT(Colour(FakeGL::Take()), ElementsAre(Call("DisableClientState", GL_COLOR_ARRAY),
                                                    Call("Color4ubv", GLubyte(255), GLubyte(255), GLubyte(255),
                                                         GLubyte(255))));
    // The order of the three draws matters. Plain left the colour array off, so this one switches
    // it on again; Floats then finds it on and only sets its pointer.
    Bytes.Render();
    EXPECT_THAT(Colour(FakeGL::Take()),
                ElementsAre(Call("EnableClientState", GL_COLOR_ARRAY),
                            Call("ColorPointer", 4, GL_UNSIGNED_BYTE, 0, static_cast<const void*>(Bytes.ColrBase))));
    Floats.Render();
    EXPECT_THAT(Colour(FakeGL::Take()),
                ElementsAre(Call("ColorPointer", 4, GL_FLOAT, 0, static_cast<const void*>(Floats.ColrBase))));
}

TEST_F(GLGeometryTest, GeometryLackingAnArrayTheShaderDrawsWithIsNotDrawnAndReportedOnce) {
    // Format is what the geometry has and Word what the shader asks for. In the last case unit 0's
    // bits hold 3, which selects a set beyond the two a store can contain, so even a geometry with
    // both is refused.
    const struct {
        const char* Name;
        uint32_t Format, Word;
    } Cases[] = {
        {"normals", VF_TexCoord0, CA_Normals},
        {"tangents", VF_Normal, CA_Tangents},
        {"deltas", VF_Normal, CA_Deltas},
        {"texture set 0", VF_TexCoord1, 0x100},
        {"texture set 1 on unit 1", VF_TexCoord0, 0x800},
        {"texture set 3 (never filled)", VF_TexCoord0 | VF_TexCoord1, 0x300},
    };
    for (const auto& C : Cases) {
        TGLGeometry G;
        G.VBFormat = C.Format;
        G.AllocVertexMem(3, 0);
        WriteTriangles(G, 1, 2, false);
        // The arrays a previous case switched on are forgotten, so each case starts from the same
        // cache.
        ResetClientArrayCache();
        SetClientArrays(C.Word);
        FakeGL::Take();
        Caught.clear();
        G.Render();
        // The second call stands for the next frame: the geometry is refused again, but the
        // message is not repeated.
        G.Render();
        EXPECT_THAT(Draws(FakeGL::Take()), IsEmpty()) << C.Name;
        ASSERT_EQ(Caught.size(), 1u) << C.Name;
        EXPECT_EQ(Caught[0].Kind, uint32_t(MK_Error));
        EXPECT_EQ(Caught[0].Caption, "Error");
    }
}

TEST_F(GLGeometryTest, InlineIndicesPastTheVerticesAreNotDrawn) {
    TGLGeometry G;
    G.AllocVertexMem(3, 0);
    // Triangle 0 uses vertices 0 to 2 and would be drawable by itself, yet nothing is drawn: the
    // check uses the highest index of the whole list before the first draw.
    WriteTriangles(G, 2, 2, false);   // reaches index 3 of 3 vertices
    G.Render();
    EXPECT_THAT(Draws(FakeGL::Take()), IsEmpty());
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "OpenGL geometry index 3 beyond its 3 vertices.");
}

// Drawing faults used to be swallowed; now they are reported (once per geometry).
TEST_F(GLGeometryTest, AFaultWhileDrawingIsReported) {
    TGLGeometry G;
    G.AllocVertexMem(3, 0);
    WriteTriangles(G, 1, 2, false);
    // Byte 8 of the header is the batch count. Changing it after finalising leaves a list whose
    // first batch is sound and whose second would start past the end.
    PutPrimWord(G.PrimList->Mem.data() + 8, 3);   // three batches announced, one present
    G.Render();
    G.Render();
    // The walk draws while it checks, so the good batch goes out before the fault is found. That
    // happens once in each of the two calls, whereas the message comes only the first time.
    EXPECT_EQ(Draws(FakeGL::Take()).size(), 2u) << "the good batch, in both frames";
    ASSERT_EQ(Caught.size(), 1u);
    EXPECT_EQ(Caught[0].Text, "Error rendering OpenGL geometry: malformed primitive list");
}

// -- Copying and freeing ---------------------------------------------------------------------

TEST_F(GLGeometryTest, CopyGivesTheSameArraysOnEveryPath) {
    // Usage is what the copy is asked for, and the last two columns are what should come of it. A
    // copy on the GPU needs source and target both in buffers and HasCopyBuffer; where one of
    // these is lacking, the bytes go through memory.
    const struct {
        const char* Name;
        bool HasVBO, HasCopy, SourceInBuffer;
        GLenum Usage;
        bool TargetInBuffer, GpuCopy;
    } Cases[] = {
        {"client to client", false, false, false, 0, false, false},
        {"client, usage asked without buffers", false, false, false, GL_STATIC_DRAW_ARB, false, false},
        {"buffer to client arrays", true, true, true, 0, false, false},
        {"buffer to buffer on the GPU", true, true, true, GL_DYNAMIC_DRAW_ARB, true, true},
        {"buffer to buffer through memory", true, false, true, GL_DYNAMIC_DRAW_ARB, true, false},
        {"client to buffer", true, true, false, GL_DYNAMIC_DRAW_ARB, true, false},
    };
    for (const auto& C : Cases) {
        FakeGL::Install();
        GLContextState().GLCaps.HasVBO = C.HasVBO;
        GLContextState().GLCaps.HasCopyBuffer = C.HasCopy;
        TGLGeometry Source, Target;
        // All arrays but float colours are present, 72 bytes a vertex, so a copy that missed or
        // shifted one would be seen.
        Source.VBFormat = VF_Normal | VF_Colour | VF_Tangent | VF_TexCoord0 | VF_TexCoord1 | VF_Delta;
        Source.AllocVertexMem(5, C.SourceInBuffer ? GLenum(GL_STATIC_DRAW_ARB) : 0u);
        FillStreams(Source);
        Source.FinaliseVertexMem();
        ASSERT_EQ(Source.VBOName != 0, C.SourceInBuffer) << C.Name;
        FakeGL::Take();

        Source.CopyTo(Target, C.Usage);
        // The log is taken before ReadStreams maps the buffers, so it holds only what CopyTo did.
        const auto Log = FakeGL::Take();
        const bool Gpu = std::find_if(Log.begin(), Log.end(), [](const std::string& L) {
                             return L.rfind("CopyBufferSubData", 0) == 0;
                         }) != Log.end();
        EXPECT_EQ(Gpu, C.GpuCopy) << C.Name;
        EXPECT_EQ(Target.VBOName != 0, C.TargetInBuffer) << C.Name;
        EXPECT_EQ(Target.VBFormat, Source.VBFormat) << C.Name;
        EXPECT_EQ(Target.VBCount, 5) << C.Name;
        EXPECT_EQ(ReadStreams(Target), ReadStreams(Source)) << C.Name;
        // GL refuses to draw from a buffer that is still mapped, so a copy must unmap both ends.
        for (const auto& [Name, B] : FakeGL::Buffers) EXPECT_FALSE(B.Mapped) << C.Name << " buffer " << Name;
    }
}

// The target used to borrow the list without any claim on it: freeing the source first left it
// drawing from freed memory and a deleted index buffer.
TEST_F(GLGeometryTest, CopySharesThePrimitiveListWhichOutlivesTheSource) {
    GLContextState().GLCaps.HasVBO = true;
    // Held by pointer so that the source can be destroyed while the target lives on.
    auto Source = std::make_unique<TGLGeometry>();
    Source->AllocVertexMem(4, GL_STATIC_DRAW_ARB);
    Source->FinaliseVertexMem();
    WriteTriangles(*Source, 2, 2, true);
    const GLuint Ibo = Source->PrimList->IndexBuffer;
    TGLGeometry Target;
    // Usage 0 puts the copied vertices into client memory while the shared list still refers to
    // the index buffer. The copy thus draws with vertices and indices from different kinds of
    // storage.
    Source->CopyTo(Target, 0);
    // A size of 0 alongside a set PrimList marks a list that came from another geometry, so
    // PrimMemSz cannot be used to tell whether there is anything to draw.
    EXPECT_EQ(Target.PrimMemSz, 0) << "borrowed";
    EXPECT_EQ(Target.PrimList, Source->PrimList);

    Source.reset();
    EXPECT_EQ(FakeGL::Buffers.count(Ibo), 1u) << "the index buffer lives while the copy draws from it";
    FakeGL::Take();
    Target.Render();
    EXPECT_THAT(Draws(FakeGL::Take()), ElementsAre(Call("DrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, "[0 1 2]"),
                                                   Call("DrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, "[1 2 3]")));
    // The copy is now the last holder of the list, so releasing it deletes the index buffer.
    Target.FreeData();
    EXPECT_EQ(FakeGL::Buffers.count(Ibo), 0u);
}

// A source without a store is left out altogether: the target keeps its count and format and is
// not emptied to match.
TEST_F(GLGeometryTest, CopyOfAnEmptyGeometryChangesNothing) {
    TGLGeometry Source, Target;
    Target.VBFormat = VF_Normal;
    Target.AllocVertexMem(2, 0);
    Source.CopyTo(Target, 0);
    EXPECT_EQ(Target.VBCount, 2);
    EXPECT_EQ(Target.VBFormat, uint32_t(VF_Normal));
}

TEST_F(GLGeometryTest, FreeDataUnbindsAndDeletesBothBuffers) {
    GLContextState().GLCaps.HasVBO = true;
    TGLGeometry G;
    G.AllocVertexMem(4, GL_STATIC_DRAW_ARB);
    G.FinaliseVertexMem();
    WriteTriangles(G, 1, 4, true);
    // The names are saved first because FreeData clears VBOName and lets go of the list that holds
    // the index buffer's name.
    const GLuint Vbo = G.VBOName, Ibo = G.PrimList->IndexBuffer;
    FakeGL::Take();
    G.FreeData();
    // The vertex buffer is unbound before it is deleted. The index buffer needs no such call,
    // since finalising the list already unbound it.
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("BindBuffer", GL_ARRAY_BUFFER_ARB, 0u), Call("DeleteBuffers", Vbo),
                                            Call("DeleteBuffers", Ibo)));
    EXPECT_EQ(G.VBOName, 0u);
    EXPECT_EQ(G.VBCount, 0);
    EXPECT_TRUE(G.PrimMem().empty());
    G.FreeData();
    EXPECT_THAT(FakeGL::Take(), IsEmpty()) << "a second free does nothing";
}

TEST_F(GLGeometryTest, DepthRenderDrawsTheGeometryByDefault) {
    TGLGeometry G;
    G.AllocVertexMem(3, 0);
    WriteTriangles(G, 1, 1, false);
    G.DepthRender();
    EXPECT_EQ(Draws(FakeGL::Take()).size(), 1u);
}

// -- Client-array cache ----------------------------------------------------------------------

TEST_F(GLGeometryTest, ClientArraysSwitchOnlyWhatChanges) {
    // The steps form one sequence: each expects only the difference from the state the previous
    // one left. Going from 0x100 to 0x200 changes the set on unit 0 but not whether its array is
    // on, so no call is due. Work on unit 1 is enclosed by selecting it and returning to unit 0,
    // while unit 0 needs no selection.
    const struct {
        const char* Name;
        uint32_t Word;
        std::vector<std::string> Want;
    } Steps[] = {
        {"normals and set 0 on unit 0", CA_Normals | 0x100,
         {Call("EnableClientState", GL_NORMAL_ARRAY), Call("EnableClientState", GL_TEXTURE_COORD_ARRAY)}},
        {"the same again", CA_Normals | 0x100, {}},
        {"set 1 on unit 0 (still on)", CA_Normals | 0x200, {}},
        {"unit 1, tangents, deltas, colours", CA_Normals | CA_Colours | CA_Tangents | CA_Deltas | 0x200 | 0x400,
         {Call("EnableClientState", GL_COLOR_ARRAY), Call("EnableVertexAttribArray", 6u),
          Call("EnableVertexAttribArray", 7u), Call("ClientActiveTexture", GL_TEXTURE0 + 1),
          Call("EnableClientState", GL_TEXTURE_COORD_ARRAY), Call("ClientActiveTexture", GL_TEXTURE0)}},
        {"all off", 0,
         {Call("DisableClientState", GL_NORMAL_ARRAY), Call("DisableClientState", GL_COLOR_ARRAY),
          Call("DisableVertexAttribArray", 6u), Call("DisableVertexAttribArray", 7u),
          Call("DisableClientState", GL_TEXTURE_COORD_ARRAY), Call("ClientActiveTexture", GL_TEXTURE0 + 1),
          Call("DisableClientState", GL_TEXTURE_COORD_ARRAY), Call("ClientActiveTexture", GL_TEXTURE0)}},
    };
    for (const auto& S : Steps) {
        SetClientArrays(S.Word);
        EXPECT_EQ(FakeGL::Take(), S.Want) << S.Name;
        // The whole word is remembered even when no switch was needed, because Render takes from
        // it which texture set each unit reads.
        EXPECT_EQ(GetClientArrayFlags(), S.Word) << S.Name;
    }
}

TEST_F(GLGeometryTest, ColourArrayThatRenderSwitchedOffIsNotSwitchedOffAgain) {
    TGLGeometry Plain;
    Plain.AllocVertexMem(3, 0);
    WriteTriangles(Plain, 1, 2, false);
    SetClientArrays(CA_Colours);
    Plain.Render();   // colour array off, white
    // Render passes its switch on to the cache. The requested word and the real state of the
    // colour array can therefore differ, and the cache has to go by the real one.
    EXPECT_FALSE(ColourArrayEnabled());
    FakeGL::Take();
    SetClientArrays(0);
    EXPECT_THAT(FakeGL::Take(), IsEmpty());
    // The request is the same as the first one, yet the array has to be enabled again because it
    // is really off.
    SetClientArrays(CA_Colours);
    EXPECT_THAT(FakeGL::Take(), ElementsAre(Call("EnableClientState", GL_COLOR_ARRAY)));
}

}  // namespace
