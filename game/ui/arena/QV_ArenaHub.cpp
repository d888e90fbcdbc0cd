// The arena hub's bookkeeping and its joins to the roster (see QV_ArenaHub.h).
#include "game/ui/arena/QV_ArenaHub.h"

#include <cstring>
#include <mutex>

#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Random.h"
#include "core/program/LM_Main.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/world/LM_Scenes.h"

// The state is one function-local static, so each caller works on the same entry order and dialog
// flag. HubClickTarget turns clicks away while DialogOpen is set, so whatever raises the flag has
// to see it lowered again.
TArenaHubState& ArenaHub() {
    static TArenaHubState H;
    return H;
}

// The entrants are the player first, then the hirelings in roster order, those without CData left
// out. Each E.Record points at the live record, so the records must outlive the board's data.
TMatchBoardData MatchBoardFromRoster(TPlayerState& Player) {
    TArenaState& A = ArenaState();
    TMatchBoardData D;
    D.Matches.assign(A.ArenaMatches.begin(), A.ArenaMatches.end());
    auto Add = [&](TQVCharacter& C, bool Controllable, bool Merchant) {
        TBoardEntrant E;
        E.Name = CStrToPChar(C.Name);
        E.Record = &C;
        E.Char = {GetArenaRank(C), Controllable, Merchant};
        D.Characters.push_back(std::move(E));
    };
    Add(Player.Character, true, false);
    for (THireling& H : A.Hirelings)
        if (H.CData) Add(*H.CData, (H.Flags & HirelingCreated) != 0, IsMerchant(H));
    // A pointer, not a copy: the list sits in the hub's static state and outlasts any one board.
    D.EntryOrder = &ArenaHub().EntryOrder;
    D.Money = Player.Money;
    // The board opens on the first match.
    D.CurrentMatch = 0;
    return D;
}

TMatchBoard* OpenArenaMatchBoard(TPlayerState& Player, std::function<void(const std::vector<int32_t>& Codes)> Enter) {
    TMatchBoardData D = MatchBoardFromRoster(Player);
    // The match is copied into CurrentMatch before Enter runs, because PrepareMatchFighters takes
    // the fight's match from there.
    D.Enter = [Enter = std::move(Enter)](int32_t Match, const std::vector<int32_t>& Codes) {
        TArenaState& A = ArenaState();
        if (Match >= 0 && size_t(Match) < A.ArenaMatches.size()) A.CurrentMatch = A.ArenaMatches[size_t(Match)];
        if (Enter) Enter(Codes);
    };
    D.Closed = [] { ArenaHub().DialogOpen = false; };
    D.Chosen = [](int32_t Match) {
        const std::array<TArenaMatch, ArenaMatchCount>& M = ArenaState().ArenaMatches;
        if (Match < 0 || size_t(Match) >= M.size()) return;
        ReportMessage(MK_LogOnly, MainState().AppTitle, "Match board: match " + std::to_string(Match + 1) + " chosen (" +
                                                            ArenaMatchName(M[size_t(Match)].Kind) + " of tier " + std::to_string(M[size_t(Match)].Tier) + ").");
    };
    ArenaHub().DialogOpen = true;
    TMatchBoard* B = OpenMatchBoard(std::move(D));
    if (!B) {
        // Without this reset a board that failed to open would leave the hub deaf to clicks, as
        // Closed would have no board to run for.
        ArenaHub().DialogOpen = false;
        return nullptr;
    }
    ReportMessage(MK_LogOnly, MainState().AppTitle, "Match board: open with " + std::to_string(B->Data().Matches.size()) + " matches.");
    for (const std::string& Line : MatchBoardPlaces(*B)) ReportMessage(MK_LogOnly, MainState().AppTitle, Line);
    return B;
}

// Keeps the order of Codes and points at the live records. With two hirelings, code 2 gives
// Hirelings[1] while 3 and -1 are skipped; a merchant or a hireling without CData is skipped too.
std::vector<TFightEntrant> EntrantsOf(TPlayerState& Player, const std::vector<int32_t>& Codes) {
    TArenaState& A = ArenaState();
    std::vector<TFightEntrant> E;
    for (int32_t Code : Codes) {
        if (Code == 0) {
            E.push_back({&Player.Character, true});
        } else if (Code > 0 && size_t(Code) <= A.Hirelings.size()) {
            THireling& H = A.Hirelings[size_t(Code) - 1];
            if (H.CData && !IsMerchant(H)) E.push_back({H.CData.get(), (H.Flags & HirelingCreated) != 0});
        }
    }
    return E;
}

