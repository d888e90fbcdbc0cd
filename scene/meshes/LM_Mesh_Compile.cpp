// Meshes: the GL data of the drawn parts (vertex stores gathered from the streams, triangle lists
// with 1-, 2- or 4-byte indices) and the wire-frame edge lists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_Mesh_Local.h"

using namespace MeshLocal;

namespace {

// Checked as a whole before GatherVertexData copies anything, so its loop can index the map and
// the stream without tests. An empty range passes first, even for a stream without data, because
// nothing would be read from it.
bool MapCovers(const TVertexData& Stream, std::span<const int32_t> Map, const TA2i& Range) {
    if (Range[1] < Range[0]) return true;
    if (Range[0] < 0 || size_t(Range[1]) >= Map.size() || !Stream.Data) return false;
    for (int32_t I = Range[0]; I <= Range[1]; ++I)
        if (Map[size_t(I)] < 0 || Map[size_t(I)] >= Stream.Entries) return false;
    return true;
}

// The value is narrowed, not checked: it fits because the sizes come from IndexSizeFor for the
// same vertex range. Going through a uint16_t keeps the right two bytes on either byte order, and
// memcpy asks no alignment of To.
void PutIndex(uint8_t* To, int32_t Size, uint32_t V) {
    if (Size == 1) {
        *To = uint8_t(V);
    } else if (Size == 2) {
        const uint16_t W = uint16_t(V);
        std::memcpy(To, &W, 2);
    } else {
        std::memcpy(To, &V, 4);
    }
}

// Only drawn parts get GL data: vertices, triangles and edges.
bool Drawn(const SharedSubObject& S) { return S && !(S->SOFlags & SOF_NotDrawn); }

// Restores a part's triangle list on every way out while its edge list is being written in its place.
class TTriangleListKeeper {
public:
    // Moving the list out leaves the part's PrimList null, so the edge list is built without
    // touching the triangles, which are owned here meanwhile.
    explicit TTriangleListKeeper(TSubObject& S) : S(S), List(std::move(S.PrimList)), Size(S.PrimMemSz) {}
    ~TTriangleListKeeper() {
        S.PrimList = std::move(List);
        S.PrimMemSz = Size;
    }
    // A copy would put the list back a second time, over whatever the part held by then.
    TTriangleListKeeper(const TTriangleListKeeper&) = delete;
    TTriangleListKeeper& operator=(const TTriangleListKeeper&) = delete;

private:
    TSubObject& S;
    std::shared_ptr<TPrimitiveList> List;
    int32_t Size;
};

}  // namespace

// ==================================================================================================
// Gathering
// ==================================================================================================

int32_t IndexSizeFor(const TA2i& VRng) {
    // Span is the highest index a part can use, since indices count from VRng[0]. A range of 0 to
    // 254 gives 254 and one byte, 0 to 255 gives 255 and two bytes; the all-ones value of the 1-
    // and 2-byte sizes is thus never used as an index.
    const int32_t Span = VRng[1] - VRng[0];
    return Span < 255 ? 1 : Span < 65535 ? 2 : 4;
}

// Writes one tightly packed element per compact vertex, the first at Destination. With Range {10,
// 12}, 12-byte elements and Map[11] = 4, vertex 11 is read from byte 48 and written to byte 12.
// False means that nothing was written: form and map are both checked before the loop.
bool GatherVertexData(const TVertexData& Stream, std::span<const int32_t> Map, const TA2i& Range,
                      const TA4x3f* Transform, uint8_t* Destination) {
    const uint32_t Form = Stream.Form();
    if (Form != VD_FormF3 && Form != VD_FormF2 && Form != VD_FormB4) return false;
    if (!MapCovers(Stream, Map, Range)) return false;
    const int32_t Size = VertexDataElementSize(Stream.DatFlg);
    const uint8_t* const From = reinterpret_cast<const uint8_t*>(Stream.Data.get());
    for (int32_t I = Range[0]; I <= Range[1]; ++I) {
        const uint8_t* const Src = From + size_t(Map[size_t(I)]) * size_t(Size);
        uint8_t* const Dst = Destination + size_t(I - Range[0]) * size_t(Size);
        // Four-byte entries are copied as they are even when a transform is given; only float
        // forms go through the matrix.
        if (!Transform || Form == VD_FormB4) {
            std::memcpy(Dst, Src, size_t(Size));
        } else if (Form == VD_FormF3) {
            TA3f V, R;
            std::memcpy(V.data(), Src, 12);
            TransformVec3(R, V, *Transform);
            std::memcpy(Dst, R.data(), 12);
        } else {
            TA2f V;
            std::memcpy(V.data(), Src, 8);
            const TA4x3f& M = *Transform;
            // The pair is taken as a row vector with third component 0, so row 2 of the matrix
            // plays no part and row 3 is the offset.
            const TA2f R = {V[0] * M[0][0] + V[1] * M[1][0] + M[3][0], V[0] * M[0][1] + V[1] * M[1][1] + M[3][1]};
            std::memcpy(Dst, R.data(), 8);
        }
    }
    return true;
}

