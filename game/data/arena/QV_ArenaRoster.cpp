// The arena's state: matches, ranks, loadouts, the roster and the recruits, hiring, healing, and
// the roster's save payloads.
#include "game/data/arena/QV_ArenaRoster.h"

#include <algorithm>
#include <cmath>

#include "core/base/LM_MessageSink.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/story/QV_Skills.h"
#include "game/data/story/QV_StoryBytes.h"

namespace {

// The packed money of a value, for the templates' table.
constexpr uint32_t ArenaMoney(uint32_t V) { return (V % 12) | ((V % 144) / 12) << 8 | (V / 144) << 16; }

// Builds one table row at compile time. Fee and Prize come in as plain values and are stored
// packed: 288 is two times 144 with nothing over, so it becomes 2 << 16.
constexpr TArenaMatch ArenaTemplate(TArenaMatchKind Kind, uint32_t Fee, uint32_t Prize, int32_t TeamSize, int32_t RewardBase,
                                    TMatchSetUp SetUp) {
    TArenaMatch M;
    M.Kind = Kind;
    M.Fee = ArenaMoney(Fee);
    M.Prize = ArenaMoney(Prize);
    M.TeamSize = TeamSize;
    M.RewardBase = RewardBase;
    M.SetUp = SetUp;
    return M;
}

// Round to nearest, halves to the even neighbour (the default rounding mode).
int RosterRound(double V) { return int(std::nearbyint(V)); }

// The draws of a recruit pool come from one seed taken from the clock (or the test's clock).
void SeedArenaRandom() {
    const TArenaHooks& H = ArenaHooks();
    SetRandomSeed(H.Clock ? H.Clock() : GetTickMs());
}

// The rank of a weapon, else of a shield; 0 for anything else.
int HandItemRank(uint32_t UID) {
    TCWeapon W;
    if (GetObjRecord(UID, PB_WeaponRec, W)) return ItemRank(W.BattleRnk);
    TCShield S;
    if (GetObjRecord(UID, PB_ShieldRec, S)) return ItemRank(S.BattleRnk);
    return 0;
}

// An empty hook is skipped, so the roster code also runs when nothing has been attached.
void RosterHook(const std::function<void()>& F) {
    if (F) F();
}

// -- Payload pieces --------------------------------------------------------------------------------

void AppendRosterContainer(std::vector<uint8_t>& Out, const TQVItemContainer& C) {
    // A count, then three words per item, the last holding both coordinates. They pass through
    // uint16_t so that a negative first one does not spread its sign bits into the second: (-1, 2)
    // packs as 0x0002FFFF.
    AppendLE32(Out, uint32_t(C.CItem.size()));
    for (const TCharItem& I : C.CItem) {
        AppendLE32(Out, I.ItmUID);
        AppendLE32(Out, I.ItmState);
        AppendLE32(Out, uint32_t(uint16_t(I.ItmPos[0])) | uint32_t(uint16_t(I.ItmPos[1])) << 16);
    }
}

bool ReadRosterContainer(TByteCursor& In, TQVItemContainer& C) {
    uint32_t N = 0;
    // The count is checked against the bytes left before the vector is sized; the item reads below
    // are not checked again and rely on it.
    if (!In.Count(N, sizeof(TCharItem))) return false;
    C.CItem.assign(N, {});
    for (TCharItem& I : C.CItem) {
        uint32_t XY = 0;
        In.U32(I.ItmUID);
        In.U32(I.ItmState);
        In.U32(XY);
        I.ItmPos[0] = int16_t(uint16_t(XY));
        I.ItmPos[1] = int16_t(uint16_t(XY >> 16));
    }
    return true;
}

// A character record at the cursor, read into a new shared record.
bool ReadRosterRecord(TByteCursor& In, const std::string& Origin, SharedCharacter& Out) {
    auto C = std::make_shared<TQVCharacter>();
    // The record is read through a copy of the position. On failure the cursor still stands at the
    // record's start, which is the offset the callers put in their messages, and Out is untouched.
    size_t Pos = In.Pos;
    if (!C->ReadData(In.Bytes, Pos, Origin)) return false;
    In.Pos = Pos;
    Out = std::move(C);
    return true;
}

// The smallest bytes a hireling takes without its record: two reserved words, Flags, the record
// flag, the stash's count and the four kept words.
constexpr size_t HirelingMinBytes = 9 * 4;
// A recruit: its reserved word and at least a record's tag.
constexpr size_t RecruitMinBytes = 8;
// Five 32-bit words: class mask, rank filter, two reserved words and the stock count.
constexpr size_t MerchantHeadBytes = 20;

// What brings its own verb ("the merchant's stock is"), so that singular and plural subjects both
// read correctly before "refused".
void ReportArenaLoad(const std::string& SaveFile, const std::string& What, const std::string& Problem,
                     const std::string& Consequence) {
    ReportMessage(MK_Error, "Arena save", SaveFile + ": " + What + " refused (" + Problem + "); " + Consequence + ".");
}

}  // namespace

