// The arena's maps, music and fight places (see QV_ArenaMaps.h).
#include "game/ui/arena/QV_ArenaMaps.h"

#include <cmath>
#include <numbers>

#include "core/maths/LM_Matrices.h"
#include "core/maths/LM_Random.h"
#include "game/data/arena/QV_ArenaRoster.h"

// Picks the map and track of a fight and works out where its fighters stand. PickArenaMap and
// PickArenaTrack return indices into the two tables, and keep their histories and balances in the
// TArenaChoices they are given; ArenaChoices holds the one shared instance. FightSetUp turns a
// match and a map centre into places, using the fixed spots and the circle. The order of the map
// table matters: the halls must fill 0 to 4, because PickFresh draws below IndoorMapCount, and the
// open maps must sit at PlainOutdoorMap and TintedOutdoorMap.
const std::array<TArenaMap, ArenaMapCount>& ArenaMaps() {
    static const std::array<TArenaMap, ArenaMapCount> Maps{{
        {"arena1", {0, 0, 300}, false, {}},
        {"arena2", {0, 0, 300}, false, {}},
        {"arena3", {-300, 0, 300}, false, {}},
        {"arena4", {-1500, 0, -450}, false, {}},
        {"arena5", {-300, 0, -300}, false, {}},
        {"arenao1", {0, 0, 0}, true, {1, 1, 1, 1}},
        {"arenao2", {0, 0, 0}, true, {1, 0.4f, 0, 2}},
    }};
    return Maps;
}

const std::array<TArenaTrack, ArenaTrackCount>& ArenaMusic() {
    static const std::array<TArenaTrack, ArenaTrackCount> Tracks{{
        {"Msc_AreanNov", 0.1f},
        {"Msc_AreanExp", 0.15f},
        {"Msc_ArenaBossN", 0.1f},
        {"Msc_ArenaBossE", 0.07f},
        {"Msc_Arena2", 0.1f},
        {"Msc_Arena3", 0.2f},
        {"Msc_Arena4", 0.15f},
    }};
    return Tracks;
}

TArenaChoices& ArenaChoices() {
    static TArenaChoices C;
    return C;
}

int32_t PickFresh(std::span<int32_t> History, int32_t N) {
    // Barring at most N - 2 values leaves two or more free, so the loop can end: of five halls,
    // three are barred. A history still at its starting zeros bars index 0 from the first pick.
    const size_t Kept = N > 2 ? std::min(size_t(N - 2), History.size()) : 0;
    int32_t Pick = 0;
    for (;;) {
        Pick = RandomI(N);
        bool Used = false;
        for (size_t I = 0; I < Kept; ++I) Used = Used || History[I] == Pick;
        if (!Used) break;
    }
    // Shifts from the oldest entry down so that no value is overwritten before it is copied: {1,
    // 2, 3} with pick 4 becomes {4, 1, 2}.
    for (size_t I = History.size(); I-- > 1;) History[I] = History[I - 1];
    if (!History.empty()) History[0] = Pick;
    return Pick;
}

// The counts are balances, not totals. At IndoorCount 0 the draws 3, 4 and 5 go indoors; each hall
// raises the bar by one and each open map lowers it, so at 3 no draw passes and at -3 all do.
// OutdoorCount weighs the tinted map against the plain one in the same way. The Beast's hall moves
// the balance but is not written to LastIndoor.
int32_t PickArenaMap(TArenaChoices& C, bool Beast) {
    if (RandomI(6) > C.IndoorCount + 2) {
        ++C.IndoorCount;
        return Beast ? BeastIndoorMap : PickFresh(C.LastIndoor, IndoorMapCount);
    }
    --C.IndoorCount;
    if (RandomI(6) > C.OutdoorCount + 2) {
        ++C.OutdoorCount;
        return TintedOutdoorMap;
    }
    --C.OutdoorCount;
    return PlainOutdoorMap;
}

