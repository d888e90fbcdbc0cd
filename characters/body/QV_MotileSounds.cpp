/*
 * Turns a body's race, scale, armour and character record into named sound sets and numeric
 * traits, then plays those sounds. A name resolves through one mutex-guarded map to a shared set,
 * and the body keeps that reference for later playing. InitialiseMotileTraits runs first, since
 * the step and collision choices read the Mechanised and Golem flags it sets. UpdateColSounds then
 * maps armour to impact and foley sounds, and can run again when armour changes. VoiceEffect
 * throttles through a time kept in the body's traits and hands the sound to PlayMotileSound.
 */
#include "characters/body/QV_MotileSounds.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "audio/LMA_Environment.h"
#include "audio/LMA_Main.h"
#include "audio/LMA_SoundBuffers.h"
#include "characters/body/QV_WeaponValues.h"
#include "core/base/LM_MessageSink.h"

void (*MotileSoundObserver)(const TMotileSoundRequest&) = nullptr;

namespace {

// The shared sets by name. The sets hold one reference each from here until released.
struct TSharedSounds {
    // Guards Sets for lookup, loading and clearing alike. The map's std::less<> lets a string_view
    // be looked up without building a string.
    std::mutex Mtx;
    std::map<std::string, TSoundSetRef, std::less<>> Sets;
};
TSharedSounds& Shared() {
    static TSharedSounds S;
    return S;
}

// Impact sounds by armour material (0 flesh to 5 golem stone), then the three more slots of the
// collision-sound table.
constexpr std::array<const char*, 9> ImpactSlots{"HitFls", "HitClt", "HitLtr", "HitChn", "HitPlt",
                                                 "HitGlm", "flscol", "SkelHit", "HitGlm"};
// Slots 1 to 5 equal the armour material, so only bare flesh, bone and golems need a slot of their
// own. Slot 8 repeats the name in slot 5.
constexpr int32_t SlotFlesh = 6, SlotSkeleton = 7, SlotGolem = 8;
// Foley by material 0 to 4; how much each material rustles and how loud.
constexpr std::array<const char*, 5> FoleySets{"FoleyFls", "FoleyClt", "FoleyLtr", "FoleyChn", "FoleyPlt"};
// The weight decides which material is heard and whether any is; the gain below only sets the
// loudness. Flesh and cloth weigh 0, so they can never pass the threshold in UpdateColSounds.
constexpr std::array<float, 5> FoleyWeight{0, 0, 0.3f, 0.6f, 1.0f};
constexpr std::array<float, 5> FoleyGainOf{0, 0, 0.15f, 0.6f, 0.4f};

// Steps by kind of body (SetStepSound); a mechanised body's foley (a golem's, another's); the
// voice of race 4 (the one voice named by the race, not the record).
constexpr std::array<const char*, 4> StepSets{"Golem_Stp", "StpHvy", "SkelStp", "StpSft"};
constexpr std::array<const char*, 2> MechanisedFoley{"Golem_Foley", "FoleyPlH"};
constexpr std::array<const char*, 2> Race4Voice{"VML01_GruntS", "VML01_GroanS"};
// Every body asks for it as it joins; the wounded flesh of the living.
constexpr const char* SplatSound = "FlsSplat";
constexpr const char* WoundSound = "WndFls";

constexpr TSprintParams SprintDefault{0.15f, 0.08f, 120, 4.2f, 0.2f};
constexpr TSprintParams SprintDecomposed{0.2f, 0.08f, 70, 2.8f, 0.2f};

// A body without a record reads as a blank one, so callers need no null test. The blank is static
// because a reference to it is returned.
const TMotileCharacter& RecordOf(const TMotileDynamics& B) {
    static const TMotileCharacter None{};
    return B.CharDesc ? *B.CharDesc : None;
}

bool IsGolem(const TMotileDynamics& B) { return B.Golem || (RecordOf(B).Profession & PRF_Golem); }

void Assign(TMotileSoundRef& Ref, std::string_view Name) { Ref = MotileSoundSet(Name); }

}  // namespace

