// The object signal network on a scene of objects: doors unlocked and locked by signals (and the
// other way round for an inverted door), push surfaces pressed, the gate table (pattern, relay,
// split, sequence, count code and the release of its inputs), effect switches handed to the main
// thread, and level data whose objects signal one another in a loop cut off with one message.
// Records come through the game's hooks, set by the fixture over a map it can read back.
#include "physics/objects/LM_ObjectSignals.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/program/LM_Main.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "physics/effects/LM_Fire.h"
#include "physics/objects/LM_ObjectRecords.h"
#include "physics/effects/LM_Tendrils.h"
#include "physics/support/LM_DynamicsWorld.h"
#include "scene/support/LM_SceneTestEnv.h"
#include "scene/world/LM_Scenes.h"
#include "support/LM_CatchSink.h"

namespace {

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TSceneTestEnv());

constexpr uint32_t Scoped(uint32_t UID) { return 0x80000000u | UID; }

class ObjectSignals : public TCatchSinkTest {
protected:
    void SetUp() override {
        TCatchSinkTest::SetUp();
        ReadGameBodyRecordProc = [this](uint32_t UID, uint32_t Type, std::vector<uint8_t>& P) {
            const auto It = Records.find({UID, Type});
            if (It == Records.end()) return false;
            P = It->second;
            return true;
        };
        WriteObjectRecordProc = [this](uint32_t UID, uint32_t Type, std::span<const uint8_t> P) {
            const auto It = Records.find({UID, Type});
            if (It == Records.end() || It->second.size() != P.size()) return false;
            It->second.assign(P.begin(), P.end());
            return true;
        };
    }
    void TearDown() override {
        ReadGameBodyRecordProc = nullptr;
        WriteObjectRecordProc = nullptr;
        TCatchSinkTest::TearDown();
    }

    P3DNode Object(uint32_t UID) {
        auto R = std::make_unique<T3DNode>();
        R->FunctionID = UID;
        return Scene.AddChild(std::move(R));
    }
    // An operative record.
    void Operative(uint32_t UID, uint8_t Kind, uint8_t Mode, uint16_t Flags, uint16_t State, uint32_t T1, uint32_t T2 = 0) {
        std::vector<uint8_t> R(OPR_Size, 0);
        R[OPR_Kind] = Kind;
        R[OPR_Mode] = Mode;
        SetRecordU16(R, OPR_Flags, Flags);
        SetRecordU16(R, OPR_State, State);
        for (int I = 0; I < 4; ++I) {
            R[OPR_Target + I] = uint8_t(T1 >> (8 * I));
            R[OPR_Target2 + I] = uint8_t(T2 >> (8 * I));
        }
        Records[{UID, ORT_Operative}] = R;
    }
    // A door object: its record and one motorised leaf (it answers 1 by starting to unlock and 0
    // by driving shut, both seen in its root's state).
    TRBDDoor& Door(uint32_t UID, uint32_t Flags = 0, uint32_t Key = 0) {
        std::vector<uint8_t> R(12, 0);
        R[0] = uint8_t(Flags);
        for (int I = 0; I < 4; ++I) R[4 + I] = uint8_t(Key >> (8 * I));
        Records[{UID, ORT_Door}] = R;
        const P3DNode Root = Object(UID);
        auto N = std::make_unique<T3DNode>();
        const P3DNode Leaf = Root->AddChild(std::move(N));
        auto* D = static_cast<TRBDDoor*>(TTetraRBD::Attach(Leaf, std::make_unique<TRBDDoor>()));
        D->Motorised = true;
        return *D;
    }
    // What the door was last told since the last look: '1', '0' or '-' for nothing.
    static char Told(TRBDDoor& D) {
        const uint32_t S = D.CObj->Parent->NodeState & 0xFF;
        D.SetDoorState(DS_Idle, 0);
        return S == DS_Unlocking ? '1' : S == DS_Closing ? '0' : '-';
    }
    // A push-target object (kind 4) feeding Gate, with its push surface, pressed.
    TRBPushSurface& Input(uint32_t UID, uint16_t State, uint32_t Gate, uint16_t Flags = 0) {
        Operative(UID, OK_PushTarget, 0, Flags, State, Gate);
        const P3DNode Root = Object(UID);
        const P3DNode Surface = Root->AddChild(std::make_unique<T3DNode>());
        auto* S = static_cast<TRBPushSurface*>(TTetraRBD::Attach(Surface, std::make_unique<TRBPushSurface>()));
        S->Pushed = true;
        return *S;
    }
    uint16_t GateState(uint32_t UID) { return uint16_t(RecordU16(Records[{UID, ORT_Operative}], OPR_State)); }
    int32_t MessagesWith(const std::string& Part) {
        int32_t N = 0;
        for (const TCaught& C : CaughtSoFar()) N += C.Text.find(Part) != std::string::npos;
        return N;
    }

