// A small world for the dynamics tests and the rigid-body benchmark: box-shaped bodies (a box mesh
// as their node, eight corner spheres and six face spheres), level meshes made from triangle soups
// (optionally with a kd-tree), and a step that is the game's own: the world is a scene with its
// simulation, and Step runs the simulation's step over the scene's simulation sector (TSimSector),
// so what a test sees is what the game gets. The world keeps the nodes; the sector borrows them.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/bodies/LM_Dynamics_Solver.h"
#include "scene/world/LM_Scenes.h"
#include "scene/meshes/LM_kdTrees.h"
#include "scene/support/LM_SoupMesh.h"

// -- Soups ------------------------------------------------------------------------------------------

// A link of B from its own point Local to Remote (in what it links to), held Dst apart at strength
// 1: the hinges, limits and slides the content's bodies carry.
inline void AddRBLink(TTetraRBD& B, const TA3f& Local, const TA3f& Remote, float Dst, uint32_t Flags = 0,
                      const TA3f& Axs = {}) {
    TRBLink L;
    L.LCs = {Local[0], Local[1], Local[2], 0};
    L.RCs = {Remote[0], Remote[1], Remote[2], 0};
    L.Dst = Dst;
    L.Str = 1;
    L.Flags = Flags;
    L.Axs = Axs;
    B.Link.push_back(L);
}

// The axis-aligned box Lo..Hi, faces outward (counter-clockwise seen from outside).
inline TSoup BoxSoup(const TA3f& Lo, const TA3f& Hi) {
    TSoup S;
    for (int I = 0; I < 8; ++I) S.Pos.push_back({I & 1 ? Hi[0] : Lo[0], I & 2 ? Hi[1] : Lo[1], I & 4 ? Hi[2] : Lo[2]});
    const int Q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& F : Q) {
        S.Tri.push_back({F[0], F[1], F[2]});
        S.Tri.push_back({F[0], F[2], F[3]});
    }
    return S;
}

// A box seen from inside (faces inward): a closed room.
inline TSoup RoomSoup(const TA3f& Lo, const TA3f& Hi) {
    TSoup S = BoxSoup(Lo, Hi);
    for (TA3i& T : S.Tri) std::swap(T[1], T[2]);
    return S;
}

// A square floor of Cells x Cells cells (two triangles each, facing +y) of side Step centred on the
// origin at height Y: 2 Cells^2 triangles.
inline TSoup FloorSoup(int32_t Cells, float Step, float Y = 0) {
    TSoup S;
    for (int32_t Z = 0; Z <= Cells; ++Z)
        for (int32_t X = 0; X <= Cells; ++X)
            S.Pos.push_back({(float(X) - float(Cells) / 2) * Step, Y, (float(Z) - float(Cells) / 2) * Step});
    for (int32_t Z = 0; Z < Cells; ++Z)
        for (int32_t X = 0; X < Cells; ++X) {
            const int32_t A = Z * (Cells + 1) + X, B = A + 1, C = A + Cells + 1, D = C + 1;
            S.Tri.push_back({A, C, D});
            S.Tri.push_back({A, D, B});
        }
    return S;
}

// -- Bodies -------------------------------------------------------------------------------------------

struct TBoxForm {
    float Half = 20;          // half the side
    float SphereRds = 5;      // collision-sphere radius
    float IMass = 1;
    float Friction = 0.75f;
};

// The collision spheres of a box: the eight corners and the six face centres, each inside the box
// and touching its faces.
inline std::vector<TSphere> BoxSpheres(float Half, float R) {
    std::vector<TSphere> S;
    const float C = Half - R;
    for (int I = 0; I < 8; ++I) S.push_back({{I & 1 ? C : -C, I & 2 ? C : -C, I & 4 ? C : -C}, R});
    for (int A = 0; A < 3; ++A)
        for (float Sg : {-1.0f, 1.0f}) {
            TA3f P{};
            P[size_t(A)] = Sg * C;
            S.push_back({P, R});
        }
    return S;
}

// The tetrahedron of four alternate corners of a cube of half side H.
inline TA4x3f CubeTetra(float H) { return {{{H, H, H}, {-H, -H, H}, {-H, H, -H}, {H, -H, -H}}}; }