// DrawMatches picks rows by index: its first round uses only the first FirstRoundTemplates rows,
// and TemplateBeast must name the beast row, so the order here matters. Fees and prizes are those
// of tier 0; InitMatch scales them.
const std::array<TArenaMatch, ArenaMatchTemplateCount> ArenaMatchTemplates = {
    ArenaTemplate(MatchDuel, 2, 8, 1, 1000, TMatchSetUp::Duel),
    ArenaTemplate(MatchFray, 2, 12, 1, 5000, TMatchSetUp::Fray),
    ArenaTemplate(MatchPugilism, 1, 4, 1, 500, TMatchSetUp::Pugilism),
    ArenaTemplate(MatchElimination, 2, 48, 1, 1200, TMatchSetUp::Elimination),
    ArenaTemplate(MatchChallenger, 6, 12, 1, 1000, TMatchSetUp::Duel),
    ArenaTemplate(MatchDoubles, 4, 18, 2, 2400, TMatchSetUp::Doubles),
    ArenaTemplate(MatchSkirmish, 6, 28, 3, 3900, TMatchSetUp::Skirmish),
    ArenaTemplate(MatchBeast, 24, 288, 3, 10000, TMatchSetUp::Beast),
};

// One instance for the whole program, built on first use and never moved, so the pointer to
// PlayerStash that the player's character keeps in ExtItems stays valid.
TArenaState& ArenaState() {
    static TArenaState S;
    return S;
}

TArenaHooks& ArenaHooks() {
    static TArenaHooks H;
    return H;
}

// Half the summed skill levels, rounded down and held to the top rank: a sum of 7 gives rank 3.
int GetArenaRank(const TQVCharacter& C) { return std::min(SumSkillLevels(C) / 2, ArenaRanks - 1); }

// -- Matches --------------------------------------------------------------------------------------

void InitMatch(TArenaMatch& M, int Tier) {
    M.Tier = Tier;
    if (M.Kind == MatchPugilism) {
        M.OppRank = 0;
    } else if (M.Kind == MatchChallenger || M.Kind == MatchBeast) {
        M.OppRank = Tier;
    } else {
        const double X = RandomF();
        // The fourth power keeps the factor near 1 for most X between 0 and 1, so opponents are
        // usually at or just below the tier. At tier 4, X = 0.5 gives 3.75, rounded to 4, and X =
        // 0.9 gives about 1.38, rounded to 1.
        M.OppRank = RosterRound((1.0 - X * X * X * X) * Tier);
    }
    // A challenger match admits the full span of ranks; the other kinds admit only the rank drawn
    // for the opponents.
    if (M.Kind == MatchChallenger) {
        M.MinRank = 0;
        M.RankCap = ArenaRanks - 1;
    } else {
        M.MinRank = M.RankCap = M.OppRank;
    }
    // Fee and prize are scaled in place, so this must run once on a fresh copy of a template; a
    // second call would multiply them again. A duel's fee of 2 becomes 8 at tier 3.
    M.Fee = MoneyFromValue(TQVMoney::FromL(M.Fee).Diads() * (Tier + 1));
    M.Prize = MoneyFromValue(TQVMoney::FromL(M.Prize).Diads() * (Tier + 1));
}

