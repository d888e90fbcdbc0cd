// The sky's discs, dome and cap, the sun's place on the painted disc, the sky colours and the atlas.
#include "world/sky/LME_SkyGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/maths/LM_Random.h"
#include "world/env/LM_SceneEnvironment.h"

namespace {

// Builds the sky's meshes and computes the numbers that colour them. The disc and the dome share
// one polar vertex layout, so one strip routine indexes both, and PolarStripTriangles replays the
// same strips as a plain triangle list. Each mesh builder sets the format, allocates and fills the
// vertices, finalises them and then writes the indices. SkyDiscSunPos turns a sun direction into a
// place on the flat disc, and ColourSky shades disc vertices by their distance from the centre and
// from such a place. The noise table and the random vertex colours draw from the shared view
// random sequence, so the order of those calls affects the values.
constexpr float SkyGeomPi = 3.14159265358979f;

// Vertex index of spoke I, ring K (1-based rings) of a polar layout; 0 is the centre.
int32_t PolarIndex(int32_t I, int32_t K, int32_t Rings) { return 1 + I * Rings + (K - 1); }

// Strip S's corners: the centre, then spokes S - 1 and S mod Segments alternately outwards.
std::vector<int32_t> PolarStrip(int32_t S, int32_t Segments, int32_t Rings) {
    // S runs from 1 to Segments. The modulo closes the circle: with 8 segments, S = 8 joins spoke
    // 7 to spoke 0.
    const int32_t A = S - 1, B = S % Segments;
    std::vector<int32_t> Idx(size_t(2 * Rings + 1));
    Idx[0] = 0;
    for (int32_t K = 1; K <= Rings; ++K) {
        Idx[size_t(2 * K - 1)] = PolarIndex(A, K, Rings);
        Idx[size_t(2 * K)] = PolarIndex(B, K, Rings);
    }
    return Idx;
}

// Segments strips, each the centre and then spokes A and B alternately outwards: A = I - 1 and
// B = I for I = 1..Segments - 1, and a last strip from Segments - 1 to spoke 0.
void WritePolarStrips(TGLGeometry& G, int32_t Segments, int32_t Rings) {
    // A strip of 2 x Rings + 1 corners makes 2 x Rings - 1 triangles: one at the centre, then two
    // per ring gap.
    const int32_t PerStrip = 2 * Rings + 1;
    G.AllocPrimitiveMem(1, Segments, Segments * PerStrip, 2, true);
    G.AddModePrimitives(GL_TRIANGLE_STRIP, Segments);
    for (int32_t S = 1; S <= Segments; ++S) {
        // Indices are 16 bits wide, so 1 + Segments x Rings vertices must not exceed 65536, or the
        // casts wrap to wrong vertices.
        auto* Idx = static_cast<uint16_t*>(G.AddPrimitives(PerStrip));
        const std::vector<int32_t> Strip = PolarStrip(S, Segments, Rings);
        for (size_t I = 0; I < Strip.size(); ++I) Idx[I] = uint16_t(Strip[I]);
    }
    G.FinalisePrimitiveMem();
}

// The builders fetch these pointers after AllocVertexMem and finish writing through them before
// FinaliseVertexMem.
TA3f* PositionStream(TGLGeometry& G) { return reinterpret_cast<TA3f*>(G.VrtxBase); }
TA2f* TexCoordStream(TGLGeometry& G) { return reinterpret_cast<TA2f*>(G.TCrdBase[0]); }
TA4b* ColourStream(TGLGeometry& G) { return reinterpret_cast<TA4b*>(G.ColrBase); }

}  // namespace

// ==================================================================================================
// Builders
// ==================================================================================================

