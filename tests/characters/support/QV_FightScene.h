// Armed sample bodies fighting on the floor: the scene of the fight tests and of the fight
// benchmark. The bodies come from t_body.lmc and the floor from t_floor.lmc as the game reads them,
// stepped by the simulation thread's own pass with its clock; each fighter takes the sample short
// sword into its right hand as the inventory takes it.
//
// - TFightArena: bodies standing where they are put (AddStanding, or AddPairs: pairs facing each
//   other in reach), armed together (Arm), stepped with a tally of the blows (Step), and a hash of
//   the exact bits of every part's transform (TransformHash).
// - TPlayerFight: the player's body (armed, the player's behaviour reading its own feed) and a
//   standing dummy ahead facing it, with the game's input path joined to the pass: a TInputSample
//   published on the main thread is polled at the start of the pass by the game-action manager,
//   and the player's behaviour reads what the poll made of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/input/QV_GameInput.h"
#include "characters/combat/QV_MotileEquip.h"
#include "characters/combat/QV_MotileImpact.h"
#include "characters/player/QV_PlayerBehaviour.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "characters/support/QV_ItemBlocks.h"
#include "core/window/LM_GamePad.h"

// FNV-1a over raw bytes: equal only for the same bits.
inline void HashBytes(uint64_t& H, const void* Data, size_t Size) {
    const auto* P = static_cast<const uint8_t*>(Data);
    for (size_t I = 0; I < Size; ++I) H = (H ^ P[I]) * 1099511628211ull;
}

class TFightArena {
public:
    TFightArena() : W(TStepping::ThreadPass) { W.AddFloor(); }
    TFightArena(const TFightArena&) = delete;
    TFightArena& operator=(const TFightArena&) = delete;

    // A body standing under control at Place, turned by Heading from facing +z toward +x; an armed
    // one takes its sword in Arm. Null when the file did not give one.
    PMotileDynamics AddStanding(const TA3f& Place, float Heading, bool Armed = true) {
        PMotileDynamics B = W.AddBody(Place, Heading);
        if (!B) return nullptr;
        B->MStatus = MS_Standing;
        B->AnimActive = true;
        B->CSeq = B->ChangeSeq = B->IdlePose = SEQ_Idle;
        Bodies.push_back(B);
        ToArm.push_back(Armed);
        return B;
    }
    // N armed bodies (N even) in pairs Apart from each other, the first of each facing +z, the
    // second facing it; the pairs in rows of four, far enough apart that only partners meet. Each is
    // the other's opponent. False when a body did not come.
    bool AddPairs(int32_t N, float Apart) {
        constexpr float Across = 500, Along = 700;
        const int32_t Pairs = N / 2, Row = 4;
        const int32_t Cols = Pairs < Row ? Pairs : Row, Rows = (Pairs + Row - 1) / Row;
        for (int32_t I = 0; I < Pairs; ++I) {
            const float X = (float(I % Row) - float(Cols - 1) / 2) * Across;
            const float Z = (float(I / Row) - float(Rows - 1) / 2) * Along - Apart / 2;
            PMotileDynamics A = AddStanding({X, 0, Z}, 0);
            PMotileDynamics B = AddStanding({X, 0, Z + Apart}, std::numbers::pi_v<float>);
            if (!A || !B) return false;
            A->Motor.Opponent = B;
            B->Motor.Opponent = A;
        }
        return true;
    }
    // The bodies stand for a while, then each armed one takes its own sword (lying at the floor's
    // edge) into the right hand, and they settle with it. False when a sword was refused.
    bool Arm() {
        Step(20);
        Swords.assign(Bodies.size(), nullptr);
        for (size_t I = 0; I < Bodies.size(); ++I)
            if (ToArm[I]) Swords[I] = &AddItemBody(W, Items, SwordModel, {-1800 + 60 * float(I % 60), 100, -1800 + 60 * float(I / 60)});
        W.Step();
        for (size_t I = 0; I < Bodies.size(); ++I)
            if (Swords[I] && !TakeWeapon(*Bodies[I], *Swords[I])) return false;
        Step(40);
        return true;
    }
    // Steps N times, tallying every blow a body deals (one per body per step at most).
    void Step(int32_t N = 1) {
        Dealt.resize(Bodies.size());
        for (int32_t S = 0; S < N; ++S) {
            W.Step();
            for (size_t I = 0; I < Bodies.size(); ++I) {
                const TImpactState& H = Bodies[I]->Hit;
                if (H.BlowsDealt == Dealt[I]) continue;
                Dealt[I] = H.BlowsDealt;
                ++Contacts;
                BlowsLanded += H.LastBlow.Landed;
            }
        }
    }
    // The bodies still on their feet (not dying, dead or limp).
    int32_t Standing() const {
        int32_t K = 0;
        for (PMotileDynamics B : Bodies) K += !(B->MStatus & (MS_Limp | MS_Dying | MS_Dead));
        return K;
    }
    // The exact bits of every part's points and matrix: the bodies' parts, then the swords.
    uint64_t TransformHash() const {
        uint64_t H = 14695981039346656037ull;
        const auto Add = [&H](const TTetraRBD& P) {
            HashBytes(H, &P.CrPoint, sizeof P.CrPoint);
            HashBytes(H, &P.OutMat, sizeof P.OutMat);
        };
        for (PMotileDynamics B : Bodies)
            for (PMotilePart P : B->Part) Add(*P);
        for (const TMotilePart* S : Swords)
            if (S) Add(*S);
        return H;
    }