// Draws from the generator as it stands, without seeding, so the seed must be set beforehand. Two
// rounds each cover the tiers once, then the board is sorted by tier.
void DrawMatches() {
    TArenaState& S = ArenaState();
    auto& Board = S.ArenaMatches;
    // Counts template uses over both rounds together, so MaxTemplateUses limits the whole board.
    std::array<int, ArenaMatchTemplateCount> Usage{};
    constexpr int Half = ArenaMatchCount / 2;
    // The first round: one match per tier, from the simpler templates.
    for (int Place = 0; Place < Half; ++Place) {
        int T = 0;
        // Redraws until a template has uses left. This ends only while FirstRoundTemplates *
        // MaxTemplateUses is at least Half.
        do T = RandomI(FirstRoundTemplates);
        while (Usage[T] >= MaxTemplateUses);
        Board[Place] = ArenaMatchTemplates[T];
        ++Usage[T];
        InitMatch(Board[Place], Place);
    }
    // The second round covers every tier once more, in random order, with a type the first round
    // did not give that tier. Challenger, Doubles and Skirmish alone can fill it, so it always ends.
    for (int Place = Half; Place < ArenaMatchCount; ++Place) {
        int Tier = 0;
        // Looks only at the second-round places filled so far; the first round holds each tier
        // already and would rule them all out.
        const auto TierTaken = [&](int T) {
            for (int Q = Half; Q < Place; ++Q)
                if (Board[Q].Tier == T) return true;
            return false;
        };
        do Tier = RandomI(Half);
        while (TierTaken(Tier));
        int T = 0;
        for (;;) {
            T = RandomI(ArenaMatchTemplateCount);
            // The beast match appears at most once on a board, and not below tier 2.
            if (T == TemplateBeast && (Usage[T] > 0 || Tier < 2)) continue;
            if (Usage[T] >= MaxTemplateUses) continue;
            // The first round put tier N at place N, so Board[Tier] is that tier's earlier match.
            // This holds only until the board is sorted, which is why sorting comes last.
            if (ArenaMatchTemplates[T].Kind == Board[Tier].Kind) continue;
            break;
        }
        Board[Place] = ArenaMatchTemplates[T];
        ++Usage[T];
        InitMatch(Board[Place], Tier);
    }
    // By tier; a later match moves forward only past a strictly higher tier.
    for (int I = 0; I < ArenaMatchCount; ++I) {
        int Best = I;
        for (int J = I + 1; J < ArenaMatchCount; ++J)
            if (Board[J].Tier < Board[Best].Tier) Best = J;
        if (Best != I) std::swap(Board[I], Board[Best]);
    }
    // After the sort a tier 0 match stands in front, so play starts at the lowest tier.
    S.CurrentMatch = Board[0];
}

void GenerateMatches() {
    SeedArenaRandom();
    DrawMatches();
}

// -- Loadouts -------------------------------------------------------------------------------------

void InitArenaLoadouts(TQVCharacter& C) {
    // Replaces whatever loadouts the character had with one per rank, indexed by rank.
    C.Loadout.assign(ArenaRanks, {});
    // Stored before the main hand is emptied below, while the item is still held.
    for (TCharacterLoadout& L : C.Loadout) StoreLoadout(C, L);
    TGameItemRef& Main = C.HandEq[0];
    if (Main.iUID == 0) return;
    // A held item already has its inventory entry; one that has none gets it, so it is not lost
    // when the hand lets go.
    if (CountInvItem(C, Main.iUID) == 0) C.Inventory.AddItem(Main.iUID, Main.IState);
    Main = {};
    NormaliseItemStates(C);
}

void TrimLoadoutToRank(TCharacterLoadout& L, int R) {
    // Worn pieces are erased from their list, while hand slots are blanked in place below. An item
    // exactly at rank R stays, and so does a worn reference that has no apparel record.
    std::erase_if(L.Equip, [R](const TGameItemRef& Ref) {
        TCApparel A;
        return GetObjRecord(Ref.iUID, PB_ApparelRec, A) && ItemRank(A.BattleRnk) > R;
    });
    // The hands follow the loadout screen's rule: nothing above the loadout's rank.
    for (THandEquipSet* Set : {&L.HandEq, &L.HandEq2})
        for (TGameItemRef& Ref : *Set)
            if (Ref.iUID != 0 && HandItemRank(Ref.iUID) > R) Ref = {};
}

// -- Roster ---------------------------------------------------------------------------------------

