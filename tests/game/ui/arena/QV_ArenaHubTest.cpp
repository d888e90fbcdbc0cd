// The arena hub's rules: the map and track picks over seeds, the fight places, the fight copies of
// the entered characters, the fight's end over sets of bodies (side, status, mark), the skill points
// a fight shares out, the round fighter's reset through the simulation's timer queue, and the match
// board's lists, drops and entry order, in its rules and on the headless GUI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "characters/body/QV_MotileBody.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "game/data/arena/QV_Randomiser.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/story/QV_Skills.h"
#include "game/ui/arena/QV_ArenaFighters.h"
#include "game/ui/arena/QV_ArenaFights.h"
#include "game/ui/arena/QV_ArenaHub.h"
#include "game/ui/arena/QV_ArenaMaps.h"
#include "game/ui/arena/QV_ArenaRounds.h"
#include "game/ui/arena/QV_MatchBoard.h"
#include "game/ui/arena/QV_MatchBoardRules.h"
#include "gui/views/LM_GUI_Views.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "scene/nodes/LM_SceneNodes.h"
#include "support/LM_GUIFixture.h"

namespace {

// -- Maps and tracks ---------------------------------------------------------------------------------

TEST(ArenaMaps, IndoorPicksNeverRepeatTheLastThreeHallsAndTracksNeverTheLastFive) {
    // Each seed replays one fixed series of 300 fights, so a failure can be repeated from the seed
    // in the trace.
    for (uint32_t Seed : {1u, 7u, 4242u, 90001u, 0xDEADBEEFu, 123456789u}) {
        SCOPED_TRACE(Seed);
        SetRandomSeed(Seed);
        TArenaChoices C;
        // The test keeps its own histories of three halls and five tracks. They start filled with
        // 0, so hall 0 is refused until three halls have been picked outside beast fights, and
        // track 0 until five tracks have.
        std::deque<int32_t> Halls{0, 0, 0}, Tracks{0, 0, 0, 0, 0};
        int32_t Indoor = 0, Outdoor = 0, BeastIndoor = 0;
        for (int32_t Fight = 0; Fight < 300; ++Fight) {
            // Fights 3, 10, 17 and so on up to 297 are beast fights: 43 of the 300, mixed in among
            // the others so that both kinds share one TArenaChoices.
            const bool Beast = Fight % 7 == 3;
            const int32_t Map = PickArenaMap(C, Beast);
            ASSERT_GE(Map, 0);
            ASSERT_LT(Map, ArenaMapCount);
            if (!ArenaMaps()[size_t(Map)].Outdoor) {
                ++Indoor;
                if (Beast) {
                    // A beast fight indoors has one fixed map, so it may repeat. It is kept out of
                    // Halls, because the rule about the last three halls covers the other fights.
                    EXPECT_EQ(Map, BeastIndoorMap);
                    ++BeastIndoor;
                } else {
                    EXPECT_EQ(std::find(Halls.begin(), Halls.end(), Map), Halls.end()) << "fight " << Fight;
                    // The newest hall goes in front and the oldest drops off the back, which keeps
                    // the history at three.
                    Halls.push_front(Map);
                    Halls.pop_back();
                }
            } else {
                ++Outdoor;
            }
            const int32_t Track = PickArenaTrack(C, Beast);
            if (Beast) {
                // Beast fights get no track from the draw. The jump to the next fight leaves
                // Tracks as it was, so the last five real picks still count after the beast.
                EXPECT_EQ(Track, -1);
                continue;
            }
            ASSERT_GE(Track, 0);
            ASSERT_LT(Track, ArenaTrackCount);
            EXPECT_EQ(std::find(Tracks.begin(), Tracks.end(), Track), Tracks.end()) << "fight " << Fight;
            Tracks.push_front(Track);
            Tracks.pop_back();
        }
        // The counters swing the draw both ways: both kinds come up often.
        EXPECT_GT(Indoor, 60);
        EXPECT_GT(Outdoor, 60);
        // Without at least one beast fight indoors, the check against BeastIndoorMap above would
        // pass without having run.
        EXPECT_GT(BeastIndoor, 0);
    }
}

TEST(ArenaMaps, PickFreshShiftsItsHistoryAndStoresThePickFirst) {
    SetRandomSeed(99);
    // Three of the five values are barred, so two are free at each step. From {2, 3, 4} the pick
    // is 0 or 1; after a 0 the history is {0, 2, 3}, and 1 and 4 are free.
    std::array<int32_t, 3> H{2, 3, 4};
    for (int32_t I = 0; I < 20; ++I) {
        // PickFresh writes its pick into H, so the old history has to be copied first to be
        // compared with the result.
        const std::array<int32_t, 3> Before = H;
        const int32_t P = PickFresh(H, 5);
        ASSERT_GE(P, 0);
        ASSERT_LT(P, 5);
        EXPECT_EQ(std::find(Before.begin(), Before.end(), P), Before.end());
        EXPECT_EQ(H[0], P);
        EXPECT_EQ(H[1], Before[0]);
        EXPECT_EQ(H[2], Before[1]);
    }
}

// The place on the circle is given as a fraction of a full turn. Fraction 0 lies on the -z side of
// the centre, 0.25 on the -x side and 0.5 on the +z side.
TEST(ArenaMaps, TheCirclePlacesFaceTheCentre) {
    const TA3f Centre{-300, 0, 300};
    struct Row {
        float F;
        TA3f Pos, Facing;
    };
    // One sixth of a turn is 60 degrees, so the last row expects a place S = R sin 60 to the -x
    // side and Cs = R cos 60 to the -z side. Dividing both by R gives the unit vector back to the
    // centre.
    const float R = ArenaCircleRadius, S = R * std::sin(std::numbers::pi_v<float> / 3), Cs = R * std::cos(std::numbers::pi_v<float> / 3);
    for (const Row& W : {Row{0, {-300, 0, 300 - R}, {0, 0, 1}}, Row{0.5f, {-300, 0, 300 + R}, {0, 0, -1}},
                         Row{0.25f, {-300 - R, 0, 300}, {1, 0, 0}}, Row{1.0f / 6, {-300 - S, 0, 300 - Cs}, {S / R, 0, Cs / R}}}) {
        SCOPED_TRACE(W.F);
        const TA4x3f M = PlaceOnCircle(Centre, W.F);
        for (size_t I = 0; I < 3; ++I) {
            // Row 3 of the matrix holds the position and row 2 the facing. Positions get the wider
            // tolerance because their numbers are in the hundreds, while a facing has length 1.
            EXPECT_NEAR(M[3][I], W.Pos[I], 1e-3f);
            EXPECT_NEAR(M[2][I], W.Facing[I], 1e-5f);
        }
    }
    // Both spots lie 200 from the centre along z: the player at 300 + 200 = 500 looking to -z, the
    // opponent at 300 - 200 = 100 looking to +z and raised by 5.
    const TA4x3f P = PlayerSpot(Centre), O = OpponentSpot(Centre);
    EXPECT_EQ(P[3], (TA3f{-300, 0, 500}));
    EXPECT_EQ(P[2], (TA3f{0, 0, -1}));
    EXPECT_EQ(O[3], (TA3f{-300, 5, 100}));
    EXPECT_EQ(O[2], (TA3f{0, 0, 1}));
}

TEST(ArenaMaps, EveryTemplatesSetUpPlacesItsSidesApartFacingTheCentre) {
    const TA3f Centre = ArenaMaps()[3].Centre;
    for (const TArenaMatch& Template : ArenaMatchTemplates) {
        // The templates are shared constants, so the set-up is done on a copy.
        TArenaMatch M = Template;
        InitMatch(M, 3);
        SCOPED_TRACE(ArenaMatchNames[size_t(M.Kind)]);
        const TFightSetUp S = FightSetUp(M, Centre);
        EXPECT_EQ(int32_t(S.Team.size()), M.TeamSize);
        EXPECT_EQ(S.Beast, M.Kind == MatchBeast);
        // A count of rounds belongs to the elimination match; 0 means that one fight decides, as
        // the test of the fight's end shows.
        EXPECT_EQ(S.RoundsToWin, M.Kind == MatchElimination ? EliminationRounds : 0);
        // Rank -1 stands for a fight without weapons, the value for which OpponentRecord leaves
        // both hands empty.
        EXPECT_EQ(S.OpponentRank, M.Kind == MatchPugilism ? -1 : M.OppRank);
        // All starts with the team and takes the opponents after it, so the checks at the end
        // compare each fighter with those of both sides.
        std::vector<TA4x3f> All = S.Team;
        std::vector<uint32_t> Factions;
        for (const TFightPlace& P : S.Opponents) {
            All.push_back(P.At);
            Factions.push_back(P.Faction);
            EXPECT_EQ(P.Idle, M.Kind == MatchFray);
            // The opponents stand on the -z side, the team on the +z side (a Fray's five go round).
            if (M.Kind != MatchFray) EXPECT_LT(P.At[3][2], Centre[2]);
            EXPECT_NE(P.Faction, 1u);   // never the player's side
        }
        for (const TA4x3f& T : S.Team) EXPECT_GT(T[3][2], Centre[2]);
        EXPECT_EQ(S.Opponents.size(), M.Kind == MatchFray ? 5u : M.Kind == MatchDoubles ? 2u : M.Kind == MatchSkirmish ? 3u : 1u);
        if (M.Kind == MatchFray) {
            // The order in which the five are placed is not part of the rule, so the factions are
            // sorted first. Five different values mean that the fighters of a Fray are enemies of
            // one another too.
            std::sort(Factions.begin(), Factions.end());
            EXPECT_EQ(Factions, (std::vector<uint32_t>{8, 16, 32, 128, 256}));
        }
        // The facing is tested by the sign of a dot product on the ground plane: above 0 means
        // that the fighter looks less than a quarter turn away from the centre. An exact aim is
        // not asked for.
        for (size_t I = 0; I < All.size(); ++I) {
            // Everyone faces the centre, and nobody stands inside another.
            const TA3f ToCentre{Centre[0] - All[I][3][0], 0, Centre[2] - All[I][3][2]};
            EXPECT_GT(ToCentre[0] * All[I][2][0] + ToCentre[2] * All[I][2][2], 0) << I;
            // Starting at I + 1 takes each pair once. The distance ignores height, so raising a
            // fighter does not count as keeping apart.
            for (size_t J = I + 1; J < All.size(); ++J)
                EXPECT_GT(std::hypot(All[I][3][0] - All[J][3][0], All[I][3][2] - All[J][3][2]), 90.0f) << I << " " << J;
        }
    }
}

TEST(ArenaFighters, TheBeastOfEachVariantCarriesItsGearAndIsTheSameForASeed) {
    // One entry for each variant: the item in the hand, then the worn items in the order in which
    // Equip must list them. Gear is indexed by the variant, so BeastVariants may not grow past
    // these six entries without a new one here.
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> Gear{
        {68, {}}, {68, {}}, {68, {}}, {68, {508, 505, 507, 506}}, {519, {528, 526, 527, 531}}, {542, {532, 503, 534, 533}}};
    for (uint32_t Seed : {3u, 77u, 2024u}) {
        for (int32_t V = 0; V < BeastVariants; ++V) {
            SCOPED_TRACE(std::to_string(Seed) + " variant " + std::to_string(V));
            SetRandomSeed(Seed);
            // The randomiser remembers voices apart from the random seed. Both have to be reset
            // before each roll, or the second record could differ from the first although the seed
            // is the same.
            ForgetRandomiserVoices();
            const TQVCharacter B = BeastRecord(V);
            SetRandomSeed(Seed);
            ForgetRandomiserVoices();
            EXPECT_EQ(BeastRecord(V), B);
            EXPECT_EQ(B.Profession, BeastProfession);
            EXPECT_FLOAT_EQ(B.CmbSkill, 100);
            EXPECT_EQ(std::string(B.Voice.data()), GetVoicePrefix(B) + "01");
            EXPECT_GE(B.VoicePitch, 0.9f);
            // The small addition allows for rounding when the pitch lands on the upper end of its
            // range.
            EXPECT_LE(B.VoicePitch, 1.07f + 1e-6f);
            EXPECT_GT(SumSkillLevels(B), 0);
            // One skill level takes 5000 points, so the points divided by 5000 are the most levels
            // that the beast can have.
            EXPECT_LE(SumSkillLevels(B), BeastSkillPoints / 5000);
            EXPECT_EQ(B.HandEq[0].iUID, Gear[size_t(V)].first);
            // The hand holds a reference to an item by its UID; the item itself must be in the
            // inventory, and once, not twice.
            EXPECT_EQ(CountInvItem(B, Gear[size_t(V)].first), 1);
            std::vector<uint32_t> Worn;
            for (const TGameItemRef& R : B.Equip) Worn.push_back(R.iUID);
            EXPECT_EQ(Worn, Gear[size_t(V)].second);
            EXPECT_FLOAT_EQ(B.Trustfulness, -100);
            EXPECT_FLOAT_EQ(B.Bravery, 100);
            EXPECT_FLOAT_EQ(B.Friendliness, -100);
        }
    }
}

// Equal seeds must give equal opponents, so the record is rolled twice with the same resets as for
// the beast. The temperament expected is the beast's too.
TEST(ArenaFighters, AnOpponentIsRolledForItsTierAndFightsWithoutWeaponsAtRankMinusOne) {
    for (uint32_t Seed : {5u, 901u}) {
        for (int32_t Tier : {0, 3, 5}) {
            SCOPED_TRACE(std::to_string(Seed) + " tier " + std::to_string(Tier));
            SetRandomSeed(Seed);
            ForgetRandomiserVoices();
            const TQVCharacter O = OpponentRecord(Tier, -1);
            SetRandomSeed(Seed);
            ForgetRandomiserVoices();
            EXPECT_EQ(OpponentRecord(Tier, -1), O);
            EXPECT_EQ(O.HandEq[0].iUID, 0u);
            EXPECT_EQ(O.HandEq[1].iUID, 0u);
            EXPECT_FLOAT_EQ(O.Trustfulness, -100);
            EXPECT_FLOAT_EQ(O.Bravery, 100);
            EXPECT_FLOAT_EQ(O.Friendliness, -100);
        }
    }
}

// -- Fight copies ----------------------------------------------------------------------------------

TQVCharacter Fighter(int32_t Bands, uint32_t FirstItem) {
    TQVCharacter C;
    InitDefaultCharacter(C);
    // Spreads Bands over up to seven skills, filling each before the next. 12 bands give one skill
    // of 60000. The limit of 13 gives 65000, which still fits in 16 bits, while 14 would be 70000
    // and wrap round.
    for (int32_t S = 0; S < 7 && Bands > 0; ++S) {
        const int32_t B = std::min(Bands, 13);
        C.Skill[size_t(S)].SklLvl = uint16_t(B * 5000);
        Bands -= B;
    }
    // Two loose items in the bag, +90 and +91, which the tests later expect not to find in a fight
    // copy.
    C.Inventory.AddItem(FirstItem + 90, 0);
    C.Inventory.AddItem(FirstItem + 91, 0);
    // Loadout r holds a sword r and a worn item r.
    for (uint32_t R = 0; R < 6; ++R) {
        TCharacterLoadout L;
        L.HandEq[0].iUID = FirstItem + R;
        L.Equip.push_back({});
        L.Equip.back().iUID = FirstItem + 50 + R;
        C.Loadout.push_back(L);
    }
    // Values that a copy has to replace: the hand item +99 belongs to no loadout, and a skill of 3
    // is not a result that any row below expects.
    C.HandEq[0].iUID = FirstItem + 99;
    C.CmbSkill = 3;
    return C;
}

bool Wears(const TQVCharacter& C, uint32_t UID) {
    return std::any_of(C.Equip.begin(), C.Equip.end(), [&](const TGameItemRef& R) { return R.iUID == UID; });
}

// PrepareFighters must choose a loadout by rank, with the match's cap above it, and work the
// combat skill out from the bands, all on copies.
TEST(ArenaFights, FightCopiesLeaveTheirSourcesIntactAndFightInTheirRankedLoadout) {
    struct Row {
        int32_t Kind;
        int32_t RankCap;
        int32_t PlayerBands, HirelingBands;
        uint32_t PlayerLoadout, HirelingLoadout;
        float PlayerSkill, HirelingSkill;
    };
    // The skills fit 10 x (bands + 1), held at 100: 3 bands give 40, 7 give 80 and 12 give 100.
    // The loadout is the fighter's rank or the cap, whichever is lower: 12 bands reach loadout 5
    // in the duel, but in the doubles 9 and 10 bands both stop at 2.
    for (const Row& W : {Row{MatchDuel, 5, 3, 12, 1, 5, 40, 100}, Row{MatchDoubles, 2, 9, 10, 2, 2, 100, 100},
                         Row{MatchPugilism, 0, 0, 7, 0, 0, 10, 80}}) {
        SCOPED_TRACE(int32_t(W.Kind));
        TQVCharacter Player = Fighter(W.PlayerBands, 1000), Made = Fighter(W.HirelingBands, 2000), Hired = Fighter(4, 3000);
        // Whole records are kept, so that a change to any compared field of a source shows up
        // after the copies are made.
        const TQVCharacter PlayerBefore = Player, MadeBefore = Made, HiredBefore = Hired;
        // The roster lists Hired before Made, the reverse of the order of entry. This tells the
        // two orders apart in the handles below.
        std::vector<TQVCharacter*> Roster{&Hired, &Made};
        TArenaFight F;
        F.Match.Kind = W.Kind;
        F.Match.RankCap = W.RankCap;
        // The player first, the hireling the player made second: the player controls the made one.
        const std::vector<TFightEntrant> Entered{{&Player, true}, {&Made, true}, {&Hired, false}};
        PrepareFighters(F, Player, Roster, Entered);
        EXPECT_EQ(Player, PlayerBefore);
        EXPECT_EQ(Made, MadeBefore);
        EXPECT_EQ(Hired, HiredBefore);
        ASSERT_EQ(F.Copies.size(), 3u);
        // A handle is the team bit with the place in the roster counted from 1, and 0 for the
        // player. Made is entered second but stands second in the roster too, behind Hired, so the
        // handles read 0, 2, 1.
        EXPECT_EQ(F.Copies[0].Handle, FighterTeamBit | 0);
        EXPECT_EQ(F.Copies[1].Handle, FighterTeamBit | 2);
        EXPECT_EQ(F.Copies[2].Handle, FighterTeamBit | 1);
        // PlayerCopy is an index into Copies and not a handle: Copies[1] carries the handle with
        // number 2.
        EXPECT_EQ(F.PlayerCopy, 1);
        const TQVCharacter& P = *F.Copies[0].Record;
        const TQVCharacter& M = *F.Copies[1].Record;
        // The chosen loadout has been worked into the hands and Equip, so the copy takes no list
        // of loadouts into the fight.
        EXPECT_TRUE(P.Loadout.empty());
        EXPECT_FLOAT_EQ(P.CmbSkill, W.PlayerSkill);
        EXPECT_FLOAT_EQ(M.CmbSkill, W.HirelingSkill);
        EXPECT_TRUE(Wears(P, 1050 + W.PlayerLoadout));
        EXPECT_TRUE(Wears(M, 2050 + W.HirelingLoadout));
        EXPECT_EQ(P.Name, Player.Name);
        // The remainder by 1000 strips the fighter's base number: swords leave 0 to 5, worn items
        // 50 to 55 and the bag 90 and 91. Item 1001 passes, 1090 would fail.
        for (const auto& C : F.Copies) {
            // The bag stays home: the copy carries what its hands hold and nothing else.
            for (const TCharItem& I : C.Record->Inventory.CItem) EXPECT_LT(I.ItmUID % 1000, 50u);
            // Pugilism empties both sets of hands and with them the inventory. Worn items stay,
            // since the Wears checks above hold for this row as well.
            if (W.Kind == MatchPugilism) {
                EXPECT_EQ(C.Record->HandEq[0].iUID, 0u);
                EXPECT_EQ(C.Record->HandEq2[0].iUID, 0u);
                EXPECT_TRUE(C.Record->Inventory.CItem.empty());
            }
        }
        if (W.Kind != MatchPugilism) {
            EXPECT_EQ(P.HandEq[0].iUID, 1000 + W.PlayerLoadout);
            EXPECT_EQ(CountInvItem(P, 1000 + W.PlayerLoadout), 1);
        }
        // The lookup leads from a handle back to the source record and not to the copy, which is
        // how health and rewards reach the roster. Number 7 is past the three records and gives
        // null.
        EXPECT_EQ(FindFighterRecord(F, FighterTeamBit | 2), &Made);
        EXPECT_EQ(FindFighterRecord(F, FighterTeamBit), &Player);
        EXPECT_EQ(FindFighterRecord(F, 7), nullptr);
    }
}

// -- The fight's end ------------------------------------------------------------------------------------

struct TFightBodies {
    // Each body is allocated on its own, so the references from Add and the pointers in List stay
    // valid while the vectors grow. Owned frees the bodies; List is the plain view that the fight
    // functions take.
    std::vector<std::unique_ptr<TMotileDynamics>> Owned;
    std::vector<TMotileDynamics*> List;
    TMotileDynamics& Add(uint32_t Faction, uint32_t Status, float MaxStamina = 1) {
        Owned.push_back(std::make_unique<TMotileDynamics>());
        TMotileDynamics& B = *Owned.back();
        B.Faction = Faction;
        B.MStatus = Status;
        B.MaxStamina = MaxStamina;
        // The behaviour holds the combat points, which the reward tests set and read, so each body
        // gets one.
        B.Behaviour = std::make_unique<TMotileBehaviour>(&B);
        List.push_back(&B);
        return B;
    }
};

// Puts recorders in place of the game's reactions. Calls with an effect on the roster or the
// player go into Log in order; State and Menu keep the last value, with -1 for no call.
class ArenaFightEnd : public ::testing::Test {
protected:
    void SetUp() override {
        InitDefaultCharacter(Player);
        InitDefaultCharacter(Hireling0);
        InitDefaultCharacter(Hireling1);
        TArenaFightHooks& H = ArenaFightHooks();
        // The hooks are one global set. Clearing them first removes whatever an earlier test
        // installed.
        H = {};
        H.SaveAfterDeath = [this] { Log.push_back("save"); };
        // The address is compared, so the log shows that the roster's own record was handed over
        // and not a copy of it.
        H.RemoveHireling = [this](TQVCharacter& R) { Log.push_back(&R == &Hireling1 ? "remove 1" : "remove ?"); };
        H.StopHeartbeat = [this] { Log.push_back("heartbeat"); };
        H.CloseGameForms = [this] { Log.push_back("forms"); };
        H.LockPlayer = [this] { Log.push_back("lock"); };
        H.ShowEndText = [this](const std::string& T) { Log.push_back(T); };
        H.SetState = [this](int32_t S) { State = S; };
        H.ShowFightMenu = [this](int32_t M) { Menu = M; };
        std::vector<TQVCharacter*> Roster{&Hireling0, &Hireling1};
        // With nobody entered this makes no copies but still fills Records: number 0 is the
        // player, 1 is Hireling0 and 2 is Hireling1. The tests below take their records from here.
        PrepareFighters(Fight, Player, Roster, {});
    }
    // The recorders hold a pointer to this fixture, so they have to go before the fixture does.
    void TearDown() override { ArenaFightHooks() = {}; }

