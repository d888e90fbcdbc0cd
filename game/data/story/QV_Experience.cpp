// Experience gains and the two conversions over game time.
#include "game/data/story/QV_Experience.h"

#include <algorithm>
#include <cmath>

#include "core/data/LM_LittleEndian.h"
#include "core/data/LM_StoreSettings.h"

namespace {

// Keeps two balances that each gain feeds through AddExperience: the character's Experience, which
// training spends, and PendingExp, which becomes GlobalProgress. ProcessExperience drains both by
// the time elapsed since their timers, so StartExperienceTimers has to run first for a character.
// ExperienceFrame adds discovery ahead of that step. ResetExperienceState also zeroes
// GlobalProgress, which LoadGlobalProgress can then restore.
TExperienceState TheExperience;

// Rounding halves to the even neighbour, as the game rounds everywhere.
double RoundEven(double V) { return std::nearbyint(V); }

void AddExperience(TQVCharacter& Player, uint32_t Value) {
    // Unspent experience saturates rather than wrapping to nothing.
    const uint64_t Sum = uint64_t(Player.Experience) + Value;
    // 0xFFFFFFF0 + 0x20 is 0x100000010 in 64 bits, so the overflow shows and 0xFFFFFFFF is kept.
    Player.Experience = Sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(Sum);
    TheExperience.PendingExp += Value;
}

}  // namespace

TExperienceState& ExperienceState() { return TheExperience; }

void ResetExperienceState() { TheExperience = TExperienceState{}; }

// -- Gains ----------------------------------------------------------------------------------------

uint32_t GetExpTierValue(uint32_t Tier) {
    static constexpr uint32_t Value[8] = {10, 20, 50, 100, 200, 500, 1000, 2000};
    return Value[Tier & 7];
}

uint32_t KillExperienceValue(const TKillVictim& V) {
    // In doubles: a victim's record comes from a file and may hold anything, NaN included.
    double E = double(V.Bands) * 20 + RoundEven(double(V.CmbSkill) * 100) - RoundEven(double(V.Decomp) * 100) + 200;
    // With 0.0 as the first argument, std::max turns a NaN damage value into 0 as well as a
    // negative one.
    if (V.Armed)
        for (float S : {V.Slash, V.Crush, V.Pierce}) E += RoundEven(std::sqrt(std::max(0.0, double(S) * 0.05)) * 10);
    // Comes after the weapon part, so that is doubled too: 5 bands, CmbSkill 0.5 and Slash 20 give
    // 100 + 50 + 200 + 10 = 360, and at scale 1.5 the kill gives 1120.
    if (V.Scale > 1.3f) E = E * 2 + 400;
    // Negated so that NaN, which fails every comparison, also ends here.
    if (!(E > 0)) return 0;
    return E >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(E);
}

uint32_t KillExperience(TQVCharacter& Player, const TKillVictim& Victim, int GameMode) {
    if (GameMode != GameModeStory) return 0;
    const uint32_t V = KillExperienceValue(Victim);
    AddExperience(Player, V);
    return V;
}

uint32_t ObjectEventExperience(TQVCharacter& Player, uint32_t NodeState) {
    if (!(NodeState & 0x8000)) return 0;
    // The mask drops the flag bit shifted down with the tier: 0xB000 gives 0xB, then tier 3, worth
    // 100.
    const uint32_t V = GetExpTierValue((NodeState >> 12) & 7);
    AddExperience(Player, V);
    return V;
}

void GainExperience(TQVCharacter& Player, uint32_t Value) { AddExperience(Player, Value); }

// -- Conversions ----------------------------------------------------------------------------------

void StartExperienceTimers(const TQVCharacter& Player, uint32_t Now) {
    TheExperience.ProgressTimer = Now;
    TheExperience.TrainingTimer = Now;
    TheExperience.BandCost = 1 + uint32_t(SumSkillLevels(Player));
    TheExperience.PendingExp = Player.Experience;
}

TSkillGain ProcessExperience(TQVCharacter& Player, uint32_t Now) {
    TExperienceState& X = TheExperience;
    // Progress: one unit of global progress for C pending experience, one per C x 100 ms.
    const uint64_t C = 4 * (X.GlobalProgress / 5000 + 1);
    if (X.PendingExp < C) {
        // Time spent short of the cost is not saved up for later gains.
        X.ProgressTimer = Now;
    } else if (X.GlobalProgress >= GlobalProgressMax) {
        X.GlobalProgress = GlobalProgressMax;
        X.PendingExp = 0;
    } else {
        uint64_t D = (Now - X.ProgressTimer) / (ExpStepTime * C);
        // Moved before D is limited by the pending amount, so steps that could not be paid for are
        // lost. At progress 12000, C is 12: 3000 ms make 2 steps and leave 600 ms on the timer.
        X.ProgressTimer += uint32_t(ExpStepTime * C * D);
        D = std::min(D, X.PendingExp / C);
        X.GlobalProgress += uint32_t(D);
        X.PendingExp -= C * D;
    }
    // Training: one skill point for Cost experience, one per Cost x 100 ms.
    const uint32_t Cost = 1 + uint32_t(SumSkillLevels(Player));
    if (Player.Experience < Cost) {
        X.TrainingTimer = Now;
        return {};
    }
    uint32_t L = (Now - X.TrainingTimer) / (ExpStepTime * Cost);
    if (L == 0) return {};
    L = std::min(L, Player.Experience / Cost);
    Player.Experience -= Cost * L;
    X.TrainingTimer += ExpStepTime * Cost * L;
    return TrainSkill(Player, L);
}

TSkillGain ExperienceFrame(TPlayerExperiences& E, const TDiscoveryGrid* Grid, float Px, float Pz, TQVCharacter& Player,
                           uint32_t Now) {
    // Runs first so that new cells count in this frame's conversion.
    if (Grid) DiscoverCells(E, *Grid, Px, Pz, Player);
    return ProcessExperience(Player, Now);
}

// -- Global progress in the settings --------------------------------------------------------------

bool LoadGlobalProgress() {
    std::vector<uint8_t> Data;
    if (!GetStoredSetting({GlobalProgressSettingID}, Data) || Data.size() != 4) return false;
    TheExperience.GlobalProgress = std::min(GetLE32(Data.data()), GlobalProgressMax);
    return true;
}

bool SaveGlobalProgress() {
    uint8_t Data[4];
    PutLE32(Data, TheExperience.GlobalProgress);
    return StoreSetting({GlobalProgressSettingID}, Data) && SaveSettingsFile();
}
