// Putting items into a body's hands and taking them out: the requests the item windows make (main
// thread), the hand jobs the simulation thread runs once the item's body has joined its
// simulation, and the follow-up the main thread runs after each job.
//
// A hand item is a rigid body of its own, and a body its simulation steps is equipped by the thread
// stepping it: the request loads the item's model and sets it up for the simulation at the hand, the
// job (SimTimerQueue, the body's simulation made current) does the hand change, and its follow-up
// (DeferredCalls) writes the record and tells the windows. The job never touches the character
// record: the record is the GUI's, read by the windows at any time. What the job changes in it is
// kept in the job as a list of edits (THandRecordEdit) that the follow-up applies in order; items
// taken out of the hands go back through the return handler only then, with the state the record
// gave them. Nodes the job takes out of the hands are taken out of the scene by the follow-up too
// (the scene's removal queue is the main thread's).
//
// The hand chosen for a dropped weapon, by its wield type and what the hands hold:
//   two-handed (1, 2)                      both hands emptied, hand 0
//   3 and above                            hand 0
//   one-handed, hand 0 empty               hand 0
//   a light, the body wields 0 or 19       hand 1 emptied, the light held there (a torch)
//   hand 0 holds a light                   hand 1 busy: hand 0 emptied; else the light moves to
//                                          hand 1; hand 0
//   hand 1 asked for                       the body wields a two-hander: hand 0 emptied, hand 0;
//                                          else hand 1 emptied, hand 1
//   otherwise                              hand 0 emptied, hand 0
// An emptied hand's item goes back through the return handler.
//
// Threads: requests and follow-ups on the main thread; the jobs on the simulation thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "game/data/characters/QV_Character.h"
#include "game/ui/items/QV_Inventory.h"

class T3DNode;
class TMotileDynamics;
class TMotilePart;
class TCharacterView;
class TScene;

// -- Items ----------------------------------------------------------------------------------------
enum class TEquipKind { None, Apparel, Weapon, Shield, Light };
// What the item is when it goes onto a body: apparel first, then weapon, shield, held light.
TEquipKind EquipKindOf(uint32_t UID);
// WFlags bit of a weapon only the big races can wield.
constexpr uint32_t WF_BigRaceWeapon = 0x100;
// A body this size or smaller cannot wield a big-race weapon.
constexpr float BigRaceSize = 1.3f;
// Whether Body may take the item into a hand: a big-race weapon needs CharSize above 1.3.
bool BodyCanWield(const TMotileDynamics& Body, uint32_t UID);
// The wield type of a weapon item (bits 16..23 of its flags); 0 for anything else.
uint32_t ItemWieldType(uint32_t UID);

// -- What a job changes in the record --------------------------------------------------------------
struct THandRecordEdit {
    enum TOp : uint8_t {
        Set,    // HandEq[Slot] := (UID, State)
        Take,   // the item UID left hand Slot: its state read from HandEq[Slot] when that holds UID,
                // else (Either) from the other slot; that entry cleared
        Move,   // HandEq[1 - Slot] := HandEq[Slot] (UID and state), Slot's UID 0
        Swap,   // HandEq and HandEq2 exchanged
    };
    TOp Op = Set;
    int32_t Slot = 0;
    uint32_t UID = 0, State = 0;
    bool Either = false;      // Take: the other slot may hold it
    bool Return = false;      // Take: the item goes back through the return handler
};
// Applies the edits to the record in order (Write false: the record is only read, for the states).
// Calls Returned(UID, State) for each Take marked Return, with the state the record gave.
template <typename F>
void ApplyHandEdits(TQVCharacter* Record, bool Write, const std::vector<THandRecordEdit>& Edits, F&& Returned);

// -- Jobs --------------------------------------------------------------------------------------------
enum : uint32_t {
    HJ_Unequip = 7,          // the flags of an unequip request
    HJ_IdleAfter = 2,        // the idle pose after a removal
    HJ_ShieldFollowUp = 4,   // ShieldRemoved after a shield's removal
};
enum class THandFollowUp { None, InView, Body, ShieldRemoved };

// What a job did, for its follow-up on the main thread. Owned by the queue that holds it: the
// simulation's while the job waits, the main thread's after.
struct THandChange {
    virtual ~THandChange() = default;
    TMotileDynamics* Body = nullptr;      // borrowed
    TQVCharacter* Record = nullptr;       // borrowed; the follow-up's alone
    TCharacterView* View = nullptr;       // borrowed; the follow-up checks it is still open
    SharedItemRemHandler RemHandler;      // one reference for the job
    bool UpdateRecord = true;             // false: a view mirroring a world body (whose job writes)
    std::vector<THandRecordEdit> Edits;   // the simulation thread's until the follow-up
    std::vector<T3DNode*> Removed;        // taken out of the hands: out of the scene, freed
    std::vector<T3DNode*> Dropped;        // never taken into a hand: out of the scene, freed
    THandFollowUp Then = THandFollowUp::None;
};

struct THandJob : THandChange {
    uint32_t Flags = 0;                   // 0 equip, HJ_Unequip bits
    T3DNode* Node = nullptr;              // the item's model (equip jobs), in the scene
    uint32_t IState = 0;
    uint32_t UID = 0;
    TEquipKind Kind = TEquipKind::None;
    uint32_t WieldType = 0;               // the item's
    int32_t WantHand = 0;                 // 0 or 1: the hand the drop asked for
    int32_t Hand = 0;                     // the hand an unequip empties
    bool Rearrange = false;               // after hand 0's weapon left, hand 1's item moves over
};