std::vector<std::string_view> MotileFixedSoundSets() {
    std::vector<std::string_view> R;
    const auto Add = [&R](std::string_view N) {
        const auto Same = [N](std::string_view X) {
            // The four-iterator form also compares lengths, so a name that merely begins another
            // is not taken for the same one.
            return std::equal(X.begin(), X.end(), N.begin(), N.end(), [](char A, char B) { return std::tolower(A) == std::tolower(B); });
        };
        // The first spelling met is kept; "HitGlm", listed twice among the impacts, goes in once.
        if (std::none_of(R.begin(), R.end(), Same)) R.push_back(N);
    };
    for (const char* N : ImpactSlots) Add(N);
    for (const char* N : FoleySets) Add(N);
    for (const char* N : StepSets) Add(N);
    for (const char* N : MechanisedFoley) Add(N);
    for (const char* N : Race4Voice) Add(N);
    for (const char* N : HitSoundSetNames) Add(N);
    for (const char* N : {SplatSound, WoundSound, ShockSound, DefaultSwingSound, HeldWoodSound}) Add(N);
    return R;
}

TMotileSoundRef MotileSoundSet(std::string_view Name) {
    TMotileSoundRef R;
    if (Name.empty()) return R;
    R.Name = std::string(Name);
    // Without audio nothing is loaded, and nothing is kept that a later start would not know.
    if (!AudioStarted()) {
        R.Set = EmptySoundSet();
        return R;
    }
    TSharedSounds& S = Shared();
    // Held through the load as well, so a second thread asking for the same name waits and then
    // finds the set in the map.
    std::scoped_lock Lock(S.Mtx);
    if (auto It = S.Sets.find(Name); It != S.Sets.end()) {
        R.Set = It->second;
        // Audio stopped and started again since it was loaded: the set kept its place but lost its
        // sounds, and the cache's lookup loads them again.
        if (R.Set->Count == 0 && R.Set != EmptySoundSet()) {
            // Only the reload matters here: the returned reference is dropped, because the set
            // already in R.Set is the one refilled.
            const TSoundSetRef Again = HoldSoundSet(Name);
        }
        return R;
    }
    TSoundSetRef Held = HoldSoundSet(Name);
    R.Set = Held;
    // Stored even when the set has no sounds, so later calls take the branch above and the message
    // below is not repeated for each body.
    S.Sets.emplace(R.Name, std::move(Held));
    if (R.Set && R.Set->Count == 0)
        ReportMessage(MK_LogOnly, "Sound", "The sound \"" + R.Name + "\" is not in the sound package; it plays nothing.");
    return R;
}

void ReleaseMotileSounds() {
    TSharedSounds& S = Shared();
    std::scoped_lock Lock(S.Mtx);
    // Sets outlive a stop of audio (they only lose their sounds), so each is let go.
    S.Sets.clear();
}

void PlayMotileSound(const TMotileSoundRef& Sound, const TA3f& Pos, float Gain, float Pitch) {
    if (!Sound.Set || Sound.Set->Count == 0) return;
    WithSimAudioEnv([&](TAudioEnvironment& Env) { Env.PlaySetSound(Sound.Set, Pos, Gain, Pitch); });
}

// LastVoiceTime holds the moment from which a groan may start, not when the last voice began. A
// groan at 1000 stores 1400: another groan is refused at 1399 and allowed at 1400, while a grunt
// has to wait until 1700. A grunt at 1000 stores 1000, so a groan may follow at once but the next
// grunt waits until 1300.
bool VoiceEffect(TMotileDynamics& B, int32_t Kind, float Gain, float Pitch, uint32_t Now) {
    TMotileTraits& T = B.Traits;
    const TMotileSoundRef* Sound = nullptr;
    uint32_t Hold = 0;
    // Clock readings compared as a signed difference: the millisecond counter may wrap.
    const auto Reached = [&](uint32_t At) { return int32_t(Now - At) >= 0; };
    switch (Kind) {
        case 1:
            if (!Reached(T.LastVoiceTime)) return false;
            Sound = &T.GroanSound;
            Hold = 400;
            break;
        case 2:
            if (!Reached(T.LastVoiceTime)) return false;
            Sound = &T.GroanHSound;
            Hold = 200;
            break;
        case 3:
            if (!Reached(T.LastVoiceTime + 300)) return false;
            Sound = &T.GruntSound;
            break;
        default: return false;
    }
    // Tested before the time is moved, so asking for a voice the body does not have leaves the
    // throttle untouched.
    if (!Sound->Named()) return false;
    T.LastVoiceTime = Now + Hold;
    PlayMotileSound(*Sound, B.CharPos, Gain * T.VoiceGain, Pitch * T.VoicePitch);
    return true;
}