    TScene Scene;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> Records;
};

TEST_F(ObjectSignals, ADoorUnlocksOnOneAndLocksOnZeroAndAnInvertedDoorTheOtherWayRound) {
    struct TCase {
        uint32_t Flags, Value;
        bool LockedBefore, Unlocking, LockedAfter;
    };
    const TCase Cases[] = {
        {0, 1, true, true, true},                  // unlocking starts; the lock opens after its count
        {0, 0, false, false, true},                // a shut door locks
        {DRF_InvertSignal, 0, true, true, true},   // inverted: 0 unlocks
        {DRF_InvertSignal, 1, false, false, true}, // and 1 locks
    };
    uint32_t UID = Scoped(100);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << C.Flags << " value " << C.Value);
        TRBDDoor& D = Door(++UID, C.Flags);
        D.Motorised = false;
        D.Shut = true;
        D.Locked = C.LockedBefore;
        SendObjectSignal(Scene, UID, 1, C.Value);
        EXPECT_EQ((D.CObj->Parent->NodeState & 0xFF) == DS_Unlocking, C.Unlocking);
        EXPECT_EQ(D.Locked, C.LockedAfter);
        EXPECT_EQ(D.CObj->Parent->NodeState & 1, 1u) << "the root keeps the lock until the lock opens";
    }
}

TEST_F(ObjectSignals, APushTargetIsPressedAndLetGo) {
    TRBPushSurface& S = Input(Scoped(120), 0, 0);
    S.Pushed = false;
    SendObjectSignal(Scene, Scoped(120), 7, 1);
    EXPECT_TRUE(S.Pushed);
    SendObjectSignal(Scene, Scoped(120), 7, 0);
    EXPECT_FALSE(S.Pushed);
}

TEST_F(ObjectSignals, APatternGateSignalsItsTargetByWhetherItsInputsMatch) {
    struct TCase {
        const char* Name;
        uint16_t Flags;
        const char* Told;   // after A on, B on, A off
    };
    const TCase Cases[] = {{"plain", 0, "010"}, {"inverse", GF_Inverse, "101"}, {"only on a match", GF_OnlyOnMatch, "-1-"}};
    uint32_t Base = Scoped(200);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const uint32_t G = Base, A = Base + 1, B = Base + 2, T = Base + 3;
        Base += 10;
        Operative(G, OK_Gate, GT_Pattern, C.Flags, 0, T, 0b11);
        Object(G);
        Operative(A, OK_Lever, 0, 0, 0, G);   // input bit 0
        Operative(B, OK_Lever, 0, 0, 1, G);   // input bit 1
        TRBDDoor& D = Door(T);
        std::string Got;
        for (const auto& [From, V] : {std::pair{A, 1u}, std::pair{B, 1u}, std::pair{A, 0u}}) {
            SendObjectSignal(Scene, G, From, V);
            Got += Told(D);
        }
        EXPECT_EQ(Got, C.Told);
        EXPECT_EQ(GateState(G), 0b10);
    }
}

TEST_F(ObjectSignals, ARelayGateNeverSignalsBackToTheObjectThatTriggeredIt) {
    const uint32_t R = Scoped(300);
    Operative(R, OK_Gate, GT_Relay, 0, 0, 0);
    Object(R);
    TRBPushSurface& A = Input(Scoped(301), 0, R);
    TRBPushSurface& B = Input(Scoped(302), 0, R);
    TRBPushSurface& C = Input(Scoped(303), 0, R);
    TRBPushSurface& World = Input(0x40000000u | 304, 0, R);   // not the scene's own: never relayed
    TRBDDoor& Keyed = Door(Scoped(305), 0, R);
    for (TRBPushSurface* S : {&A, &B, &C, &World}) S->Pushed = false;
    A.Pushed = true;
    SendObjectSignal(Scene, R, Scoped(301), 1);
    EXPECT_TRUE(A.Pushed);
    EXPECT_TRUE(B.Pushed);
    EXPECT_TRUE(C.Pushed);
    EXPECT_FALSE(World.Pushed);
    EXPECT_EQ(Told(Keyed), '1');
    // Released from B: the others come out, B itself is not told.
    SendObjectSignal(Scene, R, Scoped(302), 0);
    EXPECT_FALSE(A.Pushed);
    EXPECT_TRUE(B.Pushed) << "the relay echoed to its sender";
    EXPECT_FALSE(C.Pushed);
    EXPECT_EQ(Told(Keyed), '0');
}

