// The state a replayed fight is compared by (see the header).
#include "game/ui/world/QV_ReplayState.h"

#include "characters/body/QV_FrontEnd.h"
#include "characters/body/QV_MotileBody.h"
#include "game/ui/world/QV_PlayModes.h"

#include <cstdio>

namespace {

// Folds the raw bytes of up to two bodies into one running 64-bit hash, so even a last-bit
// difference in a float normally shows. FightState seeds the hash and feeds each body through
// HashBody in a fixed order, while Describe adds rounded text for the log.
constexpr uint64_t FnvStart = 14695981039346656037ull;

// H carries over between calls, so reordering the calls changes the result as surely as changing
// the bytes.
void HashInto(uint64_t& H, const void* Data, size_t Size) {
    const auto* P = static_cast<const uint8_t*>(Data);
    for (size_t I = 0; I < Size; ++I) H = (H ^ P[I]) * 1099511628211ull;
}

void HashBody(uint64_t& H, const TMotileDynamics& B) {
    for (const PMotilePart P : B.Part) {
        // An empty slot adds no bytes, not even a marker.
        if (!P) continue;
        HashInto(H, &P->CrPoint, sizeof P->CrPoint);
        HashInto(H, &P->OutMat, sizeof P->OutMat);
    }
    const float Record[] = {B.Stamina, B.PStamina, B.VStamina, B.MaxStamina};
    HashInto(H, Record, sizeof Record);
    HashInto(H, &B.MStatus, sizeof B.MStatus);
    if (B.CObj) HashInto(H, &B.CObj->WrlMat[3], sizeof B.CObj->WrlMat[3]);
}

std::string Describe(const char* Who, const TMotileDynamics& B) {
    const TA3f P = B.CObj ? TA3f(B.CObj->WrlMat[3]) : TA3f{};
    char Line[160];
    // Values are rounded here, so two summaries can read alike while their hashes differ.
    std::snprintf(Line, sizeof Line, "%s stamina %.3f of %.3f, status %u, at (%.1f, %.1f, %.1f)", Who, double(B.Stamina),
                  double(B.MaxStamina), unsigned(B.MStatus), double(P[0]), double(P[1]), double(P[2]));
    return Line;
}

}  // namespace

TReplayState FightState(const TMotileDynamics* Player, const TMotileDynamics* Opponent) {
    TReplayState S;
    S.Hash = FnvStart;
    const std::pair<const char*, const TMotileDynamics*> Bodies[] = {{"player", Player}, {"opponent", Opponent}};
    for (const auto& [Who, B] : Bodies) {
        // Hashed for a missing body too: a lone player gives 1, body, 0 and a lone opponent 0, 1,
        // body.
        const uint8_t Present = B ? 1 : 0;
        HashInto(S.Hash, &Present, 1);
        if (!B) continue;
        HashBody(S.Hash, *B);
        ++S.Bodies;
        S.Summary += (S.Summary.empty() ? "" : "; ") + Describe(Who, *B);
    }
    return S;
}

TReplayState CurrentFightState() { return FightState(PlayerBody(), DevSceneBystander()); }