// Five of the seven tracks are barred, so two or more stay free. The Beast returns before the draw
// and leaves LastMusic as it was.
int32_t PickArenaTrack(TArenaChoices& C, bool Beast) {
    if (Beast) return -1;
    int32_t Pick = 0;
    for (;;) {
        Pick = RandomI(ArenaTrackCount);
        bool Used = false;
        for (int32_t T : C.LastMusic) Used = Used || T == Pick;
        if (!Used) break;
    }
    for (size_t I = C.LastMusic.size(); I-- > 1;) C.LastMusic[I] = C.LastMusic[I - 1];
    C.LastMusic[0] = Pick;
    return Pick;
}

namespace {
// DirZ is 1 or -1. Negating the x and z rows together makes a half turn about y; negating one
// alone would mirror the body.
TA4x3f ArenaSpotFacing(const TA3f& Centre, const TA3f& Offset, float DirZ) {
    TA4x3f M = IdentityMat4x3;
    M[0] = {DirZ, 0, 0};
    M[2] = {0, 0, DirZ};
    M[3] = {Centre[0] + Offset[0], Centre[1] + Offset[1], Centre[2] + Offset[2]};
    return M;
}
}   // namespace

TA4x3f OpponentSpot(const TA3f& Centre) { return ArenaSpotFacing(Centre, OpponentSpotOffset, 1); }
TA4x3f PlayerSpot(const TA3f& Centre) { return ArenaSpotFacing(Centre, PlayerSpotOffset, -1); }

// Fraction 0.25 gives D = (1, 0, 0) and a place 350 to the -x side of Centre, looking along +x.
// The height stays that of Centre.
TA4x3f PlaceOnCircle(const TA3f& Centre, float F) {
    const float A = 2 * std::numbers::pi_v<float> * F;
    const TA3f D{std::sin(A), 0, std::cos(A)};
    TA3x3f B{};
    BasisFromDir(B, D);
    TA4x3f M{B[0], B[1], B[2], {Centre[0] - ArenaCircleRadius * D[0], Centre[1], Centre[2] - ArenaCircleRadius * D[2]}};
    return M;
}

TFightSetUp FightSetUp(const TArenaMatch& Match, const TA3f& Centre) {
    TFightSetUp S;
    S.OpponentRank = Match.OppRank;
    auto Circle = [&](std::initializer_list<float> Fractions, uint32_t Faction) {
        for (float F : Fractions) S.Opponents.push_back({PlaceOnCircle(Centre, F), Faction, false});
    };
    auto Team = [&](std::initializer_list<float> Fractions) {
        for (float F : Fractions) S.Team.push_back(PlaceOnCircle(Centre, F));
    };
    switch (Match.SetUp) {
    case TMatchSetUp::Duel:
    case TMatchSetUp::Pugilism:
    case TMatchSetUp::Elimination:
        S.Opponents.push_back({OpponentSpot(Centre), 0, false});
        S.Team.push_back(PlayerSpot(Centre));
        if (Match.SetUp == TMatchSetUp::Pugilism) S.OpponentRank = -1;
        if (Match.SetUp == TMatchSetUp::Elimination) S.RoundsToWin = EliminationRounds;
        break;
    // The factions come out as 8, 16, 32, 128 and 256, one bit each, so no two opponents share a
    // side. Place 3 would be 3/6, the team's 0.5.
    case TMatchSetUp::Fray:
        // Six places round the circle; the team takes place 3, on the player's side.
        for (int32_t Place : {0, 1, 2, 4, 5})
            S.Opponents.push_back({PlaceOnCircle(Centre, float(Place) / 6), 1u << (Place + 3), true});
        Team({0.5f});
        break;
    case TMatchSetUp::Doubles:
        // The order of the fractions pairs the sides: -0.05 and 0.55 both stand at x +108, at z
        // -333 and +333, so entrant k faces opponent k. Skirmish follows the same pattern.
        Circle({-0.05f, 0.05f}, 2);
        Team({0.55f, 0.45f});
        break;
    case TMatchSetUp::Skirmish:
        Circle({-1.0f / 12, 0, 1.0f / 12}, 2);
        Team({7.0f / 12, 0.5f, 5.0f / 12});
        break;
    case TMatchSetUp::Beast:
        S.Beast = true;
        S.Opponents.push_back({OpponentSpot(Centre), 2, false});
        Team({7.0f / 12, 0.5f, 5.0f / 12});
        break;
    }
    return S;
}