// A profession of 0x1100 gives 0x11, the golem boss; the low byte and the bits above 15 are
// ignored.
uint32_t MotileRace(const TMotileDynamics& B) { return (RecordOf(B).Profession >> 8) & 0xFF; }

void ReadSkillData(TMotileDynamics& B) {
    uint32_t Bits = 0;
    // Level 12000 opens 12000 / 5000 = 2 slots, and the count is capped by the size of TecDat.
    // BitOf turns a technique id into its flag, or 0 for an id that skill does not know.
    const auto Skill = [&](size_t Record, auto&& BitOf) {
        const TMotileSkill& S = RecordOf(B).Skill[Record];
        const size_t Open = std::min<size_t>(S.SklLvl / 5000, S.TecDat.size());
        for (size_t K = 0; K < Open; ++K) Bits |= BitOf(uint32_t(S.TecDat[K]));
    };
    Skill(0, [](uint32_t Id) { return Id >= 1 && Id <= 4 ? 1u << (Id - 1) : 0u; });
    Skill(2, [](uint32_t Id) { return Id == 5 ? uint32_t(SK_StabilityTechnique) : 0u; });
    // Ids 1 to 6 shift the first flag up by 0 to 5 places, so the six flags must stay on
    // consecutive bits from SK_ShieldRecovery.
    Skill(3, [](uint32_t Id) { return Id >= 1 && Id <= 6 ? uint32_t(SK_ShieldRecovery) << (Id - 1) : 0u; });
    // Replaces the whole mask, so a technique no longer open loses its bit on the next call.
    B.Traits.SkillDat = Bits;
}

// The first match wins: a mechanised body keeps the golem step whatever its scale, and a large
// skeleton sounds heavy. Mechanised must therefore be settled before the call.
void SetStepSound(TMotileDynamics& B) {
    const char* Name = B.Traits.Mechanised  ? StepSets[0]
                       : B.Scale > 1.3f     ? StepSets[1]
                       : MotileRace(B) == RaceSkeleton ? StepSets[2]
                                                       : StepSets[3];
    Assign(B.Traits.StepSound, Name);
}

