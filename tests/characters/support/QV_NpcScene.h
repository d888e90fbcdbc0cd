// Non-player characters on a grid level as the game runs them: sample bodies (t_body.lmc read as
// the game reads it) standing on the floor, each with its NPC brain (TMotileAI), on a level of rooms
// drawn as an ASCII map, stepped by the simulation thread's own pass with the game-action manager
// joined (the path token handed on at the start of each pass, parked characters run by the pass)
// and the main thread's frame work (the parking queue) run after each pass.
//
// The scene is the level: its grid, its rooms and its path finder are the map's, as a built grid
// level's scene holds them. Every room starts in view.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <string_view>
#include <vector>

#include "characters/ai/QV_CharacterParking.h"
#include "characters/body/QV_FrontEnd.h"
#include "characters/ai/QV_GameActionMgr.h"
#include "characters/ai/QV_MotileAI.h"
#include "characters/ai/QV_SceneAI.h"
#include "characters/support/QV_BodyScene.h"
#include "physics/objects/LM_Dynamics_Game.h"
#include "world/rooms/LME_AsciiLevels.h"

class TNpcScene {
public:
    // An empty Map: open ground, a floor without a grid level (no rooms, no path grid), as an open
    // arena on its terrain; its cells are 600 across about the origin.
    explicit TNpcScene(std::span<const std::string_view> Map, bool JoinManager = true) : W(TStepping::ThreadPass) {
        SetPlayerBody(nullptr);
        W.AddFloor();
        if (Map.empty()) {
            if (JoinManager) Join();
            return;
        }
        Level = TAsciiLevel::FromRooms(Map);
        TScene& S = W.Scene;
        S.GridExt = Level->Sector->GridExt;
        S.WGrid = Level->Sector->WGrid;
        S.GridManager = Level->Sector->GridManager;
        S.PathFinder = &Level->PathFinder;
        Level->Manager.Sector = &S;
        for (int32_t R = 0; R < Level->Manager.Rooms(); ++R) Level->Manager.SetRoomVisible(R, true);
        if (JoinManager) Join();
    }
    ~TNpcScene() {
        if (Joined) FinaliseSceneAI();
        TScene& S = W.Scene;
        S.GridManager = nullptr;
        S.PathFinder = nullptr;
    }
    TNpcScene(const TNpcScene&) = delete;
    TNpcScene& operator=(const TNpcScene&) = delete;

    // The game-action manager on this scene's pass, as the game's thread has it.
    void Join() {
        InitialiseSceneAI(W.Scene);
        W.Thread->OnPreSimStep = [] {
            if (TGameActionMgr* M = GameActionMgr()) M->OnRunSims();
        };
        W.Thread->SimPassCallback = RunSimBehaviours;
        Joined = true;
    }

    // A body standing at map cell Cell (moved by Offset), turned by Heading from +z toward +x, of
    // Faction, with its brain (made before it joins, as the character factory gives it). Null when
    // the file did not give a body.
    TMotileAI* AddNpc(const TA2i& Cell, float Heading, uint32_t Faction, const TA3f& Offset = {}) {
        TA3f At = Level ? Level->Point(Cell) : TA3f{600.0f * float(Cell[0]), 0, 600.0f * float(Cell[1])};
        AddVec3(At, Offset);
        TMotileAI* Brain = nullptr;
        PMotileDynamics B = W.AddBody(At, Heading, [&](TMotileDynamics& Body) {
            Body.MStatus = MS_Standing;
            Body.AnimActive = true;
            Body.CSeq = Body.ChangeSeq = Body.IdlePose = SEQ_Idle;
            Body.Faction = Faction;
            auto Owned = std::make_unique<TMotileAI>(&Body);
            Brain = Owned.get();
            Brain->CurSect = &W.Scene;
            Body.Behaviour = std::move(Owned);
        });
        if (!B) return nullptr;
        Npcs.push_back(Brain);
        return Brain;
    }
    // Passes of the simulation thread, each followed by the main thread's frame work.
    void Run(int32_t Passes) {
        for (int32_t I = 0; I < Passes; ++I) {
            W.Step();
            if (TGameActionMgr* M = GameActionMgr()) M->ProcessApp();
        }
    }
    TGridEnvManager& Rooms() { return Level->Manager; }
    // The room drawn as C.
    int32_t RoomOf(char C) const {
        const TA3f P = Level->Point(Level->Find(C));
        return Level->Manager.RoomAtPos2(P[0], P[2]);
    }

    // A door on the way between the rooms drawn as From and To (both directions). Shut, it says so
    // (Closed) and its leaf stands across the doorway as a shut door's body does on the path grid:
    // round footprints along the wall's opening, so plans go round it (or find no way) and moves
    // stop at it. Characters still see through it (the level has no line-of-sight test): a barred
    // door.
    void AddDoor(char From, char To, bool Shut) {
        TGridEnvManager& M = Rooms();
        for (const auto& [X, Y] : {std::pair{From, To}, std::pair{To, From}}) {
            TGridEnvRoom& R = M.Room[size_t(RoomOf(X))];
            for (int32_t J = 0; J < R.ConRooms(); ++J) {
                if (M.ConnectedRoom(RoomOf(X), J) != RoomOf(Y)) continue;
                Doors.push_back(std::make_unique<T3DNode>());
                auto Door = std::make_unique<TRBDDoor>();
                Door->Closed = Shut;
                Doors.back()->PhysObj = std::move(Door);
                R.ConDoor[size_t(J)] = Doors.back().get();
                if (!Shut || X != From) continue;
                // The leaf: discs every 40 along the doorway, 140 either side of its middle.
                const TA2f Near = M.IdxToPos2(R.ConRoom[size_t(J)][0]), Far = M.IdxToPos2(R.ConRoom[size_t(J)][1]);
                const TA2f Mid = {(Near[0] + Far[0]) / 2, (Near[1] + Far[1]) / 2};
                const TA2f Along = {Far[1] != Near[1] ? 1.0f : 0.0f, Far[0] != Near[0] ? 1.0f : 0.0f};
                for (float D = -140; D <= 140; D += 40) {
                    Leaves.push_back(std::make_unique<TPathObstacle>());
                    TPathObstacle& O = *Leaves.back();
                    O.Pos = {Mid[0] + Along[0] * D, 0, Mid[1] + Along[1] * D};
                    O.Radius = 40;
                    O.Weight = 255;
                    Level->PathFinder.InsertObstacle(O);
                }
            }
        }
        Level->PathFinder.DilateObstacles();
    }

    TSampleAnimation Sample;
    TBodyScene W;
    std::unique_ptr<TAsciiLevel> Level;
    std::vector<TMotileAI*> Npcs;     // owned by their bodies
    std::vector<std::unique_ptr<T3DNode>> Doors;   // the rooms' doors (not in the scene)
    std::vector<std::unique_ptr<TPathObstacle>> Leaves;   // shut doors' leaves on the path grid
    bool Joined = false;
};

// Whether Brain is set on fighting Opp: engaged with it, chasing or fighting.
inline bool Engaged(const TMotileAI& Brain, const TMotileDynamics& Opp) {
    return Brain.Owner->Motor.Opponent == &Opp &&
           (Brain.BehaveFW == &TMotileAI::BF_Combat5 || Brain.BehaveFW == &TMotileAI::BA_Chase);
}
