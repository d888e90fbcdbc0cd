// The character randomiser: random values, looks and skills.
#include "game/data/arena/QV_Randomiser.h"

#include <algorithm>
#include <cmath>

#include "core/maths/LM_Random.h"
#include "game/data/arena/QV_RandomiserState.h"
#include "game/data/arena/QV_RandomiserTables.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/story/QV_Skills.h"

namespace {
// Ten bands of 5000, so the loop in RandomiseSkills chooses at most ten techniques. A rank 5
// character always asks for 50000 or more and is held to exactly this.
constexpr int32_t MaxRandomSkillPoints = 50000;
constexpr uint32_t ProfFemale = 1;
constexpr uint32_t ProfBeard = 0x200000, ProfFaceBits = 0x00F00000;   // bits 20..23: the face switches
constexpr uint32_t ProfHairSwitch = 0x10000;
constexpr int32_t FemaleVoices = 4, MaleVoices = 9;

// Clamped before the cast, because a value outside 0..255 would wrap round in a byte. 0.5 becomes
// 128.
uint8_t UnitToByte(float V) { return uint8_t(std::lround(std::clamp(V, 0.0f, 1.0f) * 255.0f)); }

// Sex, voice and name (the voice set's prefix follows the sex just set).
void RandomiseSexAndName(TQVCharacter& C) {
    TRandomiserState& S = RandomiserState();
    const bool Female = RandomI(5) > 2;
    int32_t Voice = 0;
    const char* Name = nullptr;
    if (Female) {
        C.Profession |= ProfFemale;
        // Each sex remembers its own last voice. RandomOther redraws only once, so with 4 voices a
        // repeat still happens one time in 16 (1/4 x 1/4).
        Voice = S.LastFemaleVoice = RandomOther(FemaleVoices, S.LastFemaleVoice);
        C.UndeadVoice = RandomI(5);
        const auto Names = FemaleFirstNames();
        Name = Names[size_t(RandomI(int32_t(Names.size())))];
    } else {
        C.Profession &= ~ProfFemale;
        Voice = S.LastMaleVoice = RandomOther(MaleVoices, S.LastMaleVoice);
        C.UndeadVoice = RandomI(8);
        const auto Names = MaleFirstNames();
        Name = Names[size_t(RandomI(int32_t(Names.size())))];
    }
    SetVoiceIndex(C, Voice);
    C.Name = StrToCStr(Name);   // a CStr holds 16 characters: longer names are cut there
}

// Build, height and the voice's pitch, which follows them: slight, short people speak higher.
void RandomiseBuild(TQVCharacter& C) {
    C.RNGSeed = uint32_t(RandomI(0x7FFFFFFF));
    C.Physique[0] = RandomCentred();
    C.Physique[1] = RandomCentred();
    C.Height = RandomCentred() * 2 - 1;
    // M sums up the build in -1..1: the three terms reach at most 0.3, 0.4 and 0.3 either way, and
    // an average body gives 0.
    float M = (0.5f - C.Physique[0]) * 0.6f + (C.Physique[1] - 0.5f) * 0.8f + C.Height * 0.3f;
    // A square root that keeps the sign pushes middling builds outward: 0.25 becomes 0.5 and -0.25
    // becomes -0.5.
    if (std::fabs(M) > 1e-8f) M = std::copysign(std::sqrt(std::fabs(M)), M);
    // Half from a fresh draw and half from the build, both in 0..1, so the pitch stays within
    // 0.9..1.07.
    C.VoicePitch = (RandomCentred() * 0.5f + (M * 0.5f + 0.5f) * 0.5f) * 0.17f + 0.9f;
}

// Age, skin and hair; the hair greys and pales with age and decomposition.
void RandomiseAgeAndHair(TQVCharacter& C) {
    const float R = RandomF();
    // Squaring favours the young: half of all characters come out below 0.25.
    C.Age = R * R;
    C.SkinCol[0] = uint16_t(std::lround(RandomCentred() * 0xFFFF));
    C.SkinCol[1] = uint16_t(std::lround(RandomCentred() * 0xFFFF));
    C.HairStl = uint32_t(RandomI(13));
    // Reads the sex bit, so RandomiseSexAndName has to run before this.
    if (!(C.Profession & ProfFemale)) {
        if (RandomI(2) == 0) C.Profession |= ProfBeard;
        else C.Profession &= ~ProfFaceBits;
    } else if (C.HairStl == 0) {
        C.HairStl = uint32_t(RandomI(13));   // style 0 is short: women draw once more
    }
    // The draw stands first in the condition, so it is used up whatever Decomp is and the later
    // draws of a seed do not shift.
    if (RandomI(2) == 0 || C.Decomp > 0.5f) C.Profession |= ProfHairSwitch;
    else C.Profession &= ~ProfHairSwitch;
    C.HairCol[0] = uint8_t(RandomI(256));
    const float Grey = RandomF(), Pale = RandomF();
    // Age alone adds at most 0.36. Age 0.5, Grey 0.5 and no decomposition give 0.09 + 0.25 = 0.34,
    // stored as 87.
    C.HairCol[1] = UnitToByte(std::min(1.0f, (C.Age * 0.6f) * (C.Age * 0.6f) + Grey * Grey + C.Decomp * 0.5f));
    const float A = std::round((Pale * 0.5f + C.Age * 0.5f) * 255.0f);
    // Decomposition pulls the value toward 255, by three quarters at most: A = 100 with Decomp 1
    // gives 25 + 191.25, stored as 216.
    C.HairCol[2] = uint8_t(std::clamp(std::lround((1 - C.Decomp * 0.75f) * A + C.Decomp * 0.75f * 255.0f), 0L, 255L));
}
}  // namespace