void AddToArsenal(uint32_t UID) { ArenaState().Arsenal.push_back(UID); }

void RemoveHireling(int Index) {
    TArenaState& S = ArenaState();
    // An index outside the roster is ignored.
    if (Index < 0 || size_t(Index) >= S.Hirelings.size()) return;
    THireling& H = S.Hirelings[size_t(Index)];
    if (H.CData) {
        const TQVCharacter& C = *H.CData;
        // A held item also has an inventory entry, which goes to the arsenal below: the hand adds
        // only an item the inventory does not list, so nothing is counted twice.
        for (const TGameItemRef& R : C.HandEq)
            if (R.iUID != 0 && CountInvItem(C, R.iUID) == 0) AddToArsenal(R.iUID);
        // The base garment is left behind; LoadArenaState also strips it from the arsenal.
        for (const TGameItemRef& R : C.Equip)
            if (R.iUID != BaseGarmentUID) AddToArsenal(R.iUID);
        for (const TCharItem& I : C.Inventory.CItem) AddToArsenal(I.ItmUID);
    }
    // The stash belongs to the hireling and not to the character record, so it is emptied even
    // when there is no record.
    for (const TCharItem& I : H.Stash.CItem) AddToArsenal(I.ItmUID);
    if (IsMerchant(H)) {
        // The merchant's stock is dropped, not added to the arsenal.
        S.MerchantStock = {};
        RosterHook(ArenaHooks().RemoveMerchantBody);
    }
    // H refers into this vector, so the erase has to come after its last use.
    S.Hirelings.erase(S.Hirelings.begin() + Index);
}

void HealBetweenFights(TQVCharacter& C) {
    // Adds about a tenth of the full 65535. The sum is made in 32 bits so that it cannot wrap:
    // 60000 becomes 66553 and is held to 65535.
    const uint32_t Healed = uint32_t(C.Health[1]) + 6553;
    C.Health[1] = uint16_t(std::min<uint32_t>(Healed, 65535));
    // The first value is raised to the second, so damage that lowered only the first is wiped out
    // entirely.
    C.Health[0] = C.Health[1];
}

// -- Recruits and hiring --------------------------------------------------------------------------

SharedCharacter GenerateRecruit() {
    // Draws from the generator without seeding it; FillRecruitPool and RefreshRecruitPool seed
    // once before their calls.
    const TArenaHooks& H = ArenaHooks();
    auto C = std::make_shared<TQVCharacter>();
    InitDefaultCharacter(*C);
    // One recruit in ten is a merchant. Merchants skip the rank draw and stay at rank 0.
    const bool Merchant = RandomI(10) == 0;
    int Rank = 0;
    if (Merchant) {
        C->Profession = ProfMerchant;
    } else {
        const double X = RandomF();
        // Squaring favours low ranks: X = 0.5 gives 1.25, rounded to 1, and X = 0.9 gives 4.05,
        // rounded to 4. Below about 0.316 the rank is 0.
        Rank = RosterRound(5 * X * X);
    }
    if (H.RandomiseCharacter) H.RandomiseCharacter(*C, Rank);
    if (Merchant) {
        // Set again because the hook above may have rewritten the profession, and HireRecruit
        // tells a merchant by this bit.
        C->Profession |= ProfMerchant;
        if (H.RandomiseEquipment) H.RandomiseEquipment(*C, -1, 0, 1.0f);
        // Merchants go empty-handed. The hands are cleared before the loadouts are made, so that
        // these do not pick up a weapon.
        C->HandEq = {};
        NormaliseItemStates(*C);
    } else if (H.RandomiseEquipment) {
        H.RandomiseEquipment(*C, Rank, 0, 0.0f);
    }
    InitArenaLoadouts(*C);
    // Only loadouts below the recruit's own rank are trimmed: at rank 2 those are 0 and 1, while 2
    // and up keep the full gear. Rank must not exceed ArenaRanks, the number of loadouts just
    // made.
    for (int I = 0; I < Rank; ++I) TrimLoadoutToRank(C->Loadout[size_t(I)], I);
    return C;
}

