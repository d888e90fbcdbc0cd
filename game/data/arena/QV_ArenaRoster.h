// The arena career's state and the rules that change it outside a fight: the roster of hirelings,
// the arsenal of unassigned items, the player's stash, the recruits for hire, the hired merchant's
// stock, the twelve matches on offer, the six ranks, the money that moves with fees, prizes and
// hiring, and the save payloads of the roster.
//
// One arena game at a time: its state is one record (ArenaState(); a test resets it with
// `ArenaState() = {}`). The player's purse, character and journal are the player state's
// (TPlayerState, the live one the saves write); the rules that touch them take it.
//
// Character records are shared: the roster and the recruit pool each hold a reference
// (SharedCharacter), and a fight's copy or a screen may hold more. A hireling that leaves the roster
// and a recruit dropped from the pool are freed once nobody else holds them.
//
// Threads: main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/data/characters/QV_Character.h"
#include "game/data/items/QV_Money.h"
#include "game/data/story/QV_PlayerState.h"

class TMotileDynamics;

// -- Ranks ----------------------------------------------------------------------------------------

constexpr int ArenaRanks = 6;
inline constexpr std::array<const char*, ArenaRanks> ArenaRankNames = {"Inept",  "Aspirant", "Novice",
                                                                       "Adept",  "Expert",   "Master"};
// Loadout points allowed at each loadout rank 0 .. 5 (the loadout screen counts half points).
inline constexpr std::array<int, ArenaRanks> LoadoutPointCaps = {5, 10, 15, 20, 30, 50};
// The smaller of SumSkillLevels div 2 and 5.
int GetArenaRank(const TQVCharacter& C);

// -- Matches --------------------------------------------------------------------------------------

// Match types, indexing ArenaMatchNames (not the templates' draw order).
enum TArenaMatchKind : int32_t {
    MatchDuel = 0,
    MatchPugilism = 1,
    MatchFray = 2,
    MatchSkirmish = 3,
    MatchElimination = 4,
    MatchChallenger = 5,
    MatchDoubles = 6,
    MatchBeast = 7,
};
constexpr int ArenaMatchKinds = 8;
inline constexpr std::array<const char*, ArenaMatchKinds> ArenaMatchNames = {
    "Duel", "Pugilism", "Fray", "Skirmish", "Elimination", "Challenger", "Doubles", "The Beast"};

// Which of the hub's procedures places a match's fighters and spawns its opponents, and which one
// decides its end (the hub maps them to its SetUp... procedures and CheckMatchEnd).
enum class TMatchSetUp : int32_t { Duel, Fray, Pugilism, Elimination, Doubles, Skirmish, Beast };
enum class TMatchEndCheck : int32_t { Standard };

struct TArenaMatch {
    int32_t Kind = MatchDuel;   // TArenaMatchKind
    int32_t MinRank = 0;        // lowest arena rank a character needs to be entered
    int32_t RankCap = 0;        // highest loadout rank a fighter may use
    int32_t Tier = 0;           // 0 .. 5: scales fee, prize and rewards, and the opponents' strength
    int32_t OppRank = 0;        // equipment rank of the opponents
    uint32_t Fee = 0;           // entry fee, packed money (TQVMoney::L)
    uint32_t Prize = 0;         // prize for a win, packed money
    int32_t TeamSize = 1;       // how many of the player's fighters take part (1 .. 3)
    int32_t RewardBase = 0;     // base of the skill-point reward
    TMatchEndCheck EndCheck = TMatchEndCheck::Standard;
    TMatchSetUp SetUp = TMatchSetUp::Duel;
    bool operator==(const TArenaMatch&) const = default;
};

constexpr int ArenaMatchTemplateCount = 8;
constexpr int ArenaMatchCount = 12;         // the match board
constexpr int FirstRoundTemplates = 4;      // templates drawn for board places 0 .. 5
constexpr int TemplateBeast = 7;            // The Beast's draw index
constexpr int MaxTemplateUses = 3;
// In draw order: Duel, Fray, Pugilism, Elimination, Challenger, Doubles, Skirmish, The Beast.
extern const std::array<TArenaMatch, ArenaMatchTemplateCount> ArenaMatchTemplates;

