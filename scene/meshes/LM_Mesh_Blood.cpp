// Meshes: blood stains. A hit lowers the alpha of the vertex colours around it, reaching further ahead
// along the hit's direction than beside or behind it, with noise from the mesh's own generator, and
// the changed colours are written into the vertex stores of the drawn parts. Main thread only (it
// writes GL buffers); the character body queues it there.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Mesh.h"

namespace {

// Uniform in [0, 1): a 32-bit linear congruential step, of which the top 24 bits are used (the low
// bits of such a generator repeat with short periods). 24 bits convert to a float exactly, so 1 is
// never reached.
float NextBloodRandom(uint32_t& State) {
    State = State * 1664525u + 1013904223u;
    return float(State >> 8) * (1.0f / 16777216.0f);
}

bool IsFiniteVec3(const TA3f& V) { return std::isfinite(V[0]) && std::isfinite(V[1]) && std::isfinite(V[2]); }

// Hit point and direction in mesh space. The world matrix may scale, so the inverse is the general one.
void BloodToMeshSpace(const TMesh& Mesh, const TA3f& sPos, const TA3f& sVel, TA3f& Pos, TA3f& Dir) {
    Pos = sPos;
    Dir = sVel;
    if (!(Mesh.ObjFlag & OF_SectorSpace)) {
        TA4x4f Inv;
        InvertMat4x4(Inv, Mat4x3ToMat4x4(Inv, Mesh.WrlMat));
        TransformVec3Mat4x4(Pos, sPos, Inv);
        TA4f D;
        MulVec4Mat4x4(D, {sVel[0], sVel[1], sVel[2], 0}, Inv);
        Dir = {D[0], D[1], D[2]};
    }
    // A hit without velocity has no direction (it stays zero): the stain is then round.
    NormaliseVec3(Dir);
}

// Lowers the alpha of every target entry within reach (rds is the squared radius). True when one
// was lowered.
bool PaintBlood(std::span<TA4b> Target, const TA3f* Positions, const TA3f& Pos, const TA3f& Dir, float rds,
                uint32_t& Rng) {
    bool Painted = false;
    for (size_t I = 0; I < Target.size(); ++I) {
        TA3f B;
        SubVec3To(B, Positions[I], Pos);
        float F = LengthSqVec3(B);
        const float Ahead = DotVec3(B, Dir);
        if (Ahead > 0) F *= 1 - Ahead / std::sqrt(F);   // cosine of the angle to the direction
        if (F > rds) continue;
        const float R = NextBloodRandom(Rng);
        const float H = 1 - F / rds;
        const float G = H + R * (1 - H);
        const float A = (1 - H * G * G) * 255;
        uint8_t& Alpha = Target[I][3];
        if (!(A < float(Alpha))) continue;
        Alpha = uint8_t(std::lrint(A));
        Painted = true;
    }
    return Painted;
}

// Every drawn part with a colour array gets the colours of its vertices' position entries, written
// into its vertex store (mapped for writing when it is a buffer object).
void WriteColoursToParts(const TMesh& Mesh, std::span<const TA4b> Target) {
    if (Mesh.MapCount() < 1) return;
    const std::vector<int32_t>& Map0 = Mesh.VrtMap[0].SrcInd;
    for (const SharedSubObject& S : Mesh.SubObj) {
        // (In a buffer object the colour array may well start at offset 0: ColrBase null is no test.)
        if (!S || (S->SOFlags & SOF_NotDrawn) || !(S->VBFormat & VF_Colour) || S->VBCount <= 0) continue;
        void* const Mapped = S->MapVertexMem(GL_WRITE_ONLY_ARB);
        if (S->VBOName && !S->VrtxMem && !Mapped) continue;   // the driver would not map it: no address to write
        uint8_t* const Colours = TGLGeometry::StreamAddress(S->ColrBase, Mapped);
        const size_t Stride = S->VBStride ? size_t(S->VBStride) : sizeof(TA4b);
        const int32_t First = std::max(S->VRng[0], 0);
        const int32_t Last = std::min({S->VRng[1], S->VRng[0] + S->VBCount - 1, int32_t(Map0.size()) - 1});
        for (int32_t K = First; K <= Last; ++K) {
            const int32_t E = Map0[size_t(K)];
            if (E >= 0 && size_t(E) < Target.size())
                std::memcpy(Colours + size_t(K - S->VRng[0]) * Stride, Target[size_t(E)].data(), sizeof(TA4b));
        }
        if (Mapped) S->UnMapVertexMem();
    }
}

}  // namespace

void TMesh::ApplyBlood(const TA3f& sPos, const TA3f& sVel, float rds) {
    if (InstanceOf != this) {
        ReportMessage(MK_Error, "Error", "Cannot apply blood to an instanced object.");
        return;
    }
    if (StreamCount() < 1 || VrtDat[0].Form() != VD_FormF3 || !VrtDat[0].Data || !(rds > 0)) return;
    const TVertexData& PosStream = VrtDat[0];

    // The colour stream is read as one entry per position entry; a stream with fewer entries is
    // painted only as far as it reaches.
    std::span<TA4b> Target;
    const int32_t ColourStream = FindVertexData(VD_Colours);
    if (ColourStream >= 0) {
        const TVertexData& S = VrtDat[size_t(ColourStream)];
        if (S.Form() != VD_FormB4 || !S.Data) return;   // nothing a stain can go into
        Target = {S.As<TA4b>(), size_t(std::min(S.Entries, PosStream.Entries))};
    } else {
        // Resized, not remade, when the positions changed: the stains already there stay.
        BloodBuf.resize(size_t(PosStream.Entries), TA4b{255, 255, 255, 255});
        Target = BloodBuf;
    }

    TA3f Pos, Dir;
    BloodToMeshSpace(*this, sPos, sVel, Pos, Dir);
    if (!IsFiniteVec3(Pos) || !IsFiniteVec3(Dir)) return;   // a world matrix without an inverse
    if (!PaintBlood(Target, PosStream.As<const TA3f>(), Pos, Dir, rds, BloodRng)) return;

    WriteColoursToParts(*this, Target);
}
