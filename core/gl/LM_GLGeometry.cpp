// GL geometry: vertex stores, primitive lists, drawing and copying; the client-array cache.
#include "core/gl/LM_GLGeometry.h"

#include "core/gl/LM_GLContext.h"
#include "core/base/LM_Assert.h"
#include "core/base/LM_MessageSink.h"
#include "core/base/LM_MessageText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// -- Client-array cache ----------------------------------------------------------------------
uint32_t ClientArrayWord = 0;
// Kept apart from the CA_Colours bit because the two can differ: Render switches the array off for
// a store without colours while the word still asks for them, and the next store with colours
// switches it on again.
bool ColourArrayOn = false;

constexpr GLenum TexUnit0 = GL_TEXTURE0, TexUnit1 = GL_TEXTURE0 + 1;

// Without either entry the calls stay on the only unit. Callers go back to unit 0 afterwards,
// because the code for unit 0 does not select its unit.
void SetClientUnit(GLenum Unit) {
    if (GL.ClientActiveTexture)
        GL.ClientActiveTexture(Unit);
    else if (GL.ClientActiveTextureARB)
        GL.ClientActiveTextureARB(Unit);
}

void SwitchClientState(GLenum Array, bool On) {
    if (On)
        GL.EnableClientState(Array);
    else
        GL.DisableClientState(Array);
}

// Attribute arrays exist only with vertex programs; without them a shader cannot ask for them.
void SwitchAttribArray(GLuint Index, bool On) {
    if (On && GL.EnableVertexAttribArrayARB)
        GL.EnableVertexAttribArrayARB(Index);
    else if (!On && GL.DisableVertexAttribArrayARB)
        GL.DisableVertexAttribArrayARB(Index);
}

GLenum IndexType(int32_t IndexSize) {
    if (IndexSize == 1) return GL_UNSIGNED_BYTE;
    return IndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
}

// While a buffer is bound, GL takes a pointer argument as a byte offset into it. The result only
// carries such an offset, 800 as address 800, and must not be read through.
uint8_t* OffsetToPointer(size_t Offset) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Offset)); }

uint32_t ReadIndex(const uint8_t* P, int32_t Size) {
    if (Size == 1) return P[0];
    if (Size == 2) return uint32_t(P[0]) | uint32_t(P[1]) << 8;
    return GetPrimWord(P);
}

// Width in bytes per vertex of each array, in store order.
struct TStreamWidths {
    int32_t TexCoord1, TexCoord0, Colour, Tangent, Normal, Delta, Position;
};
// The one table of array widths: VertexSizeOf, PlaceStreams and CopyTo all use it, so a new array
// has to be added in each of them. Positions are always there. If both colour flags are set, only
// the byte colours are counted here.
TStreamWidths WidthsOf(uint32_t F) {
    return {F & VF_TexCoord1 ? 8 : 0,
            F & VF_TexCoord0 ? 8 : 0,
            F & VF_Colour ? 4 : F & VF_ColourF ? 16 : 0,
            F & VF_Tangent ? 16 : 0,
            F & VF_Normal ? 12 : 0,
            F & VF_Delta ? 12 : 0,
            12};
}

}  // namespace

// -- Vertex format ---------------------------------------------------------------------------

int32_t VertexSizeOf(uint32_t Format) {
    // VF_TexCoord0 with VF_Normal gives 8 + 12 + 12 = 32 bytes. The extra 16 covers the float
    // colours that WidthsOf leaves out when both colour flags are set.
    const TStreamWidths W = WidthsOf(Format);
    return W.TexCoord1 + W.TexCoord0 + W.Colour + W.Tangent + W.Normal + W.Delta + W.Position +
           ((Format & VF_Colour) && (Format & VF_ColourF) ? 16 : 0);
}

