// A headless arena Fray: N characters the randomiser rolls, spawned by the game's character spawn on
// the fight circle of an arena map the game scene loads from the sample data mkdata writes, each on
// a side of its own (the first on the team's side), fighting with the NPC brain the spawn gives
// them until the fight's end rule (CheckMatchEnd) ends the match or the time runs out. The program's
// simulation thread steps the game scene by its own passes (RunPass), driven here one pass at a
// time with the scene's clock held at the pass's step, so a seed gives the same fight to the bit
// however fast the machine runs it; the main thread's queue runs after every pass, as a frame would.
//
// The world (TFrayWorld) is made once per program: the sample data, the resource package opened as
// the game's, the character factory, the sequence set. Between fights the thread runs again with
// the game's clock paused (it takes the scene's removals as the next map is loaded, and steps
// nothing); it is stopped while a fight is stepped here.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "characters/ai/QV_MotileAI.h"
#include "characters/body/QV_MotileBody.h"
#include "characters/support/QV_BodyScene.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_ProjectEditor.h"
#include "core/maths/LM_Random.h"
#include "core/names/LM_ActionQueues.h"
#include "core/state/LM_ProgramState.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/factory/QV_FactoryFixture.h"
#include "game/data/arena/QV_Randomiser.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/arena/QV_ArenaFighters.h"
#include "game/ui/arena/QV_ArenaFights.h"
#include "game/ui/arena/QV_ArenaMaps.h"
#include "game/ui/world/QV_GameScene.h"
#include "physics/bodies/LM_Dynamics_Content.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "platform/LP_Threads.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_ScopedOverride.h"
#include "world/build/LME_GridLevels.h"
#include "world/support/LME_SampleLevelPackage.h"

// FNV-1a over raw bytes: equal only for the same bits.
inline void FrayHashBytes(uint64_t& H, const void* Data, size_t Size) {
    const auto* P = static_cast<const uint8_t*>(Data);
    for (size_t I = 0; I < Size; ++I) H = (H ^ P[I]) * 1099511628211ull;
}

// The sample data and the game's modules a fight needs, for the life of the object (one a program).
class TFrayWorld {
public:
    TFrayWorld() {
        Problem = FactoryData().Problem;
        if (!Problem.empty()) return;
        PlatMaskFloatExceptions();   // the simulation thread's floating-point state, on the stepping thread
        InitialiseMotileBodies();
        InitialisePhysics();
        ProjectManager->FRootPath = FactoryData().Temp.File("");
        ResourcePackage = std::make_unique<TPackageLibrary>();
        ResourcePackage->SetSource(FactoryData().Temp.File("Resource.lpk"));
        if (!ResourcePackage->Update()) Problem = "cannot open Resource.lpk";
        InitialiseGridLevels();
        ResetSaveGames();
    }
    ~TFrayWorld() {
        if (TSimThread* T = SimulationThread(); T && !T->Running()) T->Start();   // the module's end stops it
        FinaliseGameScene();
        FinaliseGridLevels();
        FinaliseSimulationThread();
        SceneNodeFreeHandler();
        FreeCharacterFactory();
        ResetSaveGames();
        ResourcePackage.reset();
        FinalisePhysics();
        FinaliseMotileBodies();
    }
    TFrayWorld(const TFrayWorld&) = delete;
    TFrayWorld& operator=(const TFrayWorld&) = delete;

    std::string Problem;   // empty when the world is ready
    TSampleAnimation Sample;
    const TSampleLevelPackage Levels;   // the level materials (the tile sets come from Resource.lpk)
    TScopedOverride<std::unique_ptr<TProjectManager>> Project{ProjectManager, std::make_unique<TProjectManager>()};
};