// A part where neither layer covers half keeps the slot and collision sound it had. The foley is
// worked out separately, from both layers of every part whatever their coverage.
void UpdateColSounds(TMotileDynamics& B) {
    const bool Golem = IsGolem(B);
    const bool Skeleton = MotileRace(B) == RaceSkeleton;
    for (PMotilePart P : B.Part) {
        // The outer layer first: the first that covers at least half the part decides.
        for (int32_t L = 1; L >= 0; --L) {
            // A reference, because the golem branch writes the stone material back into the part's
            // armour.
            TArmourVals& A = P->ArmrVal[size_t(L)];
            // Written as a negation so that a coverage that is not a number is skipped too.
            if (!(A.Coverage >= 0.5f)) continue;
            int32_t Slot;
            if (Golem) {
                A.Material = 5;
                Slot = SlotGolem;
            } else if (A.Material >= 1 && A.Material <= 5) {
                Slot = A.Material;
            } else {
                Slot = Skeleton ? SlotSkeleton : SlotFlesh;
            }
            P->SndSet = Slot;
            P->ColSound = MotileSoundSet(ImpactSlots[size_t(Slot)]).Set;
            break;
        }
    }
    TMotileTraits& T = B.Traits;
    // A mechanised body's foley is fixed, so its armour is not summed; the early return keeps the
    // code below from overwriting it.
    if (T.Mechanised) {
        Assign(T.FoleySound, MechanisedFoley[Golem ? 0 : 1]);
        T.FoleyGain = Golem ? 4.0f : 2.0f;
        T.FoleyStepGain = Golem ? 2.0f : 1.0f;
        B.FoleySndTime = 0;
        return;
    }
    std::array<float, 5> Sum{};
    for (PMotilePart P : B.Part) {
        const int32_t H = P->Handle();
        // Handles count from 1 and the table from 0. A part whose handle lies outside the table
        // adds nothing.
        const float Weight = H >= 1 && H <= MotileHandles ? MotileHandleTable[size_t(H - 1)].Foley : 0.0f;
        for (const TArmourVals& A : P->ArmrVal)
            if (A.Material >= 0 && A.Material < 5) Sum[size_t(A.Material)] += A.Coverage * Weight;
    }
    // Starts from cloth, whose weight is 0, and a tie keeps the lower material. Sums of 3 leather,
    // 2 chain and 1 plate weigh 0.9, 1.2 and 1.0, so chain wins and its gain becomes 2 * 0.6 =
    // 1.2.
    size_t K = 1;
    for (size_t M = 2; M < 5; ++M)
        if (Sum[M] * FoleyWeight[M] > Sum[K] * FoleyWeight[K]) K = M;
    T.FoleyGain = 0;
    // A single sum must be large enough by itself: plate needs more than 1, leather more than
    // about 3.33.
    if (Sum[K] * FoleyWeight[K] > 1) {
        Assign(T.FoleySound, FoleySets[K]);
        T.FoleyGain = Sum[K] * FoleyGainOf[K];
        B.FoleySndTime = 0;
    } else {
        T.FoleySound = {};
        B.FoleySndTime = -1;
    }
    T.FoleyStepGain = T.FoleyGain;
}

void SetStatStamina(TMotileDynamics& B, float Value) { B.Traits.StatStamina = B.Stamina = B.MaxStamina = Value; }