    TSampleAnimation Sample;
    TItemBlocks Items;
    TBodyScene W;
    std::vector<PMotileDynamics> Bodies;     // owned by the scene
    std::vector<TMotilePart*> Swords;        // owned by the scene; Swords[i] is Bodies[i]'s (null: unarmed)
    int32_t Contacts = 0, BlowsLanded = 0;   // blows dealt, and those of them that had effects

private:
    std::vector<bool> ToArm;
    std::vector<int32_t> Dealt;
};

// The game camera of the player's fight: 800 behind and 600 above the origin, looking down along
// +z; its right axis is -x (the player faces +z).
inline TPlayerCamera FightCamera() {
    TPlayerCamera C;
    C.Mat = {TA3f{-1, 0, 0}, TA3f{0, 0.8f, 0.6f}, TA3f{0, 0.6f, -0.8f}, TA3f{0, 600, -800}};
    C.ProjX = 1.5f, C.ProjY = 2;
    C.ViewSize = {800, 600};
    C.Yaw = 0;
    C.Valid = true;
    return C;
}

// What the main thread samples in a frame of the fight: the game's viewport focused and hovered, and
// the keys (IK_ bits), buttons (IB_ bits) and cursor the script holds.
inline TInputSample FightSample(uint32_t Keys, uint32_t Buttons, const TA2i& Cursor) {
    TInputSample S;
    S.GameFocused = S.GameHovered = true;
    S.Keys = Keys;
    S.Buttons = Buttons;
    S.Cursor = Cursor;
    S.CamRight = FightCamera().Mat[0];
    return S;
}

// The player (the arena's first body, at the origin facing +z) and a standing dummy Apart ahead
// facing it (unarmed, no behaviour), in combat mode. Main thread: the constructor joins the
// game-action manager to the scene's simulation thread (InitialiseSceneAI) and the destructor takes
// it away again; one player fight at a time.
class TPlayerFight {
public:
    explicit TPlayerFight(float Apart) {
        ResetFrontEndServices();
        ResetGameInput();
        Player = A.AddStanding({0, 0, 0}, 0);
        Dummy = A.AddStanding({0, 0, Apart}, std::numbers::pi_v<float>, false);
        if (!Player || !Dummy || !A.Arm()) return;
        Player->Behaviour = std::make_unique<TPlayerBehaviour>(Player, &Feed);
        Brain = static_cast<TPlayerBehaviour*>(Player->Behaviour.get());
        SetPlayerBody(Player);
        Feed.PublishCamera(FightCamera());
        // The program's pass hooks, on this scene's thread: the manager's pass work (the poll),
        // then the player's input made from the words the poll left.
        InitialiseSceneAI(A.W.Scene);
        A.W.Thread->OnPreSimStep = [this] {
            GameActionMgr()->OnRunSims();
            Feed.PublishInput(InputFromWords());
        };
        A.W.Thread->SimPassCallback = RunSimBehaviours;
        // The cursor over the dummy's place, on the plane the behaviour reads the cursor on.
        const TA3f S = CameraProject(FightCamera(), {0, Player->GroundHgt + CursorPlaneLift, Apart});
        OnDummy = {int32_t(std::lround(S[0])), int32_t(std::lround(S[1]))};
        PublishInputSample(FightSample(0, 0, OnDummy));
        Ready = true;
    }
    ~TPlayerFight() {
        A.W.Thread->Stop();
        A.W.Thread->OnPreSimStep = nullptr;
        FinaliseSceneAI();
        FinaliseXInput();
        SetPlayerBody(nullptr);
        ResetGameInput();
        ResetFrontEndServices();
    }
    TPlayerFight(const TPlayerFight&) = delete;
    TPlayerFight& operator=(const TPlayerFight&) = delete;

    // What the player's behaviour is handed each step: the keys, buttons and cursor the poll made
    // of the latest sample (the IK_ and IB_ bits are the feed's PI_ and PB_ bits), in combat mode
    // with the default step scheme. It stands where the player controls' own filling of the feed
    // will go; until the game has that, the fight's input reaches the behaviour this way.
    // Simulation thread, at the start of the pass.
    static TPlayerInput InputFromWords() {
        TPlayerInput In;
        In.Keys = InputKeys() & IK_KeyBits;
        In.Buttons = InputButtons();
        In.Cursor = InputCursorPos();
        In.CombatMode = true;
        return In;
    }

    TPlayerFeed Feed;                    // before the arena: the player's behaviour reads it to the end
    TFightArena A;
    PMotileDynamics Player = nullptr, Dummy = nullptr;
    TPlayerBehaviour* Brain = nullptr;   // owned by the player's body
    TA2i OnDummy{};                      // the cursor's pixel over the dummy
    bool Ready = false;
};