struct TFrayOptions {
    std::string Map;               // an arena map of ArenaMaps()
    TA3f Centre{};
    int32_t Fighters = 4;
    uint32_t Seed = 1;
    int32_t Tier = 2, EquipRank = 2;
    float SimSeconds = 60;         // the time limit
    bool StopAtEnd = true;         // false: run the whole time (the benchmark)
    int32_t CheckEvery = 0;        // steps between the bounds and overlap checks; 0: none
    // An open map's ground is its terrain, which the scene's ground ray does not see: a part is on
    // such a map while it stays within this distance of the centre across. 0: a hall, whose floor
    // the ray must find under every part.
    float OpenRadius = 0;
    // ... and no deeper than this below the centre: a body that came through the terrain falls
    // on for ever.
    float OpenDepth = 1000;
    // Deep inside: a sphere of one body's trunk and a sphere of another body overlapping by more
    // than this fraction of the smaller one's radius (1: its centre within the other). Bodies
    // fallen across each other overlap a little; a body passed into another overlaps deeply. Limbs
    // alone do not count: two fighters' shins or sword hands pass into each other in a clinch
    // (nearly whole, 1.95, in one match), which is no body inside another.
    float DeepInside = 1.0f;
    bool Watch = true;             // keep the account of each fighter (TFrayFighter)
};

// What one fighter did over the run: the steps its brain spent in each kind of state, the blows that
// took its stamina, how near another fighter came; and how it ended.
struct TFrayFighter {
    enum : int32_t { Fight, Chase, Flee, Watch, Other, Down, Kinds };
    std::array<int32_t, Kinds> Steps{};
    int32_t Hits = 0;              // steps on which its stamina fell
    int32_t Striking = 0, Guarding = 0;   // steps with its body striking, in its guard
    double Aggression = 0, Distance = 0;  // sums over the fighting steps: the brain's aggression, the opponent's distance
    float Nearest = 1e9f;          // the nearest any other fighter came (balance centres, across)
    float Stamina = 0, MaxStamina = 0;
    uint32_t Status = 0;
    const char* State = "";        // its brain's state at the end
    int32_t Opponent = -1;         // the index of its opponent at the end (-1 none)
};

// The kind of state (TFrayFighter's) a brain is in, and its name.
inline int32_t FrayStateKind(const TMotileDynamics& B, const char** Name) {
    const auto* A = dynamic_cast<const TMotileAI*>(B.Behaviour.get());
    *Name = "no brain";
    if (B.MStatus & MS_Limp) {
        *Name = "down";
        return TFrayFighter::Down;
    }
    if (!A) return TFrayFighter::Other;
    struct TName {
        TMotileAI::TBehaveProc Proc;
        const char* Name;
        int32_t Kind;
    };
    const TName Names[] = {{&TMotileAI::BF_Combat5, "fight", TFrayFighter::Fight},
                           {&TMotileAI::BA_Chase, "chase", TFrayFighter::Chase},
                           {&TMotileAI::BF_OpponentFlee, "flee", TFrayFighter::Flee},
                           {&TMotileAI::BF_ObserveCharacter, "observe", TFrayFighter::Watch},
                           {&TMotileAI::BF_ExpectOpponent, "expect", TFrayFighter::Watch},
                           {&TMotileAI::BF_WanderingGrid, "wander", TFrayFighter::Other},
                           {&TMotileAI::BF_HangOut, "hang out", TFrayFighter::Other},
                           {&TMotileAI::BA_Idle2, "idle", TFrayFighter::Other}};
    for (const TName& N : Names)
        if (A->BehaveFW == N.Proc) {
            *Name = N.Name;
            return N.Kind;
        }
    *Name = "other";
    return TFrayFighter::Other;
}