void BuildSkyDisc(TGLGeometry& G, int32_t Segments, int32_t Rings, uint32_t Layout, float SX, float SY, float Radius) {
    // Other layout bits are dropped. The streams fetched below depend on this mask, and a stream
    // not asked for stays null and is skipped.
    G.VBFormat = Layout & (VF_Colour | VF_TexCoord0);
    G.AllocVertexMem(1 + Segments * Rings, GL_STATIC_DRAW_ARB);
    TA3f* Pos = PositionStream(G);
    TA2f* UV = (G.VBFormat & VF_TexCoord0) ? TexCoordStream(G) : nullptr;
    TA4b* Col = (G.VBFormat & VF_Colour) ? ColourStream(G) : nullptr;
    // A hair off the axis: the centre must not be exactly on it (a zero-length direction later).
    Pos[0] = {0.000001f, 0, 0};
    if (UV) UV[0] = {0.5f, 0.5f};
    if (Col) Col[0] = {uint8_t(ViewRandomI(255)), uint8_t(ViewRandomI(255)), uint8_t(ViewRandomI(255)), 255};
    for (int32_t I = 0; I < Segments; ++I) {
        const float Th = 2 * SkyGeomPi * float(I) / float(Segments), S = std::sin(Th), C = std::cos(Th);
        for (int32_t K = 1; K <= Rings; ++K) {
            const size_t V = size_t(PolarIndex(I, K, Rings));
            // Squaring crowds the rings towards the centre: 4 rings at radius 900 lie at 56.25,
            // 225, 506.25 and 900.
            const float B = float(K) / float(Rings) * (float(K) / float(Rings));
            Pos[V] = {B * Radius * S, 0, B * Radius * C};
            if (UV) {
                // Texture coordinates lag behind the radius and catch up at the rim: B = 0.5 gives
                // F = 0.2375, B = 1 gives 1. The middle of the disc therefore shows a smaller part
                // of the texture, enlarged.
                const float F = 0.7f * B * B * B + 0.3f * B;
                UV[V] = {0.5f + F * 0.5f * SX * S, 0.5f + F * 0.5f * SY * C};
            }
            // Braces evaluate left to right, so three draws per vertex fill red, green and blue in
            // that order.
            if (Col) Col[V] = {uint8_t(ViewRandomI(255)), uint8_t(ViewRandomI(255)), uint8_t(ViewRandomI(255)), 255};
        }
    }
    G.FinaliseVertexMem();
    WritePolarStrips(G, Segments, Rings);
}

void BuildSkyDome(TGLGeometry& G, int32_t Segments, int32_t Rings, float SX, float SY, float Radius) {
    // D is the sphere's radius in units of Radius, about 2.613, chosen so that D sin(pi/8) = 1
    // puts the rim at exactly Radius. The top then stands D - Drop, about 0.179 Radius, above the
    // viewer.
    const float S8 = std::sin(SkyGeomPi / 8), C8 = std::cos(SkyGeomPi / 8), D = 1 / S8;
    // The sphere's centre lies below the viewer so that its cap of half-angle pi/8 has a rim of
    // Radius at -0.02 Radius.
    const float Drop = C8 * D + 0.02f;
    G.VBFormat = VF_TexCoord0;
    G.AllocVertexMem(1 + Segments * Rings, GL_STATIC_DRAW_ARB);
    TA3f* Pos = PositionStream(G);
    TA2f* UV = TexCoordStream(G);
    Pos[0] = {0, (D - Drop) * Radius, 0};
    UV[0] = {0.5f, 0.5f};
    for (int32_t I = 0; I < Segments; ++I) {
        const float Th = 2 * SkyGeomPi * float(I) / float(Segments), S = std::sin(Th), C = std::cos(Th);
        for (int32_t K = 1; K <= Rings; ++K) {
            const size_t V = size_t(PolarIndex(I, K, Rings));
            // Phi is the angle from the top seen from the sphere's centre. It grows with the
            // squared ring fraction and reaches pi/8 at the rim.
            const float B = float(K) / float(Rings) * (float(K) / float(Rings)), Phi = SkyGeomPi * B / 8;
            Pos[V] = {D * S * std::sin(Phi) * Radius, (D * std::cos(Phi) - Drop) * Radius, D * C * std::sin(Phi) * Radius};
            UV[V] = {0.5f + SX * B * S, 0.5f + SY * B * C};   // the scales are 0.5: the rim meets the texture's edge
        }
    }
    G.FinaliseVertexMem();
    WritePolarStrips(G, Segments, Rings);
}