// Source is already in part order, entry 0 belonging to Range[0], so no map is needed. The count
// is clamped at 0 before the cast, as a negative one would turn into a huge size.
void CopyTangents(std::span<const TA4f> Source, const TA2i& Range, uint8_t* Destination) {
    const size_t N = std::min(size_t(std::max(Range[1] - Range[0] + 1, 0)), Source.size());
    if (N > 0) std::memcpy(Destination, Source.data(), N * sizeof(TA4f));
}

// ==================================================================================================
// Parts
// ==================================================================================================

// Content files are outside data: a part whose faces or streams name vertices the mesh lacks is
// refused here rather than read out of bounds by the gathering and the GL driver.
bool TMesh::ValidatePart(int32_t Part) const {
    const TSubObject& S = *SubObj[size_t(Part)];
    const TA2i R = S.VRng;
    // An empty range is accepted only in the form where the end is one below the start, such as
    // {0, -1}.
    bool Ok = R[0] >= 0 && R[1] >= R[0] - 1 && R[1] < CmpVrts;
    if (Ok && S.FRng[1] >= S.FRng[0]) {
        // Faces is the index of the last face, not a count, hence the inclusive comparison.
        Ok = S.FRng[0] >= 0 && S.FRng[1] <= Faces;
        for (int32_t F = S.FRng[0]; F <= S.FRng[1] && Ok; ++F)
            for (int32_t K = 0; K < 3 && Ok; ++K) {
                const int32_t V = CornerVertex(F, K);
                // Corners must lie inside the part's own range, not just the mesh's, because the
                // triangle list stores them relative to VRng[0].
                Ok = V >= R[0] && V <= R[1];
            }
    }
    for (const uint32_t Type : {uint32_t(VD_Positions), uint32_t(VD_Normals), uint32_t(VD_TexMapping), uint32_t(VD_Colours)}) {
        if (!Ok) break;
        // Positions are taken from stream 0. Other streams may be missing, but a part with
        // vertices cannot do without positions.
        const int32_t I = Type == VD_Positions ? (StreamCount() > 0 ? 0 : -1) : FindVertexData(Type);
        if (I >= 0) Ok = StreamCovers(*this, VrtDat[size_t(I)], R);
        else if (Type == VD_Positions) Ok = R[1] < R[0];
    }
    if (!Ok)
        ReportMessage(MK_Error, "Error",
                      "Mesh " + NameOf(*this) + ": part " + std::to_string(Part) +
                          " names vertex data the mesh lacks; it is not drawn.");
    return Ok;
}