void FillRecruitPool() {
    // One seed for the whole pool: seeding per recruit from a millisecond clock made a pool drawn
    // within one millisecond eight copies of one recruit.
    SeedArenaRandom();
    std::vector<SharedCharacter> Pool;
    for (int I = 0; I < RecruitPoolSize; ++I) Pool.push_back(GenerateRecruit());
    // The old pool is replaced only once the new one is complete.
    ArenaState().RecruitPool = std::move(Pool);
}

void RefreshRecruitPool() {
    std::vector<SharedCharacter>& Pool = ArenaState().RecruitPool;
    SeedArenaRandom();
    if (!Pool.empty()) {
        // New recruits are inserted in front, so the back holds the one that has waited longest.
        const SharedCharacter Oldest = std::move(Pool.back());
        Pool.pop_back();
        // A recruit who leaves unhired has his items deleted. HireRecruit does not do this, since
        // the hireling keeps them.
        if (Oldest && ArenaHooks().DeleteCharacterItems) ArenaHooks().DeleteCharacterItems(*Oldest);
    }
    // The size is taken after the removal. A pool of 8 drops to 7 and gets one back; a pool of 5
    // drops to 4 and gets one or two, so a depleted pool can grow again.
    const int K = Pool.size() < 6 ? 1 + RandomI(2) : 1;
    std::vector<SharedCharacter> New;
    for (int I = 0; I < K; ++I) New.push_back(GenerateRecruit());
    Pool.insert(Pool.begin(), New.begin(), New.end());
}

void ClearRecruitPool() { ArenaState().RecruitPool.clear(); }

TQVMoney EquipmentValue(const TQVCharacter& C) {
    int64_t Sum = 0;
    // An empty slot or an item without an item record adds nothing.
    const auto Price = [&Sum](uint32_t UID) {
        TCItem I;
        if (UID != 0 && GetObjRecord(UID, PB_ItemRec, I)) Sum += ItemPriceValue(I.Value);
    };
    // Only worn and held items count; the inventory is left out of the price.
    for (const TGameItemRef& R : C.Equip) Price(R.iUID);
    for (const TGameItemRef& R : C.HandEq) Price(R.iUID);
    TQVMoney M;
    M.ChangeDiads(Sum);
    return M;
}

TQVMoney HireFee(const TQVCharacter& C) {
    const int R = GetArenaRank(C);
    TQVMoney M;
    // Four fifths of the gear's value plus 12 times the square of rank + 1: gear worth 100 at rank
    // 2 costs 80 + 108 = 188.
    M.ChangeDiads(int64_t(RosterRound(0.8 * double(EquipmentValue(C).Diads()))) + 12 * (R + 1) * (R + 1));
    return M;
}

bool HireRecruit(TPlayerState& Player, const SharedCharacter& Recruit, TQVMoney Fee) {
    if (!Recruit) return false;
    TArenaState& S = ArenaState();
    TQVMoney Purse = TQVMoney::FromL(Player.Money);
    // The refusals come before any change, so a failed hire leaves purse, pool and roster as they
    // were.
    if (Purse.Diads() < Fee.Diads()) {
        ReportMessage(MK_Error, "Hire", "Insufficient funds");
        return false;
    }
    const bool Merchant = (Recruit->Profession & ProfMerchant) != 0;
    // The arena state has a single MerchantStock, so only one merchant can be employed at a time.
    if (Merchant && std::any_of(S.Hirelings.begin(), S.Hirelings.end(), IsMerchant)) {
        ReportMessage(MK_Error, "Hire", "You already have a merchant in your employ.");
        return false;
    }
    Purse.Detract(Fee);
    Player.Money = Purse.L();
    std::erase(S.RecruitPool, Recruit);
    RosterHook(ArenaHooks().CloseLoadoutScreen);
    THireling H;
    H.Flags = Merchant ? HirelingMerchant : HirelingCombatant;
    H.CData = Recruit;
    S.Hirelings.push_back(std::move(H));
    // Runs after the hireling has joined the roster, so the hook can find the merchant there.
    if (Merchant) RosterHook(ArenaHooks().SpawnMerchantBody);
    RosterHook(ArenaHooks().RefreshRosterList);
    return true;
}