// Requests (main thread). Record is the record the body wears (the view's, or the player's for the
// player's body); View the view that asked, or null. With a view that mirrors a world body the job
// leaves the record to the world body's job. Items an equip job takes out of a hand go back through
// the view's return handler (without a view, Handler's). False: nothing queued (not a hand item, a
// weapon too big for the body, no model). An unequip finds the hand empty or full as it runs (what
// the hands hold is the simulation thread's) and returns nothing: the item went where it was dragged.
bool EquipHandItem(TMotileDynamics& Body, TQVCharacter* Record, uint32_t UID, uint32_t State, TCharacterView* View, int32_t WantHand,
                   const SharedItemRemHandler& Handler = nullptr);
bool EquipShieldItem(TMotileDynamics& Body, TQVCharacter* Record, uint32_t UID, uint32_t State, TCharacterView* View,
                     const SharedItemRemHandler& Handler = nullptr);
bool UnequipHand(TMotileDynamics& Body, TQVCharacter* Record, int32_t Hand, TCharacterView* View);

// The jobs (simulation thread, the body's simulation current): true while the item's body has not
// joined yet (the job stays queued). The follow-up is queued and the job handed to it.
bool EquipHandItemJob(THandJob& Job);
bool EquipShieldJob(THandJob& Job);
// Empties hand Job.Hand (nothing for an empty hand, a hand outside the body's, or a hand holding the
// job's own node); FollowUp false when an equip job empties a hand on its way.
void UnequipHandJob(THandJob& Job, bool FollowUp);

// Hands a finished change to the main thread (from the simulation thread): its follow-up runs
// there (the record's edits, the returns, the removed nodes, the windows told).
void QueueHandFollowUp(std::unique_ptr<THandChange> Change);
// A job queued for the simulation thread (the jobs' own requests do this): known until its
// follow-up has run, so that a body going away can take its jobs with it.
void QueueHandJob(THandChange* Job, bool (*Run)(void* Job));
// Main thread, before a body goes (a view shows another character, a view closes): its jobs and
// follow-ups not yet run are dropped, an item not yet taken into a hand taken out of the scene.
// Nothing of the body's record changes.
void ForgetHandJobs(const TMotileDynamics& Body);
// The body's simulation made current for the job's hand changes, as its pass would.
class TBodyPassScope {
public:
    explicit TBodyPassScope(TMotileDynamics& Body);
    ~TBodyPassScope();
    TBodyPassScope(const TBodyPassScope&) = delete;
    TBodyPassScope& operator=(const TBodyPassScope&) = delete;

private:
    void* Was = nullptr;
};
// Whether the node's rigid body has joined its simulation (held by the thread and set up).
bool HandNodeJoined(const T3DNode& Node);
// The item part of a loaded model's node; null when none.
TMotilePart* HandItemPart(T3DNode& Node);
// An item taken out of a hand on its way out of the scene (simulation thread): it collides with
// nothing from now on, and no body of its simulation keeps a resting contact on it (the scene's
// removal frees it once the simulation has let go of it, and a contact left behind would point at
// freed memory).
void RetireHandItem(TMotileDynamics& Body, TMotilePart& Item);
// A new item's node placed where hand Hand (0 or 1) is drawn, before the item joins (main thread:
// the hands' matrices read under the node lock, as drawing reads them).
void PlaceAtHand(TMotileDynamics& Body, T3DNode& Node, int32_t Hand);
// The body's idle pose played, forced; the animation set chosen again first.
void PlayHandIdle(TMotileDynamics& Body);
// The scene of a body's node (null when none).
TScene* BodySceneOf(const TMotileDynamics& Body);

// ---------------------------------------------------------------------------------------------------
template <typename F>
void ApplyHandEdits(TQVCharacter* R, bool Write, const std::vector<THandRecordEdit>& Edits, F&& Returned) {
    for (const THandRecordEdit& E : Edits) {
        const size_t S = size_t(E.Slot & 1), O = 1 - S;
        switch (E.Op) {
        case THandRecordEdit::Set:
            if (R && Write) R->HandEq[S] = {E.UID, E.State};
            break;
        case THandRecordEdit::Take: {
            uint32_t State = 0;
            if (R) {
                size_t At = 2;
                if (R->HandEq[S].iUID == E.UID) At = S;
                else if (E.Either && R->HandEq[O].iUID == E.UID) At = O;
                else if (!E.Either) At = S;   // a shield or a light: hand 1's entry, whatever it names
                if (At < 2) {
                    State = R->HandEq[At].IState;
                    if (Write) R->HandEq[At].iUID = 0;
                }
            }
            if (E.Return) Returned(E.UID, State);
            break;
        }
        case THandRecordEdit::Move:
            if (R && Write) {
                R->HandEq[O] = R->HandEq[S];
                R->HandEq[S].iUID = 0;
            }
            break;
        case THandRecordEdit::Swap:
            if (R && Write) std::swap(R->HandEq, R->HandEq2);
            break;
        }
    }
}
