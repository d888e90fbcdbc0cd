// Game rigid bodies: the tetrahedral body specialised for three kinds of interactive level object.
//   TRBDDoor        a hinged door (pin links on its hinge, one limit link that bounds its swing)
//                   or a sliding door (slider links), with a lock, a drive that shuts or opens it
//                   and an optional twin leaf
//   TRBRotator      a lever (pin links on its axis, one range link) with two ends, an optional
//                   spring return and a return timer
//   TRBPushSurface  a button or plate on slider links that slides in while pushed
// The content reader makes them for the rigid-body chunk of an object's top body when its caller
// names the class (TLMCReader::GetRBDClass: the database objects of the game do).
//
// Every body keeps its persistent state in its object's root node (the body node's parent): the
// root's FunctionID is the object's database UID and its NodeState is saved with the scene (door:
// bits 0-7 the door state, bit 0 locked, bits 24-31 the state's count; lever: bits 16-31 the
// return time left in 100 ms; push surface: the low byte 1 while pressed).
//
// What the game knows is reached through two hook cells the game sets while it runs: the object
// records (ReadGameBodyRecordProc) and the signal network (SendObjectSignalProc, which the game
// points at LM_ObjectSignals.h's dispatcher). Unset, the bodies read no record (defaults) and send
// no signal. Doors play their one-shot sounds (open, slam, lock: LM_GameBodySounds.h) and keep a
// path-obstacle mesh's weight at 4 while shut; a lever's return timer runs in SimTimerQueue. While
// they move, a door's hinge, a lever and a push surface keep a movement sound going whose pitch
// and gain follow the speed, and a lever's return timer ticks until the lever goes back.
//
// Threads: set-up and steps run on the simulation thread, like every body; the fields the game
// writes (Using, UsePos, Pushed, TgtAng, Unlock, LockTime) are written under the simulation's node
// lock. A door's set-up marks its object's root (NF_HasLock) under that lock too: the main thread
// takes it as it writes the root's flags while the object is in play (an instance joining the
// root's group, TDBObjManager::GetDBObj).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/LMA_SoundBuffers.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/objects/LM_GameBodySounds.h"

// ====================================================================================================
// Hooks into the game
// ====================================================================================================

// Object-database record types the bodies read.
constexpr uint32_t GBR_Door = 0x40000;        // door: flags +0, key UID +4, sound letters +8..11
constexpr uint32_t GBR_Operative = 0x10000;   // lever, push surface: kind +0, mode +1, flags +2,
                                              // timer +6 (u16, 100 ms), targets +8 and +12
// The payload of the object's first record of Type; false when it has none. Called on the
// simulation thread; the game's implementation copies out under the database's lock.
extern std::function<bool(uint32_t ObjectUID, uint32_t Type, std::vector<uint8_t>& Payload)> ReadGameBodyRecordProc;
// A signal (Value 0 or 1) from Sender to the object Target.
extern std::function<void(uint32_t Target, uint32_t Sender, uint32_t Value)> SendObjectSignalProc;

// The environment levers and push surfaces integrate against: no gravity, drag 0.001 a second.
TDynamicsEnv& GameBodyEnv();

// ====================================================================================================
// Doors
// ====================================================================================================

// Door states (DorState).
enum : uint32_t { DS_Idle = 0, DS_MotorLocked = 1, DS_Unlocking = 3, DS_Opening = 4, DS_Closing = 8 };
// Door record flags.
enum : uint32_t { DRF_AutoLock = 0x2, DRF_SeeThrough = 0x4, DRF_Motorised = 0x10, DRF_SlamShut = 0x40 };
// The root node's NodeFlag bit of an object with a lock.
constexpr uint32_t NF_HasLock = 0x4000000;
// The root node's NodeState, the object's state saved with the scene.
enum : uint32_t {
    NS_DoorLocked = 0x1,             // a door: locked
    NS_DoorState = 0xF,              // a door: DorState
    NS_DoorStateByte = 0xFF,         // a door: what SetDoorState writes of its state (bits 0-7)
    NS_DoorKept = 0x00FFFF00,        // a door: the bits SetDoorState leaves as they are
    NS_DoorCountShift = 24,          // a door: ActCount, bits 24-31
    NS_LeverOwn = 0xFFFF,            // a lever: the low word, not the lever's
    NS_LeverTimerShift = 16,         // a lever: the return time left in 100 ms, bits 16-31
    NS_LeverTimerMost = 0xFFFF,
    NS_PushState = 0xFF,             // a push surface: CState, the low byte (1 while pressed)
};