TEST_F(ObjectSignals, ASplitGatePassesTheValueAndItsSenderToBothTargets) {
    const uint32_t S = Scoped(400), P = Scoped(401), T1 = Scoped(402), T2 = Scoped(403), A = Scoped(404);
    Operative(S, OK_Gate, GT_Split, 0, 0, P, T2);
    Object(S);
    // Through a pattern gate that matches only A's input bit: it sees A, not the split.
    Operative(P, OK_Gate, GT_Pattern, GF_OnlyOnMatch, 0, T1, 0b1000);
    Object(P);
    Operative(A, OK_Lever, 0, 0, 3, S);
    TRBDDoor& D1 = Door(T1);
    TRBDDoor& D2 = Door(T2);
    SendObjectSignal(Scene, S, A, 1);
    EXPECT_EQ(Told(D1), '1');
    EXPECT_EQ(Told(D2), '1');
    SendObjectSignal(Scene, S, A, 0);
    EXPECT_EQ(Told(D1), '-');
    EXPECT_EQ(Told(D2), '0');
}

TEST_F(ObjectSignals, ASequenceGateOpensOnTheWholeSequenceAndOtherwiseAnswersThroughTheSender) {
    const uint32_t G = Scoped(500), T = Scoped(501), A = Scoped(502), B = Scoped(503), BackA = Scoped(504), BackB = Scoped(505);
    Operative(G, OK_Gate, GT_Sequence, 0, 0, T, 0b110);
    Object(G);
    Operative(A, OK_Lever, 0, 0, 1, G, BackA);   // input bit 1; answered through BackA
    Operative(B, OK_Lever, 0, 0, 2, G, BackB);   // input bit 2
    TRBDDoor& Open = Door(T);
    TRBDDoor& DA = Door(BackA);
    TRBDDoor& DB = Door(BackB);
    SendObjectSignal(Scene, G, A, 1);   // 0b010: not yet; the lowest bit is clear, so A hears back
    EXPECT_EQ(std::string() + Told(Open) + Told(DA) + Told(DB), "-1-");
    SendObjectSignal(Scene, G, B, 1);   // 0b110: the sequence
    EXPECT_EQ(std::string() + Told(Open) + Told(DA) + Told(DB), "1--");
}

TEST_F(ObjectSignals, ACountCodeGateOpensOnlyOnEightDigitsWithoutARepeatAndReleasesItsInputsEitherWay) {
    struct TCase {
        const char* Name;
        std::vector<int> Digits;   // input numbers 0..7 pressed, in order
        char First, Second;
    };
    const TCase Cases[] = {
        {"eight digits", {0, 1, 2, 3, 4, 5, 6, 7}, '1', '-'},
        {"seven digits", {0, 1, 2, 3, 4, 5, 6}, '-', '1'},
        {"a digit twice in a row", {0, 1, 1, 2, 3, 4, 5, 6}, '-', '1'},
        {"a digit again later", {0, 1, 0, 2, 3, 4, 5, 6}, '1', '-'},
        {"sixteen digits", {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}, '1', '-'},
        {"no digit", {}, '-', '1'},
    };
    uint32_t Base = Scoped(600);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const uint32_t G = Base, T1 = Base + 1, T2 = Base + 2, Confirm = Base + 3;
        Operative(G, OK_Gate, GT_CountCode, 0, 0x5, T1, T2);   // low bits of its own, kept
        Object(G);
        TRBDDoor& Right = Door(T1);
        TRBDDoor& Wrong = Door(T2);
        std::vector<TRBPushSurface*> Keys;
        for (int I = 0; I < 8; ++I) Keys.push_back(&Input(Base + 10 + uint32_t(I), uint16_t(1 << I), G));
        TRBPushSurface& Kept = Input(Base + 30, 0x100, G, GF_KeepInput);
        TRBPushSurface& Ok = Input(Confirm, 0, G);
        Base += 100;
        for (int D : C.Digits) {
            SendObjectSignal(Scene, G, G + 10 + uint32_t(D), 1);
            SendObjectSignal(Scene, G, G + 10 + uint32_t(D), 0);   // a release is no digit
        }
        SendObjectSignal(Scene, G, Confirm, 1);
        EXPECT_EQ(Told(Right), C.First);
        EXPECT_EQ(Told(Wrong), C.Second);
        EXPECT_EQ(GateState(G), 0x5) << "only its low bits are kept";
        EXPECT_EQ(RecordU16(Records[{G, ORT_Operative}], OPR_Flags) & GF_CodeError, 0u);
        for (TRBPushSurface* K : Keys) EXPECT_FALSE(K->Pushed) << "an input was not released";
        EXPECT_FALSE(Ok.Pushed);
        EXPECT_TRUE(Kept.Pushed) << "an input flagged to stay was released";
    }
}