struct TFrayResult {
    std::string Problem;           // empty when the fight was set up and ran
    int32_t Steps = 0;             // steps run
    int32_t EndStep = -1;          // the step the match ended at; -1: it did not
    bool TeamWon = false;
    int32_t Standing = 0;          // bodies on their feet at the end
    int32_t Joined = 0;            // spawned bodies on the simulation's list of characters
    int32_t Outside = 0, Inside = 0;   // parts found without ground under them / deep inside another body
    std::string FirstFault;
    uint64_t Hash = 0;             // every part's transform at the end, and the end step
    double WallSeconds = 0;        // the stepping alone
    float DeepestOverlap = 0;      // the deepest overlap found, as a fraction of the smaller radius
    std::string DeepestFault;      // where
    // The simulation's clock and step count as the fighters were spawned: what the bodies' timers
    // count from.
    uint32_t StartTime = 0;
    int32_t StartStep = 0;
    std::vector<TFrayFighter> Fighters;
    float SimSeconds() const { return float(Steps) * 0.012f; }
    // One line a fighter: the share of its steps fighting, chasing, fleeing, watching, otherwise,
    // down; the blows it took; the nearest approach; its end.
    std::string Fights() const {
        std::string Text;
        for (size_t I = 0; I < Fighters.size(); ++I) {
            const TFrayFighter& F = Fighters[I];
            char Line[256];
            const double N = std::max(1, Steps) / 100.0;
            std::snprintf(Line, sizeof Line,
                          "  fighter %zu: fight %.0f%% chase %.0f%% flee %.0f%% watch %.0f%% other %.0f%% down %.0f%%; strike %.0f%% guard %.0f%%, "
                          "aggression %.2f at %.0f; %d hits, nearest %.0f; ends %s (status %#x, opponent %d), stamina %.2f of %.2f\n",
                          I, F.Steps[0] / N, F.Steps[1] / N, F.Steps[2] / N, F.Steps[3] / N, F.Steps[4] / N, F.Steps[5] / N, F.Striking / N,
                          F.Guarding / N, F.Aggression / std::max(1, F.Steps[0]), F.Distance / std::max(1, F.Steps[0]), F.Hits,
                          double(F.Nearest), F.State, F.Status, F.Opponent, double(F.Stamina), double(F.MaxStamina));
            Text += Line;
        }
        return Text;
    }
};

class TFrayRun {
public:
    explicit TFrayRun(const TFrayOptions& O) : O(O) {}

    TFrayResult Run() {
        TFrayResult R;
        if (!SetUp(R)) {
            TearDown();
            return R;
        }
        const int32_t Limit = int32_t(std::lround(O.SimSeconds * 1000 / float(Sim->SimTimeStep)));
        R.StartTime = Sim->SimTime.load();
        R.StartStep = Sim->CurSimStep.load();
        TArenaFight F;
        F.Match.Kind = MatchFray;
        R.Fighters.resize(Bodies.size());
        std::vector<float> Stamina(Bodies.size());
        for (size_t I = 0; I < Bodies.size(); ++I) Stamina[I] = Bodies[I]->Stamina;
        const auto T0 = std::chrono::steady_clock::now();
        for (int32_t S = 1; S <= Limit; ++S) {
            Pass();
            R.Steps = S;
            if (O.Watch) Watch(R, Stamina);
            if (R.EndStep < 0) {
                CheckMatchEnd(F, Bodies);
                if (F.Ended) {
                    R.EndStep = S;
                    R.TeamWon = std::any_of(Bodies.begin(), Bodies.end(),
                                            [](const TMotileDynamics* B) { return B->Faction == 1 && B->MStatus != FighterFallenStatus; });
                }
            }
            if (O.CheckEvery > 0 && S % O.CheckEvery == 0) CheckBodies(R, S);
            if (R.EndStep >= 0 && O.StopAtEnd) break;
        }
        R.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
        for (size_t I = 0; I < Bodies.size(); ++I) {
            const TMotileDynamics* B = Bodies[I];
            R.Standing += B->MStatus != FighterFallenStatus;
            R.Joined += B->OnSimMotiles;
            TFrayFighter& F = R.Fighters[I];
            FrayStateKind(*B, &F.State);
            F.Status = B->MStatus;
            F.Stamina = B->Stamina;
            F.MaxStamina = B->MaxStamina;
            const auto Opp = std::find(Bodies.begin(), Bodies.end(), B->Motor.Opponent);
            F.Opponent = B->Motor.Opponent && Opp != Bodies.end() ? int32_t(Opp - Bodies.begin()) : -1;
        }
        R.Hash = Hash(R.EndStep);
        TearDown();
        return R;
    }

private:
    bool SetUp(TFrayResult& R) {
        CreateGameScene();
        Scene = GameScene();
        Sim = Scene ? SceneSimulation(*Scene) : nullptr;
        Thread = SimulationThread();
        Clock = Sim ? dynamic_cast<TPlatSimClock*>(Sim->Clock) : nullptr;
        if (!Sim || !Thread || !Clock) {
            R.Problem = "the game scene has no simulation stepped by the program's thread";
            return false;
        }
        // The map is loaded while the thread runs on a paused clock: it takes the removals of the
        // last map and steps nothing.
        Clock->Pause();   // once: a pause counts
        Paused = true;
        if (!Thread->Running()) Thread->Start();
        SetRandomSeed(O.Seed);
        if (!LoadArenaScene(O.Map, false)) {
            R.Problem = "the arena map " + O.Map + " could not be loaded";
            return false;
        }
        // From here on this thread alone steps the scene, one pass at a time.
        Thread->Stop();
        Clock->Resume();
        Paused = false;
        SetRandomSeed(O.Seed);
        ForgetRandomiserVoices();   // the voices drawn by the last fight do not change this one's
        for (int32_t I = 0; I < O.Fighters; ++I) {
            TQVCharacter Record = OpponentRecord(O.Tier, O.EquipRank);
            OwnedNode Root = SpawnCharacter(*Scene, Record, PlaceOnCircle(O.Centre, float(I) / float(O.Fighters)));
            auto* B = Root ? dynamic_cast<TMotileDynamics*>(Root->PhysObj.get()) : nullptr;
            if (!B) {
                R.Problem = "fighter " + std::to_string(I) + " could not be spawned";
                return false;
            }
            // The first on the team's side, every other on a side of its own, as a Fray's opponents.
            B->Faction = I == 0 ? 1u : 1u << uint32_t(I + 3);
            P3DNode Added = Scene->AddChild(std::move(Root));
            Added->Updatematrices();
            Scene->AppendContent(std::vector<P3DNode>{Added});
            Bodies.push_back(B);
        }
        return true;
    }