// Redraws ArenaMatches (after seeding the random generator from the clock) and sets CurrentMatch
// to the first of them. Every template is used at most three times, The Beast at most once and
// never below tier 2, and each tier 0 .. 5 gets exactly two matches of different types, sorted by
// tier.
void GenerateMatches();
// The same draw with the random generator as it stands (a test seeds it first).
void DrawMatches();
// Fills a match copied from a template for Tier: the opponents' rank, the rank limits, and the fee
// and prize times (Tier + 1).
void InitMatch(TArenaMatch& Match, int Tier);

// -- Roster ---------------------------------------------------------------------------------------

using SharedCharacter = std::shared_ptr<TQVCharacter>;

constexpr int MaxHirelings = 8;                  // the roster form refuses hiring at this many
constexpr uint32_t HirelingCreated = 1;          // made in character creation: the player may control it
constexpr uint32_t HirelingCombatant = 2;
constexpr uint32_t HirelingMerchant = 4;
constexpr uint32_t HirelingKindBits = 0xF;
constexpr uint32_t ProfMerchant = 0x40000000;    // Profession bit of a merchant recruit

struct THireling {
    uint32_t Flags = 0;                  // low four bits: the kind (HirelingCreated, ...)
    SharedCharacter CData;               // never null on the roster
    TQVItemContainer Stash;              // the hireling's "Other Items"
    const TMotileDynamics* Motile = nullptr;   // borrowed body reference; not saved
    uint32_t Berth = 0, reserve0 = 0, MatchesTot = 0, MatchesWon = 0;   // kept through saves
};
inline bool IsMerchant(const THireling& H) { return (H.Flags & HirelingKindBits) == HirelingMerchant; }

// The hired merchant's stock and the refill parameters the player picks in its shop window.
struct TMerchantStock {
    uint32_t ClassMask = 0;    // 0: any of apparel, weapon and shield
    int32_t RankFilter = -1;   // -1: any rank
    std::vector<uint32_t> Stock;
    bool operator==(const TMerchantStock&) const = default;
};

struct TArenaState {
    std::vector<THireling> Hirelings;
    std::vector<uint32_t> Arsenal;            // item UIDs nobody carries
    TQVItemContainer PlayerStash;             // the arena player's "Other Items" (its ExtItems)
    std::vector<SharedCharacter> RecruitPool; // newest first
    TMerchantStock MerchantStock;
    std::vector<uint32_t> ArenaShopStock;     // the hub's shop counter
    std::array<TArenaMatch, ArenaMatchCount> ArenaMatches{};
    TArenaMatch CurrentMatch{};
};
TArenaState& ArenaState();

// What the arena's rules need from above (the randomiser, the world database, the hub and its
// screens), filled in by those who provide it. An unset entry is skipped.
struct TArenaHooks {
    // The clock the arena's draws are seeded from (unset: the program's tick count).
    std::function<uint32_t()> Clock;
    // The character randomiser: looks, skills and outfit of a recruit.
    std::function<void(TQVCharacter& C, int Rank)> RandomiseCharacter;
    std::function<void(TQVCharacter& C, int Rank, uint32_t Options, float WearBias)> RandomiseEquipment;
    // The world database's transfers (the save's item moves, a dropped recruit's items).
    std::function<void(const TQVCharacter& C)> DeleteCharacterItems;
    std::function<void(TQVCharacter& C)> MoveCharItemsToWorldDB;
    std::function<void(TQVItemContainer& Container)> MoveContainerToWorldDB;
    std::function<uint32_t(uint32_t UID)> MoveObjToWorldDB;
    std::function<void()> StartTransferMap, StopTransferMap;
    // The hub: its merchant body, the loadout screen and the roster list.
    std::function<void()> SpawnMerchantBody, RemoveMerchantBody;
    std::function<void()> CloseLoadoutScreen, RefreshRosterList;
};
TArenaHooks& ArenaHooks();

// Sets the loadout count to 6, stores the current equipment in each, then moves the first hand
// set's main-hand item out of the hand into the inventory (the loadouts keep it).
void InitArenaLoadouts(TQVCharacter& C);
// Keeps in L only what loadout rank R may use: worn items whose garment's rank is above R leave
// the list (items without a garment record stay), and so do hand items (both sets) whose weapon's
// or shield's rank is above R.
void TrimLoadoutToRank(TCharacterLoadout& L, int R);