TEST_F(ObjectSignals, ObjectsThatSignalOneAnotherInALoopAreCutOffWithOneMessage) {
    struct TCase {
        const char* Name;
        uint8_t Mode;
        uint16_t Flags;
    };
    // A -> B -> A through two pattern gates (each always signals on), and two split gates that
    // each send to the other twice (the chain doubles at every step).
    const TCase Cases[] = {{"two pattern gates", GT_Pattern, 0}, {"two split gates", GT_Split, 0}};
    uint32_t Base = Scoped(700);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const uint32_t A = Base, B = Base + 1;
        Base += 10;
        Operative(A, OK_Gate, C.Mode, C.Flags, 0, B, B);
        Operative(B, OK_Gate, C.Mode, C.Flags, 0, A, A);
        Object(A);
        Object(B);
        ClearCaught();
        SendObjectSignal(Scene, A, 5, 1);
        EXPECT_EQ(MessagesWith("in a loop"), 1) << ::testing::PrintToString(CaughtEntries());
        // The next press of the same button is cut off again, without another message.
        SendObjectSignal(Scene, A, 5, 1);
        EXPECT_EQ(MessagesWith("in a loop"), 1);
        // And a signal after it is handled from the start again.
        TRBDDoor& D = Door(A + 5);
        SendObjectSignal(Scene, A + 5, 5, 0);
        EXPECT_EQ(Told(D), '0');
    }
}

TEST_F(ObjectSignals, ASignalToAnObjectWithoutARecordIsToldOnce) {
    SendObjectSignal(Scene, Scoped(800), 3, 1);
    SendObjectSignal(Scene, Scoped(800), 3, 0);
    EXPECT_EQ(MessagesWith("80000320"), 1) << ::testing::PrintToString(CaughtEntries());
    SendObjectSignal(Scene, 0, 3, 1);   // no target: nothing
    EXPECT_EQ(CaughtSoFar().size(), 1u);
}