// The order matters. The race branch sets Mechanised before SetStepSound reads it, and both race
// passes may change StatStamina before it is copied at the end. Scale must be above zero, as it is
// divided by. Foley is not chosen here but in UpdateColSounds, which relies on the flags set here.
void InitialiseMotileTraits(TMotileDynamics& B) {
    TMotileTraits& T = B.Traits;
    const TMotileCharacter& R = RecordOf(B);
    const uint32_t Race = MotileRace(B);
    const float Hz = MotileConstants().Hz;
    T.SScale = std::sqrt(B.Scale);
    B.BaseSpeed = (80 / Hz) / B.Scale;
    // Scale 1 gives 6 and scale 2 gives 6 / 4 = 1.5, rounded to 2. Several of the voice cases
    // below replace it.
    T.GruntFreq = int32_t(std::lround(6 / (B.Scale * B.Scale)));
    // The result is dropped on purpose: while audio runs, the call puts the set in the shared map,
    // so a later request finds it loaded. The loops over ImpactSlots and FoleySets do the same.
    MotileSoundSet(SplatSound);
    T.MaxFocus = T.Focus = 1;
    ReadSkillData(B);
    T.StatStamina = 0.25f;
    // The gain jumps at the threshold: scale 1.3 gives 1.3, scale 1.4 gives 2.8.
    T.StepGain = B.Scale > 1.3f ? 2 * B.Scale : B.Scale;
    for (const char* Name : ImpactSlots) MotileSoundSet(Name);
    if (Race == RaceSkeleton) {
        B.RaceFlag |= RF_NoBlood;
        Assign(T.ImpactSound, "SkelHit");
    } else if (IsGolem(B)) {
        B.Golem = true;
        B.RaceFlag |= RF_NoBlood;
        T.Mechanised = T.Powered = true;
        T.StepGain = 6;
        B.RaceDrag = 0.95f;
        B.RaceBlnc = 1.0f;
        T.StatStamina = Race == RaceGolemBoss ? 1.0f : 0.5f;
        B.BaseSpeed = 1;
        Assign(T.ImpactSound, "HitGlm");
        // Stone joints: the links keep their length as they are, whatever the anchor distance.
        for (PMotilePart P : B.Part)
            for (TRBLink& L : P->Link)
                if (L.Flags & LF_Body) L.Fric = 0.995f;
    } else {
        Assign(T.ImpactSound, WoundSound);
        if (Race == 4) T.StatStamina = 1.0f;
        if (Race == 3) T.StatStamina = 1.5f;
    }
    SetStepSound(B);
    for (const char* Name : FoleySets) MotileSoundSet(Name);
    T.DelaySwing = true;
    // A dead body gets gain 0, which the tripling for races 3 and 4 leaves at 0.
    T.VoiceGain = B.MStatus == MS_Dead ? 0 : B.Scale;
    T.VoicePitch = R.VoicePitch;
    T.StpOfs = (R.Height + 1) * 0.25f;
    T.StpSpd = 0.1f - 0.01f * R.Height;
    B.BaseStability = 1 - 0.1f * R.Decomp;
    // At scale 1 with Encumb 0.5 and Decomp 1 this is 80 * 0.9 * 0.7 = 50.4.
    B.BaseStepSize = 80 * T.SScale * (1 - 0.2f * T.Encumb) * (1 - 0.3f * R.Decomp);
    T.BaseHeight = 107.2f - 11.1f * R.Height;
    T.Floppyness = R.Decomp;
    T.SprintParam = SprintDefault;
    if (R.Decomp > 0) {
        // A straight blend by Decomp: at 0.5, Stp is 120 + 0.5 * (70 - 120) = 95 and Vel is 3.5.
        const auto Mix = [&](float D, float U) { return D + R.Decomp * (U - D); };
        T.SprintParam = {Mix(SprintDefault.Spd, SprintDecomposed.Spd), Mix(SprintDefault.Acl, SprintDecomposed.Acl),
                         Mix(SprintDefault.Stp, SprintDecomposed.Stp), Mix(SprintDefault.Vel, SprintDecomposed.Vel),
                         Mix(SprintDefault.Dcl, SprintDecomposed.Dcl)};
    }
    // The voice.
    std::string Prefix = "V";
    // A record voice of "ML01" makes names such as "VML01_GroanS".
    Prefix += CStrToPChar(R.Voice);
    switch (Race) {
        case 2:
            B.RaceFlag |= RF_NoBlood;
            T.StatStamina = 0.375f;
            Assign(T.GroanSound, Prefix + "_GroanS");
            Assign(T.GruntSound, Prefix + "_GruntS");
            T.GroanHSound = T.GroanSound;
            T.GruntFreq = 3;
            break;
        case 3:
            Assign(T.GruntSound, Prefix + "_GruntS");
            Assign(T.GroanSound, Prefix + "_GroanS");
            T.GroanHSound = T.GroanSound;
            T.GruntFreq = 0;
            T.VoiceGain *= 3;
            T.StepGain = 5;
            break;
        case 4:
            Assign(T.GruntSound, Race4Voice[0]);
            // GroanSound is not assigned for this race, so unless it was named before, VoiceEffect
            // refuses kind 1 and only the high groan is heard.
            Assign(T.GroanHSound, Race4Voice[1]);
            T.GruntFreq = 0;
            T.VoiceGain *= 3;
            B.Faction = 4;
            break;
        case RaceSkeleton: break;
        default: {
            if (R.Decomp > 0) {
                char Digits[16];
                // Numbered from 1 with two digits: UndeadVoice 0 gives "VHMDA01", or "VHFDA01"
                // with the female flag. This replaces the record's own voice.
                std::snprintf(Digits, sizeof Digits, "%02d", R.UndeadVoice + 1);
                Prefix = std::string((R.Profession & PRF_Female) ? "VHFDA" : "VHMDA") + Digits;
                T.GruntFreq = 1;
            }
            Assign(T.GroanHSound, Prefix + "_GroanH");
            Assign(T.GroanSound, Prefix + "_GroanS");
            Assign(T.GruntSound, Prefix + "_GruntS");
            Assign(T.ScreamSound, Prefix + "_Scream");
        }
    }
    // Copied last, so the body starts full at the value its race finally settled on.
    B.MaxStamina = T.StatStamina;
    B.Stamina = B.MaxStamina;
}