// For one batch of two primitives with six 2-byte indices in all, the inline form takes the header
// + 8 + 2 x 4 + 12 bytes. The buffer form takes the header + 8 + 2 x 8, since it stores a count
// and an offset per primitive but no indices. The sums are 64-bit so that large counts do not
// overflow; -1 marks bad arguments.
int64_t PrimitiveListSize(int32_t Batches, int32_t Primitives, int32_t Indices, int32_t IndexSize, bool InBuffer) {
    if (Batches < 0 || Primitives < 0 || Indices < 0) return -1;
    if (IndexSize != 1 && IndexSize != 2 && IndexSize != 4) return -1;
    const int64_t Head = PrimListHeaderSize + 8 * int64_t(Batches);
    if (InBuffer) return Head + 8 * int64_t(Primitives);
    return Head + 4 * int64_t(Primitives) + int64_t(Indices) * IndexSize;
}

TPrimitiveList::~TPrimitiveList() {
    if (IndexBuffer && GL.DeleteBuffersARB) GL.DeleteBuffersARB(1, &IndexBuffer);
}

// -- Geometry --------------------------------------------------------------------------------

TGLGeometry::TGLGeometry() : DepthRender([this] { Render(); }) {}

TGLGeometry::~TGLGeometry() { FreeData(); }

void TGLGeometry::DropVertexStore() {
    if (VBOName) {
        // Without a GL table the context, and the buffer with it, is already gone.
        if (GL.BindBufferARB && GL.DeleteBuffersARB) {
            GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            GL.DeleteBuffersARB(1, &VBOName);
        }
        VBOName = 0;
    }
    ClientMem.reset();
    VrtxMem = nullptr;
    TCrdBase = {};
    TngtBase = ColrBase = NrmlBase = VDltBase = VrtxBase = nullptr;
}

// Lays the arrays out one after another, each holding all vertices, instead of interleaving them.
// With 100 vertices, VF_TexCoord0 and VF_Normal, the texture coordinates start at 0, the normals
// at 800 and the positions at 2000, ending at 3200. An array missing from the format takes no room
// and gets a null base. VBFormat and VBCount must be set before.
void TGLGeometry::PlaceStreams(uint8_t* Start) {
    const TStreamWidths W = WidthsOf(VBFormat);
    size_t Off = 0;
    auto Take = [&](int32_t Width) -> uint8_t* {
        if (Width == 0) return nullptr;
        uint8_t* P = Start + Off;
        Off += size_t(Width) * size_t(VBCount);
        return P;
    };
    TCrdBase[1] = Take(W.TexCoord1);
    TCrdBase[0] = Take(W.TexCoord0);
    TCrdBase[2] = nullptr;
    ColrBase = Take(W.Colour);
    TngtBase = Take(W.Tangent);
    NrmlBase = Take(W.Normal);
    VDltBase = Take(W.Delta);
    VrtxBase = Take(W.Position);
}

// VBFormat must be set before the call. Afterwards the caller fills the arrays through the bases,
// which are real addresses until FinaliseVertexMem. Usage 0, an empty store or missing VBO support
// leads to client memory.
void TGLGeometry::AllocVertexMem(int32_t Count, GLenum Usage) {
    LM_ASSERT(Count >= 0, "negative vertex count");
    LM_ASSERT(!((VBFormat & VF_Colour) && (VBFormat & VF_ColourF)), "vertex format with both byte and float colours");
    DropVertexStore();
    VBCount = Count;
    VertexSize = VertexSizeOf(VBFormat);
    const size_t Bytes = VertexBytes();
    uint8_t* Start = nullptr;
    if (GLContextState().GLCaps.HasVBO && Usage != 0 && Bytes > 0) {
        GL.GenBuffersARB(1, &VBOName);
        GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, VBOName);
        GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptr(Bytes), nullptr, Usage);
        Start = static_cast<uint8_t*>(GL.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB));
        if (!Start) {
            // The driver would not give the memory: keep the data in client memory instead.
            GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
            GL.DeleteBuffersARB(1, &VBOName);
            VBOName = 0;
        }
    }
    if (!Start) {
        // At least one byte, so that an empty store has an address of its own too; the trailing
        // parentheses fill the memory with zeros.
        ClientMem.reset(new uint8_t[std::max<size_t>(Bytes, 1)]());
        Start = ClientMem.get();
    }
    VrtxMem = Start;
    PlaceStreams(Start);
}