void PrepareMatchFighters(TArenaFight& F, TPlayerState& Player, const std::vector<int32_t>& Codes) {
    TArenaState& A = ArenaState();
    std::vector<TQVCharacter*> Roster;
    // Null records are pushed as well, so that an index in Roster stays the index in Hirelings.
    for (THireling& H : A.Hirelings) Roster.push_back(H.CData.get());
    F.Match = A.CurrentMatch;
    const std::vector<TFightEntrant> Entered = EntrantsOf(Player, Codes);
    PrepareFighters(F, Player.Character, Roster, Entered);
}

// CurrentMatch must be set before this call. The fighters are prepared first, then what an earlier
// fight left in F is reset, and the map is picked before the set-up because the places are laid
// out around its centre.
TFightPlan BeginMatch(TArenaFight& F, TPlayerState& Player, const std::vector<int32_t>& Codes, uint32_t Seed) {
    PrepareMatchFighters(F, Player, Codes);
    F.Marks.clear();
    F.PlayerBody = nullptr;
    F.FallGuard = F.Ended = false;
    // Seeded before the map and track are picked, so that random draws from here on start from
    // Seed.
    SetRandomSeed(Seed);
    const bool Beast = F.Match.Kind == MatchBeast;
    TFightPlan P;
    P.Map = PickArenaMap(ArenaChoices(), Beast);
    F.Centre = ArenaMaps()[size_t(P.Map)].Centre;
    P.SetUp = FightSetUp(F.Match, F.Centre);
    F.RoundsToWin = P.SetUp.RoundsToWin;
    F.RoundsWon = 0;
    // Player.Money is a packed value, so the fee is subtracted through TQVMoney and the result
    // packed again.
    TQVMoney Purse = TQVMoney::FromL(Player.Money);
    Purse.Detract(TQVMoney::FromL(F.Match.Fee));
    Player.Money = Purse.L();
    P.Track = PickArenaTrack(ArenaChoices(), Beast);
    return P;
}

void InstallRosterFightHooks() {
    // The hireling is found by address, so Record must be the roster's own object; an equal copy
    // would match nothing. The loop ends at the removal because the vector it walks has changed.
    ArenaFightHooks().RemoveHireling = [](TQVCharacter& Record) {
        std::vector<THireling>& H = ArenaState().Hirelings;
        for (size_t I = 0; I < H.size(); ++I)
            if (H[I].CData.get() == &Record) {
                RemoveHireling(int(I));
                return;
            }
    };
}

void ArenaFightMonitor(TArenaFight& F, TScene& Scene) {
    TSimulation* Sim = SceneSimulation(Scene);
    if (!Sim) return;
    std::unique_lock<TCriticalSection> Lock;
    if (Scene.SimNodeLock) {
        Lock = std::unique_lock(*Scene.SimNodeLock, std::try_to_lock);
        if (!Lock.owns_lock()) return;
    }
    std::vector<TMotileDynamics*> Bodies;
    for (PTetraRBD P : Sim->SimMotiles)
        if (auto* B = dynamic_cast<TMotileDynamics*>(P)) Bodies.push_back(B);
    CheckMatchEndThen(F, Bodies, [&] {
        // A scene without a SimNodeLock leaves Lock empty, and unlocking an empty unique_lock
        // throws, hence the test.
        if (Lock.owns_lock()) Lock.unlock();
    });
}

