// The sample humanoid body and collision floor, made as nodes and written by the content writer.
#include "characters/body/QV_HumanoidBody.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "characters/body/QV_MotileChunks.h"
#include "characters/body/QV_MotileMaths.h"
#include "physics/bodies/LM_Dynamics_Tools.h"
#include "scene/content/LME_Export_LMC2.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

using namespace MotileMaths;

const std::array<THumanoidPart, MotileHandles> HumanoidParts{{
    {"pelvis", 0, {0, 96, 0}, 3.8f},
    {"thigh_l", 1, {-8, -8, 0}, 2.7f},
    {"shin_l", 2, {0, -40, 0}, 1.3f},
    {"foot_l", 3, {0, -40, 0}, 0.45f},
    {"thigh_r", 1, {8, -8, 0}, 2.7f},
    {"shin_r", 5, {0, -40, 0}, 1.3f},
    {"foot_r", 6, {0, -40, 0}, 0.45f},
    {"abdomen", 1, {0, 9, 0}, 3.2f},
    {"chest", 8, {0, 11, 0}, 4.8f},
    {"head", 9, {0, 35, 5}, 2.0f},
    {"clavicle_l", 9, {-4, 24, 0}, 0.6f},
    {"upperarm_l", 11, {-12, 0, 0}, 0.8f},
    {"forearm_l", 12, {-30, 0, 0}, 0.5f},
    {"clavicle_r", 9, {4, 24, 0}, 0.6f},
    {"upperarm_r", 14, {12, 0, 0}, 0.8f},
    {"forearm_r", 15, {30, 0, 0}, 0.5f},
    {"hand_l", 13, {-25, 1, 2}, 0.25f},
    {"hand_r", 16, {25, 1, 2}, 0.25f},
}};

namespace {

struct TSoup {
    std::vector<TA3f> Pos;
    std::vector<TA3i> Tri;
    std::vector<TSphere> Spheres;   // the part's collision spheres, own frame
};

// A unit vector not parallel to A.
TA3f Across(const TA3f& A) { return std::fabs(A[1]) < 0.9f ? TA3f{0, 1, 0} : TA3f{1, 0, 0}; }

// A closed capsule from A (radius RA) to B (radius RB): hemispherical caps joined by a tapered
// tube, Segs around, rings every 4 units along the tube; and its spheres, one every 0.75 r.
void AddCapsule(TSoup& S, const TA3f& A, const TA3f& B, float RA, float RB, int32_t Segs = 12) {
    TA3f Ax;
    SubVec3To(Ax, B, A);
    const float Len = LengthVec3(Ax);
    ScaleVec3(Ax, 1 / Len);
    TA3f U, V;
    UnitCrossVec3To(U, Ax, Across(Ax));
    CrossVec3To(V, Ax, U);
    const int32_t CapRings = 3, TubeRings = std::max(1, int32_t(std::lround(Len / 4)));
    // Rings: (centre, radius, offset along the axis relative to the centre)
    struct TRing {
        TA3f C;
        float R;
    };
    std::vector<TRing> Rings;
    for (int32_t I = 1; I <= CapRings; ++I) {
        const float T = Pi / 2 * float(I) / float(CapRings + 1);   // from the pole toward the equator
        TRing R{A, RA * std::sin(T)};
        MAddVec3(R.C, Ax, -RA * std::cos(T));
        Rings.push_back(R);
    }
    for (int32_t I = 0; I <= TubeRings; ++I) {
        const float F = float(I) / float(TubeRings);
        TRing R{A, RA + (RB - RA) * F};
        MAddVec3(R.C, Ax, Len * F);
        Rings.push_back(R);
    }
    for (int32_t I = CapRings; I >= 1; --I) {
        const float T = Pi / 2 * float(I) / float(CapRings + 1);
        TRing R{B, RB * std::sin(T)};
        MAddVec3(R.C, Ax, RB * std::cos(T));
        Rings.push_back(R);
    }
    const int32_t First = int32_t(S.Pos.size());
    TA3f Pole = A;
    MAddVec3(Pole, Ax, -RA);
    S.Pos.push_back(Pole);
    for (const TRing& R : Rings)
        for (int32_t J = 0; J < Segs; ++J) {
            const float P = 2 * Pi * float(J) / float(Segs);
            TA3f Q = R.C;
            MAddVec3(Q, U, R.R * std::cos(P));
            MAddVec3(Q, V, R.R * std::sin(P));
            S.Pos.push_back(Q);
        }
    TA3f Pole2 = B;
    MAddVec3(Pole2, Ax, RB);
    S.Pos.push_back(Pole2);
    const int32_t Last = int32_t(S.Pos.size()) - 1;
    const int32_t N = int32_t(Rings.size());
    auto At = [&](int32_t Ring, int32_t Seg) { return First + 1 + Ring * Segs + (Seg % Segs); };
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({First, At(0, J + 1), At(0, J)});
    for (int32_t I = 0; I + 1 < N; ++I)
        for (int32_t J = 0; J < Segs; ++J) {
            S.Tri.push_back({At(I, J), At(I, J + 1), At(I + 1, J + 1)});
            S.Tri.push_back({At(I, J), At(I + 1, J + 1), At(I + 1, J)});
        }
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({Last, At(N - 1, J), At(N - 1, J + 1)});
    const float Step = 0.75f * std::min(RA, RB);
    const int32_t Count = std::max(1, int32_t(std::ceil(Len / Step)));
    for (int32_t I = 0; I <= Count; ++I) {
        const float F = float(I) / float(Count);
        TSphere Sp{A, RA + (RB - RA) * F};
        MAddVec3(Sp.Cnt, Ax, Len * F);
        S.Spheres.push_back(Sp);
    }
}

// A closed box Lo..Hi, faces outward.
void AddBox(TSoup& S, const TA3f& Lo, const TA3f& Hi) {
    const int32_t F0 = int32_t(S.Pos.size());
    for (int32_t I = 0; I < 8; ++I) S.Pos.push_back({I & 1 ? Hi[0] : Lo[0], I & 2 ? Hi[1] : Lo[1], I & 4 ? Hi[2] : Lo[2]});
    const int32_t Q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& F : Q) {
        S.Tri.push_back({F0 + F[0], F0 + F[1], F0 + F[2]});
        S.Tri.push_back({F0 + F[0], F0 + F[2], F0 + F[3]});
    }
}