class TRBDDoor : public TTetraRBD {
public:
    // The body's set-up, then the door's: the hinge frame and its angles from the links (hinged),
    // the limit link (sliding), the lock point, the twin leaf, the shut test, the record and the
    // state kept in the root node. A hinged door without a limit link is refused (reported).
    bool Initialise(TDynamicsEnv& NewEnv) override;
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    void Integrate(int32_t Step) override;

    // -- Operated by the game --
    void SetDoorState(uint32_t State, uint32_t Count);   // also into the root's NodeState
    void SetClosed(bool Value);                           // both leaves of a double door
    void RemoteUnlock();                                  // a locked or motorised door starts unlocking
    void DoUnlock();

    // -- Set-up (kept by instances) --
    int32_t ShutCount = 0;        // 0..20: counts up while shut, down by 4 while pulled open
    TA4f LockCs{};                // tetra weights of the lock point
    TA3f LockPos{};               // its world position last step
    float OpenDir = 1;            // the side the door opens to: -1 when the limit anchor has x > 0
    TA3f LockShut{};              // the lock point in the root's frame when shut
    TA4x3f RotMat = IdentityMat4x3;   // hinge frame: row 1 the negated axis, row 2 toward the
                                      // limit's remote point; translation the hinge pivot
    float LnkLen = 0;             // the limit anchor's distance from the hinge axis
    float AngBas = 0;             // the shut angle (AngCur units: heading x OpenDir)
    float AngMax = 0;             // signed opening range: AngBas + AngMax is wide open
    int32_t LimitCn = -1;         // the limit link
    bool Sliding = false;

    // -- State --
    TA3f SwingVel{};
    float SwingSpd = 0;           // the lock point's smoothed speed (squared while still)
    uint32_t KeyUID = 0;
    uint32_t DorState = DS_Idle, ActCount = 0;
    TA3f UsePos{};                // where a user drags a sliding door's handle (root frame)
    uint32_t LockTime = 0;        // simulation ms: when a pending unlock takes effect
    float AngCur = 0, AngTgt = 0;
    float SlamPos = 1;            // drive target: 0 open, 1 shut
    uint32_t OwnerUID = 0;
    TRBDDoor* TwinDoor = nullptr; // borrowed: the other leaf of a double door
    bool SeeThrough = false, Motorised = false, AutoLock = false, SlamShut = false;
    bool Shut = false, OwnShut = false, Closed = false, OwnClosed = false;
    bool TryLock = false, Unlock = false, Locked = false, Using = false, Extended = false, Double = false;
    // Sound letters from the record (lock, slam, hinge, open) and the sets made from them
    // ("door" + letter + "_slm", "_opn", "_hng"; "door" + the lock letter + "_LkO", "_LkT"),
    // shared from the sound-set cache and given back by the destructor.
    uint32_t LckSndIdx = 0, SlmSndIdx = 0, HngSndIdx = 0, OpnSndIdx = 0;
    TSoundSetRef SlmSnd, OpnSnd, HngSnd, LkOSnd, LkTSnd;
    TBodySoundSource HngSndSrc;   // the hinge, while the door swings or slides
    // A hinged door open by more than the shut test's margin since it last shut. Only such a door
    // shuts as it passes its shut angle: one just unlocked or pulled free still rests against its
    // frame, a hair past that angle, and would otherwise shut again (and slam) in the same step.
    bool Swung = false;
    // It knocked as it came against its limit and the limit link has pulled ever since.
    bool Knocked = false;
    ~TRBDDoor() override;
    // The path weight of the door's mesh when open; a shut door that is a path obstacle weighs 4
    // (the path finder told of each change with the weight before it).
    int32_t BPathWgt = 1;

private:
    void PathWeight(bool ShutNow);
    void LoadSounds();
    void InitHinged();
    void InitSliding();
    void ReadMetaData();
    void IntegrateHinged();
    void IntegrateSliding();
    // The hinge (or runner) heard while the door moves faster than a crawl, its pitch and gain
    // rising with the speed by the given rates; given back when the door is nearly still. Leaves
    // the pitch and gain in Pitch and Gain (their resting values when still) for the knock or bang.
    void SoundHinge(float PitchRate, float GainRate, float& Pitch, float& Gain);
    void PendingUnlock();
    float HingeAngle() const;     // AngCur of the current points
    void DriveTo(float Angle);    // pulls the limit anchor toward Angle on its circle
    uint32_t SimTimeMs() const { return uint32_t(SimStep) * 12u; }
};