// Ends the filling of a buffer: unmaps it, as GL will not draw from a mapped one, and turns the
// addresses into offsets. With Start at 0x1000, a base of 0x1320 becomes 0x320. The first array
// becomes offset 0, which equals null, so afterwards VBFormat and not the base tells whether an
// array exists. Client memory keeps its addresses, and a second call does nothing.
void TGLGeometry::FinaliseVertexMem() {
    if (!VBOName || !VrtxMem) return;
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, VBOName);
    GL.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
    uint8_t* const Start = VrtxMem;
    auto ToOffset = [Start](uint8_t*& P) {
        if (P) P = OffsetToPointer(size_t(P - Start));
    };
    for (uint8_t*& P : TCrdBase) ToOffset(P);
    ToOffset(TngtBase);
    ToOffset(ColrBase);
    ToOffset(NrmlBase);
    ToOffset(VDltBase);
    ToOffset(VrtxBase);
    // From here a null VrtxMem beside a buffer name means that the bases are offsets;
    // MapVertexMem, UnMapVertexMem and CopyTo rely on this.
    VrtxMem = nullptr;
}

// Null means either that no mapping is needed or that the driver refused; CopyTo tells them apart
// by VBOName and VrtxMem. A mapping obtained here has to be ended with UnMapVertexMem before the
// geometry is drawn.
void* TGLGeometry::MapVertexMem(GLenum Access) {
    // Client memory, or a buffer still mapped for filling: the bases are addresses already.
    if (!VBOName || VrtxMem) return nullptr;
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, VBOName);
    return GL.MapBufferARB(GL_ARRAY_BUFFER_ARB, Access);
}

void TGLGeometry::UnMapVertexMem() {
    if (!VBOName || VrtxMem) return;
    GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, VBOName);
    GL.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
}

// Gives a readable address in either state: with a mapping at 0x5000 an offset of 0x320 becomes
// 0x5320, and without one the base is already an address.
uint8_t* TGLGeometry::StreamAddress(uint8_t* Base, void* Mapped) {
    if (!Mapped) return Base;
    return static_cast<uint8_t*>(Mapped) + reinterpret_cast<uintptr_t>(Base);
}

// -- Primitive list --------------------------------------------------------------------------

void TGLGeometry::AllocPrimitiveMem(int32_t Batches, int32_t Primitives, int32_t Indices, int32_t IndexSize,
                                    bool UseBuffer) {
    LM_ASSERT(PrimitiveListSize(Batches, Primitives, Indices, IndexSize, false) >= 0,
              "bad primitive list counts or index size");
    Writer = {};
    // Lets go of the old list rather than reusing its memory, because CopyTo may have given other
    // geometries a share in it.
    PrimList.reset();
    PrimMemSz = 0;

    auto List = std::make_shared<TPrimitiveList>();
    const size_t IndexBytes = size_t(Indices) * size_t(IndexSize);
    uint8_t* Mapped = nullptr;
    if (UseBuffer && GLContextState().GLCaps.HasVBO && IndexBytes > 0) {
        GL.GenBuffersARB(1, &List->IndexBuffer);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, List->IndexBuffer);
        GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptr(IndexBytes), nullptr, GL_STATIC_DRAW_ARB);
        Mapped = static_cast<uint8_t*>(GL.MapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB));
        if (!Mapped) {   // no memory for it: inline indices instead
            GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
            GL.DeleteBuffersARB(1, &List->IndexBuffer);
            List->IndexBuffer = 0;
        }
    }
    const bool InBuffer = Mapped != nullptr;
    const int64_t Size = PrimitiveListSize(Batches, Primitives, Indices, IndexSize, InBuffer);
    // The list's positions are 32-bit: counts that make it larger are a caller's error, as above.
    LM_ASSERT(Size <= INT32_MAX, "primitive list larger than 2 GB");
    List->Mem.assign(size_t(Size), 0);
    // DrawPrimitives reads this word as a signed number, where 0xFFFFFFFF is -1 and stands for
    // inline indices.
    PutPrimWord(List->Mem.data(), InBuffer ? List->IndexBuffer : 0xFFFFFFFFu);
    PutPrimWord(List->Mem.data() + 4, uint32_t(IndexSize));
    PutPrimWord(List->Mem.data() + 8, uint32_t(Batches));

    PrimList = std::move(List);
    PrimMemSz = int32_t(Size);
    Writer.Active = true;
    Writer.Pos = PrimListHeaderSize;
    Writer.MappedIndices = Mapped;
    Writer.IndexBytes = InBuffer ? IndexBytes : 0;
    Writer.BatchesLeft = Batches;
}