// Squaring the distance from the middle shrinks it while the ends stay put: 0.75 becomes 0.625,
// 0.25 becomes 0.375, and 0 and 1 are unchanged.
float CentredOf(float R) {
    if (R >= 0.5f) {
        const float D = (R - 0.5f) * 2;
        return 0.5f + D * D / 2;
    }
    const float D = (0.5f - R) * 2;
    return 0.5f - D * D / 2;
}

float RandomCentred() { return CentredOf(RandomF()); }

float RandomWear(float W) { return std::clamp(W + W * (RandomF() - 0.5f) / 2, 0.0f, 1.0f); }

int32_t RandomOther(int32_t N, int32_t Last) {
    const int32_t V = RandomI(N);
    return V == Last ? RandomI(N) : V;
}

void RandomiseCharacter(TQVCharacter& C, int32_t Rank) {
    C.CmbSkill = float(Rank * 20);
    // Each rank spans 20 points, so rank 3 lands in 60..80. Rank 5 is exactly 100 and uses no draw
    // here.
    if (Rank < 5) C.CmbSkill += 20 * RandomF();
    // Rank 2 gets 20000 to 29998 points, which buys four to six techniques, the last one often
    // with a partial band.
    RandomiseSkills(C, RandomI(9999) + Rank * 10000);
    RandomiseSexAndName(C);
    RandomiseBuild(C);
    RandomiseAgeAndHair(C);
}

void RandomiseSkills(TQVCharacter& C, int32_t Points) {
    for (TSkillDat& S : C.Skill) S = TSkillDat{};
    int32_t P = std::min(Points, MaxRandomSkillPoints);
    const TTechniqueWeights& Weights = RandomI(4) != 0 ? TechniqueWeightsA() : TechniqueWeightsB();
    const TTechniqueTable& Table = TechniqueTable();
    bool Chosen[RandomSkills][RandomTechniques] = {};
    // T counts from 1 and 0 means no prerequisite. A number above RandomTechniques is never known,
    // so a technique that needs it is never offered.
    auto Known = [&](int32_t Skill, uint8_t T) { return T == 0 || (T <= RandomTechniques && Chosen[Skill][T - 1]); };
    while (P > 0) {
        struct TCandidate {
            int32_t Skill, Tech, Weight;
        };
        TCandidate Cands[RandomSkills * RandomTechniques];
        int32_t N = 0, Total = 0;
        for (int32_t S = 0; S < RandomSkills; ++S) {
            // A record keeps five techniques a skill; a sixth band would be lost when it is stored.
            if (C.Skill[size_t(S)].SklLvl / CharSkillBand >= SkillBands) continue;
            for (int32_t T = 0; T < RandomTechniques; ++T) {
                const int32_t W = Weights[size_t(S)][size_t(T)];
                if (W == 0 || Chosen[S][T]) continue;
                // With no technique table set, prerequisites are not checked and the weights alone
                // decide.
                if (Table) {
                    const TTechniquePrereqs Pre = Table(S, T + 1);
                    if (!Known(S, Pre.A) || !Known(S, Pre.B)) continue;
                }
                Cands[N++] = {S, T, W};
                Total += W;
            }
        }
        if (Total == 0) break;   // every technique taken: the rest of the points stay unspent
        const int32_t X = RandomI(Total);
        int32_t Sum = 0, K = 0;
        // Stops one short of the end so that K always names a candidate. With weights 10 and 30, X
        // of 0..9 picks the first and 10..39 the second.
        for (; K < N - 1; ++K) {
            Sum += Cands[K].Weight;
            if (Sum > X) break;
        }
        const TCandidate& Pick = Cands[K];
        Chosen[Pick.Skill][Pick.Tech] = true;
        TSkillDat& Skill = C.Skill[size_t(Pick.Skill)];
        // The level before the raise gives the next free place: 10000 points mean two bands are
        // taken, so this goes to index 2.
        Skill.TecDat[Skill.SklLvl / CharSkillBand] = uint8_t(Pick.Tech + 1);
        // Only the last pass can add less than a full band (12000 points go out as 5000, 5000,
        // 2000), so a later pick never lands on a place already filled.
        Skill.SklLvl = uint16_t(Skill.SklLvl + std::min(P, CharSkillBand));
        P -= CharSkillBand;
    }
}

TRandomiserHooks& RandomiserHooks() { return RandomiserState().Hooks; }

void ForgetRandomiserVoices() {
    // No draw equals -1, so the next voice of either sex is taken from a single draw.
    RandomiserState().LastFemaleVoice = -1;
    RandomiserState().LastMaleVoice = -1;
}