// The door's lock-open set, and a one-shot sound of Set at the door's lock.
TSoundSet* DoorLockOpenSound(const TRBDDoor& Door);
void PlayDoorSound(const TRBDDoor& Door, TSoundSet* Set, float Pitch, float Gain);

// ====================================================================================================
// Levers
// ====================================================================================================

// Lever and push-surface record flags.
enum : uint32_t { ORF_Invert = 0x1, ORF_Spring = 0x2, ORF_SelfRelease = 0x4, ORF_NoReleaseSignal = 0x8, ORF_Second = 0x10 };

class TRBRotator : public TTetraRBD {
public:
    // Against the game-body environment: the lever frame and its two ends from the links, the
    // record, the end nearest the current angle, a return timer restarted from the root's state.
    // A lever without a range link is refused (reported).
    bool Initialise(TDynamicsEnv& NewEnv) override;
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    void Integrate(int32_t Step) override;
    // The lever returns after Ms of simulation time: counted down by an action in SimTimerQueue,
    // which runs every pass whether the lever sleeps or not.
    void StartTimer(uint32_t Ms);
    // Takes its timer out of SimTimerQueue (waiting while the queue runs).
    ~TRBRotator() override;

    TA4x3f RMat = IdentityMat4x3; // lever frame: row 1 the negated axis, row 2 the reference;
                                  // translation the node's local translation
    float LLen = 0;               // lever length: the tip's distance from the axis
    float AngBas = 0, AngInc = 0; // first end and range: the ends are AngBas and AngBas + AngInc
    float CurAng = 0, TgtAng = 0, TgtAngA = 0, AngStt = 0;   // current, commanded, applied, settled
    int32_t StateTgt = 0;         // end to return to
    bool Resetting = false;
    uint32_t Timer = 0, ResetTime = 0, TimerLeft = 0;   // ms
    TA4f LPosCs{};                // tetra weights of the lever tip
    uint32_t OwnUID = 0, TargetUID = 0, TargetUID2 = 0;
    uint32_t Flags = 0;           // ORF_...
    TA3f MovPos{}, MovVel{};
    float MovSpd = 0;
    bool Using = false;           // a character holds it: TgtAng is its target
    bool TimerQueued = false;     // its action is in SimTimerQueue (under the queue's lock)
    // "leverb_mov" while it moves; "leverb_tck01" looping while its return timer runs. The set and
    // the buffer are shared from the caches and given back by the destructor.
    TSoundSetRef MovSnd;
    TSoundBufferRef TckSnd;
    TBodySoundSource MovSndSrc, TckSndSrc;

private:
    static bool TimerAction(void* Self);   // SimTimerQueue's action: false once the time is up
    bool RunTimer();
    void ReadMetaData();
    void Settle(int32_t State);
    float LeverAngle() const;
    uint32_t SimTimeMs() const { return uint32_t(SimStep) * 12u; }
};

// ====================================================================================================
// Push surfaces
// ====================================================================================================

constexpr uint32_t PCF_PushSurface = 0x800;

class TRBPushSurface : public TTetraRBD {
public:
    // Against the game-body environment, lighter (IMass 0.3, or 0.03 when it was below 0.5), the
    // record's targets and flags, the pressed state from the root's NodeState.
    bool Initialise(TDynamicsEnv& NewEnv) override;
    std::unique_ptr<TPhysicsController> CreateInstance() override;
    void Integrate(int32_t Step) override;

    uint32_t OwnUID = 0, CState = 0, TargetUID = 0, TargetUID2 = 0;
    uint32_t OFlags = 0;          // ORF_..., plus ORF_NoReleaseSignal for records of mode 6
    float Push = 0.01f;
    bool Pushed = false;          // set by the signal network or the player controls
    float MovSpd = 0, MovPos = 0;
    TSoundSetRef FitSnd;  // "Stnb_fit", as it comes home
    TSoundSetRef MovSnd;  // "Stnb_mov", while it moves
    TBodySoundSource MovSndSrc;
    ~TRBPushSurface() override;
};

// Creation functions for the content reader's rigid-body class hook.
std::unique_ptr<TPhysicsController> NewDoorBody();
std::unique_ptr<TPhysicsController> NewRotatorBody();
std::unique_ptr<TPhysicsController> NewPushSurfaceBody();