// Writes the mode and the primitive count that head a batch. Exactly Count calls of AddPrimitives
// must follow before the next batch or the end; a batch of 0 is complete at once.
void TGLGeometry::AddModePrimitives(GLenum Mode, int32_t Count) {
    LM_ASSERT(Writer.Active, "AddModePrimitives without AllocPrimitiveMem");
    LM_ASSERT(Writer.PrimsLeft == 0, "the previous batch is not complete");
    LM_ASSERT(Writer.BatchesLeft > 0, "more batches than announced");
    LM_ASSERT(Count >= 0, "negative primitive count");
    std::vector<uint8_t>& Mem = PrimList->Mem;
    LM_ASSERT(Mem.size() - Writer.Pos >= 8, "primitive list full");
    PutPrimWord(&Mem[Writer.Pos], Mode);
    PutPrimWord(&Mem[Writer.Pos + 4], uint32_t(Count));
    Writer.Pos += 8;
    --Writer.BatchesLeft;
    Writer.PrimsLeft = Count;
}

// Returns the place where the caller writes the indices, Indices times the index size in bytes. In
// a mapped buffer, two primitives of three 2-byte indices get the offsets 0 and 6, and their
// places are gone after FinalisePrimitiveMem.
void* TGLGeometry::AddPrimitives(int32_t Indices) {
    LM_ASSERT(Writer.Active, "AddPrimitives without AllocPrimitiveMem");
    LM_ASSERT(Writer.PrimsLeft > 0, "more primitives than the batch holds");
    LM_ASSERT(Indices >= 0, "negative index count");
    std::vector<uint8_t>& Mem = PrimList->Mem;
    const size_t IndexSize = GetPrimWord(Mem.data() + 4);
    const size_t Bytes = size_t(Indices) * IndexSize;
    const size_t Room = Mem.size() - Writer.Pos;
    void* Place;
    if (Writer.MappedIndices) {
        LM_ASSERT(Room >= 8 && Writer.IndexBytes - Writer.IndexPos >= Bytes, "more indices than announced");
        PutPrimWord(&Mem[Writer.Pos], uint32_t(Indices));
        PutPrimWord(&Mem[Writer.Pos + 4], uint32_t(Writer.IndexPos));
        Writer.Pos += 8;
        Place = Writer.MappedIndices + Writer.IndexPos;
        Writer.IndexPos += Bytes;
    } else {
        // Room is unsigned: without the first test, Room - 4 could wrap to a huge number and pass
        // the second.
        LM_ASSERT(Room >= 4 && Room - 4 >= Bytes, "more indices than announced");
        PutPrimWord(&Mem[Writer.Pos], uint32_t(Indices));
        Place = &Mem[Writer.Pos + 4];
        Writer.Pos += 4 + Bytes;
    }
    --Writer.PrimsLeft;
    return Place;
}

void TGLGeometry::FinalisePrimitiveMem() {
    if (!Writer.Active) return;
    const TPrimWriter Done = Writer;
    Writer = {};
    if (Done.MappedIndices) {
        // Bound again: another list may have been started since this one.
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, PrimList->IndexBuffer);
        GL.UnmapBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB);
        GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    } else {
        // Inline indices are ours to read: Render checks them against the vertex count, since a
        // driver drawing from client memory would read past it.
        int64_t Max = -1;
        // Max stays -1 for a list without indices, which ReadyToDraw then accepts for any vertex
        // count.
        ForEachPrimitive(PrimList->Mem, [&Max](const TPrimitiveView& P) {
            for (int32_t I = 0; I < P.IndexCount; ++I)
                Max = std::max<int64_t>(Max, ReadIndex(P.Inline + size_t(I) * size_t(P.IndexSize), P.IndexSize));
        });
        PrimList->MaxIndex = Max;
    }
    LM_ASSERT(Done.BatchesLeft == 0 && Done.PrimsLeft == 0, "primitive list finalised with batches or primitives unwritten");
}