bool RecruitCustomCharacter(TPlayerState& Player, const SharedCharacter& Character) {
    if (!Character) return false;
    TQVMoney Purse = TQVMoney::FromL(Player.Money);
    // The price is a flat 12, so a purse of exactly 12 is enough and is left at 0.
    if (Purse.Diads() <= 11) {
        ReportMessage(MK_Error, "Recruitment", "Insufficient funds");
        return false;
    }
    Purse.SumDiads(-12);
    Player.Money = Purse.L();
    THireling H;
    H.Flags = HirelingCreated;
    H.CData = Character;
    // Pool recruits got their loadouts in GenerateRecruit; a created character gets them here. The
    // record is shared, so the caller's character changes too.
    InitArenaLoadouts(*H.CData);
    ArenaState().Hirelings.push_back(std::move(H));
    RosterHook(ArenaHooks().RefreshRosterList);
    return true;
}

// -- A new career, saves --------------------------------------------------------------------------

void NewArena(TPlayerState& Player) {
    TArenaState& S = ArenaState();
    InitArenaLoadouts(Player.Character);
    S.PlayerStash = {};
    S.Arsenal.clear();
    // The character only points at the stash, which the arena state owns. LoadArenaState sets the
    // same link.
    Player.Character.ExtItems = &S.PlayerStash;
    // Enough for one created character at 12, with 7 left over.
    Player.Money = MoneyFromValue(19);
    Player.Journal.clear();
    S.ArenaShopStock.clear();
    S.MerchantStock = {};
    GenerateMatches();
    FillRecruitPool();
    S.Hirelings.clear();
}

void CommitArenaItems(TPlayerState& Player) {
    const TArenaHooks& H = ArenaHooks();
    // With any of the three move hooks unset nothing is moved, rather than leaving some items
    // transferred and others not.
    if (!H.MoveCharItemsToWorldDB || !H.MoveContainerToWorldDB || !H.MoveObjToWorldDB) return;
    TArenaState& S = ArenaState();
    // The player's gear and stash share one transfer map; each hireling below gets a separate one
    // for gear and stash.
    RosterHook(H.StartTransferMap);
    H.MoveCharItemsToWorldDB(Player.Character);
    H.MoveContainerToWorldDB(S.PlayerStash);
    RosterHook(H.StopTransferMap);
    // Moving an object can give it a new UID, so the list entry is overwritten with the one
    // returned.
    for (uint32_t& UID : S.Arsenal) UID = H.MoveObjToWorldDB(UID);
    for (THireling& Hl : S.Hirelings) {
        RosterHook(H.StartTransferMap);
        if (Hl.CData) H.MoveCharItemsToWorldDB(*Hl.CData);
        H.MoveContainerToWorldDB(Hl.Stash);
        RosterHook(H.StopTransferMap);
    }
}

// Records and stashes vary in length and no sizes are stored for them, so ReadHirelingsChunk has
// to walk the fields in exactly this order. A change here needs the same change there.
std::vector<uint8_t> WriteHirelingsChunk(std::span<const THireling> Hirelings) {
    std::vector<uint8_t> Out;
    AppendLE32(Out, uint32_t(Hirelings.size()));
    for (const THireling& H : Hirelings) {
        // Two reserved words, which the reader skips.
        AppendLE32(Out, 0);
        AppendLE32(Out, 0);
        AppendLE32(Out, H.Flags);
        // The record always follows: a hireling saved without it would come back without a
        // character, whatever body it had when saved.
        AppendLE32(Out, 0);
        if (H.CData) H.CData->WriteData(Out);
        else TQVCharacter{}.WriteData(Out);
        AppendRosterContainer(Out, H.Stash);
        AppendLE32(Out, H.Berth);
        AppendLE32(Out, H.reserve0);
        AppendLE32(Out, H.MatchesTot);
        AppendLE32(Out, H.MatchesWon);
    }
    return Out;
}

std::vector<uint8_t> WriteMerchantChunk(const TMerchantStock& Stock) {
    std::vector<uint8_t> Out;
    AppendLE32(Out, Stock.ClassMask);
    AppendLE32(Out, uint32_t(Stock.RankFilter));
    // Reserved words; with them the part before the entries is the 20 bytes that ReadMerchantChunk
    // requires.
    AppendLE32(Out, 0);
    AppendLE32(Out, 0);
    AppendLE32(Out, uint32_t(Stock.Stock.size()));
    for (uint32_t V : Stock.Stock) AppendLE32(Out, V);
    return Out;
}