// Swaps the fight's hooks for recorders, lets CheckMatchEnd run against them, then restores the
// hooks, calls Release and replays the recorded calls in their original order. The hooks' effects
// therefore come after CheckMatchEnd has returned, not in the middle of it.
void CheckMatchEndThen(TArenaFight& F, std::span<TMotileDynamics* const> Bodies, const std::function<void()>& Release) {
    std::vector<std::function<void()>> Later;
    TArenaFightHooks Saved = ArenaFightHooks();
    TArenaFightHooks& H = ArenaFightHooks();
    auto Defer = [&](auto& Hook) {
        using TFn = std::decay_t<decltype(Hook)>;
        // An unset hook stays unset, so CheckMatchEnd sees the same hooks present as without the
        // recorders.
        if (!Hook) return;
        // The arguments are captured by value, since the caller's own may be gone by the time of
        // the replay.
        Hook = TFn([&Later, Call = Hook](auto&&... Args) { Later.push_back([=] { Call(Args...); }); });
    };
    Defer(H.SaveAfterDeath);
    Defer(H.StopHeartbeat);
    Defer(H.CloseGameForms);
    Defer(H.LockPlayer);
    Defer(H.ShowEndText);
    Defer(H.SetState);
    Defer(H.ShowFightMenu);
    if (H.RemoveHireling)
        H.RemoveHireling = [&Later, Call = H.RemoveHireling](TQVCharacter& R) { Later.push_back([&R, Call] { Call(R); }); };
    CheckMatchEnd(F, Bodies);
    // Restored before the replay, so that a replayed call meets the real hooks, and before Later
    // goes out of scope, since the recorders refer to it.
    H = std::move(Saved);
    if (Release) Release();
    for (auto& Call : Later) Call();
}

namespace {
bool HubNodeNamed(const T3DNode& Node, const char* Name) {
    const size_t N = std::strlen(Name);
    // The cast matters where char is signed: the byte 0xAA would read as -86 and never equal 170.
    // For "ArenaShop" bytes 1 to 9 are compared and byte 10 must be zero, so a longer name does
    // not match.
    return uint8_t(Node.Name[0]) == HubNodeMark && N + 1 <= Node.Name.size() && std::memcmp(Node.Name.data() + 1, Name, N) == 0 &&
           (N + 1 == Node.Name.size() || Node.Name[N + 1] == 0);
}
}   // namespace

THubTarget HubClickTarget(const T3DNode& Node, const TMotileDynamics* Merchant, bool ShopOpen) {
    if (ArenaHub().DialogOpen || ShopOpen) return THubTarget::None;
    if (Merchant && Merchant->CObj) {
        // A click on any limb of the merchant's body is a click on the merchant.
        for (const T3DNode* N = &Node; N; N = N->Parent == N ? nullptr : N->Parent)
            if (N == Merchant->CObj) return (Merchant->MStatus & MerchantBusyStatus) ? THubTarget::None : THubTarget::Merchant;
    }
    if (HubNodeNamed(Node, HubShopName)) return THubTarget::ShopCounter;
    // Row 3 of the world matrix holds the position; a board at exactly x = 0 counts as the roster.
    if (HubNodeNamed(Node, HubBoardName)) return Node.WrlMat[3][0] > 0 ? THubTarget::MatchBoard : THubTarget::Roster;
    return THubTarget::None;
}

TArenaHubHooks& ArenaHubHooks() {
    static TArenaHubHooks H;
    return H;
}

THubTarget HubClick(const T3DNode& Node, TPlayerState& Player) {
    const TArenaHubHooks& H = ArenaHubHooks();
    // An unset MerchantBody counts as no merchant, and an unset ShopOpen as a closed shop.
    const THubTarget T = HubClickTarget(Node, H.MerchantBody ? H.MerchantBody() : nullptr, H.ShopOpen && H.ShopOpen());
    auto Tip = [&](int32_t N) {
        if (H.ShowTip) H.ShowTip(N);
    };
    switch (T) {
    case THubTarget::None: break;
    case THubTarget::Merchant:
    case THubTarget::ShopCounter:
        if (H.OpenShop) H.OpenShop(T == THubTarget::Merchant);
        if (T == THubTarget::ShopCounter) Tip(TipShop);
        break;
    case THubTarget::MatchBoard:
        OpenArenaMatchBoard(Player, H.EnterMatch);
        Tip(TipMatchBoard);
        break;
    case THubTarget::Roster:
        // OpenArenaMatchBoard raises this flag itself; for the roster it is raised here, ahead of
        // the hook, so it is already up while the roster opens.
        ArenaHub().DialogOpen = true;
        if (H.OpenRoster) H.OpenRoster();
        Tip(TipRoster);
        break;
    }
    return T;
}
