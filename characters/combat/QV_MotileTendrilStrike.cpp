#include "characters/combat/QV_MotileTendrilStrike.h"

#include <cmath>

#include "characters/combat/QV_MotileShock.h"
#include "physics/effects/LM_Tendrils.h"

namespace {

// The body a part belongs to when it is a live character's; null otherwise.
TMotileDynamics* StruckBody(const TTetraRBD& Part) {
    const auto* P = dynamic_cast<const TMotilePart*>(&Part);
    if (!P || !P->Motile) return nullptr;
    return (P->Motile->PCFlags & MotileRootFlags) == MotileRootFlags ? P->Motile : nullptr;
}

void Shock(TTetraRBD& Part, const TA3f& From, float Strength) {
    TMotileDynamics* B = StruckBody(Part);
    if (!B) return;
    // Away from the tendrils, along the ground.
    TA3f Dir{B->BalanceCnt[0] - From[0], 0, B->BalanceCnt[2] - From[2]};
    const float L = std::sqrt(Dir[0] * Dir[0] + Dir[2] * Dir[2]);
    if (L > 1e-6f) Dir = {Dir[0] / L, 0, Dir[2] / L};
    else Dir = {1, 0, 0};
    ReceiveShock(*B, Dir, Strength);
}

}  // namespace

void InitialiseTendrilStrikes() {
    TTendrilStrikeHooks& H = TendrilStrikeHooks();
    H.IsCharacterPart = [](const TTetraRBD& Part) { return StruckBody(Part) != nullptr; };
    H.Shock = Shock;
}

void FinaliseTendrilStrikes() { TendrilStrikeHooks() = {}; }