std::vector<uint8_t> WriteRecruitPoolChunk(std::span<const SharedCharacter> Pool) {
    std::vector<uint8_t> Out;
    AppendLE32(Out, uint32_t(Pool.size()));
    for (const SharedCharacter& C : Pool) {
        // A reserved word precedes each record.
        AppendLE32(Out, 0);
        if (C) C->WriteData(Out);
        else TQVCharacter{}.WriteData(Out);
    }
    return Out;
}

bool ReadHirelingsChunk(std::span<const uint8_t> Payload, const std::string& Origin, std::vector<THireling>& Out,
                        std::string& Problem) {
    TByteCursor In{Payload};
    uint32_t N = 0;
    // Refuses an impossible count before the vector is sized by it. A 100-byte chunk has 96 bytes
    // after the count, room for two hirelings of at least 36 bytes, so a claim of three fails.
    if (!In.Count(N, HirelingMinBytes)) {
        Problem = "it claims " + std::to_string(N) + " hirelings in " + std::to_string(Payload.size()) + " bytes";
        return false;
    }
    // Filled aside and moved out at the end, so a refusal halfway leaves Out unchanged.
    std::vector<THireling> Read(N);
    for (uint32_t I = 0; I < N; ++I) {
        THireling& H = Read[I];
        const std::string Which = "hireling " + std::to_string(I + 1) + " of " + std::to_string(N);
        uint32_t Reserved = 0, RecordFlag = 0;
        if (!In.U32(Reserved) || !In.U32(Reserved) || !In.U32(H.Flags) || !In.U32(RecordFlag)) {
            Problem = Which + " is cut short at byte " + std::to_string(In.Pos);
            return false;
        }
        // Bit 0 set means that no record follows. WriteHirelingsChunk writes 0 here, but saves
        // with the bit set are still read.
        if ((RecordFlag & 1) == 0) {
            if (!ReadRosterRecord(In, Origin + ", " + Which, H.CData)) {
                Problem = Which + "'s character record at byte " + std::to_string(In.Pos) + " is refused";
                return false;
            }
        } else {
            // Saved without its record: the roster never holds a hireling without a character.
            H.CData = std::make_shared<TQVCharacter>();
            InitDefaultCharacter(*H.CData);
        }
        // Noted beforehand, since a failed read may already have moved the cursor past the count.
        const size_t StashAt = In.Pos;
        if (!ReadRosterContainer(In, H.Stash)) {
            Problem = Which + "'s stash at byte " + std::to_string(StashAt) + " claims more items than the chunk holds";
            return false;
        }
        if (!In.U32(H.Berth) || !In.U32(H.reserve0) || !In.U32(H.MatchesTot) || !In.U32(H.MatchesWon)) {
            Problem = Which + " is cut short at byte " + std::to_string(In.Pos);
            return false;
        }
    }
    Out = std::move(Read);
    return true;
}

bool ReadMerchantChunk(std::span<const uint8_t> Payload, TMerchantStock& Out, std::string& Problem) {
    TByteCursor In{Payload};
    // One check covers the five head words, so the reads below need none of their own.
    if (In.Left() < MerchantHeadBytes) {
        Problem = "its head needs " + std::to_string(MerchantHeadBytes) + " bytes, the chunk has " + std::to_string(Payload.size());
        return false;
    }
    TMerchantStock Read;
    uint32_t Reserved = 0, N = 0;
    In.U32(Read.ClassMask);
    In.I32(Read.RankFilter);
    In.U32(Reserved);
    In.U32(Reserved);
    In.U32(N);
    // The count is taken as signed: zero or a negative one such as 0xFFFFFFFF means an empty
    // stock, not a refusal.
    if (int32_t(N) >= 1) {
        // The product is made in 64 bits; in 32 bits a count of 0x40000000 would wrap to 0 and
        // pass.
        if (uint64_t(N) * 4 > In.Left()) {
            Problem = "it claims " + std::to_string(N) + " stock entries in " + std::to_string(Payload.size()) + " bytes";
            return false;
        }
        Read.Stock.resize(N);
        for (uint32_t& V : Read.Stock) In.U32(V);
    }
    Out = std::move(Read);
    return true;
}

