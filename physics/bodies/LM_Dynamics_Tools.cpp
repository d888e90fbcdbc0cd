// A body part's rigid body from its mesh.
#include "physics/bodies/LM_Dynamics_Tools.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/maths/LM_Matrices.h"
#include "core/base/LM_MessageSink.h"
#include "physics/bodies/LM_Dynamics_Volumes.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/meshes/LM_kdTrees.h"

// Turns a mesh node into a tetrahedral rigid body and hangs it on its parent's body.
// BuildMotilePartBody samples the mesh through a kd-tree for mass, mass centre and collision
// spheres, then spreads that mass over the four points MotilePartTetra places. LinkPartToParentRB
// reads the node from the part's CObj and the parent's current points, so a parent needs its body
// in place before its children are linked.
std::string NodeName(const T3DNode& N) {
    const std::string S = CStrToPChar(N.Name);
    return S.empty() ? std::string("(unnamed)") : S;
}

// The four unit corners sum to zero and their squares average 1 on each axis, so the points centre
// on Centre with an RMS spread equal to the adjusted extent.
TA4x3f MotilePartTetra(const TA3f& Ext, const TA3f& Centre, bool FixedAxes) {
    int32_t A = 0, B = 1, C = 2;
    if (FixedAxes) {
        A = 0;
        B = 2;
        C = 1;
    } else {
        int32_t O[3] = {0, 1, 2};
        // Shortest axis first; the stable sort keeps index order for equal extents.
        std::stable_sort(O, O + 3, [&](int32_t X, int32_t Y) { return Ext[size_t(X)] < Ext[size_t(Y)]; });
        A = O[0];
        B = O[1];
        C = O[2];
    }
    TA3f E = Ext;
    // Keeps thin parts from giving a flat tetrahedron: extents 1, 2, 10 become 2, 2, 10 here, then
    // 6, 6, 10 below.
    const float Min = 0.2f * E[size_t(C)];
    if (E[size_t(A)] < Min) E[size_t(A)] = Min;
    if (E[size_t(B)] < Min) E[size_t(B)] = Min;
    for (float& V : E) V = std::max(V, 6.0f);
    const float R2 = std::sqrt(2.0f);
    // An odd axis order, such as 0, 2, 1, mirrors the shape; swapping the last two points keeps
    // the same handedness.
    const float Sign = (B - A == 1 || C - B == 1) ? 1.0f : -1.0f;
    TA4x3f P{};
    auto Put = [&](int32_t I, float a, float b, float c) {
        P[size_t(I)][size_t(A)] = a;
        P[size_t(I)][size_t(B)] = b;
        P[size_t(I)][size_t(C)] = c;
    };
    Put(0, R2, 0, -1);
    Put(1, -R2, 0, -1);
    Put(2, 0, Sign * R2, 1);
    Put(3, 0, -Sign * R2, 1);
    for (TA3f& Q : P)
        for (size_t K = 0; K < 3; ++K) Q[K] = Q[K] * E[K] + Centre[K];
    return P;
}

// False with the part untouched means the node is no mesh; after a reported failure it is also
// false, but the points and a box mass are still set.
bool BuildMotilePartBody(TTetraRBD& Part, T3DNode& Node, bool FixedAxes, TA3f* MassCentre) {
    auto* Mesh = dynamic_cast<TMesh*>(&Node);
    if (!Mesh) return false;
    float Mass = 0;
    TA3f Centre{0, 0, 0};
    std::string Why;
    std::vector<TSphere> Spheres;
    if (Mesh->Faces < 0 || (!Mesh->ColFaces() && !Mesh->BuildColFaces())) {
        Why = "it has no faces";
    } else {
        auto Tree = std::dynamic_pointer_cast<TkdTree>(Mesh->FkdTree);
        if (!Tree) {
            Tree = std::make_shared<TkdTree>();
            Tree->AssignMesh(Mesh);
            Tree->BuildTree();
        }
        const TA3f& E = Mesh->CBExt;
        const float Spr = std::min({E[0], E[1], E[2]}) >= 10 ? 0.3f : 0.6f;
        TVoxelMap Map;
        Map.GetSurface(*Tree, 1, 6, Spr);
        Map.GetSurface2(*Tree, 4, 1);
        Mass = Map.EstimateMass();
        Centre = Map.MassCnt;
        // The map's mass centre is relative to VCnt.
        AddVec3(Centre, Map.VCnt);
        Map.GetCoverage();
        Map.MergeSpheresF(1, 0);
        Spheres = std::move(Map.Sp);
        // Written negated so that a NaN mass fails too.
        if (!(Mass > 0)) Why = "no cell lies inside its surface";
        else if (Spheres.empty()) Why = "no collision sphere fits it";
    }
    if (Why.empty()) {
        const TA3f Ref = Node.Parent && IsSectorFlag(Node.Parent->NodeFlag) ? Node.LCnt : TA3f{0, 0, 0};
        SortSpheresByDistance(Spheres, Ref);
        Part.CObj = Part.CObj ? Part.CObj : &Node;
        Part.SetColSpheres(Spheres);
    } else {
        ReportMessage(MK_Error, "Dynamics Volumes", "Error generating collision volumes for " + NodeName(Node) + ": " + Why + ".");
        // The box stands in for the solid: a part is never weightless.
        const TA3f& E = Node.CBExt;
        Mass = std::max(8 * E[0] * E[1] * E[2], 1.0f);
        Centre = Node.LCnt;
    }
    Part.IDPoint = MotilePartTetra(Node.CBExt, Node.LCnt, FixedAxes);
    TA4f W;
    CalcTetraCoords(W, Centre, Part.IDPoint);
    for (size_t I = 0; I < 4; ++I) {
        // A mass centre outside the tetrahedron gives a negative weight; the floor keeps the
        // division finite and positive. A share of 0.25 gives 16.
        const float S = std::isfinite(W[I]) ? std::max(W[I], MinPointShare) : MinPointShare;
        Part.PrtMass[I] = 4 / S;
    }
    Part.Volume = Part.IMass = Part.RMass = 10000 / Mass;
    if (MassCentre) *MassCentre = Centre;
    return Why.empty();
}

void LinkPartToParentRB(TTetraRBD& Part) {
    P3DNode Node = Part.CObj;
    if (!Node) return;
    P3DNode ParentNode = Node->Parent;
    auto* Parent = ParentNode && ParentNode->PhysObj ? dynamic_cast<TTetraRBD*>(ParentNode->PhysObj.get()) : nullptr;
    // A parent node without a body counts as no parent, so the local matrix is then the world
    // matrix.
    if (Parent && ParentNode) {
        TA4x3f Inv, Local;
        InvertAffine4x3(Inv, ParentNode->WrlMat);
        Node->LclMat = MulMat4x3(Local, Node->WrlMat, Inv);
    } else {
        Node->LclMat = Node->WrlMat;
    }
    Part.SetObject(Node);
    Part.UpdateShell();
    Part.InitBodyLinks(Parent, nullptr);
    if (!Parent) return;
    if (!Part.AddLink(Parent, nullptr, {0, 0, 0}, 1, 0, Node->LclMat[3])) return;
    // Ties the joint, the node's origin, to the parent's points as they stand now.
    CalcTetraCoords(Part.Link.back().RCs, Node->WrlMat[3], Parent->CrPoint);
}