// Expects a part that ValidatePart has accepted. The format is settled first, then the store is
// allocated, filled stream by stream and finalised; Scratch only lends memory for tangents that
// the part does not keep.
void TMesh::BuildPartVertices(int32_t Part, std::vector<TA4f>& Scratch) {
    TSubObject& S = *SubObj[size_t(Part)];
    const TA2i R = S.VRng;
    const TMaterial* const Mat = S.Material;
    const bool InWorld = ObjFlag & OF_SectorSpace;
    auto MapOf = [this](int32_t Stream) -> std::span<const int32_t> {
        const std::vector<int32_t>* M = StreamMap(*this, VrtDat[size_t(Stream)]);
        return M ? std::span<const int32_t>(*M) : std::span<const int32_t>();
    };
    const int32_t Normals = FindVertexData(VD_Normals), Mapping = FindVertexData(VD_TexMapping);
    const int32_t Colours = FindVertexData(VD_Colours);
    // Without a colour stream the colour array is dropped, unless the material asks to keep it; in
    // that case it is filled with white further down.
    if ((S.VBFormat & VF_Colour) && Colours < 0 && !(Mat && (Mat->MatParamsEx & MPX_KeepColours)))
        S.VBFormat &= ~VF_Colour;
    S.AllocVertexMem(R[1] - R[0] + 1, S.VBMode);

    if ((S.VBFormat & VF_Normal) && Normals >= 0) {
        TA4x3f Turn = WrlMat;
        Turn[3] = {0, 0, 0};   // directions: no translation
        GatherVertexData(VrtDat[size_t(Normals)], MapOf(Normals), R, InWorld ? &Turn : nullptr, S.NrmlBase);
    }
    if ((S.VBFormat & VF_TexCoord0) && Mapping >= 0) {
        const bool ThroughTexMat = Mat && (Mat->MatParamsEx & MPX_TexMat);
        GatherVertexData(VrtDat[size_t(Mapping)], MapOf(Mapping), R, ThroughTexMat ? &Mat->TexMat : nullptr, S.TCrdBase[0]);
    }
    if (S.VBFormat & VF_Tangent) {
        // BuildTangents fails when the mesh has no mapping or no normals, and the tangent array is
        // then not written here.
        std::vector<TA4f>& Target = (MeshFlag & MF_KeepTangents) ? S.VTangent : Scratch;
        if (BuildTangents(Part, Target, true)) CopyTangents(Target, R, S.TngtBase);
    }
    if (S.VBFormat & VF_Colour) {
        if (Colours >= 0)
            GatherVertexData(VrtDat[size_t(Colours)], MapOf(Colours), R, nullptr, S.ColrBase);
        else
            std::memset(S.ColrBase, 255, size_t(S.VBCount) * 4);   // opaque white
    }
    const TA4x3f* const Place = InWorld ? &WrlMat : nullptr;
    // VrtDelta receives the same positions as the vertex store, in the same space, in memory that
    // belongs to the part.
    if (S.VBFormat & VF_Delta) {
        S.VrtDelta.assign(size_t(S.VBCount), TA3f{});
        GatherVertexData(VrtDat[0], MapOf(0), R, Place, reinterpret_cast<uint8_t*>(S.VrtDelta.data()));
    }
    if (S.VBCount > 0) GatherVertexData(VrtDat[0], MapOf(0), R, Place, S.VrtxBase);
    // Controllers are called once the arrays are filled and before the store is finalised.
    for (const auto& VC : VController)
        if (VC) VC->VCInitVBs();
    S.FinaliseVertexMem();
    S.IndxSz = IndexSizeFor(R);
}

// Relies on BuildPartVertices having set IndxSz and on ValidatePart having checked the corners.
// With VRng starting at 100, corner vertex 103 is stored as 3.
void TMesh::BuildPartTriangles(TSubObject& S) {
    const int32_t Count = std::max(S.FRng[1] - S.FRng[0] + 1, 0);
    S.AllocPrimitiveMem(1, 1, 3 * Count, S.IndxSz, MeshState().UseMeshIndexBuffers);
    S.AddModePrimitives(GL_TRIANGLES, 1);
    uint8_t* Out = static_cast<uint8_t*>(S.AddPrimitives(3 * Count));
    for (int32_t F = S.FRng[0]; F < S.FRng[0] + Count; ++F)
        for (int32_t K = 0; K < 3; ++K, Out += S.IndxSz) PutIndex(Out, S.IndxSz, uint32_t(CornerVertex(F, K) - S.VRng[0]));
    S.FinalisePrimitiveMem();
}

// Two passes: vertices of all parts, then triangles of those parts whose vertices succeeded. A
// part that throws loses its data and is reported, and the others carry on.
void TMesh::CreateGeometry() {
    std::vector<TA4f> Scratch;   // tangents of parts that do not keep their own; lives for this call
    std::vector<bool> Built(SubObj.size());
    for (int32_t I = 0; I <= SubObjs(); ++I) {
        const SharedSubObject& S = SubObj[size_t(I)];
        if (!Drawn(S) || !ValidatePart(I)) continue;
        try {
            BuildPartVertices(I, Scratch);
            Built[size_t(I)] = true;
        } catch (const std::exception& E) {
            S->FreeData();
            ReportMessage(MK_Error, "Error", "Error compiling mesh " + NameOf(*this) + ": " + E.what());
        }
    }
    for (int32_t I = 0; I <= SubObjs(); ++I) {
        if (!Built[size_t(I)]) continue;
        try {
            BuildPartTriangles(*SubObj[size_t(I)]);
        } catch (const std::exception& E) {
            SubObj[size_t(I)]->FreeData();
            ReportMessage(MK_Error, "Error", "Error compiling mesh " + NameOf(*this) + ": " + E.what());
        }
    }
}

// ==================================================================================================
// Edge lines
// ==================================================================================================