TEST_F(ObjectSignals, AnArcIsSwitchedOnTheMainThreadAndASignalToARunningArcStopsIt) {
    const uint32_t E = Scoped(900);
    // An electric emitter: scale 1000, reach 200, 4 tendrils.
    Operative(E, OK_SwitchedEffect, OM_Electric, 0, 0, 1000 | 200u << 16, 4);
    const P3DNode Obj = Object(E);
    const auto Arcs = [&] {
        std::vector<TTendrilEmitter*> A;
        for (const std::unique_ptr<T3DNode>& C : Obj->ChildList())
            if (TTendrilEmitter* T = NodeTendrils(C.get())) A.push_back(T);
        return A;
    };
    struct TStep {
        uint32_t Value;
        size_t Arcs;
        uint32_t FirstState;   // the first arc's State after the main thread ran the request
        uint16_t Record;       // the record's on bit
    };
    // On; on again stops the running arc (whatever the value); off leaves the stopped arc; on makes
    // a second one beside it.
    const TStep Steps[] = {{1, 1, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 0}, {1, 2, 1, 1}};
    for (const TStep& S : Steps) {
        SCOPED_TRACE(::testing::Message() << "value " << S.Value << " to " << S.Arcs << " arcs");
        const size_t Before = Arcs().size();
        SendObjectSignal(Scene, E, 3, S.Value);
        EXPECT_EQ(PendingNodeEffects(), 1);
        EXPECT_EQ(Arcs().size(), Before) << "switched before the main thread ran it";
        RunPersistentActions(DeferredCalls);
        EXPECT_EQ(PendingNodeEffects(), 0);
        ASSERT_EQ(Arcs().size(), S.Arcs);
        EXPECT_EQ(Arcs()[0]->State, S.FirstState);
        EXPECT_EQ(RecordU16(Records[{E, ORT_Operative}], OPR_State), S.Record);
    }
    EXPECT_EQ(Arcs()[0]->Tendril[0].Life, 10) << "the stopped arc's stub fades after ten steps";
    // A request whose scene lost its simulation before the main thread ran it is dropped.
    SendObjectSignal(Scene, E, 3, 1);
    ForgetSceneSignals(Scene);
    RunPersistentActions(DeferredCalls);
    EXPECT_EQ(PendingNodeEffects(), 0);
    EXPECT_EQ(Arcs().size(), 2u);
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

// An emitter whose record is cut short of its count word cannot be made: switched on again and
// again, it is told once (naming the object), and nothing is made.
TEST_F(ObjectSignals, AnArcItsRecordCannotMakeIsToldOnce) {
    const uint32_t E = Scoped(910);
    Operative(E, OK_SwitchedEffect, OM_Electric, 0, 0, 1000 | 200u << 16, 4);
    Records[{E, ORT_Operative}].resize(OPR_Target2 + 1);
    const P3DNode Obj = Object(E);
    for (int I = 0; I < 3; ++I) {
        SendObjectSignal(Scene, E, 3, 1);
        RunPersistentActions(DeferredCalls);
        EXPECT_EQ(PendingNodeEffects(), 0);
    }
    EXPECT_TRUE(Obj->ChildList().empty()) << "no arc";
    EXPECT_EQ(MessagesWith("8000038E"), 1) << ::testing::PrintToString(CaughtEntries());
    EXPECT_EQ(CaughtSoFar().size(), 1u);
}

TEST_F(ObjectSignals, ASignalledFireBurnsWhereItsObjectStandsInTheObjectsOwnSector) {
    // A sector whose frame lies away from the scene's: its objects' world positions are in it.
    auto Room = std::make_unique<TSector>();
    Room->LclMat[3] = {5000, 0, -3000};
    Room->Updatematrices();
    TSector* const Far = Scene.AddSector(std::move(Room));
    ASSERT_NE(Far, nullptr);
    struct TCase {
        const char* Name;
        T3DNode* Home;
    };
    const TCase Cases[] = {{"in the scene", &Scene}, {"in another sector", Far}};
    uint32_t UID = Scoped(1200);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++UID;
        Operative(UID, OK_SwitchedEffect, OM_Fire, 0, 0, 0);
        auto Obj = std::make_unique<T3DNode>();
        Obj->FunctionID = UID;
        Obj->LclMat[3] = {120, 30, -45};
        const P3DNode Placed = C.Home->AddChild(std::move(Obj));
        Placed->Updatematrices();
        const std::vector<P3DNode> Added{Placed};
        Scene.AppendContent(Added);
        const auto Fires = [&](T3DNode& In) {
            std::vector<T3DNode*> F;
            for (const std::unique_ptr<T3DNode>& N : In.ChildList())
                if (FireNodeSize(N.get()) > 0) F.push_back(N.get());
            return F;
        };
        const size_t InScene = Fires(Scene).size();
        // The object and a sibling after it: the fire joins the sector's list at its end, as any
        // node a sector adopts; the object and its neighbours keep their places.
        C.Home->AddChild(std::make_unique<T3DNode>());
        std::vector<T3DNode*> Before;
        for (const std::unique_ptr<T3DNode>& N : C.Home->ChildList()) Before.push_back(N.get());
        SendObjectSignal(Scene, UID, 3, 1);
        RunPersistentActions(DeferredCalls);
        const std::vector<T3DNode*> Lit = Fires(*C.Home);
        ASSERT_EQ(Lit.size(), 1u);
        const T3DNode& F = *Lit[0];
        ASSERT_EQ(C.Home->LastChildIndex() + 1, int32_t(Before.size() + 1));
        for (size_t I = 0; I < Before.size(); ++I) EXPECT_EQ(C.Home->GetChild(int32_t(I)), Before[I]) << I;
        EXPECT_EQ(C.Home->GetChild(C.Home->LastChildIndex()), &F) << "appended";
        EXPECT_EQ(F.Sector, Placed->Sector);
        EXPECT_NE(F.NodeFlag & NF_InScene, 0u) << "appended as content";
        EXPECT_EQ(F.NodeFlag & 0x9000, 0x9000u);
        for (int A = 0; A < 3; ++A) EXPECT_NEAR(F.WrlMat[3][A], Placed->WrlMat[3][A], 1e-3f) << A;
        EXPECT_NEAR(FireNodeSize(&F), 2, 1e-4f);
        if (C.Home != &Scene) {
            EXPECT_EQ(Fires(Scene).size(), InScene) << "left in the scene's own list";
        }
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

TEST_F(ObjectSignals, AFireObjectReadByNightIsLitAndByDayOnlyLosesItsGlow) {
    struct TCase {
        const char* Name;
        float DayLight;
        bool Marker, Lit;
        TA3f At;   // where the fire stands in its parent
    };
    const TCase Cases[] = {
        {"night, a marker", 0.1f, true, true, {10, 20, 30}},
        {"night, no marker", 0, false, true, {0, 75, 0}},
        {"day", 0.5f, true, false, {}},
    };
    uint32_t UID = Scoped(950);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++UID;
        Operative(UID, OK_LoadEffect, OM_Fire, 0, 0, 150 | 7500u << 16);   // size 1.5, height 75
        TScene Level;
        Level.DayLight = C.DayLight;
        T3DNode Torch;
        Torch.FunctionID = UID;
        auto* Glow = static_cast<TMesh*>(Torch.AddChild(MakeSoupMesh(BoxSoup({-1, -1, -1}, {1, 1, 1}))));
        if (C.Marker) {
            auto M = std::make_unique<T3DNode>();
            M->LclMat[3] = {10, 20, 30};
            Glow->AddChild(std::move(M));
        }
        InitDBaseNodeEffect(Level, Torch);
        // The fire: a child of the marker's parent (or of the object), flagged 0x9000.
        T3DNode& Parent = C.Marker ? *static_cast<T3DNode*>(Glow) : Torch;
        const T3DNode* Fire = nullptr;
        for (const std::unique_ptr<T3DNode>& N : Parent.ChildList())
            if (FireNodeSize(N.get()) > 0) Fire = N.get();
        EXPECT_EQ(Fire != nullptr, C.Lit);
        if (Fire) {
            EXPECT_NEAR(FireNodeSize(Fire), 1.5f, 1e-4f);
            EXPECT_EQ(Fire->NodeFlag & 0x9000, 0x9000u);
            EXPECT_NEAR(Fire->LclMat[3][0], C.At[0], 1e-4f);
            EXPECT_NEAR(Fire->LclMat[3][1], C.At[1], 1e-4f);
            EXPECT_NEAR(Fire->LclMat[3][2], C.At[2], 1e-4f);
        }
        // A lit fire took its marker's place; unlit, the marker stays for a later night.
        EXPECT_EQ(FindMarkerNode(Torch) != nullptr, C.Marker && !C.Lit);
        // Lit or not, the object's own glow is off.
        EXPECT_EQ(Glow->EmisScale, 0.0f);
        EXPECT_NE(Glow->SubObj[0]->SOFlags & 0x10, 0u);
    }
}

// An arc object whose record is switched on is given its arc as the level's content is read, rooted
// at the object; one switched off is not (a signal switches it later).
TEST_F(ObjectSignals, AnArcObjectReadSwitchedOnGetsItsArcAtLoad) {
    struct TCase {
        const char* Name;
        uint16_t State;
        size_t Arcs;
    };
    const TCase Cases[] = {{"on", 1, 1}, {"off", 0, 0}, {"on, with other state bits", 0x31, 1}};
    uint32_t UID = Scoped(1300);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ++UID;
        Operative(UID, OK_LoadEffect, OM_Electric, 0, C.State, 1000 | 200u << 16, 4);
        const P3DNode Obj = Object(UID);
        Obj->LclMat[3] = {40, 10, -20};
        InitDBaseNodeEffect(Scene, *Obj);
        std::vector<TTendrilEmitter*> Arcs;
        for (const std::unique_ptr<T3DNode>& N : Obj->ChildList())
            if (TTendrilEmitter* T = NodeTendrils(N.get())) Arcs.push_back(T);
        ASSERT_EQ(Arcs.size(), C.Arcs);
        if (Arcs.empty()) continue;
        EXPECT_EQ(Arcs[0]->MaxTendrils, 4);
        EXPECT_EQ(Arcs[0]->Tendril[0].Org, &Obj->WrlMat[3]) << "rooted at its object";
        EXPECT_FLOAT_EQ(Obj->WrlMat[3][0], 40) << "the object's matrices were placed first";
    }
    EXPECT_TRUE(CaughtErrors().empty()) << ::testing::PrintToString(CaughtErrors());
}

}  // namespace
