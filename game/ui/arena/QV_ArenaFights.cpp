// The arena's fights from the roster's side (see QV_ArenaFights.h).
#include "game/ui/arena/QV_ArenaFights.h"

#include <algorithm>
#include <cmath>

#include "characters/body/QV_MotileBody.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/story/QV_Skills.h"

// Runs an arena fight's bookkeeping from entry to payout. PrepareFighters indexes the roster's
// records and makes the fight copies; marks then tie bodies to those records by a low byte.
// CheckMatchEnd watches the bodies, deals with falls and calls EndMatch, which sets the next state
// and shares out the skill points. SettleFight later writes health back, pays the prize and lets
// the roster rest. The fight and the hooks are single shared objects, and the hooks carry effects
// to the screens and the roster.
TArenaFightHooks& ArenaFightHooks() {
    static TArenaFightHooks H;
    return H;
}

TArenaFight& ArenaFight() {
    static TArenaFight F;
    return F;
}

// The pointer leads into Marks, so it holds just until SetMark adds another body. Null means the
// body has no mark, as with opponents.
uint32_t* TArenaFight::MarkOf(const TMotileDynamics& Body) {
    for (auto& [B, H] : Marks)
        if (B == &Body) return &H;
    return nullptr;
}

void TArenaFight::SetMark(const TMotileDynamics& Body, uint32_t Handle) {
    if (uint32_t* H = MarkOf(Body)) *H = Handle;
    else Marks.emplace_back(&Body, Handle);
}

namespace {
// Rounding as the money and point rules have it: to nearest, ties to even.
int64_t ArenaRound(double V) { return int64_t(std::nearbyint(V)); }

// Calling an empty std::function would throw, so an unset hook is skipped here.
template <class F> void CallFightHook(const F& Hook, auto&&... Args) {
    if (Hook) Hook(std::forward<decltype(Args)>(Args)...);
}

// A sum of 4 gives 50. A sum of 9 gives 100 by the formula, so the cap joins it without a jump.
int32_t FightCombatSkill(int32_t SkillSum) { return SkillSum > 9 ? 100 : SkillSum * 10 + 10; }
}   // namespace

void PrepareFighters(TArenaFight& F, TQVCharacter& Player, std::span<TQVCharacter* const> Hirelings,
                     std::span<const TFightEntrant> Entered) {
    F.Records.clear();
    F.Records.emplace_back(0, &Player);
    // The key comes from the position, not from a running count: with hireling 1 null, hireling 2
    // still gets 3.
    for (size_t I = 0; I < Hirelings.size(); ++I)
        if (Hirelings[I]) F.Records.emplace_back(uint32_t(I + 1), Hirelings[I]);
    F.Copies.clear();
    F.PlayerCopy = -1;
    for (const TFightEntrant& E : Entered) {
        if (!E.Record) continue;
        uint32_t Handle = 0;
        // A flag is needed beside Handle, because 0 is a valid handle, the arena player's.
        bool OnRoster = false;
        for (auto& [H, R] : F.Records)
            if (R == E.Record) {
                Handle = H;
                OnRoster = true;
            }
        if (!OnRoster) continue;
        const TQVCharacter& Source = *E.Record;
        // The copy carries neither the source's bag nor its loadouts: the fight must not spend them.
        TQVCharacter Bare = Source;
        Bare.Inventory = {};
        Bare.Loadout = {};
        auto Copy = std::make_unique<TQVCharacter>();
        Bare.CopyTo(*Copy);
        const int32_t Sum = SumSkillLevels(Source);
        Copy->CmbSkill = float(FightCombatSkill(Sum));
        // A skill sum of 7 gives rank 3, or 2 under a RankCap of 2; a negative cap gives 0.
        const size_t Rank = size_t(std::max(0, std::min(F.Match.RankCap, Sum / 2)));
        // A record with fewer loadouts than its rank keeps what it wears.
        if (Rank < Source.Loadout.size()) EquipLoadout(*Copy, Source.Loadout[Rank]);
        // The hands are emptied after the loadout is put on, which could fill them again, and
        // before SyncHandItems works from them.
        if (F.Match.Kind == MatchPugilism) {
            Copy->HandEq = {};
            Copy->HandEq2 = {};
        }
        SyncHandItems(*Copy);
        // Taken before the push, the size is the index the new copy will get. A later controllable
        // entrant replaces an earlier one.
        if (E.Controllable) F.PlayerCopy = int32_t(F.Copies.size());
        F.Copies.push_back({std::move(Copy), Handle | FighterTeamBit});
    }
}