std::vector<uint16_t> PolarStripTriangles(int32_t Segments, int32_t Rings) {
    std::vector<uint16_t> Out;
    Out.reserve(size_t(Segments) * size_t(2 * Rings - 1) * 3);
    for (int32_t S = 1; S <= Segments; ++S) {
        const std::vector<int32_t> Strip = PolarStrip(S, Segments, Rings);
        for (size_t J = 0; J + 2 < Strip.size(); ++J) {
            // With 2 rings and more than one segment the first strip is 0, 1, 3, 2, 4 and gives
            // (0, 1, 3), (3, 1, 2), (3, 2, 4). Without the swap the middle triangle would face the
            // other way.
            const bool Odd = J % 2 == 1;
            Out.push_back(uint16_t(Strip[Odd ? J + 1 : J]));
            Out.push_back(uint16_t(Strip[Odd ? J : J + 1]));
            Out.push_back(uint16_t(Strip[J + 2]));
        }
    }
    return Out;
}

std::vector<TA3f> SkyDiscCorners(std::span<const TA3f> Rim, float Half) {
    auto Out = [Half](const TA3f& P) {
        // Dividing by the larger coordinate slides the point along its spoke to the square's edge:
        // (720, 540) with Half 900 becomes (900, 675). A point on the axis has no direction and
        // stays put.
        const float AX = std::fabs(P[0]), AZ = std::fabs(P[2]), M = std::max(AX, AZ);
        if (M <= 0) return P;
        // A spoke through a corner of the square ends in that corner.
        if (std::fabs(AX - AZ) < 1e-3f * M) return TA3f{std::copysign(Half, P[0]), P[1], std::copysign(Half, P[2])};
        return TA3f{P[0] * Half / M, P[1], P[2] * Half / M};
    };
    std::vector<TA3f> Tri;
    Tri.reserve(Rim.size() * 6);
    // Rim must hold the outer ring in spoke order, and the modulo joins the last point to the
    // first. The square's corners are filled only if a spoke runs into each of them, which for
    // evenly spaced spokes starting on an axis means a multiple of 8.
    for (size_t I = 0; I < Rim.size(); ++I) {
        const TA3f &A = Rim[I], &B = Rim[(I + 1) % Rim.size()];
        const TA3f OA = Out(A), OB = Out(B);
        for (const TA3f& P : {A, B, OB, A, OB, OA}) Tri.push_back(P);
    }
    return Tri;
}

void BuildSkyCap(TGLGeometry& G, int32_t Segments, float Radius) {
    // The height matches the dome's rim. For a radius of 200000 the opaque ring lies at -4000, the
    // transparent one at 6000 and the fan's centre at -204000.
    const float Rim = -0.02f * Radius, Ring = 0.99f * Radius;
    G.VBFormat = VF_Colour;
    G.AllocVertexMem(2 * Segments + 1, GL_STATIC_DRAW_ARB);
    TA3f* Pos = PositionStream(G);
    TA4b* Col = ColourStream(G);
    Pos[0] = {0, Rim - Radius, 0};
    Col[0] = {0, 0, 0, 255};
    for (int32_t I = 1; I <= Segments; ++I) {
        const float A = 2 * SkyGeomPi * float(I - 1) / float(Segments);
        const float X = std::sin(A) * Ring, Z = std::cos(A) * Ring;
        Pos[size_t(I)] = {X, Rim, Z};
        Col[size_t(I)] = {0, 0, 0, 255};
        Pos[size_t(Segments + I)] = {X, Rim + 0.05f * Radius, Z};
        Col[size_t(Segments + I)] = {0, 0, 0, 0};
    }
    G.FinaliseVertexMem();
    // Both primitives repeat their start to close the circle: the fan its first ring vertex, the
    // strip its first pair. The total has to match the indices written below.
    G.AllocPrimitiveMem(2, 2, (Segments + 2) + (2 * Segments + 2), 2, true);
    G.AddModePrimitives(GL_TRIANGLE_FAN, 1);
    auto* Fan = static_cast<uint16_t*>(G.AddPrimitives(Segments + 2));
    Fan[0] = 0;
    for (int32_t I = 1; I <= Segments; ++I) Fan[I] = uint16_t(I);
    Fan[Segments + 1] = 1;
    G.AddModePrimitives(GL_TRIANGLE_STRIP, 1);
    auto* Strip = static_cast<uint16_t*>(G.AddPrimitives(2 * Segments + 2));
    for (int32_t J = 0; J <= Segments; ++J) {
        // J = Segments wraps back to vertex 1. Vertex V and its raised partner Segments + V share
        // the same angle.
        const int32_t V = J % Segments + 1;
        Strip[2 * J] = uint16_t(V);
        Strip[2 * J + 1] = uint16_t(Segments + V);
    }
    G.FinalisePrimitiveMem();
}