    // One pass of the thread with the scene's clock at the step's time, then the main thread's queue.
    void Pass() {
        const uint32_t Now = Clock->GameTime();
        Sim->TimeOffset.store(int32_t(Sim->SimTime.load() - uint32_t(std::lround(double(Now) * Sim->DynamicsSpeed.load()))));
        Thread->RunPass();
        RunPersistentActions(DeferredCalls);
    }

    // The thread stays stopped and the clock running until the next fight's set-up (or the world's
    // end) starts it again; the next map's load empties the scene, and the bodies go with it.
    void TearDown() {
        // The fighters leave the scene as a body leaves it in the game, taken out by a pass while
        // the map's rooms still list them (emptying the scene with them in it leaves the rooms of
        // the next map pointing at the freed bodies: see the notes).
        if (!Paused && Scene && Thread && !Thread->Running()) {
            for (TMotileDynamics* B : Bodies)
                if (B->CObj) Scene->RemoveNode(B->CObj, RM_DeleteWhenFree);
            for (int32_t I = 0; I < 2; ++I) Pass();
        }
        if (Paused && Clock) Clock->Resume();
        Paused = false;
        Bodies.clear();
    }

    // The parts of every body: each has ground under it (a ray down from just above its centre meets
    // the map), and none lies deeper inside a part of another body than DeepInside of the smaller
    // sphere's radius.
    void CheckBodies(TFrayResult& R, int32_t Step) {
        struct TBall {
            TA3f C;
            float R;
            size_t Body;
            PMotilePart Part;
        };
        std::vector<TBall> Balls;
        for (size_t I = 0; I < Bodies.size(); ++I) {
            for (PMotilePart P : Bodies[I]->Part) {
                TA4x3f M;
                TetraToMatrix(M, P->CrPoint, P->TetraM);
                TA3f Hit, From = M[3];
                From[1] += 5;
                const float Dx = M[3][0] - O.Centre[0], Dz = M[3][2] - O.Centre[2];
                const bool Off = O.OpenRadius > 0 ? Dx * Dx + Dz * Dz > O.OpenRadius * O.OpenRadius || M[3][1] < O.Centre[1] - O.OpenDepth
                                                  : !GetGroundHeight(From, {0, -1, 0}, *Scene, 5000, Hit);
                if (Off) {
                    if (R.Outside++ == 0) R.FirstFault = Fault(Step, I, "has no ground under a part at", M[3]);
                }
                if (!P->ColSp) continue;
                for (const TSphere& S : *P->ColSp) {
                    TBall B{{}, S.Rds, I, P};
                    TransformVec3(B.C, S.Cnt, M);
                    Balls.push_back(B);
                }
            }
        }
        for (size_t A = 0; A < Balls.size(); ++A)
            for (size_t B = A + 1; B < Balls.size(); ++B) {
                if (Balls[A].Body == Balls[B].Body) continue;
                TA3f D = Balls[A].C;
                SubVec3(D, Balls[B].C);
                const float Depth = Balls[A].R + Balls[B].R - LengthVec3(D);
                const float Deep = Depth / std::min(Balls[A].R, Balls[B].R);
                if (Deep <= R.DeepestOverlap && Deep <= O.DeepInside) continue;
                char What[160];
                const TMotileDynamics &P = *Bodies[Balls[A].Body], &Q = *Bodies[Balls[B].Body];
                std::snprintf(What, sizeof What, "(status %#x, part %zu) lies %.2f deep inside fighter %zu (status %#x, part %zu) at", P.MStatus,
                              PartIndex(P, Balls[A].Part), double(Deep), Balls[B].Body, Q.MStatus, PartIndex(Q, Balls[B].Part));
                if (Deep > R.DeepestOverlap) {
                    R.DeepestOverlap = Deep;
                    R.DeepestFault = Fault(Step, Balls[A].Body, What, Balls[A].C);
                }
                if (Deep > O.DeepInside && (Trunk(*Balls[A].Part) || Trunk(*Balls[B].Part)) && R.Inside++ == 0 && R.FirstFault.empty())
                    R.FirstFault = Fault(Step, Balls[A].Body, What, Balls[A].C);
            }
    }