TQVCharacter* FindFighterRecord(const TArenaFight& F, uint32_t Handle) {
    // The mask strips the team and handled bits: 0x20000003 looks up key 3, which is hireling 2.
    const uint32_t Index = Handle & FighterIndexMask;
    for (auto& [H, R] : F.Records)
        if (H == Index) return R;
    return nullptr;
}

void ProcessFallenFighter(TArenaFight& F, TMotileDynamics& Body) {
    uint32_t* Mark = F.MarkOf(Body);
    if (!Mark) return;
    // The maximum, not the current stamina, tells death from defeat: a fighter with some maximum
    // left costs the roster nothing.
    if (Body.MaxStamina < FighterDeadStamina) {
        // The whole mark is compared, so this matches the arena player's own character just while
        // its fall is not yet handled.
        if (*Mark == FighterTeamBit) {
            CallFightHook(ArenaFightHooks().SaveAfterDeath);
        } else {
            const uint32_t Index = *Mark & FighterIndexMask;
            auto It = std::find_if(F.Records.begin(), F.Records.end(), [&](auto& P) { return P.first == Index; });
            // Key 0 is the arena player's record, which must not be removed as a hireling.
            if (Index != 0 && It != F.Records.end()) {
                TQVCharacter* Record = It->second;
                // The record goes with its roster place: no later look-up may reach it.
                F.Records.erase(It);
                CallFightHook(ArenaFightHooks().RemoveHireling, *Record);
            }
        }
    }
    *Mark |= FighterHandledBit;
}

void CheckMatchEnd(TArenaFight& F, std::span<TMotileDynamics* const> Bodies) {
    if (F.Ended) return;
    TArenaFightHooks& H = ArenaFightHooks();
    // FallGuard lets this block run once per fall, although the body stays fallen in later frames.
    // The call also sets the handled bit, so the loop below does not process the same body again.
    if (TMotileDynamics* P = F.PlayerBody; P && P->MStatus == FighterFallenStatus && !F.FallGuard) {
        F.FallGuard = true;
        ProcessFallenFighter(F, *P);
        CallFightHook(H.StopHeartbeat);
        CallFightHook(H.CloseGameForms);
        CallFightHook(H.ShowEndText, std::string(P->MaxStamina < FighterDeadStamina ? FightDeathText : FightDefeatText));
        CallFightHook(H.LockPlayer);
    }
    bool Team = false, Others = false;
    for (TMotileDynamics* B : Bodies) {
        if (!B) continue;
        if (B->MStatus != FighterFallenStatus) {
            (B->Faction == 1 ? Team : Others) = true;
            continue;
        }
        const uint32_t* Mark = F.MarkOf(*B);
        if (Mark && (*Mark & FighterTeamBit) && !(*Mark & FighterHandledBit)) ProcessFallenFighter(F, *B);
    }
    // The team is tested first, so a frame in which both sides are down counts as a loss, as does
    // an empty body list.
    if (!Team) EndMatch(F, false, Bodies);
    else if (!Others) EndMatch(F, true, Bodies);
}

void EndMatch(TArenaFight& F, bool Victory, std::span<TMotileDynamics* const> Bodies) {
    TArenaFightHooks& H = ArenaFightHooks();
    // Set before the hooks run, so a CheckMatchEnd call from within one returns at once.
    F.Ended = true;
    int32_t State = FightStateLost, Mode = FightMenuEnd;
    // RoundsWon is read and not raised here, so the round just won must already be counted: with
    // RoundsToWin 3, a count of 2 leads to the next round and 3 wins the match.
    if (Victory && F.RoundsWon >= F.RoundsToWin) State = FightStateWon;
    else if (Victory) State = FightStateNextRound, Mode = FightMenuNextRound;
    CallFightHook(H.SetState, State);
    CallFightHook(H.ShowFightMenu, Mode);
    ShareFightRewards(F, Bodies);
}