std::span<const uint8_t> TGLGeometry::PrimMem() const {
    if (!PrimList) return {};
    return PrimList->Mem;
}

// -- Drawing ---------------------------------------------------------------------------------

void TGLGeometry::ReportDrawFault(const std::string& Text) {
    if (DrawFaultReported) return;   // once per geometry: it would repeat every frame
    DrawFaultReported = true;
    ReportMessage(MK_Error, "Error", Text);
}

// Arrays the current word selects must exist in this store: a driver drawing from client memory
// would read through a null base.
bool TGLGeometry::ReadyToDraw() {
    const uint32_t W = ClientArrayWord;
    const char* Missing = nullptr;
    for (int32_t Unit = 0; Unit < 2 && !Missing; ++Unit) {
        // Set is the number of the coordinate array plus one, and 0 for none: Render uses
        // TCrdBase[Set - 1].
        const uint32_t Set = ClientTexSet(W, Unit);
        if ((Set == 1 && !(VBFormat & VF_TexCoord0)) || (Set == 2 && !(VBFormat & VF_TexCoord1)) || Set == 3)
            Missing = "texture coordinates";
    }
    if ((W & CA_Normals) && !(VBFormat & VF_Normal)) Missing = "normals";
    if ((W & CA_Tangents) && !(VBFormat & VF_Tangent)) Missing = "tangents";
    if ((W & CA_Deltas) && !(VBFormat & VF_Delta)) Missing = "morph deltas";
    if ((W & (CA_Tangents | CA_Deltas)) && !GL.VertexAttribPointerARB) Missing = "vertex attribute arrays";
    if (Missing) {
        ReportDrawFault(std::string("OpenGL geometry drawn without ") + Missing + " the shader needs.");
        return false;
    }
    // Indices run from 0, so with 4 vertices 3 is the highest allowed. Tested at each draw because
    // the vertex store can be allocated anew, with fewer vertices, under the same list.
    if (PrimList && PrimList->MaxIndex >= VBCount) {
        ReportDrawFault("OpenGL geometry index " + std::to_string(PrimList->MaxIndex) + " beyond its " +
                        std::to_string(VBCount) + " vertices.");
        return false;
    }
    return true;
}

void TGLGeometry::DrawPrimitives() {
    const std::span<const uint8_t> List = PrimMem();
    if (List.size() < size_t(PrimListHeaderSize)) return;
    const int32_t Buffer = int32_t(GetPrimWord(List.data()));
    const GLenum Type = IndexType(int32_t(GetPrimWord(List.data() + 4)));
    // Name 0 is bound for inline indices, as GL would otherwise take their address for an offset
    // into whichever index buffer was bound last.
    if (GL.BindBufferARB) GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, Buffer >= 1 ? GLuint(Buffer) : 0);
    const bool Ok = ForEachPrimitive(List, [&](const TPrimitiveView& P) {
        const void* Indices = Buffer >= 1 ? static_cast<const void*>(OffsetToPointer(P.Offset)) : P.Inline;
        GL.DrawElements(P.Mode, P.IndexCount, Type, Indices);
    });
    if (!Ok) throw std::runtime_error("malformed primitive list");
}