    // The run's account of each fighter (TFrayFighter), after a pass.
    void Watch(TFrayResult& R, std::vector<float>& Stamina) const {
        for (size_t I = 0; I < Bodies.size(); ++I) {
            const TMotileDynamics& B = *Bodies[I];
            TFrayFighter& F = R.Fighters[I];
            const char* Name;
            const int32_t Kind = FrayStateKind(B, &Name);
            ++F.Steps[size_t(Kind)];
            F.Striking += B.MStatus == MS_Attacking;
            F.Guarding += B.MStatus == MS_Guard;
            if (Kind == TFrayFighter::Fight) {
                F.Aggression += dynamic_cast<const TMotileAI&>(*B.Behaviour).Aggression;
                F.Distance += B.OpntDst;
            }
            if (B.Stamina < Stamina[I] - 1e-4f) ++F.Hits;
            Stamina[I] = B.Stamina;
            for (size_t K = I + 1; K < Bodies.size(); ++K) {
                const float D = std::hypot(B.BalanceCnt[0] - Bodies[K]->BalanceCnt[0], B.BalanceCnt[2] - Bodies[K]->BalanceCnt[2]);
                F.Nearest = std::min(F.Nearest, D);
                R.Fighters[K].Nearest = std::min(R.Fighters[K].Nearest, D);
            }
        }
    }

    // The pelvis, the belly, the chest and the head (the animation set's handles 1, 8, 9, 10).
    static bool Trunk(const TMotilePart& P) {
        const int32_t H = P.Handle();
        return H == 1 || (H >= 8 && H <= 10);
    }

    static size_t PartIndex(const TMotileDynamics& B, PMotilePart P) {
        return size_t(std::find(B.Part.begin(), B.Part.end(), P) - B.Part.begin());
    }

    static std::string Fault(int32_t Step, size_t Body, const char* What, const TA3f& At) {
        char Text[320];
        std::snprintf(Text, sizeof Text, "step %d: fighter %zu %s (%.0f, %.0f, %.0f)", Step, Body, What, double(At[0]), double(At[1]), double(At[2]));
        return Text;
    }

    uint64_t Hash(int32_t EndStep) const {
        uint64_t H = 14695981039346656037ull;
        FrayHashBytes(H, &EndStep, sizeof EndStep);
        for (const TMotileDynamics* B : Bodies) {
            FrayHashBytes(H, &B->MStatus, sizeof B->MStatus);
            for (PMotilePart P : B->Part) {
                FrayHashBytes(H, &P->CrPoint, sizeof P->CrPoint);
                FrayHashBytes(H, &P->OutMat, sizeof P->OutMat);
            }
        }
        return H;
    }

    TFrayOptions O;
    TScene* Scene = nullptr;
    TSimulation* Sim = nullptr;
    TSimThread* Thread = nullptr;
    TPlatSimClock* Clock = nullptr;
    bool Paused = false;
    std::vector<TMotileDynamics*> Bodies;
};