std::vector<TA3f> VertexPositions(TGLGeometry& G) {
    std::vector<TA3f> Out(size_t(std::max(G.VBCount, 0)));
    void* Mapped = G.MapVertexMem(GL_READ_ONLY_ARB);
    // The base is resolved from the stream and the mapping together, which covers both buffer
    // objects and client memory. Without an address the result keeps its size but holds unwritten
    // default positions.
    const uint8_t* Base = TGLGeometry::StreamAddress(G.VrtxBase, Mapped);
    if (Base && !Out.empty()) std::memcpy(Out.data(), Base, Out.size() * sizeof(TA3f));
    if (Mapped) G.UnMapVertexMem();
    return Out;
}

// ==================================================================================================
// The sun on the painted disc
// ==================================================================================================

TA3f SkyDiscSunPos(const TA3f& D) {
    if (D[1] >= 1 - 1e-8f) return {0, 0, 0};
    // Relies on D being a unit vector; the max keeps rounding from handing sqrt a negative number.
    const float H = std::sqrt(std::max(0.0f, 1 - D[1] * D[1]));
    const float Flat = std::sqrt(D[0] * D[0] + D[2] * D[2]);
    // Straight down has no horizontal direction, so the zero vector avoids a division by zero and
    // the result is the centre.
    const TA3f Dir = Flat > 0 ? TA3f{D[0] / Flat, 0, D[2] / Flat} : TA3f{0, 0, 0};
    if (std::fabs(D[1]) < 1e-8f) return {Dir[0] * 0.54f, 0, Dir[2] * 0.54f};
    // The dome point at parameter T: its angle from the top seen from the sphere's centre is both
    // asin(S H T) and acos(S (D.y T + K)); bisect for the T where they agree.
    const float S = std::sin(SkyGeomPi / 8), K = std::cos(SkyGeomPi / 8) / S + 0.02f;
    // T is the distance along D in dome radii. For (0.6, 0.8, 0) it starts at 0.404, moves in to
    // 0.202, out to 0.303 and settles near 0.22, which places the sun about 0.13 along x.
    float Hi = std::min(std::fabs(1 / ((D[1] + K) * S)), 1.0f), T = Hi / 2, Lo = 0;
    for (int32_t Step = 0; Step < 31; ++Step) {
        // Past the sphere's top the cosine would leave [-1, 1]: read that as "too far out".
        const float E = (std::asin(std::min(S * H * T, 1.0f)) - std::acos(std::clamp(S * (D[1] * T + K), -1.0f, 1.0f))) /
                        (SkyGeomPi / 8);
        // Negative means the point is still inside the sphere, so the search moves outwards. The
        // tolerance is a thousandth of the dome's half-angle, and the step limit ends a search
        // that never meets it.
        if (E < -0.001f) {
            Lo = T;
            T = T + (Hi - T) / 2;
        } else if (E <= 0.001f) {
            break;
        } else {
            Hi = T;
            T = Lo + (T - Lo) / 2;
        }
    }
    // The result is a fraction of the disc's radius, whereas ColourSky measures SunPos in the
    // units of its vertex positions.
    return {Dir[0] * H * T, 0, Dir[2] * H * T};
}

// ==================================================================================================
// Sky colours
// ==================================================================================================