// Appends UID to the arsenal.
void AddToArsenal(uint32_t UID);
// A hireling falls or is dismissed: its first hand set, its worn items but the base garment, its
// inventory and its stash go to the arsenal (in that order); a merchant takes its stock and its
// hub body with it; later hirelings move down. The roster's reference to the record is dropped.
void RemoveHireling(int Index);
// Rest between fights: the wound-limited maximum rises by 6553 (held at 65535) and stamina is
// restored to it.
void HealBetweenFights(TQVCharacter& C);

// -- Recruits and hiring --------------------------------------------------------------------------

constexpr int RecruitPoolSize = 8;
// A new recruit: one in ten is a merchant (rank 0, outfitted but empty-handed), the others a
// combatant of rank round(5 x^2); 6 loadouts, the lower ones trimmed to their rank.
SharedCharacter GenerateRecruit();
// The pool becomes RecruitPoolSize new recruits.
void FillRecruitPool();
// After a fight: the oldest recruit leaves (its scoped items deleted), and one new recruit comes,
// or one or two while fewer than 6 remain; the new ones go first.
void RefreshRecruitPool();
// Empties the pool.
void ClearRecruitPool();

// The price of the worn items and of the first hand set's items (items without an item record
// count 0).
TQVMoney EquipmentValue(const TQVCharacter& C);
// round(0.8 x the equipment's value) + 12 x (arena rank + 1)^2.
TQVMoney HireFee(const TQVCharacter& C);
// The loadout screen's hire button: refused with a message box ("Hire": "Insufficient funds", or
// "You already have a merchant in your employ.") and nothing changed; else the fee is paid from
// Player's purse, the recruit leaves the pool and joins the roster. True when hired.
bool HireRecruit(TPlayerState& Player, const SharedCharacter& Recruit, TQVMoney Fee);
// Character creation's return from the roster's "Recruit": costs 12 ("Recruitment": "Insufficient
// funds" when the purse holds 11 or less). True when recruited.
bool RecruitCustomCharacter(TPlayerState& Player, const SharedCharacter& Character);

// -- A new career, saves --------------------------------------------------------------------------

// The data of a new arena game: the player's loadouts, stash, arsenal, purse (19), journal, shop
// and merchant stock emptied, the board drawn, the recruits filled, the roster emptied. The hub
// enters itself, refills the shop, clears the world database and its own bookkeeping.
void NewArena(TPlayerState& Player);
// Before an arena save: the player's, the stash's, the arsenal's and each hireling's items move to
// the world database (one transfer map for the player's side, one per hireling).
void CommitArenaItems(TPlayerState& Player);

// The three roster chunks' payloads (little-endian u32s; a record is a TQVCharacter stream, a
// container a u32 count and 12-byte items):
//   $A0400000 hirelings: count, then per hireling 0, 0, Flags, record flag (0: a record follows),
//             record, Stash, Berth, reserve0, MatchesTot, MatchesWon. Written only with hirelings.
//   $A0500000 merchant: class mask, rank filter, 0, 0, count n, n entries. Written only while a
//             merchant is on the roster.
//   $00010000 recruits: count, then per recruit 0 and a record. Always written.
std::vector<uint8_t> WriteHirelingsChunk(std::span<const THireling> Hirelings);
std::vector<uint8_t> WriteMerchantChunk(const TMerchantStock& Stock);
std::vector<uint8_t> WriteRecruitPoolChunk(std::span<const SharedCharacter> Pool);
// Each reader checks every count and length against the bytes present. Refused: false, Problem
// says what and where, Out unchanged. Origin names the save for the records' own messages.
bool ReadHirelingsChunk(std::span<const uint8_t> Payload, const std::string& Origin, std::vector<THireling>& Out,
                        std::string& Problem);
bool ReadMerchantChunk(std::span<const uint8_t> Payload, TMerchantStock& Out, std::string& Problem);
bool ReadRecruitPoolChunk(std::span<const uint8_t> Payload, const std::string& Origin,
                          std::vector<SharedCharacter>& Out, std::string& Problem);

// The arena's state into the player state the save writes: arsenal, stash, shop stock and the
// roster's chunks.
void StoreArenaState(TPlayerState& Player);
// The arena's state from a loaded player state: stash, arsenal, shop and merchant stock, roster and
// pool emptied, then filled from it (the base garment never stays in the arsenal), and the
// player's ExtItems pointed at the stash. A refused chunk is reported (naming SaveFile) and leaves
// its part empty; false when one was refused.
bool LoadArenaState(TPlayerState& Player, const std::string& SaveFile);