void TGLGeometry::Render() {
    if (!PrimList) return;
    try {
        if (!ReadyToDraw()) return;
        const uint32_t W = ClientArrayWord;
        // Comes before the pointer calls, since each of them records the buffer bound at that
        // moment. For client memory VBOName is 0, so the bases are taken as addresses.
        if (GLContextState().GLCaps.HasVBO) GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, VBOName);
        if (const uint32_t Set = ClientTexSet(W, 0)) GL.TexCoordPointer(2, GL_FLOAT, VBStride, TCrdBase[Set - 1]);
        if (const uint32_t Set = ClientTexSet(W, 1)) {
            SetClientUnit(TexUnit1);
            GL.TexCoordPointer(2, GL_FLOAT, VBStride, TCrdBase[Set - 1]);
            SetClientUnit(TexUnit0);
        }
        if (W & CA_Colours) {
            if (VBFormat & (VF_Colour | VF_ColourF)) {
                SetColourArray(true);
                const GLenum Type = VBFormat & VF_Colour ? GLenum(GL_UNSIGNED_BYTE) : GLenum(GL_FLOAT);
                GL.ColorPointer(4, Type, VBStride, ColrBase);
            } else {
                // A store without colours is drawn white: with the array off, GL uses the current
                // colour for every vertex.
                static const GLubyte White[4] = {255, 255, 255, 255};
                SetColourArray(false);
                GL.Color4ubv(White);
            }
        }
        if (W & CA_Tangents) GL.VertexAttribPointerARB(TangentAttrib, 4, GL_FLOAT, GL_FALSE, VBStride, TngtBase);
        if (W & CA_Normals) GL.NormalPointer(GL_FLOAT, VBStride, NrmlBase);
        if (W & CA_Deltas) GL.VertexAttribPointerARB(DeltaAttrib, 3, GL_FLOAT, GL_FALSE, VBStride, VDltBase);
        GL.VertexPointer(3, GL_FLOAT, VBStride, VrtxBase);
        DrawPrimitives();
    } catch (const std::exception& E) {
        ReportDrawFault(std::string("Error rendering OpenGL geometry: ") + E.what());
    }
}

// Draws with the pointers already in force and sets none itself, so this geometry's arrays must
// have been set up first, as Render does.
void TGLGeometry::DrawGeom() {
    if (!PrimList) return;
    try {
        DrawPrimitives();
    } catch (const std::exception& E) {
        ReportDrawFault(std::string("Error rendering OpenGL geometry: ") + E.what());
    }
}

// -- Copying and freeing ---------------------------------------------------------------------

void TGLGeometry::CopyTo(TGLGeometry& Target, GLenum Usage) {
    // Copying onto itself would free the store being read, since AllocVertexMem drops the old one
    // first.
    if (VBCount == 0 || &Target == this) return;
    Target.VBFormat = VBFormat;
    const size_t Bytes = VertexBytes();
    bool Copied = false;
    // Copies between the two buffers without passing through client memory. The source has to be
    // finalised, because GL does not copy from a buffer that is still mapped for filling; for the
    // same reason the target is finalised before it receives data.
    if (Usage != 0 && GLContextState().GLCaps.HasCopyBuffer && GL.CopyBufferSubData && VBOName && !VrtxMem) {
        Target.AllocVertexMem(VBCount, Usage);
        Target.FinaliseVertexMem();
        if (Target.VBOName) {   // the target may have fallen back to client memory
            GL.BindBufferARB(GL_COPY_READ_BUFFER, VBOName);
            GL.BindBufferARB(GL_COPY_WRITE_BUFFER, Target.VBOName);
            GL.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, GLsizeiptr(Bytes));
            GL.BindBufferARB(GL_COPY_READ_BUFFER, 0);
            GL.BindBufferARB(GL_COPY_WRITE_BUFFER, 0);
            Copied = true;
        }
    }
    if (!Copied) {
        void* Mapped = MapVertexMem(GL_READ_ONLY_ARB);
        if (VBOName && !VrtxMem && !Mapped) throw std::runtime_error("vertex buffer could not be read");
        const uint8_t* Source = Mapped ? static_cast<const uint8_t*>(Mapped) : VrtxMem;
        if (Usage != 0) {
            // The same format and count give the same layout: one block.
            const std::vector<uint8_t> Temp(Source, Source + Bytes);
            // The temporary copy lets the source be unmapped before the target's buffer is created
            // and mapped.
            if (Mapped) UnMapVertexMem();
            Target.AllocVertexMem(VBCount, Usage);
            std::memcpy(Target.VrtxMem, Temp.data(), Bytes);
        } else {
            // The target is in client memory here, so its bases are plain addresses, while those
            // of a finalised source are offsets that StreamAddress resolves against the mapping.
            Target.AllocVertexMem(VBCount, 0);
            auto CopyStream = [&](uint8_t* From, uint8_t* To, int32_t Width) {
                if (Width > 0) std::memcpy(To, StreamAddress(From, Mapped), size_t(Width) * size_t(VBCount));
            };
            const TStreamWidths W = WidthsOf(VBFormat);
            CopyStream(TCrdBase[1], Target.TCrdBase[1], W.TexCoord1);
            CopyStream(TCrdBase[0], Target.TCrdBase[0], W.TexCoord0);
            CopyStream(ColrBase, Target.ColrBase, W.Colour);
            CopyStream(TngtBase, Target.TngtBase, W.Tangent);
            CopyStream(NrmlBase, Target.NrmlBase, W.Normal);
            CopyStream(VDltBase, Target.VDltBase, W.Delta);
            CopyStream(VrtxBase, Target.VrtxBase, W.Position);
            if (Mapped) UnMapVertexMem();
        }
        Target.FinaliseVertexMem();
    }
    Target.Writer = {};
    // The list is shared, not copied, and lives until its last user lets go. PrimMemSz is set to 0
    // below, so the list's bytes are not counted a second time for the target.
    Target.PrimList = PrimList;
    Target.PrimMemSz = 0;
}