class TDynamicsWorld {
public:
    TDynamicsWorld() : Sim(new TSimulation(Scene, 0)) {
        Scene.Simulation = std::unique_ptr<void, void (*)(void*)>(Sim, [](void* P) { delete static_cast<TSimulation*>(P); });
        Env.UpdateParams();
    }
    TDynamicsWorld(const TDynamicsWorld&) = delete;
    TDynamicsWorld& operator=(const TDynamicsWorld&) = delete;

    // A box body at Place (its node a box mesh, so other bodies collide with it); Body, when given,
    // is the body to use (a test's subclass).
    PTetraRBD AddBox(const TA4x3f& Place, const TBoxForm& Form = {}, std::unique_ptr<TTetraRBD> Body = nullptr) {
        auto Node = MakeSoupMesh(BoxSoup({-Form.Half, -Form.Half, -Form.Half}, {Form.Half, Form.Half, Form.Half}));
        Node->WrlMat = Place;
        if (!Body) Body = std::make_unique<TTetraRBD>();
        Body->IDPoint = CubeTetra(Form.Half * 0.8f);
        Body->IMass = Form.IMass;
        Body->Friction = Form.Friction;
        const PTetraRBD B = TTetraRBD::Attach(Node.get(), std::move(Body));
        const auto Spheres = BoxSpheres(Form.Half, Form.SphereRds);
        B->SetColSpheres(Spheres);
        if (!B->Initialise(Env)) return nullptr;
        Nodes.push_back(std::move(Node));
        Bodies.push_back(B);
        return B;
    }
    PTetraRBD AddBoxAt(const TA3f& Pos, const TBoxForm& Form = {}, std::unique_ptr<TTetraRBD> Body = nullptr) {
        TA4x3f M = IdentityMat4x3;
        M[3] = Pos;
        return AddBox(M, Form, std::move(Body));
    }

    // A level mesh, with a kd-tree when asked.
    TMesh* AddMesh(const TSoup& S, bool Tree = false) {
        auto M = MakeSoupMesh(S);
        if (!M) return nullptr;
        if (Tree) {
            auto T = std::make_shared<TkdTree>();
            T->AssignMesh(M.get());
            T->BuildTree();
        }
        Meshes.push_back(std::move(M));
        return Meshes.back().get();
    }

    // The scene's simulation sector, holding what Bodies and Meshes hold (in their order).
    TSimSector& Sector() {
        TSimSector& S = *Sim->SimSector.at(0);
        std::vector<TMesh*> Level;
        for (const auto& M : Meshes) Level.push_back(M.get());
        if (S.RBD != Bodies || S.EnvGeom != Level) {
            S.Reset2();
            for (PTetraRBD B : Bodies) S.AddBody(*B);
            S.EnvGeom = Level;
        }
        return S;
    }

    // One simulation step: the simulation's own, over its sector.
    void Step() {
        Sector();
        Sim->Step(Sim->SimTime.load(), nullptr);
        StepNo = Sim->CurSimStep.load();
    }

    // Kinetic plus potential energy of every body (unit masses per point scaled by 1 / IMass),
    // velocities per step from the points' last displacement.
    double Energy() const {
        double E = 0;
        for (PTetraRBD B : Bodies) {
            const double M = 1.0 / B->IMass / 4;
            for (int I = 0; I < 4; ++I) {
                TA3f V;
                SubVec3To(V, B->CrPoint[I], B->PrPoint[I]);
                E += 0.5 * M * LengthSqVec3(V) - M * Env.Gravity[1] * B->CrPoint[I][1];
            }
        }
        return E;
    }

    TDynamicsEnv Env;                             // the bodies' environment
    std::vector<std::unique_ptr<TMesh>> Nodes;    // the bodies' nodes (they own the bodies)
    std::vector<std::unique_ptr<TMesh>> Meshes;   // level meshes
    TScene Scene;                                 // owns the simulation; freed before the nodes
    TSimulation* Sim;                             // the scene's
    TCollisionSolver& Solver = Sim->ColSolver;
    std::vector<PTetraRBD> Bodies;
    int32_t StepNo = 0;
};