// Marks as done every edge of another face that joins the same two positions as face F's edge K,
// whichever way round it runs there.
void TMesh::MarkSharedEdge(int32_t F, int32_t K, std::vector<uint8_t>& Done) const {
    // Compares positions rather than compact vertices, so faces that meet at a seam with separate
    // vertices still count as sharing the edge. VFRef[p] to VFRef[p + 1] delimits the {face,
    // corner} entries of position p in FGrp, which is why one entry past Start must exist.
    const int32_t Start = CornerPosition(F, K), End = CornerPosition(F, (K + 1) % 3);
    if (Start < 0 || End < 0 || size_t(Start) + 1 >= VFRef.size()) return;
    const int32_t From = std::max(VFRef[size_t(Start)], 0);
    const int32_t To = std::min(VFRef[size_t(Start) + 1], int32_t(FGrp.size()));
    for (int32_t R = From; R < To; ++R) {
        const int32_t G = FGrp[size_t(R)][0], C = FGrp[size_t(R)][1];
        if (G < 0 || size_t(G) >= Done.size() || C < 0 || C > 2) continue;
        // Corner C of face G sits at Start. If the corner before it sits at End, the edge runs the
        // other way round and bears that corner's number: with C = 2 and corner 1 at End, bit 1 is
        // set. Otherwise the edge from C to the next corner is tried, running the same way.
        if (CornerPosition(G, (C + 2) % 3) == End)
            Done[size_t(G)] |= uint8_t(1 << ((C + 2) % 3));
        else if (CornerPosition(G, (C + 1) % 3) == End)
            Done[size_t(G)] |= uint8_t(1 << C);
    }
}

// Done is shared by the parts of one CreateEdgeGeometry call, so an edge between two parts is
// listed only by the first that reaches it.
void TMesh::BuildPartEdges(TSubObject& S, std::vector<uint8_t>& Done) {
    std::vector<std::array<uint32_t, 2>> Lines;
    const int32_t Last = std::min(S.FRng[1], int32_t(Done.size()) - 1);
    for (int32_t F = std::max(S.FRng[0], 0); F <= Last; ++F) {
        const uint8_t Visible = size_t(F) < FcFlag.size() ? FcFlag[size_t(F)] : 7;
        for (int32_t K = 0; K < 3; ++K) {
            // The two masks run in opposite order: visibility has edge 0 in bit 2 and edge 2 in
            // bit 0, Done has edge k in bit k. A hidden edge is not marked, so a neighbour that
            // shows it can still draw it.
            if (!(Visible & (4 >> K)) || (Done[size_t(F)] & (1 << K))) continue;
            Done[size_t(F)] |= uint8_t(1 << K);
            const int32_t A = CornerVertex(F, K), B = CornerVertex(F, (K + 1) % 3);
            if (A < S.VRng[0] || A > S.VRng[1] || B < S.VRng[0] || B > S.VRng[1]) continue;
            Lines.push_back({uint32_t(A - S.VRng[0]), uint32_t(B - S.VRng[0])});
            MarkSharedEdge(F, K, Done);
        }
    }
    const int32_t Size = S.IndxSz > 0 ? S.IndxSz : IndexSizeFor(S.VRng);
    // AllocPrimitiveMem and the calls after it work on the part's PrimList, so the triangles are
    // set aside until the method is left, also by an exception.
    TTriangleListKeeper Keep(S);
    S.AllocPrimitiveMem(1, 1, 2 * int32_t(Lines.size()), Size, false);
    S.AddModePrimitives(GL_LINES, 1);
    uint8_t* Out = static_cast<uint8_t*>(S.AddPrimitives(2 * int32_t(Lines.size())));
    for (const auto& L : Lines)
        for (const uint32_t V : L) {
            PutIndex(Out, Size, V);
            Out += Size;
        }
    S.FinalisePrimitiveMem();
    // Must happen before Keep is destroyed, which puts the triangle list back into PrimList. As
    // the last step, it also leaves the earlier WireMem in place if the build throws.
    S.WireMem = std::move(S.PrimList);
}

void TMesh::CreateEdgeGeometry() {
    if (!VFRef.Assigned() || Faces < 0) return;
    std::vector<uint8_t> Done(size_t(Faces) + 1);   // per face, bit k: edge k handled
    // Without flags every face gets 7, all three edges visible.
    if (!FcFlag.Assigned()) FcFlag.Allocate(size_t(Faces) + 1, 7);
    for (const SharedSubObject& S : SubObj) {
        if (!Drawn(S)) continue;
        try {
            BuildPartEdges(*S, Done);
        } catch (const std::exception& E) {
            // The triangle list is already back in the part here, as unwinding has destroyed the
            // keeper, so a failure costs only the edge lines.
            ReportMessage(MK_Error, "Error", "Error building edges of mesh " + NameOf(*this) + ": " + E.what());
        }
    }
}