std::vector<uint32_t> ShareFightRewards(TArenaFight& F, std::span<TMotileDynamics* const> Bodies) {
    const bool Fray = F.Match.Kind == MatchFray;
    double S = 0, D = 0, C = 0;
    auto TeamMark = [&](const TMotileDynamics& B) {
        const uint32_t* M = F.MarkOf(B);
        return M && (*M & FighterTeamBit) ? M : nullptr;
    };
    auto PointsOf = [](const TMotileDynamics& B) { return B.Behaviour ? B.Behaviour->CombatPts : 0; };
    for (TMotileDynamics* B : Bodies) {
        if (!B) continue;
        const bool Team = TeamMark(*B) != nullptr;
        // In a Fray the points of every body enter the divisor, so those earned by opponents
        // shrink the team's shares. The stamina sums below likewise take in the team's own losses.
        if (Fray || Team) S += PointsOf(*B);
        if (Fray || !Team) {
            D += double(B->Traits.StatStamina) - double(B->Stamina);
            C += B->Traits.StatStamina;
        }
    }
    const double Base = double(ArenaRound((0.25 * F.Match.Tier + 1) * F.Match.RewardBase));
    // The pool is the base scaled by the part of the stamina that was beaten down. Tier 2 and
    // RewardBase 100 give a base of 150; 300 lost out of 400 makes 112.5, which rounds to the even
    // 112.
    const int64_t R = C != 0 ? ArenaRound(Base * D / C) : 0;
    std::vector<uint32_t> Shares(Bodies.size(), 0);
    for (size_t I = 0; I < Bodies.size(); ++I) {
        TMotileDynamics* B = Bodies[I];
        const uint32_t* Mark = B ? TeamMark(*B) : nullptr;
        if (!Mark) continue;
        TQVCharacter* Record = FindFighterRecord(F, *Mark);
        // A hireling whose record was removed after its death gets no share, though its points
        // still count in S.
        if (!Record) continue;
        // With a pool of 112 and combat points of 30 and 10, the shares are 84 and 28. Zero points
        // in total give 0 instead of a division by zero.
        const int64_t Share = S != 0 ? ArenaRound(double(R) * PointsOf(*B) / S) : 0;
        // Reset once paid, so the same points are not rewarded again at the end of a later round.
        if (B->Behaviour) B->Behaviour->CombatPts = 0;
        Shares[I] = uint32_t(std::max<int64_t>(0, Share));
        AwardArenaSkillPoints(*Record, Shares[I]);
    }
    return Shares;
}

TAfterFight AfterFightWay(const TArenaFight& F, int32_t State) {
    if (const TMotileDynamics* P = F.PlayerBody; P && P->MaxStamina < FighterDeadStamina) {
        const uint32_t* Mark = F.MarkOf(*P);
        // A dead hireling under the player's control does not end the career; just key 0 does.
        if (Mark && (*Mark & FighterIndexMask) == 0) return TAfterFight::MainMenu;
    }
    if (F.Match.Kind == MatchElimination && State == FightStateNextRound) return TAfterFight::NextRound;
    return TAfterFight::Hub;
}

void SettleFight(const TArenaFight& F, TPlayerState& Player, int32_t StateBefore, std::span<TMotileDynamics* const> Bodies) {
    // Health is stored before the rest below; in the other order the fight's values would
    // overwrite what the rest restored.
    StoreFightHealth(F, Bodies);
    if (StateBefore == FightStateWon) {
        TQVMoney Purse = TQVMoney::FromL(Player.Money);
        Purse.Add(TQVMoney::FromL(F.Match.Prize));
        Player.Money = Purse.L();
    }
    HealBetweenFights(Player.Character);
    for (THireling& H : ArenaState().Hirelings)
        if (H.CData) HealBetweenFights(*H.CData);
}

void RestoreStamina(TMotileDynamics& Body, const TQVCharacter& Record) {
    // Both values come from word 1, so a body starts at its reduced maximum: a word of 32768 with
    // StatStamina 200 gives about 100.
    Body.MaxStamina = Body.Stamina = float(Record.Health[1]) / 65535.0f * Body.Traits.StatStamina;
}

void StoreFightHealth(const TArenaFight& F, std::span<TMotileDynamics* const> Bodies) {
    for (TMotileDynamics* B : Bodies) {
        if (!B) continue;
        const uint32_t* Mark = F.MarkOf(*B);
        if (!Mark || !(*Mark & FighterTeamBit)) continue;
        TQVCharacter* Record = FindFighterRecord(F, *Mark);
        const float Stat = B->Traits.StatStamina;
        // A zero StatStamina would divide by zero below, so such a body leaves its record
        // unchanged.
        if (!Record || Stat <= 0) continue;
        // Clamping comes before the narrowing to 16 bits, where a value past the stat would wrap.
        // 150 of 200 is stored as 49151.
        auto Word = [&](float V) { return uint16_t(std::clamp<int64_t>(ArenaRound(double(V) / Stat * 65535), 0, 65535)); };
        Record->Health[1] = Word(B->MaxStamina);
        Record->Health[0] = Word(B->Stamina);
    }
}