void ColourSky(const TSkyEnvParams& P, const TA4f& SunPos, std::span<const TA3f> Pos, std::span<TA4b> Colours,
               std::span<const TA3f> Noise) {
    const size_t N = std::min(Pos.size(), Colours.size());
    const bool Dither = P.Noise > 1;
    for (size_t V = 0; V < N; ++V) {
        const float X = Pos[V][0], Z = Pos[V][2];
        const float DX = X - SunPos[0], DZ = Z - SunPos[2], Dist = std::sqrt(DX * DX + DZ * DZ);
        // Falls from 1 at the sun to 0 at 1800, the disc's diameter: 900 away leaves 0.5, which an
        // exponent of 2 turns into a glow of 0.25.
        const float G = Dist == 0 ? 1 : 1 - Dist / 1800;
        TA3f C = P.SkyCol;
        const float R = std::sqrt(X * X + Z * Z);
        if (R > 0) {
            // The haze is complete at about 818, short of the rim at 900, and eases in by a sine:
            // at radius 409 it is already about 0.71.
            const float F = std::sin(SkyGeomPi / 2 * std::min(1.0f, 1.1f * R / SkyDiscRadius));
            for (size_t I = 0; I < 3; ++I) C[I] += (P.SkyHaz[I] - C[I]) * F;
        }
        // Also keeps a negative base away from pow, which would return NaN for a fractional
        // exponent.
        if (G > 0) {
            const float Glow = std::pow(G, P.SkyLit[3]);
            for (size_t I = 0; I < 3; ++I) C[I] += P.SkyLit[I] * Glow;
        }
        if (Dither) {
            // An empty table gives the brighter sky without dither; a short one repeats.
            const TA3f& Rnd = Noise.empty() ? TA3f{} : Noise[V % Noise.size()];
            for (size_t I = 0; I < 3; ++I) C[I] = C[I] * 1.3333334f + Rnd[I] * P.Noise * 0.0003f;
        }
        TA4b& Out = Colours[V];
        for (size_t I = 0; I < 3; ++I) Out[I] = C[I] > 1 ? 255 : uint8_t(std::clamp(std::nearbyint(C[I] * 255), 0.0f, 255.0f));
        Out[3] = 0;
    }
    // Vertex 1 is the innermost ring of spoke 0. The copy comes after the loop, when that colour
    // is final.
    if (N > 1) Colours[0] = Colours[1];
}

std::vector<uint8_t> SkyNoiseBytes(std::span<const TA3f> Table, float Noise) {
    std::vector<uint8_t> Out(size_t(SkyNoiseSize) * SkyNoiseSize * 3);
    if (Table.empty()) return Out;
    // The 16384 texels outnumber the 8383 vectors, so the table starts again at row 65, column 63,
    // and the repeat does not line up with the rows above. Values spread Noise / 2 either side of
    // 191, so amounts above 128 clip at white.
    for (size_t T = 0; T < size_t(SkyNoiseSize) * SkyNoiseSize; ++T)
        for (size_t C = 0; C < 3; ++C)
            Out[T * 3 + C] = uint8_t(std::clamp(std::nearbyint(Table[T % Table.size()][C] * Noise + 191), 0.0f, 255.0f));
    return Out;
}

// Takes three draws per vector from the view sequence, so a changed count shifts what later
// callers draw.
std::vector<TA3f> MakeSkyNoiseTable() {
    std::vector<TA3f> T(SkyNoiseVectorCount);
    for (TA3f& V : T)
        for (float& C : V) C = ViewRandomF() - 0.5f;
    return T;
}

// ==================================================================================================
// Atlas
// ==================================================================================================

const TSkyAtlasCorners& SkyAtlasEntry(int32_t K) {
    static const std::array<TSkyAtlasCorners, 16> Table = [] {
        std::array<TSkyAtlasCorners, 16> T{};
        for (int32_t E = 0; E < 16; ++E) {
            // Entry 6 is cell 2 with mirror 1: the lower left cell, u from 0 to 0.5 and v from 0.5
            // to 1, with its left and right edges swapped.
            const int32_t Cell = E % 4, Mirror = E / 4;
            float UL = 0.5f * float(Cell % 2), VT = 0.5f * float(Cell / 2), UR = UL + 0.5f, VB = VT + 0.5f;
            if (Mirror & 1) std::swap(UL, UR);
            if (Mirror & 2) std::swap(VT, VB);
            T[size_t(E)] = {TA2f{UL, VT}, TA2f{UR, VT}, TA2f{UL, VB}, TA2f{UR, VB}};
        }
        return T;
    }();
    // Out-of-range entries fall back to the nearest end: 20 reads entry 15.
    return Table[size_t(std::clamp(K, 0, 15))];
}