// The destructor calls this, and an exception leaving a destructor would end the program, so a
// failure is reported instead.
void TGLGeometry::FreeData() {
    try {
        Writer = {};
        DropVertexStore();
        VBCount = 0;
        VertexSize = 0;
        // The last geometry that draws from the list deletes it and its index buffer.
        PrimList.reset();
        PrimMemSz = 0;
    } catch (const std::exception& E) {
        ReportMessage(MK_Error, "Error", WithCause("Error freeing OpenGL geometry.", E));
    }
}

// -- Client arrays -----------------------------------------------------------------------------

void SetClientArrays(uint32_t Word) {
    // Only arrays whose bits changed are switched, which works as long as no other code switches
    // them behind the cache.
    const uint32_t Old = ClientArrayWord, Diff = Old ^ Word;
    if (Diff & CA_Normals) SwitchClientState(GL_NORMAL_ARRAY, Word & CA_Normals);
    if (Diff & CA_Colours) SetColourArray(Word & CA_Colours);
    if (Diff & CA_Tangents) SwitchAttribArray(TangentAttrib, Word & CA_Tangents);
    if (Diff & CA_Deltas) SwitchAttribArray(DeltaAttrib, Word & CA_Deltas);
    // Compared as on or off: going from set 1 to set 2 needs no switch, since Render picks the
    // other array through its pointer.
    if (bool(Old & CA_TexUnit0Mask) != bool(Word & CA_TexUnit0Mask))
        SwitchClientState(GL_TEXTURE_COORD_ARRAY, Word & CA_TexUnit0Mask);
    if (bool(Old & CA_TexUnit1Mask) != bool(Word & CA_TexUnit1Mask)) {
        SetClientUnit(TexUnit1);
        SwitchClientState(GL_TEXTURE_COORD_ARRAY, Word & CA_TexUnit1Mask);
        SetClientUnit(TexUnit0);
    }
    ClientArrayWord = Word;
}

uint32_t GetClientArrayFlags() { return ClientArrayWord; }

void SetColourArray(bool On) {
    if (On == ColourArrayOn) return;
    SwitchClientState(GL_COLOR_ARRAY, On);
    ColourArrayOn = On;
}

bool ColourArrayEnabled() { return ColourArrayOn; }

// Makes no GL calls: it only records that the arrays are off. That must be true of the context in
// force, as it is for a new one; otherwise an enabled array stays on, because the next word shows
// no difference for it.
void ResetClientArrayCache() {
    ClientArrayWord = 0;
    ColourArrayOn = false;
}