// Spheres filling a box: a grid of spheres of the smallest half extent (at most 12 per box).
void BoxSpheres(TSoup& S, const TA3f& Lo, const TA3f& Hi) {
    TA3f H{(Hi[0] - Lo[0]) / 2, (Hi[1] - Lo[1]) / 2, (Hi[2] - Lo[2]) / 2};
    const float R = std::min({H[0], H[1], H[2]});
    int32_t N[3];
    for (size_t K = 0; K < 3; ++K) N[K] = std::max(1, std::min(4, int32_t(std::ceil(H[K] / R - 0.01f))));
    for (int32_t X = 0; X < N[0]; ++X)
        for (int32_t Y = 0; Y < N[1]; ++Y)
            for (int32_t Z = 0; Z < N[2]; ++Z) {
                const int32_t I[3] = {X, Y, Z};
                TSphere Sp;
                for (size_t K = 0; K < 3; ++K)
                    Sp.Cnt[K] = N[K] == 1 ? (Lo[K] + Hi[K]) / 2 : Lo[K] + R + (2 * H[K] - 2 * R) * float(I[K]) / float(N[K] - 1);
                Sp.Rds = R;
                S.Spheres.push_back(Sp);
            }
}

// An ellipsoid about C with radii R.
void AddEllipsoid(TSoup& S, const TA3f& C, const TA3f& R, int32_t Rings = 10, int32_t Segs = 12) {
    const int32_t First = int32_t(S.Pos.size());
    S.Pos.push_back({C[0], C[1] + R[1], C[2]});
    for (int32_t I = 1; I < Rings; ++I) {
        const float T = Pi * float(I) / float(Rings);
        for (int32_t J = 0; J < Segs; ++J) {
            const float P = 2 * Pi * float(J) / float(Segs);
            S.Pos.push_back({C[0] + R[0] * std::sin(T) * std::cos(P), C[1] + R[1] * std::cos(T), C[2] + R[2] * std::sin(T) * std::sin(P)});
        }
    }
    S.Pos.push_back({C[0], C[1] - R[1], C[2]});
    const int32_t Bottom = int32_t(S.Pos.size()) - 1;
    auto At = [&](int32_t Ring, int32_t Seg) { return First + 1 + (Ring - 1) * Segs + (Seg % Segs); };
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({First, At(1, J + 1), At(1, J)});
    for (int32_t I = 1; I < Rings - 1; ++I)
        for (int32_t J = 0; J < Segs; ++J) {
            S.Tri.push_back({At(I, J), At(I, J + 1), At(I + 1, J + 1)});
            S.Tri.push_back({At(I, J), At(I + 1, J + 1), At(I + 1, J)});
        }
    for (int32_t J = 0; J < Segs; ++J) S.Tri.push_back({Bottom, At(Rings - 1, J), At(Rings - 1, J + 1)});
    const float Rs = std::min({R[0], R[1], R[2]});
    S.Spheres.push_back({C, Rs});
    for (float Dy : {-1.0f, 1.0f}) S.Spheres.push_back({{C[0], C[1] + Dy * (R[1] - Rs), C[2]}, Rs});
}

