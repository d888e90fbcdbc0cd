// Skill bands, techniques and the worth of skill points.
#include "game/data/story/QV_Skills.h"

#include <algorithm>

namespace {

// Works on the skill list in a character record, where a skill's points and its technique slots
// together decide whether it is in training. Both ways of earning points find the skill through
// GetTrainingSkill and grow it in AddTrainingPoints, which stops at a band's end so that the next
// band's slot decides whether training goes on. Forgetting a technique takes bands away again,
// which also lowers the divisor of arena awards.
int SkillBandOf(const TSkillDat& S) { return S.SklLvl / CharSkillBand; }

bool SkillInTraining(const TSkillDat& S) {
    const int B = SkillBandOf(S);
    // The band is tested first: at 25000 points it is 5, one past the last slot.
    return B < SkillBands && S.TecDat[size_t(B)] != 0;
}

int ChosenTechniques(const TSkillDat& S) {
    int I = 0;
    while (I < SkillBands && S.TecDat[size_t(I)] != 0) ++I;
    return I;
}

// Adds Points to the skill in training, stopping at the start of the next band.
TSkillGain AddTrainingPoints(TQVCharacter& C, uint32_t Points) {
    TSkillGain G;
    const uint32_t T = GetTrainingSkill(C);
    if (T == 0 || Points == 0) return G;
    G.Skill = int(T & 0xFFFF) - 1;
    TSkillDat& S = C.Skill[size_t(G.Skill)];
    const uint32_t BandEnd = uint32_t(SkillBandOf(S) + 1) * CharSkillBand;
    // Points is capped at one band before the sum, so a huge value cannot wrap the addition. From
    // 4800, adding 700 gives 5000: 200 points count and 500 are lost.
    const uint32_t Grown = std::min<uint32_t>(uint32_t(S.SklLvl) + std::min<uint32_t>(Points, CharSkillBand), BandEnd);
    G.Points = Grown - S.SklLvl;
    G.NewBand = Grown == BandEnd;
    S.SklLvl = uint16_t(Grown);
    return G;
}

}  // namespace

int SumSkillLevels(const TQVCharacter& C) {
    int N = 0;
    for (const TSkillDat& S : C.Skill) N += SkillBandOf(S);
    return N;
}

uint32_t GetTrainingSkill(const TQVCharacter& C) {
    for (int I = 0; I < CharSkills; ++I) {
        const TSkillDat& S = C.Skill[size_t(I)];
        // Both halves count from 1, so a skill found never yields 0: the third skill at 7200
        // points gives band 2, skill 3.
        if (SkillInTraining(S)) return uint32_t(SkillBandOf(S) + 1) << 16 | uint32_t(I + 1);
    }
    return 0;
}

bool HasTechnique(const TQVCharacter& C, uint32_t TechniqueAndSkill) {
    // The skill counts from 0 here, but from 1 in GetTrainingSkill's result and ForgetTechnique's
    // argument.
    const uint32_t T = TechniqueAndSkill >> 16, Sk = TechniqueAndSkill & 0xFFFF;
    if (T == 0 || Sk >= uint32_t(CharSkills)) return false;
    const TSkillDat& S = C.Skill[Sk];
    for (int Slot = 0; Slot < SkillBands; ++Slot)
        if (S.TecDat[size_t(Slot)] == T && S.SklLvl >= (Slot + 1) * CharSkillBand) return true;
    return false;
}

bool CanSelectTechnique(const TQVCharacter& C) { return GetTrainingSkill(C) == 0 && SumSkillLevels(C) < MaxTotalBands; }

TTechniqueTable& TechniqueTable() {
    static TTechniqueTable Table;
    return Table;
}

bool ForgetTechnique(TQVCharacter& C, uint32_t SlotAndSkill, const TTechniqueTable& Table) {
    const uint32_t J = SlotAndSkill >> 16, Sk = SlotAndSkill & 0xFFFF;
    if (Sk < 1 || Sk > uint32_t(CharSkills) || J < 1 || J > uint32_t(SkillBands)) return false;
    TSkillDat& S = C.Skill[Sk - 1];
    const int I = ChosenTechniques(S);
    if (int(J) > I) return false;
    if (int(J) == I) {
        S.TecDat[J - 1] = 0;
        // Progress in the open band goes too: with three techniques and 12000 points, forgetting
        // the third leaves 10000.
        S.SklLvl = uint16_t((I - 1) * CharSkillBand);
        return true;
    }
    std::vector<uint8_t> Removed;
    const auto RemoveSlot = [&S, &Removed](int Slot) {
        Removed.push_back(S.TecDat[size_t(Slot)]);
        for (int K = Slot; K + 1 < SkillBands; ++K) S.TecDat[size_t(K)] = S.TecDat[size_t(K + 1)];
        S.TecDat[SkillBands - 1] = 0;
    };
    RemoveSlot(int(J) - 1);
    // Techniques that need a removed one go too, until none does.
    for (bool Again = true; Again && Table;) {
        Again = false;
        for (int Slot = 0; Slot < SkillBands; ++Slot) {
            const uint8_t T = S.TecDat[size_t(Slot)];
            if (T == 0) continue;
            const TTechniquePrereqs P = Table(int(Sk - 1), T);
            const auto Gone = [&Removed](uint8_t N) { return N != 0 && std::find(Removed.begin(), Removed.end(), N) != Removed.end(); };
            if (Gone(P.A) || Gone(P.B)) {
                RemoveSlot(Slot);
                // The slots have moved down and Removed has grown, so the scan starts over from
                // the first slot.
                Again = true;
                break;
            }
        }
    }
    // Points beyond the full bands survive here: 12000 less one technique is 7000.
    const uint32_t Drop = uint32_t(Removed.size()) * CharSkillBand;
    S.SklLvl = uint16_t(S.SklLvl > Drop ? S.SklLvl - Drop : 0);
    return true;
}

uint64_t SkillPointsToExp(uint64_t Points) {
    uint64_t Exp = 0;
    for (uint64_t K = 1; Points > 0; ++K) {
        const uint64_t InBand = std::min<uint64_t>(Points, CharSkillBand);
        // 12000 points are worth 5000 x 1 + 5000 x 2 + 2000 x 3 = 21000.
        Exp += InBand * K;
        Points -= InBand;
    }
    return Exp;
}

uint64_t ExpToSkillPoints(uint64_t Experience) {
    uint64_t Points = 0;
    for (uint64_t K = 1; Experience >= K; ++K) {
        const uint64_t Spend = std::min<uint64_t>(Experience, CharSkillBand * K);
        Points += Spend / K;
        if (Spend < CharSkillBand * K) break;   // the rest below a point's price is lost
        Experience -= Spend;
    }
    return Points;
}

TSkillGain TrainSkill(TQVCharacter& C, uint32_t Points) { return AddTrainingPoints(C, Points); }

TSkillGain AwardArenaSkillPoints(TQVCharacter& C, uint32_t Points) {
    // With three bands D is 4: 10 points train 2 and the remainder is dropped.
    const uint32_t D = 1 + uint32_t(SumSkillLevels(C));
    if (Points < D) return {};
    return AddTrainingPoints(C, Points / D);
}