bool ReadRecruitPoolChunk(std::span<const uint8_t> Payload, const std::string& Origin, std::vector<SharedCharacter>& Out,
                          std::string& Problem) {
    TByteCursor In{Payload};
    uint32_t N = 0;
    // Each recruit needs at least 8 bytes, which bounds the count before the vector is sized.
    if (!In.Count(N, RecruitMinBytes)) {
        Problem = "it claims " + std::to_string(N) + " recruits in " + std::to_string(Payload.size()) + " bytes";
        return false;
    }
    std::vector<SharedCharacter> Read(N);
    for (uint32_t I = 0; I < N; ++I) {
        const std::string Which = "recruit " + std::to_string(I + 1) + " of " + std::to_string(N);
        uint32_t Reserved = 0;
        In.U32(Reserved);
        if (!ReadRosterRecord(In, Origin + ", " + Which, Read[I])) {
            Problem = Which + "'s character record at byte " + std::to_string(In.Pos) + " is refused";
            return false;
        }
    }
    // Reached only when the whole pool has been read; until then Out keeps its old contents.
    Out = std::move(Read);
    return true;
}

void StoreArenaState(TPlayerState& Player) {
    const TArenaState& S = ArenaState();
    Player.Arsenal = S.Arsenal;
    Player.Stash = S.PlayerStash.CItem;
    Player.ShopStock = S.ArenaShopStock;
    // Cleared first, so a chunk not written below stays empty, which LoadArenaState takes as
    // absent.
    Player.Roster = {};
    if (!S.Hirelings.empty()) Player.Roster.Hirelings = WriteHirelingsChunk(S.Hirelings);
    // Stock is saved only while a merchant is employed.
    if (std::any_of(S.Hirelings.begin(), S.Hirelings.end(), IsMerchant))
        Player.Roster.Merchant = WriteMerchantChunk(S.MerchantStock);
    // Written even for an empty pool. Its count word makes the chunk non-empty, so loading keeps
    // the pool empty instead of drawing new recruits.
    Player.Roster.Recruits = WriteRecruitPoolChunk(S.RecruitPool);
}

bool LoadArenaState(TPlayerState& Player, const std::string& SaveFile) {
    TArenaState& S = ArenaState();
    // The state outlives a single career, so the previous contents are cleared before anything is
    // loaded.
    S.PlayerStash = {};
    S.Arsenal.clear();
    S.ArenaShopStock.clear();
    S.MerchantStock = {};
    S.Hirelings.clear();
    S.RecruitPool.clear();

    S.Arsenal = Player.Arsenal;
    std::erase(S.Arsenal, BaseGarmentUID);
    S.PlayerStash.CItem = Player.Stash;
    S.ArenaShopStock = Player.ShopStock;
    Player.Character.ExtItems = &S.PlayerStash;

    bool Ok = true;
    std::string Problem;
    const TArenaRosterChunks& R = Player.Roster;
    // Each chunk is judged separately: a refused one is reported and makes the result false, but
    // the others still load.
    if (!R.Hirelings.empty() && !ReadHirelingsChunk(R.Hirelings, SaveFile, S.Hirelings, Problem)) {
        ReportArenaLoad(SaveFile, "the arena's hirelings are", Problem, "the roster starts empty");
        Ok = false;
    }
    if (!R.Merchant.empty() && !ReadMerchantChunk(R.Merchant, S.MerchantStock, Problem)) {
        ReportArenaLoad(SaveFile, "the merchant's stock is", Problem, "the merchant's stock starts empty");
        Ok = false;
    }
    // Kept apart from Ok because a save without recruits is no error, yet it still needs a new
    // pool.
    bool PoolRead = false;
    if (!R.Recruits.empty()) {
        PoolRead = ReadRecruitPoolChunk(R.Recruits, SaveFile, S.RecruitPool, Problem);
        if (!PoolRead) {
            ReportArenaLoad(SaveFile, "the recruits for hire are", Problem, "new recruits are drawn");
            Ok = false;
        }
    }
    // A career saved without its recruits (an outdated one) or with a refused pool gets new ones,
    // so hiring does not wait for the next fight.
    if (!PoolRead) FillRecruitPool();
    return Ok;
}