template <class T>
TVertexData Stream(uint32_t DatFlg, const std::vector<T>& Items) {
    TVertexData S;
    S.DatFlg = DatFlg;
    S.MapFlg = VM_PositionMap;
    S.Allocate(int32_t(Items.size()));
    std::memcpy(S.Data.get(), Items.data(), Items.size() * sizeof(T));
    return S;
}

// A mesh of the soup: positions, normals (the faces' averaged) and a cylindrical mapping around
// the y axis.
std::unique_ptr<TMesh> MeshOf(const char* Name, const TSoup& S) {
    auto M = std::make_unique<TMesh>();
    M->Name = StrToCStr(Name);
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    M->ObjFlag |= OF_CollisionMesh;
    const int32_t N = int32_t(S.Pos.size());
    std::vector<TA3f> Nrm(S.Pos.size(), TA3f{0, 0, 0});
    for (const TA3i& T : S.Tri) {
        TA3f A, B, X;
        SubVec3To(A, S.Pos[size_t(T[1])], S.Pos[size_t(T[0])]);
        SubVec3To(B, S.Pos[size_t(T[2])], S.Pos[size_t(T[0])]);
        CrossVec3To(X, A, B);
        for (int32_t K : T) AddVec3(Nrm[size_t(K)], X);
    }
    for (TA3f& V : Nrm) NormaliseVec3(V);
    std::vector<TA2f> Tex;
    for (const TA3f& P : S.Pos) Tex.push_back({0.5f + std::atan2(P[2], P[0]) / (2 * Pi), P[1] / 100});
    std::vector<int32_t> Identity(static_cast<size_t>(N));
    std::iota(Identity.begin(), Identity.end(), 0);
    M->VrtMap.Assign({{VM_PositionMap, Identity}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({Stream(VD_FormF3 | VD_Positions, S.Pos), Stream(VD_FormF3 | VD_Normals, Nrm),
                      Stream(VD_FormF2 | VD_TexMapping, Tex)});
    M->VrtDats = 2;
    M->CmpVrts = N;
    M->FcInd.Assign(S.Tri);
    M->Faces = int32_t(S.Tri.size()) - 1;
    auto Sub = std::make_shared<TSubObject>();
    Sub->FRng = {0, M->Faces};
    Sub->VRng = {0, N - 1};
    M->SubObj.push_back(Sub);
    M->UpdateBounds();
    return M;
}

TA3f Mirror(TA3f V, bool Right) {
    if (Right) V[0] = -V[0];
    return V;
}

// The shape of handle H in its own frame, and the two points its pose springs hold (the distal
// point and one off the axis).
TSoup ShapeOf(int32_t H, std::array<TA3f, 2>& Springs) {
    TSoup S;
    const bool Right = H == 5 || H == 6 || H == 7 || H == 14 || H == 15 || H == 16 || H == 18;
    switch (H) {
        case 1:
            AddCapsule(S, {-9, -3, 0}, {9, -3, 0}, 11, 11);
            Springs = {TA3f{0, 9, 0}, TA3f{0, -3, 8}};
            break;
        case 2: case 5:
            AddCapsule(S, {0, 0, 0}, {0, -40, 0}, 7.5f, 5.5f);
            Springs = {TA3f{0, -40, 0}, TA3f{0, -20, 8}};
            break;
        case 3: case 6:
            AddCapsule(S, {0, 0, 0}, {0, -40, 0}, 5.5f, 4);
            Springs = {TA3f{0, -40, 0}, TA3f{0, -20, 8}};
            break;
        case 4: case 7:
            AddBox(S, {-4.5f, -8, -6}, {4.5f, 2, 20});
            for (float Z : {-2.0f, 7.0f, 16.0f})
                for (float X : {-2.5f, 2.5f}) S.Spheres.push_back({{X, -4, Z}, 4});
            Springs = {TA3f{0, -4, 18}, Mirror({-4, -4, 0}, Right)};
            break;
        case 8:
            AddBox(S, {-12, 0, -9}, {12, 11, 9});
            BoxSpheres(S, {-12, 0, -9}, {12, 11, 9});
            Springs = {TA3f{0, 11, 0}, TA3f{0, 5.5f, 8}};
            break;
        case 9:
            AddBox(S, {-16, 0, -10}, {16, 28, 10});
            BoxSpheres(S, {-16, 0, -10}, {16, 28, 10});
            AddCapsule(S, {0, 28, 0}, {0, 35, 0}, 5, 5);
            Springs = {TA3f{0, 35, 0}, TA3f{0, 14, 8}};
            break;
        case 10:
            AddEllipsoid(S, {0, 11, 2}, {8.5f, 12, 10});
            Springs = {TA3f{0, 20, 0}, TA3f{0, 10, 10}};
            break;
        case 11: case 14:
            AddCapsule(S, {0, 0, 0}, Mirror({-12, 0, 0}, Right), 5, 5);
            Springs = {Mirror({-12, 0, 0}, Right), Mirror({-6, 0, 8}, Right)};
            break;
        case 12: case 15:
            AddCapsule(S, {0, 0, 0}, Mirror({-30, 0, 0}, Right), 5, 4);
            Springs = {Mirror({-30, 0, 0}, Right), Mirror({-15, 0, 8}, Right)};
            break;
        case 13: case 16:
            AddCapsule(S, {0, 0, 0}, Mirror({-25, 1, 2}, Right), 4, 3.2f);
            Springs = {Mirror({-25, 1, 2}, Right), Mirror({-12.5f, 0.5f, 9}, Right)};
            break;
        default: {
            const TA3f Lo = Right ? TA3f{1, -2, -4} : TA3f{-18, -2, -4};
            const TA3f Hi = Right ? TA3f{18, 2, 7} : TA3f{-1, 2, 7};
            AddBox(S, Lo, Hi);
            BoxSpheres(S, Lo, Hi);
            Springs = {Mirror({-18, 0, 1.5f}, Right), Mirror({-9, 0, 8}, Right)};
            break;
        }
    }
    return S;
}

// The body part of handle H on its mesh.
std::unique_ptr<TMotilePart> PartFor(int32_t H, const TMesh& Mesh, const std::array<TA3f, 2>& Springs) {
    std::unique_ptr<TMotilePart> P = H == 1 ? std::make_unique<TMotileDynamics>() : std::make_unique<TMotilePart>();
    // The tetrahedron of a part built from its mesh, a quarter larger, as the factory makes it.
    const TA4x3f T = MotilePartTetra(Mesh.CBExt, Mesh.LCnt, false);
    for (size_t I = 0; I < 4; ++I)
        for (size_t K = 0; K < 3; ++K) P->IDPoint[I][K] = Mesh.LCnt[K] + (T[I][K] - Mesh.LCnt[K]) * 1.25f;
    P->IMass = P->RMass = 1 / HumanoidParts[size_t(H - 1)].Mass;
    P->PrtMass = {1, 1, 1, 1};
    P->Friction = 0.75f;
    // The root has no parent to spring toward.
    for (const TA3f& A : Springs) {
        if (H == 1) break;
        TRBLink L;
        L.Flags = LF_Body;
        L.LCs = {A[0], A[1], A[2], 0};
        // The far end of a spring, relative to the part's pivot. The solver pushes the parent
        // back there, so the head's and the arms' springs end at the joint: ended at the pulled
        // point's place in the bind (arms held out), their push gave the parent a turn of its own
        // whenever the arm hung elsewhere, and a standing body's arms wheeled about the shoulders.
        // The legs' and the torso's end at that place, where their pose is near the bind's: the
        // stance and the steps were shaped on the turn it gives the pelvis, and with the legs'
        // springs ended at the hip a shoved body's flying foot never reached its spot.
        L.RCs = H >= 10 ? TA4f{0, 0, 0, 0} : L.LCs;   // handles 10 to 18: the head and the arms
        L.Dst = 2.5f * LengthVec3(A) + 2;
        L.Str = 1;
        P->Link.push_back(L);
    }
    if (H == 9)
        for (float X : {-9.0f, 9.0f})
            for (float Z : {-6.0f, 6.0f}) P->BlncPt.push_back(TRBBlncPt{.lPos = {X, 14, Z}});
    if (H == 3 || H == 6) P->BlncAn.push_back(TRBBlncPt{.lPos = {0, -40, 0}});
    return P;
}

std::vector<uint8_t> WriteScene(TScene& Scene, bool Bodies) {
    std::vector<P3DNode> Top;
    for (int32_t I = 0; I <= Scene.LastChildIndex(); ++I) Top.push_back(Scene.GetChild(I));
    Scene.AppendContent(Top);
    TLMCExporter X;
    X.AssignMemBlock(TMemoryBlock());
    if (Bodies) X.WritePhysicsChunk = WriteBodyChunk;
    if (!X.WriteSector(Scene)) return {};
    return {X.Memory(), X.Memory() + X.Size()};
}

}  // namespace

std::unique_ptr<TMesh> MakeHumanoidBody() {
    std::array<TMesh*, MotileHandles> Node{};
    std::array<TSoup, MotileHandles> Soup;
    std::array<std::array<TA3f, 2>, MotileHandles> Springs;
    std::unique_ptr<TMesh> Root;
    for (int32_t H = 1; H <= MotileHandles; ++H) {
        const THumanoidPart& D = HumanoidParts[size_t(H - 1)];
        Soup[size_t(H - 1)] = ShapeOf(H, Springs[size_t(H - 1)]);
        auto M = MeshOf(D.Name, Soup[size_t(H - 1)]);
        M->LclMat[3] = D.Joint;
        TMesh* Raw = M.get();
        if (D.Parent == 0) Root = std::move(M);
        else Node[size_t(D.Parent - 1)]->AddChild(std::move(M));
        Node[size_t(H - 1)] = Raw;
    }
    Root->Updatematrices();
    for (int32_t H = 1; H <= MotileHandles; ++H) {
        TMesh& M = *Node[size_t(H - 1)];
        const TSoup& S = Soup[size_t(H - 1)];
        const PTetraRBD B = TTetraRBD::Attach(&M, PartFor(H, M, Springs[size_t(H - 1)]));
        B->SetColSpheres(S.Spheres);
    }
    return Root;
}

std::vector<uint8_t> HumanoidBodyContent() {
    TScene Scene;
    Scene.AddChild(MakeHumanoidBody());
    return WriteScene(Scene, true);
}

std::vector<uint8_t> CollisionFloorContent() {
    TSoup S;
    AddBox(S, {-2000, -10, -2000}, {2000, 0, 2000});
    TScene Scene;
    Scene.AddChild(MeshOf("floor", S));
    return WriteScene(Scene, false);
}

int32_t AssignHumanoidHandles(T3DNode& Root) {
    int32_t Given = 0;
    const std::string Name = CStrToPChar(Root.Name);
    for (int32_t H = 1; H <= MotileHandles; ++H)
        if (Name == HumanoidParts[size_t(H - 1)].Name) {
            Root.ObjHandle = H;
            ++Given;
        }
    for (const auto& C : Root.ChildList()) Given += AssignHumanoidHandles(*C);
    return Given;
}