    TQVCharacter Player, Hireling0, Hireling1;
    TArenaFight Fight;
    TFightBodies Bodies;
    std::vector<std::string> Log;
    int32_t State = -1, Menu = -1;
};

TEST_F(ArenaFightEnd, TheSideWithoutAStandingBodyLoses) {
    // A staggering body still counts as standing. What takes a body out of the fight is the fallen
    // status.
    constexpr uint32_t Up = MS_Standing, Down = FighterFallenStatus, Hit = MS_Staggering;
    struct Row {
        std::vector<std::pair<uint32_t, uint32_t>> Bodies;   // faction, status
        int32_t RoundsToWin;
        int32_t State, Menu;                                   // -1: the fight goes on
    } Rows[] = {
        {{{1, Up}, {2, Down}}, 0, FightStateWon, FightMenuEnd},
        {{{1, Hit}, {2, Down}, {3, Down}}, 0, FightStateWon, FightMenuEnd},
        {{{1, Down}, {2, Up}}, 0, FightStateLost, FightMenuEnd},
        {{{1, Down}, {1, Down}, {2, Down}}, 0, FightStateLost, FightMenuEnd},   // nobody stands: a defeat
        {{{1, Up}, {2, Up}}, 0, -1, -1},
        {{{1, Down}, {1, Up}, {8, Up}, {16, Down}}, 0, -1, -1},   // a Fray: every opponent its own side
        {{{1, Up}, {2, Down}}, 4, FightStateNextRound, FightMenuNextRound},
    };
    // No body is marked in these rows and no player body is set, so the sides alone decide the
    // result.
    for (const Row& W : Rows) {
        SCOPED_TRACE(W.Bodies.size() * 10 + size_t(W.RoundsToWin));
        TArenaFight F;
        F.RoundsToWin = W.RoundsToWin;
        TFightBodies B;
        for (auto [Faction, Status] : W.Bodies) B.Add(Faction, Status);
        State = Menu = -1;
        // The side of faction 1 is the team. With 4 rounds to win, a first victory sets the state
        // for the next round, yet this fight is over and Ended is set as for a final win.
        CheckMatchEnd(F, B.List);
        EXPECT_EQ(State, W.State);
        EXPECT_EQ(Menu, W.Menu);
        EXPECT_EQ(F.Ended, W.State >= 0);
        // An ended fight is not ended again by the next frame.
        State = -1;
        CheckMatchEnd(F, B.List);
        EXPECT_EQ(State, -1);
    }
}

TEST_F(ArenaFightEnd, AFallenTeamMemberIsDealtWithOnceAndOnlyADeadOneLeavesTheRoster) {
    struct Row {
        float MaxStamina;
        uint32_t Handle;
        std::vector<std::string> Log;
    };
    // The limit between dead and knocked down is FighterDeadStamina, held against MaxStamina:
    // 0.005 is below it and 0.5 above.
    for (const Row& W : {Row{0.005f, FighterTeamBit | 2, {"remove 1"}}, Row{0.5f, FighterTeamBit | 2, {}},
                         Row{0.005f, 2, {}}}) {   // an opponent's mark without the team bit: not the roster's
        SCOPED_TRACE(W.MaxStamina);
        Log.clear();
        TFightBodies B;
        // One standing body on each side keeps the fight open, so the fallen one is dealt with
        // while the others go on.
        B.Add(1, MS_Standing);
        B.Add(2, MS_Standing);
        TMotileDynamics& Down = B.Add(1, FighterFallenStatus, W.MaxStamina);
        TArenaFight F = {};
        // Each row works on its own copy of the records. The first row takes number 2 out, and the
        // second row must find it again.
        F.Records = Fight.Records;
        F.SetMark(Down, W.Handle);
        // Two calls stand for two frames. The handled bit set by the first keeps the second from
        // removing the hireling again.
        CheckMatchEnd(F, B.List);
        CheckMatchEnd(F, B.List);
        EXPECT_EQ(Log, W.Log);
        const bool Team = W.Handle & FighterTeamBit;
        // The handled bit is set for a fallen team member whether dead or knocked down, while an
        // opponent's mark stays as it was. The lookup below works with the bare number 2, without
        // the team bit.
        EXPECT_EQ(*F.MarkOf(Down), Team ? W.Handle | FighterHandledBit : W.Handle);
        EXPECT_FALSE(F.Ended);
        // A dead hireling's record is no longer found for the rewards.
        EXPECT_EQ(FindFighterRecord(F, 2) != nullptr, !(Team && W.MaxStamina < FighterDeadStamina));
    }
}

TEST_F(ArenaFightEnd, ThePlayersFallEndsTheirPartOnceWithTheRightText) {
    struct Row {
        float MaxStamina;
        std::vector<std::string> Log;
    };
    // The log is compared in order: a death saves the game before anything else, and a mere defeat
    // does not save at all. The other steps are the same apart from the text.
    for (const Row& W : {Row{0.001f, {"save", "heartbeat", "forms", FightDeathText, "lock"}},
                         Row{0.3f, {"heartbeat", "forms", FightDefeatText, "lock"}}}) {
        SCOPED_TRACE(W.MaxStamina);
        Log.clear();
        TFightBodies B;
        TMotileDynamics& Me = B.Add(1, FighterFallenStatus, W.MaxStamina);
        B.Add(1, MS_Standing);   // a hireling fights on
        B.Add(2, MS_Standing);
        TArenaFight F = {};
        F.Records = Fight.Records;
        // PlayerBody is what makes this fall the player's own; the mark with number 0 ties the
        // body to the player's record.
        F.PlayerBody = &Me;
        F.SetMark(Me, FighterTeamBit);
        CheckMatchEnd(F, B.List);
        CheckMatchEnd(F, B.List);
        EXPECT_EQ(Log, W.Log);
        // FallGuard and the handled bit are both set by the first call, and the log holds one set
        // of steps after two.
        EXPECT_TRUE(F.FallGuard);
        EXPECT_EQ(*F.MarkOf(Me), FighterTeamBit | FighterHandledBit);
        EXPECT_FALSE(F.Ended);
    }
}

// -- Rewards ------------------------------------------------------------------------------------------

TEST_F(ArenaFightEnd, TheRewardIsSharedByCombatPointsAmongTheTeam) {
    struct Body {
        uint32_t Handle;   // 0: an opponent
        int32_t Points;
        float Stamina;
    };
    // The reward is the rounded base times the opponents' share of lost stamina, split by points.
    // The bases fit RewardBase x (1 + Tier / 4), so tier 2 gives 1.5 and tier 4 gives 2. In the
    // duel 1125 x 30 / 40 = 843.75 becomes 844, and 1125 x 10 / 40 = 281.25 becomes 281.
    struct Row {
        const char* Name;
        int32_t Kind;
        int32_t Tier, RewardBase;
        std::vector<Body> Bodies;
        // One share for each body in the order of the list, with 0 for opponents, so that a share
        // can be matched to its body by index.
        std::vector<uint32_t> Shares;
    } Rows[] = {
        // Base round(1.5 x 1000) = 1500; D/C = 0.75 of one opponent: R = 1125; shares 30:10.
        {"duel", MatchDuel, 2, 1000, {{FighterTeamBit, 30, 1}, {FighterTeamBit | 2, 10, 1}, {0, 50, 0.25f}}, {844, 281, 0}},
        // Two opponents, one untouched: D/C = 0.5 of base round(2 x 2400) = 4800: R = 2400.
        {"doubles", MatchDoubles, 4, 2400, {{FighterTeamBit, 5, 0.5f}, {0, 0, 0}, {0, 9, 1}}, {2400, 0, 0}},
        // A Fray counts every body's points and losses: S = 40, D = 1.5 of C = 3: R = round(5000 x 0.5) = 2500.
        {"fray", MatchFray, 0, 5000, {{FighterTeamBit, 10, 1}, {0, 20, 0.5f}, {0, 10, 0}}, {625, 0, 0}},
        // No combat points on the team: nobody gets anything.
        {"no points", MatchDuel, 1, 1000, {{FighterTeamBit, 0, 1}, {0, 12, 0}}, {0, 0}},
        // No opponents: nothing to measure the fight by.
        {"no opponents", MatchDuel, 1, 1000, {{FighterTeamBit, 30, 1}}, {0}},
        // A team member whose record left the roster gets nothing; the others keep their share.
        {"gone", MatchDuel, 0, 1000, {{FighterTeamBit, 10, 1}, {FighterTeamBit | 5, 10, 1}, {0, 0, 0}}, {500, 0, 0}},
    };
    for (const Row& W : Rows) {
        SCOPED_TRACE(W.Name);
        TArenaFight F = {};
        F.Records = Fight.Records;
        F.Match.Kind = W.Kind;
        F.Match.Tier = W.Tier;
        F.Match.RewardBase = W.RewardBase;
        TFightBodies B;
        for (const Body& X : W.Bodies) {
            TMotileDynamics& M = B.Add(X.Handle ? 1 : 2, MS_Standing);
            // With a full stamina of 1, the loss can be read straight from the rows: a Stamina of
            // 0.25 is a loss of 0.75.
            M.Traits.StatStamina = 1;
            M.Stamina = X.Stamina;
            M.Behaviour->CombatPts = X.Points;
            if (X.Handle) F.SetMark(M, X.Handle);
        }
        // The records get the points as the skills' own award gives them.
        Player.Skill[0].TecDat[0] = 1;
        // The player keeps the points from row to row, so the expected record starts from the
        // state just before this award. Giving it the same share through AwardArenaSkillPoints
        // avoids repeating the arithmetic of the award here.
        TQVCharacter Expected = Player;
        const std::vector<uint32_t> Shares = ShareFightRewards(F, B.List);
        EXPECT_EQ(Shares, W.Shares);
        AwardArenaSkillPoints(Expected, W.Shares[0]);
        EXPECT_EQ(Player, Expected);
        // A body's points go back to 0 once its record has been dealt with, even when the share
        // was 0, so they cannot count a second time. Opponents, and members whose record is gone,
        // keep theirs.
        for (size_t I = 0; I < W.Bodies.size(); ++I)
            EXPECT_EQ(B.List[I]->Behaviour->CombatPts, W.Bodies[I].Handle && FindFighterRecord(F, W.Bodies[I].Handle) ? 0 : W.Bodies[I].Points);
    }
}

TEST_F(ArenaFightEnd, HealthGoesIntoTheRecordsAndComesBackAsStamina) {
    TFightBodies B;
    TMotileDynamics& Me = B.Add(1, MS_Standing);
    // Health is stored as a fraction of StatStamina, scaled to 65535: the maximum is 0.4 / 0.5 =
    // 0.8 and the current value 0.1 / 0.5 = 0.2. Bodies with a different full stamina can
    // therefore use the same record.
    Me.Traits.StatStamina = 0.5f;
    Me.MaxStamina = 0.4f;
    Me.Stamina = 0.1f;
    TMotileDynamics& Them = B.Add(2, MS_Standing);
    Them.Traits.StatStamina = 0.5f;
    Fight.SetMark(Me, FighterTeamBit);
    // Hireling1 has no body in this fight, so storing the health must leave its record alone.
    const TQVCharacter OthersBefore = Hireling1;
    StoreFightHealth(Fight, B.List);
    EXPECT_EQ(Player.Health[1], 52428);   // round(0.8 x 65535)
    EXPECT_EQ(Player.Health[0], 13107);   // round(0.2 x 65535)
    EXPECT_EQ(Hireling1, OthersBefore);
    // The way back is 52428 / 65535 x 0.5 = 0.4 for the maximum. The current stamina starts at
    // that maximum, not at the stored 0.2: a fighter enters rested but keeps the lasting loss.
    RestoreStamina(Them, Player);
    EXPECT_NEAR(Them.MaxStamina, 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ(Them.Stamina, Them.MaxStamina);
}

// -- The round fighter ------------------------------------------------------------------------------

TEST(ArenaRounds, TheRoundFightersResetWaitsForTheSimulationsTimerQueue) {
    TMotileDynamics Body;
    TMotileDynamics Foe;
    Body.MaxStamina = 0.6f;
    Body.Stamina = 0.1f;
    // Dead, short of stamina and with an opponent set: each of these must have changed once the
    // reset has run, and none before.
    Body.MStatus = MS_Dead;
    Body.Motor.Opponent = &Foe;
    TRoundReset R;
    R.Spot = {-300, 0, 500};
    R.Height = 0.5f;
    QueueRoundReset(Body, R);
    // The main thread has only asked: the body is as the fight left it.
    EXPECT_TRUE(RoundResetPending());
    EXPECT_FLOAT_EQ(Body.Stamina, 0.1f);
    EXPECT_EQ(Body.Motor.Opponent, &Foe);
    // A second request replaces the first: the queue holds one.
    R.Height = 1;
    QueueRoundReset(Body, R);
    // Running the queue by hand takes the place of the simulation, which makes the moment of the
    // reset exact in the test.
    RunPersistentActions(SimTimerQueue());
    EXPECT_FALSE(RoundResetPending());
    // The reset fills the stamina up to MaxStamina, 0.6 here, and not up to 1, so the loss from
    // earlier rounds stays.
    EXPECT_FLOAT_EQ(Body.Stamina, 0.6f);
    // The expected height is that for a Height of 1, the value in the second request.
    EXPECT_FLOAT_EQ(Body.CharHgt, 108.3f - 11.1f);
    EXPECT_EQ(Body.CSeq, RoundFighterSequence);
    EXPECT_EQ(Body.PoseBlendKey, -1);
    EXPECT_EQ(Body.MStatus, RoundFighterStatus);
    EXPECT_EQ(Body.Motor.Opponent, nullptr);
    EXPECT_TRUE(Body.Motor.InCombat);
    // A forgotten request never runs.
    Body.Stamina = 0.2f;
    QueueRoundReset(Body, R);
    // After this the queue is run again: a request still alive would lift the stamina from 0.2
    // back to 0.6.
    ForgetRoundReset();
    RunPersistentActions(SimTimerQueue());
    EXPECT_FLOAT_EQ(Body.Stamina, 0.2f);
    EXPECT_FALSE(RoundResetPending());
}

TEST(ArenaRounds, AFightersStaminaWaitsUntilItsBodyHasJoined) {
    TMotileDynamics A, B;
    for (TMotileDynamics* X : {&A, &B}) {
        X->Traits.StatStamina = 0.5f;
        X->Stamina = X->MaxStamina = 1;
    }
    // The requests carry health on the scale of 65535. For A the first would give about 0.25 and
    // its replacement gives 13107 / 65535 x 0.5 = 0.1, so the result tells which was used. B's
    // 65535 gives its full 0.5.
    QueueFightStamina(A, 32768);
    QueueFightStamina(B, 65535);
    QueueFightStamina(A, 13107);   // replaces A's first request
    // PS_Initialised is the sign that a body has joined. B gets it and A does not, so a single run
    // of the queue shows both cases.
    B.PCState |= PS_Initialised;
    RunPersistentActions(SimTimerQueue());
    // B has joined and takes its record's stamina; A, not yet joined, keeps waiting.
    EXPECT_FLOAT_EQ(B.MaxStamina, 0.5f);
    EXPECT_FLOAT_EQ(B.Stamina, 0.5f);
    EXPECT_FALSE(FightStaminaPending(B));
    EXPECT_FLOAT_EQ(A.Stamina, 1);
    EXPECT_TRUE(FightStaminaPending(A));
    A.PCState |= PS_Initialised;
    RunPersistentActions(SimTimerQueue());
    EXPECT_NEAR(A.MaxStamina, 0.1f, 1e-6f);
    EXPECT_FALSE(FightStaminaPending(A));
    // When no body waits any longer, the action leaves the queue by itself instead of running on
    // with nothing to do.
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
    // A body that goes before it joined is forgotten: nothing runs for it.
    TMotileDynamics C;
    QueueFightStamina(C, 100);
    ForgetFightStamina(C);
    // C is marked as joined after it was forgotten. If its stamina stays at 1, the forgetting did
    // it and not a body still waiting to join.
    C.PCState |= PS_Initialised;
    RunPersistentActions(SimTimerQueue());
    EXPECT_FLOAT_EQ(C.Stamina, 1);
    EXPECT_EQ(PersistentActionCount(SimTimerQueue()), 0);
}

// -- The match board's rules ---------------------------------------------------------------------------

TBoardCharacter Char(int32_t Rank, bool Controllable = false, bool Merchant = false) { return {Rank, Controllable, Merchant}; }

// A built order lists the hirelings first and the player last. The rules go through it and enter
// those of sufficient rank until the team is full, with at most one controllable fighter among
// them; the rest become available in code order.
TEST(MatchBoardRules, TheEntryOrderProposesTheFirstFightersOfTheMatchesRank) {
    struct Row {
        const char* Name;
        std::vector<TBoardCharacter> Chars;   // 0 the player, then the hirelings
        // The codes are indices into Chars. In "the player first" the order 0, 1, 2 enters 0,
        // passes over 1 because a controllable fighter is already in, and enters 2.
        std::vector<int32_t> Order;           // empty: built
        int32_t MinRank, TeamSize;
        std::vector<int32_t> Entered, Available, OrderAfter;
        const char* Caption;
        bool Enter;
    } Rows[] = {
        {"no hirelings", {Char(0, true)}, {}, 0, 1, {0}, {}, {0}, "Entered 1/1", true},
        {"doubles, two controllable", {Char(2, true), Char(2, true), Char(2)}, {}, 0, 2, {1, 2}, {0}, {1, 2, 0}, "Entered 2/2", true},
        {"doubles, the player first", {Char(2, true), Char(2, true), Char(2)}, {0, 1, 2}, 0, 2, {0, 2}, {1}, {0, 1, 2}, "Entered 2/2", true},
        {"below the rank", {Char(1, true), Char(3), Char(0)}, {}, 2, 1, {1}, {0, 2}, {1, 2, 0}, "Entered 1/1", true},
        {"nobody of the rank", {Char(1, true), Char(1)}, {}, 2, 1, {}, {0, 1}, {1, 0}, "Entered 0/1", false},
        {"a merchant", {Char(5, true), Char(5, false, true), Char(5)}, {}, 0, 3, {2, 0}, {}, {EntryMerchantCode, 2, 0}, "Entered 2/3", false},
        {"skirmish", {Char(3, true), Char(3), Char(3), Char(3), Char(3)}, {4, 0, 3, 2, 1}, 0, 3, {4, 0, 3}, {1, 2}, {4, 0, 3, 2, 1}, "Entered 3/3", true},
    };
    for (const Row& W : Rows) {
        SCOPED_TRACE(W.Name);
        // AddParticipants builds or changes the order it is given, so each row works on a copy. A
        // merchant's code is replaced by EntryMerchantCode, which keeps the place in the order but
        // appears in neither list.
        std::vector<int32_t> Order = W.Order;
        const TBoardLists L = AddParticipants(W.Chars, Order, W.MinRank, W.TeamSize);
        EXPECT_EQ(L.Entered, W.Entered);
        EXPECT_EQ(L.Available, W.Available);
        EXPECT_EQ(Order, W.OrderAfter);
        EXPECT_EQ(EnteredCaption(int32_t(L.Entered.size()), W.TeamSize), W.Caption);
        // Entering takes a full team: 2 of 3 is refused just as 0 of 1 is.
        EXPECT_EQ(MayEnterMatch(L, W.TeamSize), W.Enter);
    }
}

TEST(MatchBoardRules, DropsSwapAppendOrReplaceAndMoveTheFighterInTheEntryOrder) {
    // Codes 0 and 1 are controllable and may not fight together, 2 and 3 are plain fighters of the
    // same rank, and 4 is below the rank of 1 that the drops ask for.
    const std::vector<TBoardCharacter> Chars{Char(2, true), Char(2, true), Char(2), Char(2), Char(0)};
    struct Row {
        const char* Name;
        TBoardLists Before;
        std::vector<int32_t> Order;
        bool FromEntered;
        // Row_ counts from 0 in the list the drag came from. Hit counts from 1 in the entered
        // list, with 0 for the empty space below its rows. In "onto a row", Row_ 1 is code 3 and
        // Hit 2 is the place of code 2, so the two swap.
        int32_t Row_, Hit, TeamSize;
        bool Taken;
        TBoardLists After;
        std::vector<int32_t> OrderAfter;
    } Rows[] = {
        // The second controllable one swaps with the first and heads the order.
        {"controllable swap", {{1, 2}, {0, 3, 4}}, {1, 2, 3, 0}, false, 0, 2, 2, true, {{0, 2}, {1, 3, 4}}, {0, 1, 2, 3}},
        {"onto a row", {{1, 2}, {0, 3, 4}}, {1, 2, 3, 0}, false, 1, 2, 2, true, {{1, 3}, {0, 2, 4}}, {1, 3, 2, 0}},
        {"append", {{1}, {0, 2, 3, 4}}, {1, 2, 3, 0}, false, 2, 0, 2, true, {{1, 3}, {0, 2, 4}}, {1, 3, 2, 0}},
        // A full list's last row goes back to the end of the available list; the newcomer heads the order.
        {"replace the last", {{1, 2}, {0, 3, 4}}, {1, 2, 3, 0}, false, 1, 0, 2, true, {{1, 3}, {0, 4, 2}}, {3, 1, 2, 0}},
        {"reorder in the entered list", {{1, 2, 3}, {0, 4}}, {1, 2, 3, 0}, true, 2, 1, 3, true, {{3, 2, 1}, {0, 4}}, {3, 1, 2, 0}},
        {"own empty space", {{1, 2}, {0, 3, 4}}, {1, 2, 3, 0}, true, 1, 0, 3, false, {{1, 2}, {0, 3, 4}}, {1, 2, 3, 0}},
        {"below the rank", {{1}, {0, 2, 3, 4}}, {1, 2, 3, 0}, false, 3, 0, 2, false, {{1}, {0, 2, 3, 4}}, {1, 2, 3, 0}},
        // A code the order lacks is taken into it (the player's own, here).
        {"missing code", {{2}, {0, 3, 4}}, {2, 3}, false, 0, 0, 2, true, {{2, 0}, {3, 4}}, {2, 0, 3}},
    };
    for (const Row& W : Rows) {
        SCOPED_TRACE(W.Name);
        TBoardLists L = W.Before;
        std::vector<int32_t> Order = W.Order;
        // The 1 is the match's lowest rank. In "controllable swap" the drop lands on row 2, yet
        // code 0 takes the place of code 1, because the rule of one controllable fighter goes
        // before the place of the drop.
        EXPECT_EQ(DropOnEntered(L, Chars, Order, W.FromEntered, W.Row_, W.Hit, 1, W.TeamSize), W.Taken);
        // Lists and order are compared for refused drops too, so a drop that is not taken must
        // leave everything as it was.
        EXPECT_EQ(L.Entered, W.After.Entered);
        EXPECT_EQ(L.Available, W.After.Available);
        EXPECT_EQ(Order, W.OrderAfter);
    }
    // Taken out again: back into the available list in code order; the order keeps it.
    TBoardLists L{{3, 1}, {0, 2, 4}};
    EXPECT_TRUE(DropOnAvailable(L, false, 0));
    EXPECT_EQ(L.Entered, (std::vector<int32_t>{1}));
    EXPECT_EQ(L.Available, (std::vector<int32_t>{0, 2, 3, 4}));
    // A drop from the available list onto itself is not taken, nor is one from row 5, which is
    // past the end of the entered list.
    EXPECT_FALSE(DropOnAvailable(L, true, 0));
    EXPECT_FALSE(DropOnAvailable(L, false, 5));
}

// -- The roster's side ------------------------------------------------------------------------------

class ArenaHubRoster : public ::testing::Test {
protected:
    void SetUp() override {
        // The arena's state, the hub and the hooks are global, so they are reset before each test
        // and again after it.
        ArenaState() = {};
        ArenaHub() = {};
        ArenaFightHooks() = {};
        InitDefaultCharacter(Player.Character);
        Player.Character.Name = StrToCStr("Aldric");
        Player.Money = 0x0103;
        // A made hireling of rank 3, a merchant, a hired combatant of rank 5.
        for (auto [Flags, Bands, Name] : {std::tuple{HirelingCreated, 6, "Bera"}, std::tuple{HirelingMerchant, 0, "Cole"},
                                          std::tuple{HirelingCombatant, 12, "Dain"}}) {
            THireling H;
            H.Flags = Flags;
            // The bands set the ranks: 6 give rank 3, none give rank 0 and 12 give rank 5. With
            // the player as 0, Bera gets code 1, Cole 2 and Dain 3.
            H.CData = std::make_shared<TQVCharacter>(Fighter(Bands, 4000));
            H.CData->Name = StrToCStr(Name);
            ArenaState().Hirelings.push_back(H);
        }
        ArenaState().ArenaMatches[0].TeamSize = 2;
        ArenaState().ArenaMatches[0].Kind = MatchDoubles;
        ArenaState().ArenaMatches[3].MinRank = 4;
        // The current match is taken over after the first one has been made a doubles;
        // PrepareMatchFighters later reads its kind from here.
        ArenaState().CurrentMatch = ArenaState().ArenaMatches[0];
    }
    void TearDown() override {
        ArenaState() = {};
        ArenaHub() = {};
        ArenaFightHooks() = {};
    }
    TPlayerState Player;
};

TEST_F(ArenaHubRoster, TheBoardSeesTheRosterInCodeOrderWithRanksAndTheMerchantSetApart) {
    const TMatchBoardData D = MatchBoardFromRoster(Player);
    ASSERT_EQ(D.Characters.size(), 4u);
    const std::vector<std::tuple<std::string, int32_t, bool, bool>> Expected{
        {"Aldric", 0, true, false}, {"Bera", 3, true, false}, {"Cole", 0, false, true}, {"Dain", 5, false, false}};
    for (size_t I = 0; I < 4; ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(D.Characters[I].Name, std::get<0>(Expected[I]));
        EXPECT_EQ(D.Characters[I].Char.Rank, std::get<1>(Expected[I]));
        EXPECT_EQ(D.Characters[I].Char.Controllable, std::get<2>(Expected[I]));
        EXPECT_EQ(D.Characters[I].Char.Merchant, std::get<3>(Expected[I]));
    }
    // The board points at the roster's own record and does not hold a copy.
    EXPECT_EQ(D.Characters[1].Record, ArenaState().Hirelings[0].CData.get());
    EXPECT_EQ(D.Matches.size(), size_t(ArenaMatchCount));
    // The order is shared with the hub by pointer, so what the player arranges on the board is
    // still there when the board is opened again.
    EXPECT_EQ(D.EntryOrder, &ArenaHub().EntryOrder);
    EXPECT_EQ(D.Money, 0x0103u);
    // The doubles proposes the made hireling and the combatant; the player, controllable like the
    // made one, waits; the merchant never shows.
    std::vector<TBoardCharacter> Chars;
    for (const TBoardEntrant& E : D.Characters) Chars.push_back(E.Char);
    const TBoardLists L = AddParticipants(Chars, ArenaHub().EntryOrder, 0, 2);
    EXPECT_EQ(L.Entered, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(L.Available, (std::vector<int32_t>{0}));
    EXPECT_EQ(ArenaHub().EntryOrder, (std::vector<int32_t>{1, EntryMerchantCode, 3, 0}));
}

TEST_F(ArenaHubRoster, TheEnteredCodesFightAsCopiesAndADeadHirelingLeavesTheRoster) {
    TArenaFight F;
    // The merchant's code and an unknown one are skipped.
    PrepareMatchFighters(F, Player, {3, 2, 0, 9});
    // Of the four codes, 3 and 0 are left, in the order of entry. Their handles keep the codes as
    // numbers, so skipping the others does not shift them.
    ASSERT_EQ(F.Copies.size(), 2u);
    EXPECT_EQ(F.Copies[0].Handle, FighterTeamBit | 3);
    EXPECT_EQ(F.Copies[1].Handle, FighterTeamBit | 0);
    EXPECT_EQ(F.PlayerCopy, 1);
    EXPECT_EQ(F.Match.Kind, MatchDoubles);
    // From here the real reactions run in place of the empty hooks from SetUp; without them the
    // fallen hireling would not leave the roster.
    InstallRosterFightHooks();
    TFightBodies B;
    B.Add(1, MS_Standing);
    B.Add(2, MS_Standing);
    // A MaxStamina of 0 is below the limit for dead. The two standing bodies on different sides
    // keep the fight itself from ending.
    TMotileDynamics& Dain = B.Add(1, FighterFallenStatus, 0);
    F.SetMark(Dain, F.Copies[0].Handle);
    // A weak pointer watches the record without keeping it alive; a shared one would hold it and
    // the last check could not succeed.
    std::weak_ptr<TQVCharacter> Record = ArenaState().Hirelings[2].CData;
    CheckMatchEnd(F, B.List);
    ASSERT_EQ(ArenaState().Hirelings.size(), 2u);
    EXPECT_EQ(CStrToPChar(ArenaState().Hirelings[1].CData->Name), "Cole");
    // Its gear went to the arsenal and its record, held by nobody else, was freed.
    EXPECT_FALSE(ArenaState().Arsenal.empty());
    EXPECT_TRUE(Record.expired());
}

TEST_F(ArenaHubRoster, AfterTheFightTheWayLeadsOnAndTheRosterIsSettled) {
    struct Row {
        const char* Name;
        int32_t Kind;
        float PlayerMaxStamina;   // < 0: the player only watched
        uint32_t PlayerMark;
        int32_t State;
        TAfterFight Way;
    } Rows[] = {
        {"the arena player dead", MatchDuel, 0.001f, FighterTeamBit | FighterHandledBit, FightStateLost, TAfterFight::MainMenu},
        {"a made hireling dead", MatchDuel, 0.001f, FighterTeamBit | FighterHandledBit | 1, FightStateLost, TAfterFight::Hub},
        {"knocked down", MatchElimination, 0.3f, FighterTeamBit | FighterHandledBit, FightStateLost, TAfterFight::Hub},
        {"a round won", MatchElimination, 0.3f, FighterTeamBit, FightStateNextRound, TAfterFight::NextRound},
        {"the last round won", MatchElimination, 0.3f, FighterTeamBit, FightStateWon, TAfterFight::Hub},
        {"watched", MatchSkirmish, -1, 0, FightStateWon, TAfterFight::Hub},
        {"forfeit", MatchElimination, 0.3f, FighterTeamBit, ForfeitState(FightStateNextRound), TAfterFight::Hub},
    };
    // The first two rows differ in the number in the mark alone. A dead body with number 0 is the
    // arena player and leads to the main menu; with number 1 it is a hireling, and the arena goes
    // on in the hub.
    for (const Row& W : Rows) {
        SCOPED_TRACE(W.Name);
        TArenaFight F;
        F.Match.Kind = W.Kind;
        TMotileDynamics Body;
        Body.MaxStamina = W.PlayerMaxStamina;
        // A negative value leaves PlayerBody null, which is how a fight that the player merely
        // watches looks.
        if (W.PlayerMaxStamina >= 0) {
            F.PlayerBody = &Body;
            F.SetMark(Body, W.PlayerMark);
        }
        EXPECT_EQ(AfterFightWay(F, W.State), W.Way);
    }
    // Leaving after a victory does not take it away. An open next round, on the other hand, is
    // given up, which sends the "forfeit" row to the hub.
    EXPECT_EQ(ForfeitState(FightStateWon), FightStateWon);
    EXPECT_EQ(ForfeitState(3), FightStateForfeit);

    // Back to the hub: the fight's health kept, the prize paid once the fight was won, everyone rested.
    for (int32_t StateBefore : {FightStateWon, FightStateLost}) {
        SCOPED_TRACE(StateBefore);
        // The prize of 48 on top of 15 makes 63. After a defeat the 15 must be unchanged.
        Player.Money = MoneyFromValue(15);
        Player.Character.Health[0] = Player.Character.Health[1] = 65535;
        // Dain does not fight here but rests with the others: 60000 + 6553 would be 66553, so the
        // value stops at 65535 and does not wrap round in 16 bits.
        ArenaState().Hirelings[2].CData->Health[1] = 60000;
        TArenaFight F;
        PrepareMatchFighters(F, Player, {0});
        F.Match.Prize = MoneyFromValue(48);
        TFightBodies B;
        TMotileDynamics& Me = B.Add(1, MS_Standing);
        Me.Traits.StatStamina = 0.5f;
        Me.MaxStamina = 0.4f;
        Me.Stamina = 0.1f;
        F.SetMark(Me, FighterTeamBit);
        B.Add(2, FighterFallenStatus);
        SettleFight(F, Player, StateBefore, B.List);
        EXPECT_EQ(TQVMoney::FromL(Player.Money).Diads(), StateBefore == FightStateWon ? 63 : 15);
        // The fight leaves 0.4 / 0.5 of 65535 = 52428, and the rest adds a tenth of the full
        // scale, 6553, which makes 58981.
        EXPECT_EQ(Player.Character.Health[1], 52428 + 6553);
        // The current value was stored as 0.1 / 0.5, that is 13107. The rest brings it up to the
        // new maximum and not just a tenth higher.
        EXPECT_EQ(Player.Character.Health[0], 52428 + 6553);
        EXPECT_EQ(ArenaState().Hirelings[2].CData->Health[1], 65535);
        EXPECT_EQ(ArenaState().Hirelings[2].CData->Health[0], 65535);
    }
}

TEST_F(ArenaHubRoster, AClickInTheHubOpensWhatTheNodeStandsFor) {
    // Builds a node with a name, cut to the node's fixed array, and an x position in the last row
    // of its world matrix.
    auto Named = [](const std::string& Name, float X) {
        auto N = std::make_unique<T3DNode>();
        std::memcpy(N->Name.data(), Name.data(), std::min(Name.size(), N->Name.size()));
        N->WrlMat[3][0] = X;
        return N;
    };
    const std::string Mark(1, char(HubNodeMark));
    // Two nodes share the name ArenaMach, and the side they stand on tells them apart: x = 420 is
    // the match board and x = -420 the roster. The longer name and the one without the mark must
    // not match.
    auto Shop = Named(Mark + "ArenaShop", -300), East = Named(Mark + "ArenaMach", 420), West = Named(Mark + "ArenaMach", -420),
         Longer = Named(Mark + "ArenaMachine", 420), Unmarked = Named("ArenaMach", 420), Body = Named("merchant", 370),
         Arm = Named("arm", 380);
    // A click hits a part of the merchant's model, so the search has to climb from the arm through
    // its parents to the node that the merchant's body owns.
    Arm->Parent = Body.get();
    TMotileDynamics Merchant;
    Merchant.CObj = Body.get();
    struct Row {
        const T3DNode* Node;
        uint32_t MerchantStatus;
        bool Dialog, ShopOpen;
        THubTarget Target;
    } Rows[] = {
        {Shop.get(), 0, false, false, THubTarget::ShopCounter},
        {East.get(), 0, false, false, THubTarget::MatchBoard},
        {West.get(), 0, false, false, THubTarget::Roster},
        {Longer.get(), 0, false, false, THubTarget::None},
        {Unmarked.get(), 0, false, false, THubTarget::None},
        {Arm.get(), 0, false, false, THubTarget::Merchant},
        {Body.get(), MS_Staggering, false, false, THubTarget::Merchant},
        {Arm.get(), MS_Held, false, false, THubTarget::None},       // busy
        {Body.get(), MS_Dead, false, false, THubTarget::None},
        {East.get(), 0, true, false, THubTarget::None},              // the board or the roster already open
        {Shop.get(), 0, false, true, THubTarget::None},              // a shop window open
    };
    for (const Row& W : Rows) {
        // The trace leaves out the first character, which is the mark on the marked nodes.
        SCOPED_TRACE(std::string(W.Node->Name.data() + 1, 9) + " " + std::to_string(W.MerchantStatus));
        Merchant.MStatus = W.MerchantStatus;
        // Whether a dialog is open is read from the hub's shared state, while an open shop window
        // is passed in. Either one blocks the click.
        ArenaHub().DialogOpen = W.Dialog;
        EXPECT_EQ(HubClickTarget(*W.Node, &Merchant, W.ShopOpen), W.Target);
    }
    ArenaHub().DialogOpen = false;
    // Without a merchant in the hub, the same arm node stands for nothing.
    EXPECT_EQ(HubClickTarget(*Arm, nullptr, false), THubTarget::None);
}

// -- The board on the GUI ------------------------------------------------------------------------------

class MatchBoardForm : public TGUITest {};

TEST_F(MatchBoardForm, TheBoardListsTheMatchesAndFollowsTheSelectionDropsAndEnter) {
    std::vector<TQVCharacter> Records(3);
    for (TQVCharacter& R : Records) InitDefaultCharacter(R);
    // The board writes the entry order through a pointer, so Order and Records must live as long
    // as the board.
    std::vector<int32_t> Order;
    TMatchBoardData D;
    for (int32_t I = 0; I < 12; ++I) {
        TArenaMatch M;
        M.Kind = I == 1 ? MatchChallenger : I == 2 ? MatchDoubles : MatchDuel;
        // Two matches to a tier: matches 0 and 1 have tier 0, and match 6 has tier 3, which the
        // table shows as "Adept".
        M.Tier = I / 2;
        M.OppRank = I / 2;
        M.TeamSize = I == 2 ? 2 : 1;
        M.Fee = I == 0 ? 0 : 0x0102;
        M.MinRank = I == 3 ? 4 : 0;
        D.Matches.push_back(M);
    }
    D.Characters = {{"Aldric", &Records[0], Char(2, true)}, {"Bera", &Records[1], Char(2)}, {"Cole", &Records[2], Char(1, false, true)}};
    D.EntryOrder = &Order;
    int32_t EnteredMatch = -1;
    std::vector<int32_t> EnteredCodes;
    D.Enter = [&](int32_t M, const std::vector<int32_t>& C) {
        EnteredMatch = M;
        EnteredCodes = C;
    };
    // The data is moved into the board, so D is not to be read after this call.
    TMatchBoard* B = OpenMatchBoard(std::move(D));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(OpenBoard(), B);
    EXPECT_EQ(B->Caption, MatchBoardCaption);
    EXPECT_EQ(B->FormClassID, FC_MatchBoard);
    ASSERT_EQ(B->MTable->Items(), 12);
    EXPECT_EQ(B->MTable->Item[1].Fields[0].St, "Challenger");
    // The challenger's row shows a dash in this column in place of a value.
    EXPECT_EQ(B->MTable->Item[1].Fields[2].St, "-");
    EXPECT_EQ(B->MTable->Item[6].Fields[1].St, "Adept");
    EXPECT_EQ(B->MTable->Item[0].Fields[3].Dw, 0u);
    // Match 0 (a duel) proposes the hireling, who comes first in the order; the merchant is nowhere.
    ASSERT_EQ(B->PTable->Items(), 1);
    EXPECT_EQ(B->PTable->Item[0].Fields[0].St, "Bera");
    ASSERT_EQ(B->CTable->Items(), 1);
    EXPECT_EQ(B->CTable->Item[0].Fields[0].St, "Aldric");
    // Finds a control by its present text. Controls is the index of the last control, so the loop
    // includes it. The entered count changes its text with each change of the lists, so it is
    // looked up anew.
    auto Caption = [&](const std::string& Text) {
        for (int32_t I = 0; I <= B->Controls; ++I)
            if (B->Control[I].FCaption == Text) return &B->Control[I];
        return static_cast<TGUIControl*>(nullptr);
    };
    ASSERT_NE(Caption("Entered 1/1"), nullptr);
    // The doubles: both fighters, the player's controllable one last in the order.
    B->MTable->SetHighlighted(3);
    // The highlight counts from 1, so row 3 is match 2, the doubles.
    ASSERT_EQ(B->PTable->Items(), 2);
    EXPECT_EQ(B->PTable->Item[1].Fields[0].St, "Aldric");
    ASSERT_NE(Caption("Entered 2/2"), nullptr);
    // Taking one out disables "Enter".
    EXPECT_TRUE(B->DropOnAvailable(false, 0));
    ASSERT_NE(Caption("Entered 1/2"), nullptr);
    EXPECT_TRUE(Caption("Enter")->State & CST_Disabled);
    // The disabled button is not the sole barrier: the call itself refuses while the team is
    // short, and the board stays open.
    EXPECT_FALSE(B->EnterMatch());
    // Rank 4 needed: nobody is proposed, and nobody can be dropped in.
    B->MTable->SetHighlighted(4);
    // Both fighters have rank 2 and the match asks for 4, so both are offered as available. The
    // merchant is missing from that list as well.
    EXPECT_EQ(B->PTable->Items(), 0);
    EXPECT_EQ(B->CTable->Items(), 2);
    EXPECT_FALSE(B->DropOnEntered(false, 0, 0));
    // Back to the doubles, which proposes both again; the hireling taken out and dropped back in
    // goes after the player in the order.
    B->MTable->SetHighlighted(3);
    // Row 0 of the entered list is the hireling with code 1, which leaves the player's 0 as the
    // first entry. Dropped back into the empty space, the hireling follows as the second.
    EXPECT_TRUE(B->DropOnAvailable(false, 0));
    EXPECT_TRUE(B->DropOnEntered(false, 0, 0));
    EXPECT_FALSE(Caption("Enter")->State & CST_Disabled);
    EXPECT_TRUE(B->EnterMatch());
    // The callback gets the index of the match counted from 0, so the highlighted row 3 arrives as
    // 2.
    EXPECT_EQ(EnteredMatch, 2);
    // The codes arrive in the order of the entered list.
    EXPECT_EQ(EnteredCodes, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Order, (std::vector<int32_t>{EntryMerchantCode, 1, 0}));
    // A successful entry closes the board, unlike the refused one above.
    EXPECT_EQ(OpenBoard(), nullptr);
}

}   // namespace
