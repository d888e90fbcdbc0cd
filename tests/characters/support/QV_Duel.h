// Two sample bodies on the floor, stepped by the simulation thread's own pass with its clock, and
// the sample short sword made as the game makes an item lying in the scene and taken into a hand as
// the inventory takes it: the fixture of the attack and fighting tests.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "characters/combat/QV_MotileEquip.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "physics/bodies/LM_Dynamics_Tools.h"

// The sample short sword's model: grip at the origin, +y to the tip at 88.
inline const TA3f SwordHalf{2.25f, 50, 0.4f}, SwordCentre{0, 38, 0};

inline TA3f PointOf(const TTetraRBD& P, const TA3f& Local) {
    TA4f W;
    CalcTetraCoords(W, Local, P.IDPoint);
    return TetraPoint(P.CrPoint, W);
}

// A sword that counts the contacts the collision solver reports between it, while it strikes, and
// any part of the dummy (Dummy set by the test).
class TWatchedSword : public TMotilePart {
public:
    void HardImpact(PTetraRBD Other, const TA3f& Col, const TA3f& Pos, const TA3f& Vel) override {
        const auto* Part = dynamic_cast<const TMotilePart*>(Other);
        if (Dummy && Part && (Part == Dummy || Part->Motile == Dummy) && (PCFlags & PCF_Striking)) ++Contacts;
        TMotilePart::HardImpact(Other, Col, Pos, Vel);
    }
    const TMotileDynamics* Dummy = nullptr;
    int32_t Contacts = 0;
};

// The two bodies on the floor: the swordsman at the origin facing +z, the dummy Apart ahead,
// turned by DummyHeading (0 faces +z, away from the swordsman; pi faces it). Neither has a brain:
// they move as their test orders (or as the behaviour it gives them).
struct TDuel {
    explicit TDuel(float Apart, float DummyHeading = 0) : W(TStepping::ThreadPass) {
        W.AddFloor();
        B = W.AddBody({0, 0, 0}, 0, NoBrain);
        Dummy = W.AddBody({0, 0, Apart}, DummyHeading, NoBrain);
        if (!B || !Dummy) return;
        for (PMotileDynamics X : {B, Dummy}) {
            X->MStatus = MS_Standing;
            X->AnimActive = true;
            X->CSeq = X->ChangeSeq = X->IdlePose = SEQ_Idle;
        }
        for (int32_t S = 0; S < 20; ++S) W.Step();
    }
    // The sword lying in the scene beside the bodies, joined to the simulation; its part a TPart
    // (a TMotilePart, or one a test watches).
    template <class TPart = TMotilePart>
    TPart* MakeSword() {
        auto N = std::make_unique<T3DNode>();
        N->Name = StrToCStr("wpn_sword01");
        N->LCnt = SwordCentre;
        N->CBExt = SwordHalf;
        N->LclMat[3] = {200 + 60 * float(Made++), 100, 0};
        N->Updatematrices();
        auto P = std::make_unique<TPart>();
        P->IDPoint = MotilePartTetra(SwordHalf, SwordCentre, false);
        P->IMass = P->RMass = 2;
        P->Friction = 0.6f;
        auto* Sword = static_cast<TPart*>(TTetraRBD::Attach(N.get(), std::move(P)));
        std::vector<TSphere> Spheres;
        for (float Y = SwordCentre[1] - SwordHalf[1]; Y <= SwordCentre[1] + SwordHalf[1]; Y += 6) Spheres.push_back({{0, Y, 0}, 2});
        if (!Sword->SetColSpheres(Spheres)) return nullptr;
        Items.Bind(*Sword, UID_Sword);
        std::vector<OwnedNode> Nodes;
        Nodes.push_back(std::move(N));
        W.Add(std::move(Nodes));
        W.Step();
        return Sword;
    }
    // The sword taken into the right hand as the game arms a body.
    bool Hold(TMotilePart& Sword) { return Hold(*B, Sword); }
    static bool Hold(TMotileDynamics& Who, TMotilePart& Sword) { return TakeWeapon(Who, Sword); }
    TSampleAnimation Sample;
    TItemBlocks Items;
    TBodyScene W;
    PMotileDynamics B = nullptr, Dummy = nullptr;
    int32_t Made = 0;
};

